// The real-time clock library's functions and its table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/clock/rtc.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/export_table.h"

namespace dovo4::runtime {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kTextSize = 64;  // 63 characters and the terminating zero

uint64_t shift(uint64_t tick, int64_t offset_ticks) { return tick + static_cast<uint64_t>(offset_ticks); }

int day_of_week_from_tick(uint64_t tick) { return static_cast<int>((tick / kRtcTicksPerDay + 1) % 7); }

// A result stored through the game's pointer: 0, or the pointer error for one
// naming no writable memory.
template <typename T>
int32_t put(T* out, const T& value) {
    return guest_store(out, value) ? 0 : kRtcErrPointer;
}

// The tick a game pointer names, or now for a null one; false when it names
// no memory.
bool tick_or_now(const uint64_t* utc, uint64_t& tick) {
    if (!utc) {
        tick = rtc_now_tick();
        return true;
    }
    return guest_load(utc, tick);
}

int32_t put_text(char* out, const char* text) {
    return runtime_guest_copy_out(out, text, std::strlen(text) + 1) == 0 ? 0 : kRtcErrPointer;
}

} // namespace

int32_t rtc_current_tick(uint64_t* out) {
    if (!out) return kRtcErrPointer;
    return put(out, rtc_now_tick());
}

int32_t rtc_current_clock(RtcDateTime* out, int32_t offset_minutes) {
    if (!out) return kRtcErrPointer;
    return put(out, rtc_from_tick(shift(rtc_now_tick(), int64_t{offset_minutes} * int64_t{kRtcTicksPerMinute})));
}

int32_t rtc_current_local(RtcDateTime* out) {
    if (!out) return kRtcErrPointer;
    const uint64_t now = rtc_now_tick();
    return put(out, rtc_from_tick(shift(now, int64_t{rtc_offset_at_tick(now)} * int64_t{kRtcTicksPerSecond})));
}

int32_t rtc_utc_to_local(const uint64_t* utc, uint64_t* local) {
    uint64_t tick = 0;
    if (!utc || !local || !guest_load(utc, tick)) return kRtcErrPointer;
    return put(local, shift(tick, int64_t{rtc_offset_at_tick(tick)} * int64_t{kRtcTicksPerSecond}));
}

int32_t rtc_local_to_utc(const uint64_t* local, uint64_t* utc) {
    uint64_t tick = 0;
    if (!local || !utc || !guest_load(local, tick)) return kRtcErrPointer;
    return put(utc, shift(tick, -int64_t{rtc_offset_at_tick(tick)} * int64_t{kRtcTicksPerSecond}));
}

int32_t rtc_day_of_week(int32_t year, int32_t month, int32_t day) {
    if (year < 1 || year > 9999) return kRtcErrYear;
    if (month < 1 || month > 12) return kRtcErrMonth;
    if (day < 1 || static_cast<unsigned>(day) > rtc_month_length(year, static_cast<unsigned>(month)))
        return kRtcErrDay;
    return static_cast<int32_t>((rtc_days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + 1) % 7);
}

int32_t rtc_get_tick(const RtcDateTime* in, uint64_t* tick) {
    RtcDateTime date{};
    if (!in || !tick || !guest_load(in, date)) return kRtcErrPointer;
    if (const int32_t error = rtc_validate(date)) return error;
    return put(tick, rtc_to_tick(date));
}

int32_t rtc_set_tick(RtcDateTime* out, const uint64_t* tick) {
    uint64_t value = 0;
    if (!out || !tick || !guest_load(tick, value)) return kRtcErrPointer;
    return put(out, rtc_from_tick(value));
}

uint32_t rtc_tick_resolution() { return static_cast<uint32_t>(kRtcTicksPerSecond); }

int32_t rtc_set_time_t(RtcDateTime* out, int64_t unix_seconds) {
    if (!out) return kRtcErrPointer;
    if (unix_seconds < 0) return kRtcErrValue;
    return put(out, rtc_from_tick(kRtcUnixEpochTick + static_cast<uint64_t>(unix_seconds) * kRtcTicksPerSecond));
}

int32_t rtc_get_time_t(const RtcDateTime* in, int64_t* unix_seconds) {
    RtcDateTime date{};
    if (!in || !unix_seconds || !guest_load(in, date)) return kRtcErrPointer;
    if (const int32_t error = rtc_validate(date)) return error;
    const uint64_t tick = rtc_to_tick(date);
    return put(unix_seconds, tick < kRtcUnixEpochTick ? int64_t{0} : static_cast<int64_t>(tick / kRtcTicksPerSecond - kRtcUnixEpochTick / kRtcTicksPerSecond));
}

int32_t rtc_rfc2822_local(char* out, const uint64_t* utc) {
    uint64_t tick = 0;
    if (!out || !tick_or_now(utc, tick)) return kRtcErrPointer;
    const int32_t offset = rtc_offset_at_tick(tick);
    const uint64_t local = shift(tick, int64_t{offset} * int64_t{kRtcTicksPerSecond});
    const RtcDateTime t = rtc_from_tick(local);
    const int32_t minutes = std::abs(offset) / 60;
    char text[kTextSize];
    std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d", kDayNames[day_of_week_from_tick(local)],
                  unsigned{t.day}, kMonthNames[(t.month - 1) % 12], unsigned{t.year}, unsigned{t.hour},
                  unsigned{t.minute}, unsigned{t.second}, offset <= -60 ? '-' : '+', minutes / 60, minutes % 60);
    return put_text(out, text);
}

int32_t rtc_rfc3339(char* out, const uint64_t* utc, int32_t offset_minutes) {
    uint64_t tick = 0;
    if (!out || !tick_or_now(utc, tick)) return kRtcErrPointer;
    const RtcDateTime t = rtc_from_tick(shift(tick, int64_t{offset_minutes} * int64_t{kRtcTicksPerMinute}));
    char text[kTextSize];
    int length = std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%02u", unsigned{t.year},
                               unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                               unsigned{t.second}, t.microsecond / 10'000);
    if (offset_minutes == 0) {
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "Z");
    } else {
        const int32_t magnitude = std::abs(offset_minutes);
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%c%02d:%02d",
                      offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return put_text(out, text);
}

int32_t rtc_rfc3339_local(char* out, const uint64_t* utc) {
    uint64_t tick = 0;
    if (!out || !tick_or_now(utc, tick)) return kRtcErrPointer;
    return rtc_rfc3339(out, &tick, rtc_offset_at_tick(tick) / 60);
}

} // namespace dovo4::runtime

namespace {

const dovo4::runtime::ExportRow kRtcExports[] = {
#define KS_EXPORT(symbol, codes, function) KS_EXPORT_ROW(symbol, codes, dovo4::runtime::function)
#include "runtime/clock/rtc_exports.def"
#undef KS_EXPORT
};

} // namespace

void* runtime_rtc_resolve(const char* key) {
    static const dovo4::runtime::ExportTable table(kRtcExports);
    return table.find(key);
}
