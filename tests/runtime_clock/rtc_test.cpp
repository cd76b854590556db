// The real-time clock library: calendar, ticks, Unix time, zones, text.
#include "runtime/clock/rtc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "child_process/child_process.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

using ::testing::HasSubstr;

// Checks the real-time clock library, which counts time in ticks of one microsecond from
// 0001-01-01. Fixed tables cover conversion both ways, field validation, Unix time and text with
// an explicit offset. Results that depend on the local zone come from child tests that print them,
// and the parent starts each child with its own TZ value and compares the lines. The last test
// looks functions up by their hashed names.
RtcDateTime date(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                 uint32_t us = 0) {
    return {y, mo, d, h, mi, s, us};
}

// Compares raw bytes, so a difference in any field counts, microseconds included.
bool same(const RtcDateTime& a, const RtcDateTime& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RealTimeClock, DatesAndTicksRoundTrip) {
    struct Case {
        RtcDateTime date;
        uint64_t tick;
        int32_t weekday;
    };
    // Weekdays run from 0 for Sunday, so Monday is 1 and Saturday 6. March 1 of year 1 is 31 + 28
    // = 59 days in. For 2000-02-29 the time 12:30:15.25 adds 45,015.25 seconds, or 45,015,250,000
    // ticks. 2100 is not a leap year: its March 1 is 36,525 + 59 days after 2000-01-01. The last
    // row is the highest date the library accepts.
    const Case cases[] = {
        {date(1, 1, 1), 0, 1},                                              // a Monday
        {date(1, 1, 1, 23, 59, 59, 999'999), 86'399'999'999, 1},
        {date(1, 3, 1), 59 * kRtcTicksPerDay, 4},
        {date(1970, 1, 1), kRtcUnixEpochTick, 4},
        {date(1969, 12, 31, 23, 59, 59), kRtcUnixEpochTick - 1'000'000, 3},
        {date(2000, 1, 1), 63'082'281'600'000'000, 6},
        {date(2000, 2, 29, 12, 30, 15, 250'000), 63'082'281'600'000'000 + 59 * kRtcTicksPerDay + 45'015'250'000, 2},
        {date(2000, 3, 1), 63'082'281'600'000'000 + 60 * kRtcTicksPerDay, 3},
        {date(2100, 3, 1), 66'243'139'200'000'000, 1},
        {date(9999, 12, 31, 23, 59, 59, 999'999), 315'537'897'599'999'999, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        // Starts at 1 because the first row expects 0, which an unwritten zero would also satisfy.
        uint64_t tick = 1;
        ASSERT_EQ(rtc_get_tick(&c.date, &tick), 0);
        EXPECT_EQ(tick, c.tick);
        RtcDateTime back{};
        ASSERT_EQ(rtc_set_tick(&back, &c.tick), 0);
        EXPECT_TRUE(same(back, c.date)) << back.year << "-" << back.month << "-" << back.day;
        EXPECT_EQ(rtc_day_of_week(c.date.year, c.date.month, c.date.day), c.weekday);
    }
}

TEST(RealTimeClock, EveryDayOfTheEraRoundTrips) {
    // Day counts and their inverse agree on every day of a 400-year era.
    for (int64_t day = 0; day < 146097; ++day) {
        // 400 years hold 400 * 365 + 97 leap days = 146,097 days, after which the calendar
        // repeats. 730,119 is the day count from 0001-01-01 to 2000-01-01.
        const uint64_t tick = static_cast<uint64_t>(day + 730'119) * kRtcTicksPerDay;  // from 2000-01-01
        const RtcDateTime d = rtc_from_tick(tick);
        ASSERT_EQ(rtc_validate(d), 0) << day;
        ASSERT_EQ(rtc_to_tick(d), tick) << day;
    }
}

TEST(RealTimeClock, ValidationReportsTheFirstBadField) {
    struct Case {
        RtcDateTime date;
        int32_t expected;
    };
    // Fields are checked from year down to microsecond, and the first bad one decides the code.
    // The row with year 0, month 13, day 40 and hour 25 reports the year; the last row has a valid
    // year and month, so it reports the day. 1900 is divisible by 100 but not by 400, so it has no
    // February 29, while 2000 has one.
    const Case cases[] = {
        {date(2000, 2, 29), 0},
        {date(2004, 2, 29), 0},
        {date(1900, 2, 29), kRtcErrDay},
        {date(2001, 2, 29), kRtcErrDay},
        {date(2001, 4, 31), kRtcErrDay},
        {date(2001, 4, 0), kRtcErrDay},
        {date(2001, 13, 1), kRtcErrMonth},
        {date(2001, 0, 1), kRtcErrMonth},
        {date(10000, 1, 1), kRtcErrYear},
        {date(0, 1, 1), kRtcErrYear},
        {date(0, 13, 40, 25), kRtcErrYear},
        {date(2001, 1, 1, 24), kRtcErrHour},
        {date(2001, 1, 1, 23, 60), kRtcErrMinute},
        {date(2001, 1, 1, 23, 59, 60), kRtcErrSecond},
        {date(2001, 1, 1, 23, 59, 59, 1'000'000), kRtcErrMicrosecond},
        {date(2001, 1, 32, 24, 60, 60, 1'000'000), kRtcErrDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day << " "
                                        << c.date.hour << ":" << c.date.minute << ":" << c.date.second);
        // 77 marks both outputs, so a write made before validation fails would show.
        uint64_t tick = 77;
        int64_t seconds = 77;
        EXPECT_EQ(rtc_get_tick(&c.date, &tick), c.expected);
        EXPECT_EQ(rtc_get_time_t(&c.date, &seconds), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(tick, 77u) << "outputs untouched";
            EXPECT_EQ(seconds, 77);
        }
    }
    EXPECT_EQ(rtc_day_of_week(2001, 2, 29), kRtcErrDay);
    EXPECT_EQ(rtc_day_of_week(2001, 13, 1), kRtcErrMonth);
    EXPECT_EQ(rtc_day_of_week(10000, 1, 1), kRtcErrYear);
    // The weekday call takes signed values, so negative years must be refused here as well.
    EXPECT_EQ(rtc_day_of_week(-5, 1, 1), kRtcErrYear);
}

TEST(RealTimeClock, UnixTime) {
    int64_t seconds = -5;
    const RtcDateTime epoch = date(1970, 1, 1), before = date(1969, 12, 31, 23, 59, 59),
                      later = date(2021, 3, 4, 5, 6, 7, 890);
    ASSERT_EQ(rtc_get_time_t(&epoch, &seconds), 0);
    EXPECT_EQ(seconds, 0);
    // Set again to a value that is neither 0 nor the true answer of -1. A date before 1970
    // succeeds and gives 0, not a negative count.
    seconds = -5;
    ASSERT_EQ(rtc_get_time_t(&before, &seconds), 0);
    EXPECT_EQ(seconds, 0);
    ASSERT_EQ(rtc_get_time_t(&later, &seconds), 0);
    // The 890 microseconds are dropped, so converting the seconds back below gives the same date
    // without them.
    EXPECT_EQ(seconds, 1'614'834'367);
    RtcDateTime back{};
    ASSERT_EQ(rtc_set_time_t(&back, 1'614'834'367), 0);
    EXPECT_TRUE(same(back, date(2021, 3, 4, 5, 6, 7)));
    RtcDateTime untouched = date(1, 2, 3);
    // Negative seconds are refused and the date is left as it was.
    EXPECT_EQ(rtc_set_time_t(&untouched, -1), kRtcErrValue);
    EXPECT_TRUE(same(untouched, date(1, 2, 3)));
    EXPECT_EQ(rtc_tick_resolution(), 1'000'000u);
}

TEST(RealTimeClock, NullPointersComeFirst) {
    // Month 13 is invalid on purpose: when a call gets this date and a null pointer, the pointer
    // error must win over the month error. The -1 passed to rtc_set_time_t below plays the same
    // part.
    RtcDateTime d = date(2000, 13, 1);
    uint64_t tick = 0;
    int64_t seconds = 0;
    char text[64];
    EXPECT_EQ(rtc_current_local(nullptr), kRtcErrPointer);
    EXPECT_EQ(rtc_current_clock(nullptr, 0), kRtcErrPointer);
    EXPECT_EQ(rtc_current_tick(nullptr), kRtcErrPointer);
    EXPECT_EQ(rtc_utc_to_local(nullptr, &tick), kRtcErrPointer);
    EXPECT_EQ(rtc_utc_to_local(&tick, nullptr), kRtcErrPointer);
    EXPECT_EQ(rtc_local_to_utc(nullptr, &tick), kRtcErrPointer);
    EXPECT_EQ(rtc_local_to_utc(&tick, nullptr), kRtcErrPointer);
    EXPECT_EQ(rtc_get_tick(&d, nullptr), kRtcErrPointer) << "before the month check";
    EXPECT_EQ(rtc_get_tick(nullptr, &tick), kRtcErrPointer);
    EXPECT_EQ(rtc_set_tick(nullptr, &tick), kRtcErrPointer);
    EXPECT_EQ(rtc_set_tick(&d, nullptr), kRtcErrPointer);
    EXPECT_EQ(rtc_set_time_t(nullptr, -1), kRtcErrPointer);
    EXPECT_EQ(rtc_get_time_t(&d, nullptr), kRtcErrPointer);
    EXPECT_EQ(rtc_get_time_t(nullptr, &seconds), kRtcErrPointer);
    EXPECT_EQ(rtc_rfc2822_local(nullptr, &tick), kRtcErrPointer);
    EXPECT_EQ(rtc_rfc3339(nullptr, &tick, 0), kRtcErrPointer);
    EXPECT_EQ(rtc_rfc3339_local(nullptr, nullptr), kRtcErrPointer);
    (void)text;
}

TEST(RealTimeClock, CurrentTimeFollowsTheHostClock) {
    uint64_t tick = 0;
    ASSERT_EQ(rtc_current_tick(&tick), 0);
    const double expected = static_cast<double>(time(nullptr)) * 1e6 + static_cast<double>(kRtcUnixEpochTick);
    // The host call returns whole seconds, so up to one second of difference is normal. The
    // tolerance is two seconds, or 2e6 ticks.
    EXPECT_NEAR(static_cast<double>(tick), expected, 2e6);

    RtcDateTime utc{}, earlier{};
    ASSERT_EQ(rtc_current_clock(&utc, 0), 0);
    ASSERT_EQ(rtc_current_clock(&earlier, -60), 0);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(rtc_get_tick(&utc, &a), 0);
    ASSERT_EQ(rtc_get_tick(&earlier, &b), 0);
    // The offset is in minutes, so -60 puts the second clock one hour behind: 3600e6 ticks, plus
    // the short time between the two calls.
    EXPECT_NEAR(static_cast<double>(a - b), 3600e6, 2e6);
}

TEST(RealTimeClock, Rfc3339WithAnExplicitOffset) {
    const RtcDateTime when = date(2021, 3, 4, 5, 6, 7, 891'000);
    uint64_t tick = 0;
    ASSERT_EQ(rtc_get_tick(&when, &tick), 0);
    struct Case {
        int32_t minutes;
        const char* text;
    };
    // The offset moves the printed time and is then written after it. 330 minutes turn 05:06 into
    // 10:36 with +05:30. For -30 the minus sign must survive although the hour part is 00, and
    // -600 goes back past midnight to March 3. Zero is written as Z, and the fraction has two
    // digits.
    const Case cases[] = {
        {0, "2021-03-04T05:06:07.89Z"},
        {330, "2021-03-04T10:36:07.89+05:30"},
        {-30, "2021-03-04T04:36:07.89-00:30"},
        {-600, "2021-03-03T19:06:07.89-10:00"},
    };
    for (const Case& c : cases) {
        char text[64];
        // Filling the buffer with x means that the string compare succeeds only if the call writes
        // its own terminator.
        std::memset(text, 'x', sizeof text);
        ASSERT_EQ(rtc_rfc3339(text, &tick, c.minutes), 0);
        EXPECT_STREQ(text, c.text);
    }
}

// Children run with a fixed TZ and print what the library made of it.
TEST(RealTimeClockChild, ZoneTexts) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    const RtcDateTime when = date(2021, 3, 4, 5, 6, 7, 891'000);
    uint64_t tick = 0, local = 0, back = 0;
    rtc_get_tick(&when, &tick);
    // Goes to local time and back, so that the parent can check both the shift and that the
    // original tick returns.
    rtc_utc_to_local(&tick, &local);
    rtc_local_to_utc(&local, &back);
    char text2822[64], text3339[64];
    rtc_rfc2822_local(text2822, &tick);
    rtc_rfc3339_local(text3339, &tick);
    std::printf("2822 [%s]\n3339 [%s]\nshift %lld back %d\n", text2822, text3339,
                static_cast<long long>(local - tick), back == tick);
    char now[64];
    // Without a tick the current time is formatted; unlike the text pointer, this one may be null.
    rtc_rfc2822_local(now, nullptr);
    std::printf("now [%s]\n", now);
}

TEST(RealTimeClock, FixedOffsetZones) {
    if (ks::test::IsChild()) GTEST_SKIP();
    struct Case {
        const char* tz;
        const char* rfc2822;
        const char* rfc3339;
        long long shift_us;
    };
    // In a POSIX TZ string the sign is reversed: IST-5:30 lies east of UTC and prints +0530. The
    // zone 30 seconds west shows how the two formats differ. RFC 2822 text shifts by the full
    // offset, to 05:05:37, and prints +0000. RFC 3339 text works in whole minutes, so the offset
    // becomes 0 and the time stays 05:06:07 with Z.
    const Case cases[] = {
        {"UTC", "Thu, 04 Mar 2021 05:06:07 +0000", "2021-03-04T05:06:07.89Z", 0},
        {"IST-5:30", "Thu, 04 Mar 2021 10:36:07 +0530", "2021-03-04T10:36:07.89+05:30", 19'800'000'000},
        {"XXX+0:30", "Thu, 04 Mar 2021 04:36:07 -0030", "2021-03-04T04:36:07.89-00:30", -1'800'000'000},
        {"XXX+0:00:30", "Thu, 04 Mar 2021 05:05:37 +0000", "2021-03-04T05:06:07.89Z", -30'000'000},
        {"XXX+10", "Wed, 03 Mar 2021 19:06:07 -1000", "2021-03-03T19:06:07.89-10:00", -36'000'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        auto child = ks::test::RunSelf("RealTimeClockChild.ZoneTexts", {{"TZ", c.tz}});
        ASSERT_EQ(child.exit_code, 0);
        EXPECT_THAT(child.out, HasSubstr(std::string("2822 [") + c.rfc2822 + "]\n"));
        EXPECT_THAT(child.out, HasSubstr(std::string("3339 [") + c.rfc3339 + "]\n"));
        EXPECT_THAT(child.out, HasSubstr("shift " + std::to_string(c.shift_us) + " back 1\n"));
        // The current time cannot be predicted, so only its shape is checked. MatchesRegex must
        // match the whole output, hence the wildcards at both ends that also accept line breaks.
        EXPECT_THAT(child.out, ::testing::MatchesRegex("(.|\n)*now \\[[A-Z][a-z][a-z], [0-9]{2} [A-Z][a-z][a-z] "
                                                       "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\\]\n(.|\n)*"));
    }
}

TEST(RealTimeClockChild, DaylightSaving) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    // Central Europe: clocks go forward on 2021-03-28 at 01:00 UTC.
    for (const RtcDateTime utc : {date(2021, 3, 28, 0, 59, 59), date(2021, 3, 28, 1, 0, 0)}) {
        uint64_t tick = 0, local = 0;
        rtc_get_tick(&utc, &tick);
        rtc_utc_to_local(&tick, &local);
        char text[64];
        rtc_rfc2822_local(text, &tick);
        std::printf("shift %lld [%s]\n", static_cast<long long>(local - tick), text);
    }
}

TEST(RealTimeClock, LocalTimeAcrossADaylightSavingChange) {
    if (ks::test::IsChild()) GTEST_SKIP();
    // The rule spells out the change dates, so the test needs no zone database: summer time starts
    // on the last Sunday in March and ends on the last Sunday in October.
    auto child = ks::test::RunSelf("RealTimeClockChild.DaylightSaving", {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
    ASSERT_EQ(child.exit_code, 0);
    // The two instants are one second apart. Local time jumps from 01:59:59 to 03:00:00 as the
    // shift grows from 3,600 to 7,200 seconds, so the offset must be looked up for the given tick
    // and not for today.
    EXPECT_THAT(child.out, HasSubstr("shift 3600000000 [Sun, 28 Mar 2021 01:59:59 +0100]\n"));
    EXPECT_THAT(child.out, HasSubstr("shift 7200000000 [Sun, 28 Mar 2021 03:00:00 +0200]\n"));
}

TEST(RealTimeClock, ResolvesByName) {
    // The lookup key is the hash of the name followed by a suffix with two # parts.
    const std::string tick_nid = ks::compute_nid("sceRtcGetTick");
    EXPECT_EQ(runtime_rtc_resolve((tick_nid + "#H#I").c_str()), reinterpret_cast<void*>(&rtc_get_tick));
    // The network tick has no function of its own and resolves to the current tick.
    EXPECT_EQ(runtime_rtc_resolve((ks::compute_nid("sceRtcGetCurrentNetworkTick") + "#H#I").c_str()),
              reinterpret_cast<void*>(&rtc_current_tick));
    EXPECT_EQ(runtime_rtc_resolve((ks::compute_nid("sceRtcFormatRFC2822LocalTime") + "#H#I").c_str()),
              reinterpret_cast<void*>(&rtc_rfc2822_local));
    // A name from outside this library gives null, not a default function.
    EXPECT_EQ(runtime_rtc_resolve((ks::compute_nid("sceKernelClockGettime") + "#H#I").c_str()), nullptr);
}

} // namespace
} // namespace dovo4::runtime
