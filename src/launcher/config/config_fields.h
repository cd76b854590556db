/*
 * Pairs each JSON member name with a pointer to the record member it fills, so loading and saving
 * use the same spelling. Both sides loop over an array and visit the variant, whose pointer type
 * picks the conversion: int and float are range-checked on reading, and a float must be finite on
 * writing. A new plain setting needs a member in its struct and a row here, with the array's count
 * raised to match.
 */
#pragma once

// The settings file's members and the record fields they carry, one table
// per member group; reading and writing both walk these tables. Members that
// need more than a plain copy ("key_bindings", the legacy members, "user_dir"
// being optional) are handled beside the tables.

#include <array>
#include <string>
#include <variant>

#include "launcher/config/launcher_config.h"

namespace ks::config_fields {

template <class Group>
struct Field {
    const char* name;
    // Holds no object, only which member to use, so one constexpr row serves both the record being
    // filled and the const one being saved.
    std::variant<bool Group::*, int Group::*, float Group::*, std::string Group::*> member;
};

// The count must equal the rows: a larger one compiles but leaves a null name that the JSON lookup
// would receive.
inline constexpr std::array<Field<LauncherConfig>, 4> kTopLevel = {{
    {"version", &LauncherConfig::version},
    {"game_path", &LauncherConfig::game_path},
    {"preset", &LauncherConfig::preset},
    {"language", &LauncherConfig::language},
}};

// Values read through these rows can still change afterwards: direct_memory_gb 5 with
// unlock_alloc_limits set becomes 8.
inline constexpr std::array<Field<GraphicsConfig>, 15> kGraphics = {{
    {"resolution_mode", &GraphicsConfig::resolution_mode},
    {"fullscreen", &GraphicsConfig::fullscreen},
    {"window_width", &GraphicsConfig::window_width},
    {"window_height", &GraphicsConfig::window_height},
    {"internal_width", &GraphicsConfig::internal_width},
    {"internal_height", &GraphicsConfig::internal_height},
    {"force_60fps", &GraphicsConfig::force_60fps},
    {"motion_blur", &GraphicsConfig::motion_blur},
    {"disable_bloom", &GraphicsConfig::disable_bloom},
    {"cap_texture_streaming", &GraphicsConfig::cap_texture_streaming},
    {"use_binary_patches", &GraphicsConfig::use_binary_patches},
    {"disable_vblank", &GraphicsConfig::disable_vblank},
    {"fps_limit", &GraphicsConfig::fps_limit},
    {"direct_memory_gb", &GraphicsConfig::direct_memory_gb},
    {"unlock_alloc_limits", &GraphicsConfig::unlock_alloc_limits},
}};

inline constexpr std::array<Field<ControlsConfig>, 3> kControls = {{
    {"mouse_look", &ControlsConfig::mouse_look},
    {"mouse_sensitivity", &ControlsConfig::mouse_sensitivity},
    {"mouse_invert_y", &ControlsConfig::mouse_invert_y},
}};

// A volume found in the file is clamped after reading, so 50 becomes 100.
inline constexpr std::array<Field<AudioConfig>, 1> kAudio = {{
    {"volume", &AudioConfig::volume},
}};

inline constexpr std::array<Field<ExperimentalConfig>, 3> kExperimental = {{
    {"occlude_all", &ExperimentalConfig::occlude_all},
    {"red_zone", &ExperimentalConfig::red_zone},
    {"sync_readbacks", &ExperimentalConfig::sync_readbacks},
}};

inline constexpr std::array<Field<ManualOverrideConfig>, 2> kManualOverride = {{
    {"enabled", &ManualOverrideConfig::enabled},
    {"custom_command", &ManualOverrideConfig::custom_command},
}};

// Group member names in the file.
inline constexpr const char* kGraphicsGroup = "graphics";
inline constexpr const char* kControlsGroup = "controls";
inline constexpr const char* kAudioGroup = "audio";
inline constexpr const char* kExperimentalGroup = "experimental";
inline constexpr const char* kManualOverrideGroup = "manual_override";
inline constexpr const char* kKeyBindings = "key_bindings";
// Written only when not empty.
inline constexpr const char* kUserDir = "user_dir";

}  // namespace ks::config_fields
