/*
 * Declares functions that turn one moment into either of two forms, a single tick count or a
 * record of separate calendar fields, plus the error codes for rejected input. Ticks are the form
 * to add, subtract and compare, and days_from_civil supplies the day number that calendar
 * arithmetic rests on. Results come back through out pointers, while the int32_t return value is
 * free to carry a code.
 */
#pragma once
// The real-time clock library: ticks (microseconds since 0001-01-01 00:00:00,
// proleptic Gregorian) and broken-down date-time records.

#include <cstdint>

void* runtime_rtc_resolve(const char* import_name);  // by the import's NID

namespace dovo4::runtime {

struct RtcDateTime {
    // Six 16-bit fields fill 12 bytes, so the 32-bit microsecond lands on a 4-byte boundary
    // without padding, giving the asserted 16.
    uint16_t year, month, day, hour, minute, second;
    uint32_t microsecond;
};
static_assert(sizeof(RtcDateTime) == 16);

inline constexpr int32_t kRtcErrPointer = static_cast<int32_t>(0x80B50002u);
inline constexpr int32_t kRtcErrValue = static_cast<int32_t>(0x80B50003u);
inline constexpr int32_t kRtcErrYear = static_cast<int32_t>(0x80B50008u);
inline constexpr int32_t kRtcErrMonth = static_cast<int32_t>(0x80B50009u);
inline constexpr int32_t kRtcErrDay = static_cast<int32_t>(0x80B5000Au);
inline constexpr int32_t kRtcErrHour = static_cast<int32_t>(0x80B5000Bu);
inline constexpr int32_t kRtcErrMinute = static_cast<int32_t>(0x80B5000Cu);
inline constexpr int32_t kRtcErrSecond = static_cast<int32_t>(0x80B5000Du);
inline constexpr int32_t kRtcErrMicrosecond = static_cast<int32_t>(0x80B5000Eu);

// 1970-01-01 lies 719162 days after 0001-01-01: 719162 * 86400 * 1000000 = 62135596800000000.
inline constexpr uint64_t kUnixEpochTick = 62135596800000000ull;

int32_t rtc_current_local(RtcDateTime* out);
int32_t rtc_current_clock(RtcDateTime* out, int32_t minutes);
int32_t rtc_current_tick(uint64_t* out);
int32_t rtc_utc_to_local(const uint64_t* utc, uint64_t* local);
int32_t rtc_local_to_utc(const uint64_t* local, uint64_t* utc);
int32_t rtc_day_of_week(int32_t year, int32_t month, int32_t day);
int32_t rtc_get_tick(const RtcDateTime* in, uint64_t* tick);
int32_t rtc_set_tick(RtcDateTime* out, const uint64_t* tick);
uint32_t rtc_tick_resolution();
int32_t rtc_set_time_t(RtcDateTime* out, int64_t seconds);
int32_t rtc_get_time_t(const RtcDateTime* in, int64_t* seconds);
int32_t rtc_rfc2822_local(char* text, const uint64_t* utc);

// Calendar helpers (also used by the tests' tables).
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);  // days since 0001-01-01
RtcDateTime from_tick(uint64_t tick);
uint64_t to_tick(const RtcDateTime& dt);

}  // namespace dovo4::runtime
