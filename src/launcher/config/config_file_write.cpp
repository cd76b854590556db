// Writing the settings file: the whole text is built from the record first,
// then replaces the file in one step.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "launcher/config/config_fields.h"
#include "launcher/config/path_state.h"
#include "launcher/config/settings_text.h"
#include "platform/file_replace.h"
#include "launcher/config/launcher_config.h"

namespace ks {
namespace {

using nlohmann::json;
namespace cf = config_fields;

template <class Group, size_t N>
json GroupObject(const Group& group, const std::array<cf::Field<Group>, N>& fields) {
    json object = json::object();
    for (const cf::Field<Group>& field : fields) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_cvref_t<decltype(group.*member)>;
                if constexpr (std::is_same_v<Value, float>) {
                    // A float the file cannot hold would be written as null.
                    if (!std::isfinite(group.*member)) {
                        throw std::invalid_argument(std::string("\"") + field.name +
                                                    "\" is not a finite number");
                    }
                    object[field.name] = static_cast<double>(group.*member);
                } else {
                    object[field.name] = group.*member;
                }
            },
            field.member);
    }
    return object;
}

json BuildDocument(const LauncherConfig& config) {
    json document = GroupObject(config, cf::kTopLevel);
    document[cf::kGraphicsGroup] = GroupObject(config.graphics, cf::kGraphics);
    json controls = GroupObject(config.controls, cf::kControls);
    json bindings = json::object();
    for (const auto& [id, binding] : config.controls.key_bindings) {
        bindings[id] = json::array({binding.first, binding.second});
    }
    controls[cf::kKeyBindings] = std::move(bindings);
    document[cf::kControlsGroup] = std::move(controls);
    document[cf::kAudioGroup] = GroupObject(config.audio, cf::kAudio);
    document[cf::kExperimentalGroup] = GroupObject(config.experimental, cf::kExperimental);
    if (!config.user_dir.empty()) document[cf::kUserDir] = config.user_dir;
    document[cf::kManualOverrideGroup] = GroupObject(config.manual_override, cf::kManualOverride);
    return document;
}

}  // namespace

std::string SettingsFileWriteProblem(const std::filesystem::path& path) {
    const PathState state = QueryPath(path);
    if (state.Absent()) return {};  // nothing there yet (or the save will say why)
    // What may be there is not replaced by settings that were never read
    // from it.
    if (state.Unreachable()) return "it cannot be reached (" + state.reason + ")";
    // What every writer of the user's files keeps: anything but a regular
    // file, and a file made read-only or this user may not write.
    if (const std::error_code refusal = platform::CheckReplaceable(path)) return ErrorWords(refusal);
    // One that cannot be read holds settings this save has not seen.
    if (std::string why; !ReadSettingsText(path, &why)) return "it cannot be read (" + why + ")";
    return {};
}

bool LauncherConfig::SaveToFile(const std::filesystem::path& path) const {
    return SaveToFile(path, platform::FileReplaceCalls{});
}

bool LauncherConfig::SaveToFile(const std::filesystem::path& path,
                                const platform::FileReplaceCalls& calls, std::string* error) const {
    std::string text;
    try {
        // Sorted members, two-space indentation, raw UTF-8; a string that is
        // not valid UTF-8 throws.
        text = BuildDocument(*this).dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[LauncherConfig] Failed to save config: %s\n", e.what());
        if (error) *error = std::string("a setting is not valid text (") + e.what() + ")";
        return false;
    }
    text += '\n';
    if (std::string problem = SettingsFileWriteProblem(path); !problem.empty()) {
        std::fprintf(stderr, "[LauncherConfig] Not replacing %s: %s\n", path.c_str(), problem.c_str());
        if (error) *error = std::move(problem);
        return false;
    }
    // A settings file the user keeps as a link (to a synchronised folder)
    // stays one: its target gets the settings.
    const std::error_code failure = platform::ReplaceFileContents(path, text, {.through_links = true}, calls);
    if (failure && error) *error = failure.message();
    return !failure;
}

}  // namespace ks
