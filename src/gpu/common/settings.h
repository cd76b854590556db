// The GPU side's settings reader: environment variables, each read under its
// KS_ name and, where that is unset, under a fallback (mostly the DH_ name).
// Every accessor reads once, on first call, and keeps the value for the life
// of the process (a function-local static). Flag and Number themselves do
// not cache.
//
//   if (EmulatorSettingsImpl::GetInstance().IsDumpShaders()) { ... }
#pragma once

#include <optional>
#include <string>

#include "gpu/common/settings_table.h"
#include "gpu/shim/types.h"

class EmulatorSettingsImpl {
public:
    static EmulatorSettingsImpl& GetInstance();

    /// True when the value (of name, else of fallback) begins with '1', 't' or 'y'
    /// (lower case only); the default when both are unset.
    static bool Flag(const char* name, const char* fallback, bool default_value);

    /// The value parsed as a decimal integer (leading text that is no number gives 0);
    /// the default when both are unset.
    static s32 Number(const char* name, const char* fallback, s32 default_value);

    /// The raw value of name, else of fallback; nothing when both are unset.
    static std::optional<std::string> Text(const char* name, const char* fallback);

#define KS_SETTING_DECLARE_FLAG(accessor, name, fallback, def) bool accessor() const;
#define KS_SETTING_DECLARE_NUMBER(accessor, name, fallback, def) s32 accessor() const;
    KS_FLAG_SETTINGS(KS_SETTING_DECLARE_FLAG)
    KS_NUMBER_SETTINGS(KS_SETTING_DECLARE_NUMBER)
#undef KS_SETTING_DECLARE_FLAG
#undef KS_SETTING_DECLARE_NUMBER

    /// KS_PRESENT_MODE, else DH_PRESENT_MODE, as given; "Mailbox" when unset.
    std::string GetPresentMode() const;
    /// KS_FAULT_WINDOW in bytes: unset 256 KiB; "0" off; else KiB clamped to
    /// 4..16384, rounded up to a power of two.
    u64 GetFaultWindow() const;
    /// KS_READBACK_WINDOW in bytes: unset or 0 off; else as GetFaultWindow.
    u64 GetReadbackWindow() const;
    /// KS_STREAM_THRESHOLD (else DH_) KiB as bytes; unset 16384 bytes.
    u64 GetStreamThreshold() const;
    /// KS_STREAM_COPY_MIN_BYTES, else KS_STREAM_MIN_BYTES, else DH_STREAM_COPY_MIN_BYTES; 192.
    u32 GetStreamCopyMinBytes() const;
    /// KS_VBLANK_HZ (else DH_), default 60; negative becomes 0 (event-driven presenting).
    s32 GetVblankFrequency() const;
    /// KS_FPS_LIMIT (else DH_), default 0 (no limit); negative becomes 0.
    s32 GetFrameLimit() const;

    // Pure parse rules behind the cached accessors above, for direct use and tests.
    static bool ParseFlag(const char* value);
    static s32 ParseNumber(const char* value);
    /// The window rule of GetFaultWindow for a set value (unset handled by the caller).
    static u64 ParseWindowKiB(const char* value);
};
