#pragma once
// The real-time clock library: ticks (microseconds since 0001-01-01 00:00:00,
// proleptic Gregorian), date-time records, UTC and local time, RFC 2822 and
// RFC 3339 text. Errors are the library's 0x80B5000x codes.

#include <cstdint>

// Host function of the real-time clock table for an import key, or null.
void* runtime_rtc_resolve(const char* key);

namespace dovo4::runtime {

struct RtcDateTime {
    uint16_t year, month, day, hour, minute, second;
    uint32_t microsecond;
};
static_assert(sizeof(RtcDateTime) == 16);

inline constexpr uint64_t kRtcTicksPerSecond = 1'000'000;
inline constexpr uint64_t kRtcTicksPerMinute = 60'000'000;
inline constexpr uint64_t kRtcTicksPerDay = 86'400'000'000;
inline constexpr uint64_t kRtcUnixEpochTick = 62'135'596'800'000'000;

#define KS_RTC_ERRORS(X)            \
    X(kRtcErrPointer, 0x80B50002)   \
    X(kRtcErrValue, 0x80B50003)     \
    X(kRtcErrYear, 0x80B50008)      \
    X(kRtcErrMonth, 0x80B50009)     \
    X(kRtcErrDay, 0x80B5000A)       \
    X(kRtcErrHour, 0x80B5000B)      \
    X(kRtcErrMinute, 0x80B5000C)    \
    X(kRtcErrSecond, 0x80B5000D)    \
    X(kRtcErrMicrosecond, 0x80B5000E)
#define KS_RTC_ERROR_CONSTANT(name, value) inline constexpr int32_t name = static_cast<int32_t>(value##u);
KS_RTC_ERRORS(KS_RTC_ERROR_CONSTANT)
#undef KS_RTC_ERROR_CONSTANT

// Calendar arithmetic.
int64_t rtc_days_from_civil(int64_t year, unsigned month, unsigned day);
unsigned rtc_month_length(int64_t year, unsigned month);
// 0, or the code of the first field out of range (year, month, day, hour,
// minute, second, microsecond).
int32_t rtc_validate(const RtcDateTime& value);
uint64_t rtc_to_tick(const RtcDateTime& value);
RtcDateTime rtc_from_tick(uint64_t tick);
// Offset of local time from UTC at a tick, in seconds.
int32_t rtc_offset_at_tick(uint64_t tick);
uint64_t rtc_now_tick();

// The library's functions (System V convention).
int32_t rtc_current_local(RtcDateTime* out);
int32_t rtc_current_clock(RtcDateTime* out, int32_t offset_minutes);
int32_t rtc_current_tick(uint64_t* out);
int32_t rtc_utc_to_local(const uint64_t* utc, uint64_t* local);
int32_t rtc_local_to_utc(const uint64_t* local, uint64_t* utc);
int32_t rtc_day_of_week(int32_t year, int32_t month, int32_t day);
int32_t rtc_get_tick(const RtcDateTime* in, uint64_t* tick);
int32_t rtc_set_tick(RtcDateTime* out, const uint64_t* tick);
uint32_t rtc_tick_resolution();
int32_t rtc_set_time_t(RtcDateTime* out, int64_t unix_seconds);
int32_t rtc_get_time_t(const RtcDateTime* in, int64_t* unix_seconds);
int32_t rtc_rfc2822_local(char* out, const uint64_t* utc);
// "YYYY-MM-DDThh:mm:ss.ffZ" or with "+hh:mm"/"-hh:mm" (hundredths of a second).
int32_t rtc_rfc3339(char* out, const uint64_t* utc, int32_t offset_minutes);
int32_t rtc_rfc3339_local(char* out, const uint64_t* utc);

} // namespace dovo4::runtime
