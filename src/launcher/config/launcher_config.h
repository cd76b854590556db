#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ks {

namespace platform {
struct FileReplaceCalls;
}

// One bindable pad input: its id (the binding map's key and the name after
// "key." in the controls file), what the Controls page shows, the pad input
// it stands for and its default primary and secondary bindings (empty: none).
struct ActionDef {
    std::string id;
    std::string label;
    std::string ps4_button;
    std::string default_pri;
    std::string default_sec;
};

// Primary and secondary binding: SDL3 scancode names or one of the seven
// mouse names; an empty string is an unbound slot.
using KeyBinding = std::pair<std::string, std::string>;
// Action id to binding, in ascending byte order of the id.
using KeyBindingMap = std::map<std::string, KeyBinding>;

struct GraphicsConfig {
    std::string resolution_mode = "1080p";
    bool fullscreen = false;
    int window_width = 1280;
    int window_height = 720;
    int internal_width = 1920;
    int internal_height = 1080;
    bool force_60fps = false;
    bool motion_blur = true;
    bool disable_bloom = false;
    bool cap_texture_streaming = false;
    bool use_binary_patches = false;
    bool disable_vblank = false;
    int fps_limit = 0;
    int direct_memory_gb = 5;
    bool unlock_alloc_limits = false;

    bool operator==(const GraphicsConfig&) const = default;
};

struct ControlsConfig {
    ControlsConfig();

    bool mouse_look = true;
    float mouse_sensitivity = 1.0f;
    bool mouse_invert_y = false;
    KeyBindingMap key_bindings;

    // The fixed action table in display order; one object for the whole
    // program, safe to reach from any thread.
    static const std::vector<ActionDef>& GetActionDefinitions();
    // A fresh map holding every action's default bindings.
    static KeyBindingMap GetDefaultKeyBindings();

    bool operator==(const ControlsConfig&) const = default;
};

struct AudioConfig {
    int volume = 100;  // percent, 100 is unity

    bool operator==(const AudioConfig&) const = default;
};

struct ExperimentalConfig {
    bool occlude_all = false;
    bool red_zone = false;
    bool sync_readbacks = false;

    bool operator==(const ExperimentalConfig&) const = default;
};

// A hand-written launch command used instead of the generated one while
// enabled and not empty.
struct ManualOverrideConfig {
    bool enabled = false;
    std::string custom_command;

    bool operator==(const ManualOverrideConfig&) const = default;
};

// The launcher's whole persistent state, a plain value. The interface thread
// owns the one live copy; nothing locks it.
struct LauncherConfig {
    int version = 1;
    std::string game_path = "game/CUSA55501";
    std::string preset = "1080p_30";
    GraphicsConfig graphics;
    ControlsConfig controls;
    AudioConfig audio;
    ExperimentalConfig experimental;
    int language = 1;  // the console's language numbering: 1 English (US) ... 22 French (Canada)
    std::string user_dir;
    ManualOverrideConfig manual_override;

    // The defaults overlaid with what the settings file at `path` holds
    // (config_file_read.cpp). Never fails: a file that cannot be read as
    // settings gives the defaults, and one that exists but is not valid
    // settings is first copied beside itself (see below).
    static LauncherConfig LoadFromFile(const std::filesystem::path& path);
    // The same; when the file was there but unreadable, `problem` (when
    // non-null) gets a sentence for the user naming the kept copy. `unread`
    // (when non-null) is set when the path is there, or may be, but gave no
    // text at all (no permission to read, an input/output error, a link to
    // nothing): the settings it holds were never seen, and a caller must
    // not replace them even if the file can be read later.
    // A file that is not valid settings is copied first, to the first free
    // name of "<path>.bak", "<path>.bak.1" ... (never over another file),
    // through `calls`; when no copy can be kept, `unread` is set too.
    static LauncherConfig LoadFromFile(const std::filesystem::path& path, std::string* problem,
                                       bool* unread = nullptr);
    static LauncherConfig LoadFromFile(const std::filesystem::path& path, std::string* problem, bool* unread,
                                       const platform::FileReplaceCalls& calls);
    // Replaces the file at `path` with the record's settings text: the whole
    // text is built first and goes through a temporary file beside `path`,
    // so on any failure false comes back and the old file is untouched.
    bool SaveToFile(const std::filesystem::path& path) const;
    // The same through the given file calls (tests inject failures here);
    // on failure `error` (when non-null) says why, as a sentence ending.
    bool SaveToFile(const std::filesystem::path& path, const platform::FileReplaceCalls& calls,
                    std::string* error = nullptr) const;

    // Applies a graphics preset by id or alias; clears the memory unlock and
    // the manual override. An unknown name is only stored in `preset`.
    void ApplyPreset(const std::string& name);
    // The id of the preset the current settings equal, else "".
    std::string DetectMatchingPreset() const;

    bool operator==(const LauncherConfig&) const = default;
};

// Why the settings file at `path` must not be replaced ("it is a folder",
// "it is a named pipe, not a regular file", "the file is read-only", "the
// file is read-only to this user", "it cannot be read (permission
// denied)", "it cannot be reached (input/output error)", "it cannot be read
// (larger than 4 MiB: 5368709120 bytes)"), "" when a save may go ahead: a
// file whose settings cannot be read is never written over. SaveToFile
// checks it first; the interface says it at start-up, before the first
// change.
std::string SettingsFileWriteProblem(const std::filesystem::path& path);

// Whether this processor reports the vendor "GenuineIntel"; the launcher
// shows its Intel hint when it does.
bool IsIntelCpu();
bool ShouldShowIntelWarning();

}  // namespace ks
