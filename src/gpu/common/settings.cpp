/*
 * Reads settings from environment variables and turns their text into flags, numbers, byte sizes
 * or strings. Accessors fetch the text, parse it where needed and keep the result in a
 * function-local static, whose initialiser runs once even when threads race for it. A change to
 * the environment after an accessor's first call is therefore not seen by it.
 */
#include "gpu/common/settings.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Only an unset variable leads to the fallback; one set to empty text counts as set and hides it.
const char* Lookup(const char* name, const char* fallback) {
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    if (value == nullptr && fallback != nullptr) {
        value = std::getenv(fallback);
    }
    return value;
}

} // namespace

EmulatorSettingsImpl& EmulatorSettingsImpl::GetInstance() {
    static EmulatorSettingsImpl instance;
    return instance;
}

// Text such as on or True gives false, even for a setting whose default is true.
bool EmulatorSettingsImpl::ParseFlag(const char* value) {
    return value != nullptr && (value[0] == '1' || value[0] == 't' || value[0] == 'y');
}

s32 EmulatorSettingsImpl::ParseNumber(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    errno = 0;
    // strtoll stops at the first non-digit, so 12abc gives 12. It saturates on overflow itself, so
    // an overlong number still reaches the range checks with the right sign.
    const long long parsed = std::strtoll(value, nullptr, 10);
    // Out-of-range text saturates instead of wrapping into a surprising value.
    if (parsed > INT32_MAX) {
        return INT32_MAX;
    }
    if (parsed < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<s32>(parsed);
}

u64 EmulatorSettingsImpl::ParseWindowKiB(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    s64 kib = ParseNumber(value);
    if (kib < 4) {
        kib = 4;
    }
    if (kib > 16384) {
        kib = 16384;
    }
    // Rounding after the clamp cannot pass the cap, as 16384 is itself a power of two. A value of
    // 100 becomes 128 KiB, or 131072 bytes; negative or non-numeric text has been raised to 4 KiB.
    return std::bit_ceil(static_cast<u64>(kib)) * 1024;
}

bool EmulatorSettingsImpl::Flag(const char* name, const char* fallback, bool default_value) {
    const char* value = Lookup(name, fallback);
    return value == nullptr ? default_value : ParseFlag(value);
}

s32 EmulatorSettingsImpl::Number(const char* name, const char* fallback, s32 default_value) {
    const char* value = Lookup(name, fallback);
    return value == nullptr ? default_value : ParseNumber(value);
}

std::optional<std::string> EmulatorSettingsImpl::Text(const char* name, const char* fallback) {
    const char* value = Lookup(name, fallback);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string{value};
}

#define KS_SETTING_DEFINE_FLAG(accessor, name, fallback, def)                                      \
    bool EmulatorSettingsImpl::accessor() const {                                                  \
        static const bool value = Flag(name, fallback, def);                                       \
        return value;                                                                              \
    }
#define KS_SETTING_DEFINE_NUMBER(accessor, name, fallback, def)                                    \
    s32 EmulatorSettingsImpl::accessor() const {                                                   \
        static const s32 value = Number(name, fallback, def);                                      \
        return value;                                                                              \
    }
// The same lists declare the accessors in the class, so a row added to the table gains both its
// declaration and its definition.
KS_FLAG_SETTINGS(KS_SETTING_DEFINE_FLAG)
KS_NUMBER_SETTINGS(KS_SETTING_DEFINE_NUMBER)
#undef KS_SETTING_DEFINE_FLAG
#undef KS_SETTING_DEFINE_NUMBER

std::string EmulatorSettingsImpl::GetPresentMode() const {
    static const std::string value = Text("KS_PRESENT_MODE", "DH_PRESENT_MODE").value_or("Mailbox");
    return value;
}

u64 EmulatorSettingsImpl::GetFaultWindow() const {
    static const u64 value = [] {
        const char* text = std::getenv("KS_FAULT_WINDOW");
        if (text == nullptr) {
            return u64{0x40000};
        }
        // Only the exact text 0 turns the window off; 00 or off parses to 0 and is clamped up to 4
        // KiB.
        if (std::strcmp(text, "0") == 0) {
            return u64{0};
        }
        return ParseWindowKiB(text);
    }();
    return value;
}

u64 EmulatorSettingsImpl::GetReadbackWindow() const {
    static const u64 value = [] {
        const char* text = std::getenv("KS_READBACK_WINDOW");
        // Here all text that parses to 0 gives 0, so off has the same effect as 0.
        if (text == nullptr || ParseNumber(text) == 0) {
            return u64{0};
        }
        return ParseWindowKiB(text);
    }();
    return value;
}

u64 EmulatorSettingsImpl::GetStreamThreshold() const {
    static const u64 value = [] {
        const char* text = Lookup("KS_STREAM_THRESHOLD", "DH_STREAM_THRESHOLD");
        if (text == nullptr) {
            return u64{16384};
        }
        // The 64-bit type keeps the multiplication by 1024 from overflowing at the largest parsed
        // value.
        const s64 kib = ParseNumber(text);
        return kib <= 0 ? u64{0} : static_cast<u64>(kib) * 1024;
    }();
    return value;
}

u32 EmulatorSettingsImpl::GetStreamCopyMinBytes() const {
    static const u32 value = [] {
        const char* text = Lookup("KS_STREAM_COPY_MIN_BYTES", "KS_STREAM_MIN_BYTES");
        if (text == nullptr) {
            // Lookup takes two names, so the third is read here, once both are known to be unset.
            text = std::getenv("DH_STREAM_COPY_MIN_BYTES");
        }
        if (text == nullptr) {
            return u32{192};
        }
        const s32 bytes = ParseNumber(text);
        return bytes < 0 ? u32{0} : static_cast<u32>(bytes);
    }();
    return value;
}

s32 EmulatorSettingsImpl::GetVblankFrequency() const {
    static const s32 value = [] {
        // The default applies only when both names are unset: non-numeric text gives 0, not 60.
        const s32 hz = Number("KS_VBLANK_HZ", "DH_VBLANK_HZ", 60);
        return hz < 0 ? 0 : hz;
    }();
    return value;
}

s32 EmulatorSettingsImpl::GetFrameLimit() const {
    static const s32 value = [] {
        const s32 limit = Number("KS_FPS_LIMIT", "DH_FPS_LIMIT", 0);
        return limit < 0 ? 0 : limit;
    }();
    return value;
}
