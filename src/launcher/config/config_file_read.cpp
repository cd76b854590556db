// Reading the settings file: tolerant of missing members and groups, strict
// about the types of the members it finds. A file that exists but cannot be
// read as settings gives the defaults and is first copied beside itself, so
// the next save cannot lose it; one that is there (or may be) but gives no
// text at all is never replaced (SettingsFileWriteProblem).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "launcher/config/config_fields.h"
#include "launcher/config/path_state.h"
#include "launcher/config/regular_file_read.h"
#include "launcher/config/settings_text.h"
#include "platform/file_keep_copy.h"
#include "launcher/config/launcher_config.h"

namespace ks {
namespace {

using nlohmann::json;
namespace cf = config_fields;

// A number that does not fit the field it is read into.
struct OutOfRange : std::runtime_error {
    OutOfRange(const char* name, const json& value)
        : std::runtime_error(std::string("value ") + value.dump() + " of \"" + name +
                             "\" is out of range") {}
};

}  // namespace

std::optional<std::string> ReadSettingsText(const std::filesystem::path& path, std::string* why_not) {
    RegularFileRead read = ReadRegularFile(path);
    if (!read.Read()) {
        if (why_not) *why_not = read.reason;
        return std::nullopt;
    }
    return std::move(read.bytes);
}

namespace {

// Number fields take any JSON number or a boolean (0 or 1); a fraction is cut
// toward zero. Anything else throws the JSON library's type error.
int ReadInt(const char* name, const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(INT_MAX)) throw OutOfRange(name, value);
        return static_cast<int>(number);
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < INT_MIN || number > INT_MAX) throw OutOfRange(name, value);
        return static_cast<int>(number);
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!(number >= INT_MIN && number <= INT_MAX)) throw OutOfRange(name, value);
        return static_cast<int>(number);
    }
    return value.get<int>();  // throws: not a number
}

float ReadFloat(const char* name, const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
    const double number = value.get<double>();  // throws: not a number
    if (!(std::fabs(number) <= FLT_MAX)) throw OutOfRange(name, value);
    return static_cast<float>(number);
}

template <class Group, size_t N>
void ReadGroup(const json& object, Group& group, const std::array<cf::Field<Group>, N>& fields) {
    for (const cf::Field<Group>& field : fields) {
        const auto found = object.find(field.name);
        if (found == object.end()) continue;
        std::visit(
            [&](auto member) {
                using Value = std::remove_cvref_t<decltype(group.*member)>;
                if constexpr (std::is_same_v<Value, int>) {
                    group.*member = ReadInt(field.name, *found);
                } else if constexpr (std::is_same_v<Value, float>) {
                    group.*member = ReadFloat(field.name, *found);
                } else {
                    group.*member = found->template get<Value>();  // throws on another type
                }
            },
            field.member);
    }
}

// The named member group when it is present and an object, else null.
const json* FindGroup(const json& document, const char* name) {
    const auto found = document.find(name);
    return found != document.end() && found->is_object() ? &*found : nullptr;
}

void ReadKeyBindings(const json& controls, KeyBindingMap& bindings) {
    const json* object = FindGroup(controls, cf::kKeyBindings);
    if (!object) return;
    // Ids the file names replace or join the defaults; the rest stay.
    for (const auto& [id, value] : object->items()) {
        if (value.is_array() && value.size() >= 2) {
            bindings[id] = {value[0].get<std::string>(), value[1].get<std::string>()};
        } else if (value.is_string()) {
            bindings[id] = {value.get<std::string>(), std::string()};
        }
    }
}

void NormaliseMemory(GraphicsConfig& graphics) {
    int& gb = graphics.direct_memory_gb;
    gb = std::clamp(gb, 5, 16);
    if (graphics.resolution_mode == "1440p_neo" && gb < 6) gb = 6;
    if (graphics.unlock_alloc_limits && gb < 8) gb = 8;
}

int RemapRetiredLanguage(int language) {
    switch (language) {
        case 9: return 16;
        case 10: return 7;
        case 11: return 19;
        default: return language;
    }
}

void ReadDocument(const json& document, LauncherConfig& config) {
    ReadGroup(document, config, cf::kTopLevel);

    if (const json* graphics = FindGroup(document, cf::kGraphicsGroup)) {
        ReadGroup(*graphics, config.graphics, cf::kGraphics);
        const auto legacy = graphics->find("disable_motion_blur");
        if (!graphics->contains("motion_blur") && legacy != graphics->end()) {
            config.graphics.motion_blur = !legacy->get<bool>();
        }
    }
    if (const json* controls = FindGroup(document, cf::kControlsGroup)) {
        ReadGroup(*controls, config.controls, cf::kControls);
        ReadKeyBindings(*controls, config.controls.key_bindings);
    }
    if (const json* experimental = FindGroup(document, cf::kExperimentalGroup)) {
        ReadGroup(*experimental, config.experimental, cf::kExperimental);
    }
    if (const json* audio = FindGroup(document, cf::kAudioGroup)) {
        ReadGroup(*audio, config.audio, cf::kAudio);
        if (audio->contains("volume")) config.audio.volume = std::clamp(config.audio.volume, 100, 500);
        const auto legacy = audio->find("language");
        if (!document.contains("language") && legacy != audio->end()) {
            config.language = ReadInt("language", *legacy);
        }
    }
    if (const auto user_dir = document.find(cf::kUserDir); user_dir != document.end()) {
        config.user_dir = user_dir->get<std::string>();
    }
    if (const json* manual = FindGroup(document, cf::kManualOverrideGroup)) {
        ReadGroup(*manual, config.manual_override, cf::kManualOverride);
    }

    if (document.contains(cf::kGraphicsGroup)) NormaliseMemory(config.graphics);
    config.language = RemapRetiredLanguage(config.language);
}

// Keeps a copy of an unreadable settings file before a save can replace it,
// under the first free name of "<path>.bak", "<path>.bak.1" ... (a copy the
// user made by hand is never written over), with the file's own permission
// bits, owner and group. The sentence that says where it went; false when
// no copy could be kept, and the file must not be replaced.
bool KeepUnreadable(const std::filesystem::path& path, const std::string& text,
                    const platform::FileReplaceCalls& calls, std::string* said) {
    if (text.empty()) {  // nothing to keep
        *said = "the empty file will be replaced";
        return true;
    }
    std::filesystem::path backup = path;
    backup += ".bak";
    // A start that meets the same unreadable file again (a run that ended
    // before it could save) finds its copy already kept. A copy is a file of
    // its own: a name that leads to the settings file itself (a link to it,
    // a second hard link) holds its bytes only until the next save.
    struct stat settings {};
    const bool settings_known = PathStat(path.c_str(), &settings) == 0;
    for (int number = 0; number < platform::kKeepCopyNames; ++number) {
        std::filesystem::path name = backup;
        if (number > 0) name += "." + std::to_string(number);
        if (QueryEntry(name).Absent()) break;
        struct stat st {};
        if (PathStat(name.c_str(), &st) != 0 || !settings_known ||
            (st.st_dev == settings.st_dev && st.st_ino == settings.st_ino))
            continue;
        const RegularFileRead copy = ReadRegularFile(name, text.size());
        if (copy.Read() && copy.bytes == text) {
            *said = "it was kept as " + name.filename().string();
            return true;
        }
    }
    std::filesystem::path kept;
    if (const std::error_code error = platform::KeepCopyUnderNewName(backup, text, &kept, calls, settings_known ? &settings : nullptr,
                                                                          settings_known ? path : std::filesystem::path{})) {
        const std::string why = ErrorWords(error.value());
        std::fprintf(stderr, "[LauncherConfig] Could not keep the unreadable settings file as %s: %s\n",
                     backup.c_str(), why.c_str());
        *said = "no copy of it could be kept as " + backup.filename().string() + " (" + why +
                "), so it is left as it is and no change is saved over it";
        return false;
    }
    std::fprintf(stderr, "[LauncherConfig] Kept the unreadable settings file as %s\n", kept.c_str());
    *said = "it was kept as " + kept.filename().string();
    return true;
}

}  // namespace

LauncherConfig LauncherConfig::LoadFromFile(const std::filesystem::path& path) {
    return LoadFromFile(path, nullptr);
}

LauncherConfig LauncherConfig::LoadFromFile(const std::filesystem::path& path, std::string* problem, bool* unread) {
    return LoadFromFile(path, problem, unread, platform::FileReplaceCalls{});
}

LauncherConfig LauncherConfig::LoadFromFile(const std::filesystem::path& path, std::string* problem, bool* unread,
                                            const platform::FileReplaceCalls& calls) {
    std::string why_not;
    const std::optional<std::string> text = ReadSettingsText(path, &why_not);
    if (unread) *unread = !text && !why_not.empty();
    if (!text) {
        // Nothing to keep a copy of: the settings it holds were never seen
        // here, and no save replaces them (SettingsFileWriteProblem, and
        // `unread` for a file that can be read again later).
        if (problem && !why_not.empty())
            *problem = path.filename().string() + " could not be read (" + why_not +
                       "); the default settings are in use and no change is saved over it.";
        return LauncherConfig{};
    }
    auto unreadable = [&](const std::string& why) {
        std::string kept;
        // Without a copy the file itself is all there is of it: never replaced.
        if (!KeepUnreadable(path, *text, calls, &kept) && unread) *unread = true;
        if (problem)
            *problem = path.filename().string() + " could not be read (" + why +
                       "); the default settings are in use and " + kept + ".";
        return LauncherConfig{};
    };
    try {
        const json document = json::parse(*text);
        if (!document.is_object()) return unreadable("it holds no settings object");
        LauncherConfig config;
        ReadDocument(document, config);
        return config;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[LauncherConfig] Failed to parse config JSON: %s, using defaults\n", e.what());
        return unreadable(e.what());
    }
}

}  // namespace ks
