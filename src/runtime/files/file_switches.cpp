/*
 * Reads the file system's environment switches once, on the first call of file_switches(), and
 * hands callers the same constant record afterwards; variables changed after that call have no
 * effect.
 */
#include "runtime/files/file_switches.h"

#include "common/env_setting.h"

namespace dovo4::runtime::files {
namespace {

std::string text(const char* name) {
    const char* value = ks::env_setting(name);
    // An unset variable becomes an empty string, because a std::string cannot be built from a null
    // pointer.
    return value ? value : "";
}

bool starts_with_one(const char* name) {
    const char* value = ks::env_setting(name);
    return value && value[0] == '1';
}

} // namespace

const FileSwitches& file_switches() {
    static const FileSwitches switches = [] {
        FileSwitches s;
        s.language = text("KS_LANGUAGE");
        s.voice_language = text("KS_VOICE_LANGUAGE");
        s.mods_dir = text("KS_MODS_DIR");
        s.save_trace = starts_with_one("KS_SAVE_TRACE");
        s.audio_trace = starts_with_one("KS_AUDIO_TRACE");
        s.mod_trace = starts_with_one("KS_MOD_TRACE");
        return s;
    }();
    return switches;
}

} // namespace dovo4::runtime::files
