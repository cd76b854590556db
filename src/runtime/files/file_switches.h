#pragma once
// The file system emulation's environment switches, each read once under its
// KS_ name, else its DH_ name.

#include <string>

namespace dovo4::runtime::files {

struct FileSwitches {
    std::string language;       // KS_LANGUAGE
    std::string voice_language; // KS_VOICE_LANGUAGE
    std::string mods_dir;       // KS_MODS_DIR
    bool save_trace = false;    // KS_SAVE_TRACE begins with "1"
    bool audio_trace = false;   // KS_AUDIO_TRACE begins with "1"
    bool mod_trace = false;     // KS_MOD_TRACE begins with "1"
};

const FileSwitches& file_switches();

} // namespace dovo4::runtime::files
