// Ticks and date-time records in the proleptic Gregorian calendar.
#include "runtime/clock/rtc.h"

#include <ctime>

#include "platform/compat.h"

namespace dovo4::runtime {
namespace {

constexpr unsigned kMonthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 0000-03-01 to 0001-01-01 in the March-based count below.
constexpr int64_t kDaysBeforeYear1 = 306;

} // namespace

unsigned rtc_month_length(int64_t year, unsigned month) {
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap(year) ? 29 : kMonthLengths[month - 1];
}

int64_t rtc_days_from_civil(int64_t year, unsigned month, unsigned day) {
    // Years start in March so the leap day ends the year; 400-year eras.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t year_of_era = y - era * 400;
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - kDaysBeforeYear1;
}

int32_t rtc_validate(const RtcDateTime& v) {
    if (v.year < 1 || v.year > 9999) return kRtcErrYear;
    if (v.month < 1 || v.month > 12) return kRtcErrMonth;
    if (v.day < 1 || v.day > rtc_month_length(v.year, v.month)) return kRtcErrDay;
    if (v.hour > 23) return kRtcErrHour;
    if (v.minute > 59) return kRtcErrMinute;
    if (v.second > 59) return kRtcErrSecond;
    if (v.microsecond > 999'999) return kRtcErrMicrosecond;
    return 0;
}

uint64_t rtc_to_tick(const RtcDateTime& v) {
    const auto days = static_cast<uint64_t>(rtc_days_from_civil(v.year, v.month, v.day));
    const uint64_t seconds = (uint64_t{v.hour} * 60 + v.minute) * 60 + v.second;
    return days * kRtcTicksPerDay + seconds * kRtcTicksPerSecond + v.microsecond;
}

RtcDateTime rtc_from_tick(uint64_t tick) {
    const int64_t days = static_cast<int64_t>(tick / kRtcTicksPerDay);
    uint64_t rest = tick % kRtcTicksPerDay;
    // Inverse of rtc_days_from_civil.
    const int64_t z = days + kDaysBeforeYear1;
    const int64_t era = z / 146097;
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    RtcDateTime out{};
    out.year = static_cast<uint16_t>(year);
    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    out.microsecond = static_cast<uint32_t>(rest % kRtcTicksPerSecond);
    rest /= kRtcTicksPerSecond;
    out.second = static_cast<uint16_t>(rest % 60);
    rest /= 60;
    out.minute = static_cast<uint16_t>(rest % 60);
    out.hour = static_cast<uint16_t>(rest / 60);
    return out;
}

int32_t rtc_offset_at_tick(uint64_t tick) {
    const auto unix_us = static_cast<int64_t>(tick - kRtcUnixEpochTick);
    return compat_utc_offset(unix_us / static_cast<int64_t>(kRtcTicksPerSecond));
}

uint64_t rtc_now_tick() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * kRtcTicksPerSecond + static_cast<uint64_t>(now.tv_nsec) / 1000 +
           kRtcUnixEpochTick;
}

} // namespace dovo4::runtime
