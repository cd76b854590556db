// Stick scaling through the dead zones and the travel base, the automatic
// neutral and the settings read from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pad_fixture.h"
#include "runtime/pad/stick_calibration.h"

namespace ks::test {
namespace {

using namespace dovo4::runtime::pad;
using ::testing::HasSubstr;

// Checks how raw stick values become bytes around 128, how a pad's neutral is found and how the
// settings are parsed. The scaling table calls stick_axis on calibrations that with() fills by
// hand, for axis 0 alone and with the neutral already known. The neutral tests run cal_start
// first, then pass samples to cal_sample with times they choose themselves, so nothing waits on a
// real clock. Messages on stdout are captured and, where they report the neutral or the travel,
// compared.
Calibration with(int32_t inner, int32_t outer, int32_t center = 0, int32_t base = 0, int32_t below = 0,
                 int32_t above = 0) {
    Calibration cal;
    cal.settings.inner = inner;
    cal.settings.outer = outer;
    cal.center[0] = center;
    cal.base[0] = base;
    cal.max[0] = below;
    cal.max[1] = above;
    cal.have_center = true;
    return cal;
}

// Dead zones count in steps of 256 raw units: with an inner zone of 5, raw 5 * 256 + 255 still
// reads as rest and 6 * 256 is the first value to move the byte.
TEST(PadStickAxis, ScalesThroughDeadZonesAndTravel) {
    struct Case {
        const char* name;
        Calibration cal;
        int32_t raw;
        uint8_t byte;
    };
    // With zones 5 and 127, raw 16384 is 64 steps from rest: (64 - 5) * 127 / 122 gives 61, so the
    // byte is 189. In the last row -26400 lies 6400 below the neutral, a quarter of the observed
    // 25600, which makes 32 steps; (32 - 5) * 127 / 122 gives 28, and 128 - 28 is 100. An observed
    // travel of 17999 is one short of 90 % of 20000, so that row still scales by the base.
    const Case cases[] = {
        {"rest", with(5, 127), 0, 128},
        {"full right", with(5, 127), 32767, 255},
        {"full left", with(5, 127), -32768, 0},
        {"inside inner zone", with(5, 127), 5 * 256 + 255, 128},
        {"just past inner zone", with(5, 127), 6 * 256, 129},
        {"half way", with(5, 127), 16384, 189},
        {"outer edge reached early", with(5, 100), 101 * 256, 255},
        {"no dead zone", with(0, 127), 256, 129},
        {"inner not below outer", with(127, 127), 32767, 128},
        // A pad resting at -20000: travel to the positive end is 20000 + 32767
        // but scaled by the base until the observed travel reaches 90 % of it.
        {"biased rest", with(5, 127, -20000, 20000), -20000, 128},
        {"biased by base", with(5, 127, -20000, 20000), 0, 255},
        {"biased half by base", with(5, 127, -20000, 20000), -10000, 189},
        {"observed travel short of 90%", with(5, 127, -20000, 20000, 0, 17999), -10000, 189},
        {"observed travel used", with(5, 127, -20000, 20000, 0, 40000), 0, 189},
        {"observed below side", with(5, 127, -20000, 20000, 25600, 0), -26400, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(stick_axis(c.cal, 0, c.raw), c.byte) << c.name;
}

// Feeds `reads` reads of the same raw axes, 10 ms apart.
void feed(Calibration& cal, const int32_t raw[4], int reads, uint64_t& now) {
    // now is the caller's variable, so a following feed continues the same timeline.
    for (int i = 0; i < reads; ++i, now += 10'000) cal_sample(cal, raw, now);
}

TEST(PadCalibration, BiasedPadFindsItsNeutralAfterEightQuietReads) {
    Calibration cal;
    cal_start(cal);
    uint64_t now = 1'000'000;
    // Four biased axes with three different values, so a mix-up between axes would show in the
    // printed neutral and travel.
    const int32_t rest[4] = {-20000, -20100, -19900, -20000};
    ::testing::internal::CaptureStdout();
    feed(cal, rest, 7, now);
    EXPECT_FALSE(cal.have_center);
    feed(cal, rest, 1, now);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cal.have_center);
    EXPECT_THAT(out, HasSubstr("Runtime: pad neutral: lx=-20000 ly=-20100 rx=-19900 ry=-20000\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: pad travel (biased neutral, per-axis scaling): lx=20000 ly=20100 "
                               "rx=19900 ry=20000\n"));
    for (int a = 0; a < 4; ++a) EXPECT_EQ(stick_axis(cal, a, rest[a]), 128) << a;
}

TEST(PadCalibration, MovementAndEarlyZerosRestartTheCount) {
    Calibration cal;
    cal_start(cal);
    uint64_t now = 1'000'000;
    const int32_t zeros[4] = {0, 0, 0, 0};
    feed(cal, zeros, 20, now); // within the first three seconds: never decides
    EXPECT_FALSE(cal.have_center);
    const int32_t a[4] = {100, 0, 0, 0}, b[4] = {700, 0, 0, 0};
    // Ten reads would be enough to decide, but neighbours differ by 600 on the first axis, so no
    // quiet run builds up.
    for (int i = 0; i < 10; ++i) {
        cal_sample(cal, i % 2 ? a : b, now);
        now += 10'000;
    }
    EXPECT_FALSE(cal.have_center);
    // Set outright, since the reads above moved the time by only 300 ms; this is exactly three
    // seconds after the first sample.
    now = 1'000'000 + 3'000'000;
    feed(cal, zeros, 8, now); // after three seconds zeros are a valid neutral
    EXPECT_TRUE(cal.have_center);
    EXPECT_EQ(cal.center[0], 0);
}

TEST(PadCalibration, OneStickHeldAtOpenGivesNeutralZero) {
    Calibration cal;
    cal_start(cal);
    uint64_t now = 1'000'000;
    // Two axes sit at the ends of their travel and two near zero.
    const int32_t held[4] = {32767, -32768, 300, -200};
    ::testing::internal::CaptureStdout();
    feed(cal, held, 8, now);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cal.have_center);
    EXPECT_THAT(out, HasSubstr("Runtime: pad neutral 0 (2 of 4 axes off-center at open: a stick held, not a "
                               "biased pad)\n"));
    EXPECT_EQ(stick_axis(cal, 2, 0), 128);
    // Had the held value been taken as neutral, this same raw value would read 128.
    EXPECT_EQ(stick_axis(cal, 0, 32767), 255);
}

// Uses PadTest for its clean-up: the last row leaves variables set that later tests in this
// process would otherwise see.
TEST_F(PadTest, CalibrationSettingsFromTheEnvironment) {
    struct Case {
        const char* inner;
        const char* outer;
        const char* center;
        const char* enabled;
        int32_t want_inner, want_outer;
        bool manual, want_enabled;
    };
    // Inner is held to 0..126 and outer to at most 127 and at least inner + 1, so 40 with 30
    // becomes 40 and 41. Unreadable text keeps the defaults, and a center counts only with exactly
    // four numbers.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 5, 127, false, true},
        {"200", nullptr, nullptr, nullptr, 126, 127, false, true},
        {"-3", "50", nullptr, nullptr, 0, 50, false, true},
        {"40", "30", nullptr, "0", 40, 41, false, false},
        {"junk", "junk", "1,2,3", "1", 5, 127, false, true},
        {"10", "400", "1,2,3,4,5", nullptr, 10, 127, false, true},
        {nullptr, nullptr, "-20000,-20000,100,7", "0", 5, 127, true, false},
    };
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* value) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        };
        set("KS_PAD_DEADZONE", c.inner);
        set("KS_PAD_DEADZONE_OUTER", c.outer);
        set("KS_PAD_CENTER", c.center);
        set("KS_PAD_CENTER_CAL", c.enabled);
        // Fresh for each row, so a value cal_load leaves alone shows its default and not the
        // previous row's result.
        CalibrationSettings s;
        ::testing::internal::CaptureStdout();
        cal_load(s);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.inner, c.want_inner) << (c.inner ? c.inner : "-");
        EXPECT_EQ(s.outer, c.want_outer) << (c.outer ? c.outer : "-");
        EXPECT_EQ(s.manual, c.manual) << (c.center ? c.center : "-");
        EXPECT_EQ(s.enabled, c.want_enabled);
    }
}

TEST(PadCalibration, ManualNeutralIsKnownAtOnce) {
    Calibration cal;
    cal.settings.manual = true;
    const int32_t center[4] = {-20000, -20000, 100, 7};
    std::copy(center, center + 4, cal.settings.manual_center);
    ::testing::internal::CaptureStdout();
    // No sample is fed in this test: cal_start alone has to make the manual neutral valid.
    cal_start(cal);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cal.have_center);
    // A neutral far from zero takes its distance from zero as travel, here 20000, while 100 and 7
    // get the full 32768.
    EXPECT_THAT(out, HasSubstr("lx=20000 ly=20000 rx=32768 ry=32768\n"));
    EXPECT_EQ(stick_axis(cal, 0, -20000), 128);
}

} // namespace
} // namespace ks::test
