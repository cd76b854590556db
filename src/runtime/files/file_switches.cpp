#include "runtime/files/file_switches.h"

#include <cstdlib>

namespace dovo4::runtime::files {
namespace {

const char* setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : std::getenv(fallback);
}

std::string text(const char* name, const char* fallback) {
    const char* value = setting(name, fallback);
    return value ? value : "";
}

bool starts_with_one(const char* name, const char* fallback) {
    const char* value = setting(name, fallback);
    return value && value[0] == '1';
}

} // namespace

const FileSwitches& file_switches() {
    static const FileSwitches switches = [] {
        FileSwitches s;
        s.language = text("KS_LANGUAGE", "DH_LANGUAGE");
        s.voice_language = text("KS_VOICE_LANGUAGE", "DH_VOICE_LANGUAGE");
        s.mods_dir = text("KS_MODS_DIR", "DH_MODS_DIR");
        s.save_trace = starts_with_one("KS_SAVE_TRACE", "DH_SAVE_TRACE");
        s.audio_trace = starts_with_one("KS_AUDIO_TRACE", "DH_AUDIO_TRACE");
        s.mod_trace = starts_with_one("KS_MOD_TRACE", "DH_MOD_TRACE");
        return s;
    }();
    return switches;
}

} // namespace dovo4::runtime::files
