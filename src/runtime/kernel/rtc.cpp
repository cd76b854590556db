// Real-time clock library: date-time records, ticks, Unix time, UTC and local
// time, day of the week and the RFC 2822 date line.
#include "runtime/kernel/rtc.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/compat.h"
#include "runtime/kernel/import_table.h"

namespace dovo4::runtime {
namespace {

// Converts between date-time records, Unix seconds and ticks, which count microseconds from
// 0001-01-01 00:00:00. The tick is the common form: to_tick and from_tick do the calendar
// arithmetic, shift moves a tick by whole seconds, and the exported calls wrap these in pointer
// and range checks. Local time is a UTC tick moved by the host's offset; neither the tick nor the
// record says which of the two it holds, so callers must keep track. The helpers themselves do not
// validate, so a record from outside goes through validate before to_tick.
constexpr uint64_t kTicksPerSecond = 1000000;
constexpr uint64_t kTicksPerMinute = 60000000;
constexpr uint64_t kTicksPerDay = 86400000000ull;
// Seconds from 0001-01-01 to 1970-01-01: 719162 days of 86400 seconds.
constexpr int64_t kEpochSeconds = 62135596800;
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kRfc2822Max = 63;

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly.
uint32_t month_length(uint32_t year, uint32_t month) {
    constexpr uint32_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kLengths[month - 1];
}

// Year, month, day checks in this order.
int32_t validate_date(int64_t year, int64_t month, int64_t day) {
    // Year and month must pass first: month_length relies on both, and a month of 13 would read
    // past its table.
    if (year < 1 || year > 9999) return kRtcErrYear;
    if (month < 1 || month > 12) return kRtcErrMonth;
    if (day < 1 || day > month_length(static_cast<uint32_t>(year), static_cast<uint32_t>(month)))
        return kRtcErrDay;
    return 0;
}

int32_t validate(const RtcDateTime& dt) {
    if (int32_t e = validate_date(dt.year, dt.month, dt.day); e != 0) return e;
    if (dt.hour > 23) return kRtcErrHour;
    if (dt.minute > 59) return kRtcErrMinute;
    // A leap second written as 60 is refused.
    if (dt.second > 59) return kRtcErrSecond;
    if (dt.microsecond > 999999) return kRtcErrMicrosecond;
    return 0;
}

uint64_t now_tick() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 1000 +
           kUnixEpochTick;
}

// The host's local offset from UTC, in seconds, at the Unix second of `tick`.
int64_t offset_at(uint64_t tick) {
    // The subtraction is signed so that ticks before 1970 give negative Unix seconds instead of
    // huge ones.
    const int64_t unix_seconds = (static_cast<int64_t>(tick) - static_cast<int64_t>(kUnixEpochTick)) /
                                 static_cast<int64_t>(kTicksPerSecond);
    return compat_utc_offset(unix_seconds);
}

// Negative seconds work through unsigned wraparound: -3600 adds the two's complement of
// 3600000000, which subtracts one hour.
uint64_t shift(uint64_t tick, int64_t seconds) {
    return tick + static_cast<uint64_t>(seconds * static_cast<int64_t>(kTicksPerSecond));
}

// The current tick and the network tick share one function, so both report the host's clock.
const ImportRow kRtcRows[] = {
    {"sceRtcGetCurrentClockLocalTime", "#p#J", reinterpret_cast<void*>(&rtc_current_local)},
    {"sceRtcGetCurrentClock", "#p#J", reinterpret_cast<void*>(&rtc_current_clock)},
    {"sceRtcGetCurrentTick", "#p#J", reinterpret_cast<void*>(&rtc_current_tick)},
    {"sceRtcGetCurrentNetworkTick", "#p#J", reinterpret_cast<void*>(&rtc_current_tick)},
    {"sceRtcConvertUtcToLocalTime", "#p#J", reinterpret_cast<void*>(&rtc_utc_to_local)},
    {"sceRtcConvertLocalTimeToUtc", "#p#J", reinterpret_cast<void*>(&rtc_local_to_utc)},
    {"sceRtcGetDayOfWeek", "#p#J", reinterpret_cast<void*>(&rtc_day_of_week)},
    {"sceRtcGetTick", "#p#J", reinterpret_cast<void*>(&rtc_get_tick)},
    {"sceRtcSetTick", "#p#J", reinterpret_cast<void*>(&rtc_set_tick)},
    {"sceRtcGetTickResolution", "#p#J", reinterpret_cast<void*>(&rtc_tick_resolution)},
    {"sceRtcSetTime_t", "#p#J", reinterpret_cast<void*>(&rtc_set_time_t)},
    {"sceRtcGetTime_t", "#p#J", reinterpret_cast<void*>(&rtc_get_time_t)},
    {"sceRtcFormatRFC2822LocalTime", "#p#J", reinterpret_cast<void*>(&rtc_rfc2822_local)},
};

}  // namespace

// Days since 0001-01-01, which is day 0. The arguments must already be a valid date.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
    // March-based years over 400-year eras; 0000-03-01 is era day 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // With March as month 0, the leap day falls at the end of the year and (153 * m + 2) / 5 gives
    // the days before month m: 0 for March, 31 for April, 306 for January. For 1970-01-01 the year
    // becomes 1969, so era 4, year 369 and day 306 give 584388 + 135080 - 306 = 719162.
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 306 days from 0000-03-01 to 0001-01-01.
    return era * 146097 + day_of_era - 306;
}

// The inverse of to_tick: the 306 days added here are those days_from_civil takes off.
RtcDateTime from_tick(uint64_t tick) {
    const int64_t days = static_cast<int64_t>(tick / kTicksPerDay) + 306;
    uint64_t rest = tick % kTicksPerDay;
    const int64_t era = days / 146097;
    const int64_t day_of_era = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on an era's final
    // day: for 146096 the sum is 146096 - 100 + 4 - 1 = 145999, giving year 399, where 146000
    // would give 400.
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Undoes the month formula: day 306 gives (1530 + 2) / 153 = 10, which is January, and the
    // next line gives day 1.
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const uint32_t day = static_cast<uint32_t>(day_of_year - (153 * mp + 2) / 5 + 1);
    const uint32_t month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the previous March-based year, so one is added back.
    const int64_t year = year_of_era + era * 400 + (month <= 2);
    RtcDateTime dt{};
    dt.year = static_cast<uint16_t>(year);
    dt.month = static_cast<uint16_t>(month);
    dt.day = static_cast<uint16_t>(day);
    dt.microsecond = static_cast<uint32_t>(rest % kTicksPerSecond);
    rest /= kTicksPerSecond;
    dt.second = static_cast<uint16_t>(rest % 60);
    rest /= 60;
    dt.minute = static_cast<uint16_t>(rest % 60);
    dt.hour = static_cast<uint16_t>(rest / 60);
    return dt;
}

uint64_t to_tick(const RtcDateTime& dt) {
    const int64_t days = days_from_civil(dt.year, dt.month, dt.day);
    return static_cast<uint64_t>(days) * kTicksPerDay +
           ((static_cast<uint64_t>(dt.hour) * 60 + dt.minute) * 60 + dt.second) * kTicksPerSecond +
           dt.microsecond;
}

int32_t rtc_current_tick(uint64_t* out) {
    if (!out) return kRtcErrPointer;
    *out = now_tick();
    return 0;
}

// The minutes may be negative: they are multiplied as signed 64-bit values, and the unsigned
// addition then wraps into a subtraction.
int32_t rtc_current_clock(RtcDateTime* out, int32_t minutes) {
    if (!out) return kRtcErrPointer;
    *out = from_tick(now_tick() + static_cast<uint64_t>(static_cast<int64_t>(minutes) *
                                                        static_cast<int64_t>(kTicksPerMinute)));
    return 0;
}

int32_t rtc_current_local(RtcDateTime* out) {
    if (!out) return kRtcErrPointer;
    // The clock is read once, so the offset belongs to the very moment being converted.
    const uint64_t tick = now_tick();
    *out = from_tick(shift(tick, offset_at(tick)));
    return 0;
}

int32_t rtc_utc_to_local(const uint64_t* utc, uint64_t* local) {
    if (!utc || !local) return kRtcErrPointer;
    *local = shift(*utc, offset_at(*utc));
    return 0;
}

int32_t rtc_local_to_utc(const uint64_t* local, uint64_t* utc) {
    if (!local || !utc) return kRtcErrPointer;
    *utc = shift(*local, -offset_at(*local));
    return 0;
}

int32_t rtc_day_of_week(int32_t year, int32_t month, int32_t day) {
    if (int32_t e = validate_date(year, month, day); e != 0) return e;
    // Day 0 was a Monday, so adding 1 makes Sunday 0. For 1970-01-01, 719163 % 7 is 4, a Thursday.
    return static_cast<int32_t>((days_from_civil(year, static_cast<uint32_t>(month), static_cast<uint32_t>(day)) + 1) % 7);
}

int32_t rtc_get_tick(const RtcDateTime* in, uint64_t* tick) {
    if (!in || !tick) return kRtcErrPointer;
    if (int32_t e = validate(*in); e != 0) return e;
    *tick = to_tick(*in);
    return 0;
}

int32_t rtc_set_tick(RtcDateTime* out, const uint64_t* tick) {
    if (!out || !tick) return kRtcErrPointer;
    *out = from_tick(*tick);
    return 0;
}

uint32_t rtc_tick_resolution() { return kTicksPerSecond; }

int32_t rtc_set_time_t(RtcDateTime* out, int64_t seconds) {
    if (!out) return kRtcErrPointer;
    if (seconds < 0) return kRtcErrValue;
    *out = from_tick(kUnixEpochTick + static_cast<uint64_t>(seconds) * kTicksPerSecond);
    return 0;
}

int32_t rtc_get_time_t(const RtcDateTime* in, int64_t* seconds) {
    if (!in || !seconds) return kRtcErrPointer;
    if (int32_t e = validate(*in); e != 0) return e;
    // Dates before the Unix epoch answer 0 rather than a negative number, and the microseconds are
    // dropped: 1970-01-02 00:00:01.5 gives 86401.
    const uint64_t tick = to_tick(*in);
    *seconds = tick < kUnixEpochTick ? 0 : static_cast<int64_t>(tick / kTicksPerSecond) - kEpochSeconds;
    return 0;
}

int32_t rtc_rfc2822_local(char* text, const uint64_t* utc) {
    if (!text) return kRtcErrPointer;
    // A null utc means now; only text is required.
    const uint64_t tick = utc ? *utc : now_tick();
    const int64_t offset = offset_at(tick);
    const RtcDateTime dt = from_tick(shift(tick, offset));
    const int32_t day_of_week =
        static_cast<int32_t>((days_from_civil(dt.year, dt.month, dt.day) + 1) % 7);
    // The size is split without its sign, which is printed separately: -1800 seconds becomes 30
    // minutes and prints as -0030, where a signed hour of 0 would lose the minus.
    const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char line[kRfc2822Max + 1];
    // An offset under one minute prints as zero, so it takes a plus sign even when negative.
    std::snprintf(line, sizeof line, "%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d",
                  kDayNames[day_of_week], dt.day, kMonthNames[dt.month - 1], dt.year, dt.hour,
                  dt.minute, dt.second, offset <= -60 ? '-' : '+', static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    // With a four-digit year the line is 31 characters, so text needs room for 32 bytes.
    std::memcpy(text, line, std::strlen(line) + 1);
    return 0;
}

}  // namespace dovo4::runtime

void* runtime_rtc_resolve(const char* import_name) {
    using namespace dovo4::runtime;
    static const ImportTable table(kRtcRows, std::size(kRtcRows));
    return table.find_by_nid(import_name);
}
