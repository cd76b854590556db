// Mouse look: the filter over time constants, sensitivity, inversion, dead
// zone and the 127 clamp, and its place in a read.
#include <gtest/gtest.h>

#include "pad_fixture.h"
#include "runtime/pad/mouse_look.h"

namespace ks::test {
namespace {

using namespace dovo4::runtime;
using namespace dovo4::runtime::pad;

// One call of the filter. The steps of a case share one MouseLook, so the time between them
// decides how far the deflection decays.
struct LookStep {
    uint64_t at_us; // time of the read
    double dx, dy;
};

struct LookCase {
    const char* name;
    MouseSettings settings;
    int32_t dead_zone;
    std::vector<LookStep> steps;
    bool captured;
    uint8_t right_x, right_y; // after the last step; 7 = left as it was
};

class MouseLookTable : public ::testing::TestWithParam<LookCase> {};

TEST_P(MouseLookTable, GivesTheRightStick) {
    const LookCase& c = GetParam();
    MouseLook look;
    look.dead_zone = c.dead_zone;
    uint8_t x = 7, y = 7;
    for (const LookStep& step : c.steps) {
        // Set back before each step, so 7 at the end means that the last step left the stick
        // alone, whatever earlier steps wrote.
        x = y = 7;
        apply_mouse_look(look, c.settings, c.captured, step.dx, step.dy, step.at_us, x, y);
    }
    EXPECT_EQ(x, c.right_x);
    EXPECT_EQ(y, c.right_y);
    // The limit is on the length of the vector, not on each axis; the extra 0.001 allows for float
    // rounding.
    EXPECT_LE(std::hypot(look.x, look.y), 127.001f);
}

constexpr MouseSettings kDefault{};
constexpr MouseSettings kInverted{1, 1.0f, 8.0f, 1};
constexpr MouseSettings kDouble{1, 2.0f, 8.0f, 0};
constexpr MouseSettings kFastest{1, 1.0f, 0.1f, 0}; // below the 0.5 ms floor

// One count fits a deflection of about 39.6. A dead zone of 16 lifts it to 16 + 39.6 * 111 / 127 =
// 50.6, so 128 + 51 = 179. After 4 ms, half of the 8 ms constant, half is left: 16 + 19.8 * 111 /
// 127 = 33.3 gives 161.
INSTANTIATE_TEST_SUITE_P(
    Cases, MouseLookTable,
    ::testing::Values(
        LookCase{"OneCount", kDefault, 16, {{1000, 1, 0}}, true, 179, 128},
        LookCase{"OneCountUpInverted", kInverted, 16, {{1000, 0, 1}}, true, 128, 77},
        LookCase{"NoDeadZone", kDefault, 0, {{1000, 1, 0}}, true, 168, 128},
        LookCase{"DoubleSensitivity", kDouble, 16, {{1000, 1, 0}}, true, 213, 128},
        LookCase{"ClampedTo127", kDefault, 16, {{1000, -10, 0}}, true, 1, 128},
        LookCase{"BelowHalfLeavesTheStick", kDefault, 16, {{1000, 0.01, 0}}, true, 7, 7},
        LookCase{"TauFloorIsHalfAMillisecond", kFastest, 16, {{1000, 0.001, 0}}, true, 145, 128},
        LookCase{"HalfDecayAfterHalfTau", kDefault, 16, {{1000, 1, 0}, {5000, 0, 0}}, true, 161, 128},
        LookCase{"FullDecayAfterTau", kDefault, 16, {{1000, 1, 0}, {101000, 0, 0}}, true, 7, 7},
        LookCase{"NotCapturedClears", kDefault, 16, {{1000, 1, 0}}, false, 7, 7}),
    [](const auto& info) { return info.param.name; });

TEST_F(PadTest, MouseLookAndOverlayInARead) {
    open_pad();
    mouse.captured = true;
    mouse.dx = 1;
    ::testing::internal::CaptureStdout();
    PadData data = read();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(data.right_x, 179);
    EXPECT_EQ(mouse.look_switches, std::vector<int>{1});

    mouse.captured = false;
    // Only 1 ms has passed, too little to decay, so 128 shows that losing the capture drops the
    // deflection at once.
    now_us += 1000;
    mouse.dx = 5;
    data = read();
    EXPECT_EQ(data.right_x, 128) << "an uncaptured mouse moves nothing";

    mouse.captured = true;
    mouse.overlay = true;
    mouse.dx = 5;
    now_us += 1000;
    data = read();
    EXPECT_EQ(data.right_x, 128);
    EXPECT_EQ(data.buttons, 0u);
    EXPECT_EQ(data.connected, 1);
    EXPECT_EQ(data.connected_count, 1);
    // The overlay gives a neutral but complete record: still connected, time set, and the fourth
    // orientation value at 1.
    EXPECT_FLOAT_EQ(data.orientation[3], 1.0f);
    EXPECT_EQ(data.timestamp_us, now_us);
}

} // namespace
} // namespace ks::test
