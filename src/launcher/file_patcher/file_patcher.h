#pragma once
// Edits of the game's own settings files before each start.
//
// The game reads two text files from its folder: pkg_settings.set (engine
// settings: frame rate, motion blur, memory limits) and commandline.txt (its
// start arguments: framebuffer size, bloom, texture streaming). The patcher
// computes both files' new texts from their current texts and the launcher's
// graphics settings, lists every change as a short sentence, and writes them
// back. Applying the edits to a text they produced gives the same text again;
// a new text the next start would refuse to read is not written.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/launcher_config.h"
#include "platform/file_replace.h"

namespace ks {

struct FileModificationPreview {
    std::string file_name;                  // relative to the game folder
    std::vector<std::string> changes_applied;  // in the order the edits were made
    std::string content_preview;            // the whole new text
    // Why the current file could not be used ("Failed to read <path> ...");
    // empty when it was read, or was missing or empty (then the default text
    // was edited). With an error the two fields above are empty.
    std::string read_error;
    // Why the edited text is not written ("Not writing <path> ..."): the
    // next start would refuse to read it. The fields above are kept.
    std::string edit_error;
};

class FilePatcher {
public:
    static constexpr const char* kPkgSettingsFile = "pkg_settings.set";
    static constexpr const char* kCommandLineFile = "commandline.txt";
    // Larger game files are refused: nothing of this size is a settings file.
    static constexpr size_t kMaxFileBytes = size_t{1} << 20;
    // The patterns' matching recurses once per character a match spans, so a
    // longer run of blanks or digits could overflow the stack; a settings
    // file never holds one, and such a file is refused.
    static constexpr size_t kMaxRunBytes = 1024;

    // The new pkg_settings.set text; the change sentences are appended to
    // `out_changes`. A text that `RefusalReason` refuses comes back as it is.
    static std::string ComputePatchedPkgSettings(const std::string& text, bool force_60fps,
                                                 bool motion_blur, bool unlock_alloc_limits,
                                                 std::vector<std::string>& out_changes);
    // The new commandline.txt text: one word a line.
    static std::string ComputePatchedCommandLine(const std::string& text, const std::string& res_mode,
                                                 bool disable_bloom, bool cap_texture_streaming,
                                                 std::vector<std::string>& out_changes);
    // Why `text` cannot be patched as pkg_settings.set (empty when it can).
    static std::string RefusalReason(std::string_view text);
    // The same for commandline.txt, which is split into words without the
    // patterns: only its size counts.
    static std::string CommandLineRefusalReason(std::string_view text);

    // Both files' new texts, pkg_settings.set first; nothing is written.
    static std::vector<FileModificationPreview> GeneratePreview(const std::filesystem::path& game_dir,
                                                                const LauncherConfig& config);
    // Computes and writes both files, pkg_settings.set first, each through a
    // temporary file and a rename. False with `error_msg` (when non-null) set
    // when a file could not be read or its edited text would be refused at
    // the next start (then nothing is written), or a file could not be
    // written (then the later file is not attempted).
    static bool ApplyAll(const std::filesystem::path& game_dir, const LauncherConfig& config,
                         std::string* error_msg);
    // The same through the given file calls (tests inject failures here).
    static bool ApplyAll(const std::filesystem::path& game_dir, const LauncherConfig& config,
                         std::string* error_msg, const platform::FileReplaceCalls& calls);
};

// The texts taken when a file is missing or empty.
extern const char* const kDefaultPkgSettings;
extern const char* const kDefaultCommandLine;

}  // namespace ks
