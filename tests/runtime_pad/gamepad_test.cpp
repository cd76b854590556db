// SDL gamepads through whole reads, with virtual pads: calibration of a
// biased pad, a stick held at open, dead zones, triggers, buttons, touch
// points, the preference rules, unplugging and vibration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pad_fixture.h"
#include "virtual_gamepad.h"

namespace ks::test {
namespace {

using namespace dovo4::runtime;
using ::testing::HasSubstr;
using ::testing::Not;

// Plugs virtual gamepads into SDL and checks what the runtime's reads make of them. A test gets a
// pad from plug(), sets its raw axes, buttons or fingers, opens the pad and calls step(), which
// moves the clock, reads once and gathers the printed lines in out. Environment variables are set
// before the open, and tests that try several settings reset the runtime between cases.
class GamepadTest : public PadTest {
protected:
    void SetUp() override {
        PadTest::SetUp();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    }
    void TearDown() override {
        PadTest::TearDown(); // closes the pad's gamepad first
        // The virtual pads go while SDL's gamepad subsystem still runs; left to the member's
        // destructor, they would outlive the quit below.
        pads.clear();
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    }
    // The reference stays good when later pads are plugged, because the vector holds pointers and
    // only those move when it grows.
    VirtualGamepad& plug(const char* name, uint16_t vendor = 0x1234, uint16_t product = 0x0001) {
        pads.push_back(std::make_unique<VirtualGamepad>(name, vendor, product));
        EXPECT_TRUE(pads.back()->attached()) << SDL_GetError();
        return *pads.back();
    }
    // One read 10 ms after the previous one, its printed lines kept.
    PadData step() {
        now_us += 10'000;
        ::testing::internal::CaptureStdout();
        const PadData data = read();
        // gtest allows one stdout capture at a time, so step() must not be called between a test's
        // own capture calls.
        out += ::testing::internal::GetCapturedStdout();
        return data;
    }

    std::vector<std::unique_ptr<VirtualGamepad>> pads;
    std::string out;
};

TEST_F(GamepadTest, BiasedPadReadsCentreAfterEightQuietReads) {
    VirtualGamepad& pad = plug("Biased Pad");
    pad.axes(-20000, -20000, -20000, -20000);
    open_pad();
    // At -20000 the raw byte is near (32768 - 20000) / 256 = 49, so the first seven reads still
    // lean left; the eighth takes the neutral and is already corrected by it.
    for (int i = 0; i < 7; ++i) EXPECT_LT(step().left_x, 100) << i;
    const PadData data = step();
    EXPECT_EQ(data.left_x, 128);
    EXPECT_EQ(data.left_y, 128);
    EXPECT_EQ(data.right_x, 128);
    EXPECT_EQ(data.right_y, 128);
    EXPECT_THAT(out, HasSubstr("Runtime: gamepad connected: Biased Pad\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: pad neutral: lx=-20000 ly=-20000 rx=-20000 ry=-20000\n"));
    pad.axes(32767, -32768, -20000, -20000);
    const PadData moved = step();
    EXPECT_EQ(moved.left_x, 255);
    // 12768 below the neutral over a base of 20000 is 81 of 127. The expected 49 fits an inner
    // dead zone of 5: (81 - 5) / 122 * 127 is 79, and 128 - 79 = 49.
    EXPECT_EQ(moved.left_y, 49) << "below the neutral, travel is scaled by the base until seen";
}

TEST_F(GamepadTest, StickHeldAtOpenGivesNeutralZero) {
    VirtualGamepad& pad = plug("Held Pad");
    pad.axes(32767, 0, 0, 0);
    open_pad();
    for (int i = 0; i < 8; ++i) step();
    EXPECT_THAT(out, HasSubstr("Runtime: pad neutral 0 (1 of 4 axes off-center at open: a stick held, not a "
                               "biased pad)\n"));
    pad.axes(0, 0, 0, 0);
    EXPECT_EQ(step().left_x, 128);
}

TEST_F(GamepadTest, DeadZonesFromTheEnvironment) {
    struct Case {
        const char* inner;
        const char* outer;
        int16_t raw;
        uint8_t byte;
    };
    // Raw over 256 is compared with the zones: 5000 is 19.5, inside 20, so centre; 16384 is 64,
    // past 60, so full. Words that are no numbers fall back to defaults: 1536 is 6, and 129 fits
    // an inner zone of 5, as (6 - 5) / 122 * 127 is 1.
    const Case cases[] = {
        {"5", "127", 0, 128},       {"5", "127", 32767, 255},   {"5", "127", -32768, 0},
        {"20", "127", 5000, 128},   {"20", "60", 16384, 255},   {"x", "y", 1536, 129},
    };
    setenv("KS_PAD_CENTER_CAL", "0", 1);
    for (const Case& c : cases) {
        dovo4::runtime::pad_reset();
        setenv("KS_PAD_DEADZONE", c.inner, 1);
        setenv("KS_PAD_DEADZONE_OUTER", c.outer, 1);
        VirtualGamepad& pad = plug("Zone Pad");
        pad.axes(c.raw, 0, 0, 0);
        open_pad();
        EXPECT_EQ(step().left_x, c.byte) << c.inner << " " << c.outer << " " << c.raw;
        // Reset before the pads go, as in TearDown. Without the clear, the next case would have
        // two pads, the older one still holding this case's raw value.
        dovo4::runtime::pad_reset();
        pads.clear();
    }
}

TEST_F(GamepadTest, ManualNeutralScalesByTravelBase) {
    setenv("KS_PAD_CENTER", "-20000,-20000,-20000,-20000", 1);
    VirtualGamepad& pad = plug("Manual Pad");
    pad.axes(0, -20000, -30000, -20000);
    open_pad();
    const PadData data = step();
    EXPECT_EQ(data.left_x, 255) << "20000 of travel above the neutral is the whole travel";
    EXPECT_EQ(data.left_y, 128);
    // Half the travel is 63.5 of 127; less 5 and stretched over 122 it is 61, and 128 - 61 = 67.
    EXPECT_EQ(data.right_x, 67) << "-10000 of 20000";
    EXPECT_THAT(out, HasSubstr("Runtime: pad center (KS_PAD_CENTER): lx=-20000 ly=-20000 rx=-20000 ry=-20000\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: pad travel (biased neutral, per-axis scaling): lx=20000 ly=20000 "
                               "rx=20000 ry=20000\n"));
}

TEST_F(GamepadTest, TriggersGiveAnalogBytesAndBits) {
    struct Case {
        int16_t raw;
        uint8_t analog;
        bool bit;
    };
    // SDL spreads a virtual trigger's full raw range over 0..32767.
    const Case cases[] = {{-32768, 0, false}, {32767, 255, true}, {-24576, 31, true}, {-24832, 30, false}};
    VirtualGamepad& pad = plug("Trigger Pad");
    open_pad();
    // A raw -24576 is 8192 above the bottom, about 4096 after SDL's halving, and 4096 * 255 /
    // 32767 is 31, which sets the bit; -24832 gives 3968 and 30, which does not. That last case
    // follows a pressed one, so the bit must also drop again.
    for (const Case& c : cases) {
        pad.axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, c.raw);
        pad.axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, c.raw);
        const PadData data = step();
        EXPECT_EQ(data.l2, c.analog) << c.raw;
        EXPECT_EQ(data.r2, c.analog) << c.raw;
        EXPECT_EQ((data.buttons & 0x0300) == 0x0300, c.bit) << c.raw;
        EXPECT_EQ(data.buttons & ~0x0300u, 0u) << c.raw;
    }
}

TEST_F(GamepadTest, ButtonsAndTouchPoints) {
    VirtualGamepad& pad = plug("Touch Pad");
    open_pad();
    struct Case {
        const char* name;
        SDL_GamepadButton button; // held for this read (INVALID: none)
        std::vector<std::tuple<int, float, float>> fingers; // down fingers
        uint32_t buttons;
        uint8_t count;
        uint16_t x0, y0, x1, y1;
    };
    // Finger positions are scaled to the last coordinate and rounded: 0.25 * 942 = 235.5 gives
    // 236, 0.75 * 1919 gives 1439. Values outside 0 to 1 are held at the edges. Back brings a
    // point of its own, but with a finger down the touchpad button adds none: finger 1 alone fills
    // entry 0.
    const Case cases[] = {
        {"south", SDL_GAMEPAD_BUTTON_SOUTH, {}, 0x4000, 0, 0, 0, 0, 0},
        {"dpad left", SDL_GAMEPAD_BUTTON_DPAD_LEFT, {}, 0x0080, 0, 0, 0, 0, 0},
        {"back presses the pad's left", SDL_GAMEPAD_BUTTON_BACK, {}, 0x100000, 1, 480, 471, 0, 0},
        {"one finger", SDL_GAMEPAD_BUTTON_INVALID, {{0, 0.5f, 0.25f}}, 0, 1, 960, 236, 0, 0},
        {"edges", SDL_GAMEPAD_BUTTON_INVALID, {{0, 1.0f, 0.0f}, {1, -0.5f, 2.0f}}, 0, 2, 1919, 0, 0, 942},
        {"third finger ignored", SDL_GAMEPAD_BUTTON_INVALID, {{0, 0.1f, 0.1f}, {1, 0.2f, 0.2f}, {2, 0.9f, 0.9f}},
         0, 2, 192, 94, 384, 188},
        {"touchpad with finger", SDL_GAMEPAD_BUTTON_TOUCHPAD, {{1, 0.75f, 0.5f}}, 0x100000, 1, 1439, 471, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.button != SDL_GAMEPAD_BUTTON_INVALID) pad.button(c.button, true);
        // Lifts what the previous case left down, so each read sees this case's fingers alone.
        for (int f = 0; f < 3; ++f) pad.finger(f, false, 0, 0);
        for (const auto& [f, x, y] : c.fingers) pad.finger(f, true, x, y);
        const PadData data = step();
        EXPECT_EQ(data.buttons, c.buttons) << c.name;
        EXPECT_EQ(data.touch_count, c.count) << c.name;
        if (c.count > 0) {
            EXPECT_EQ(data.touch[0].x, c.x0) << c.name;
            EXPECT_EQ(data.touch[0].y, c.y0) << c.name;
        }
        if (c.count > 1) {
            EXPECT_EQ(data.touch[1].x, c.x1) << c.name;
            EXPECT_EQ(data.touch[1].y, c.y1) << c.name;
        }
        if (c.button != SDL_GAMEPAD_BUTTON_INVALID) pad.button(c.button, false);
    }
}

TEST_F(GamepadTest, PreferenceByNameAndByGuid) {
    VirtualGamepad& alpha = plug("Alpha Pad", 0x1111, 0x0001);
    plug("Beta Pad", 0x2222, 0x0002);
    struct Case {
        std::string preferred;
        std::string line;
    };
    const Case cases[] = {
        {"bETA", "Runtime: gamepad connected: Beta Pad (the chosen one)\n"},
        {alpha.guid(), "Runtime: gamepad connected: Alpha Pad (the chosen one)\n"},
        {"Gamma", "Runtime: gamepad connected: Alpha Pad (the chosen one is not connected)\n"},
        {"", "Runtime: gamepad connected: Alpha Pad\n"},
    };
    for (const Case& c : cases) {
        dovo4::runtime::pad_reset();
        setenv("KS_GAMEPAD", c.preferred.c_str(), 1);
        out.clear();
        open_pad();
        step();
        // With no line printed, find gives npos, npos + 1 wraps to 0 and the empty text fails the
        // comparison.
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.line) << c.preferred;
    }
}

TEST_F(GamepadTest, PreferredPadTakesOverAtTheNextScan) {
    setenv("KS_GAMEPAD", "beta", 1);
    plug("Alpha Pad", 0x1111, 0x0001);
    open_pad();
    step();
    VirtualGamepad& beta = plug("Beta Pad", 0x2222, 0x0002);
    beta.button(SDL_GAMEPAD_BUTTON_NORTH, true);
    EXPECT_EQ(step().buttons, 0u) << "within a second of the last scan the open pad stays";
    now_us += 1'000'000;
    EXPECT_EQ(step().buttons, 0x1000u);
    EXPECT_EQ(step().connected_count, 2);
    EXPECT_THAT(out, HasSubstr("Runtime: gamepad connected: Beta Pad (the chosen one)\n"));
}

TEST_F(GamepadTest, UnpluggedPadGivesWayToTheOther) {
    VirtualGamepad& first = plug("First Pad", 0x1111, 0x0001);
    VirtualGamepad& second = plug("Second Pad", 0x2222, 0x0002);
    second.button(SDL_GAMEPAD_BUTTON_EAST, true);
    open_pad();
    PadData data = step();
    EXPECT_EQ(data.buttons, 0u);
    // Two pads are plugged in, yet the count is 1: it counts the gamepads taken up so far and
    // turns 2 after the switch below.
    EXPECT_EQ(data.connected_count, 1);
    first.unplug();
    data = step();
    // An unplugged pad is replaced on the very next read, 10 ms later, without the one-second wait
    // for a scan.
    EXPECT_EQ(data.buttons, 0x2000u);
    EXPECT_EQ(data.connected_count, 2);
    EXPECT_THAT(out, HasSubstr("Runtime: gamepad connected: Second Pad\n"));
    ::testing::internal::CaptureStdout();
    runtime_pad_report();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Runtime: pad reads=2, gamepad=Second Pad\n");
    second.unplug();
    data = step();
    EXPECT_EQ(data.buttons, 0u);
    ::testing::internal::CaptureStdout();
    runtime_pad_report();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Runtime: pad reads=3, gamepad=none\n");
}

TEST_F(GamepadTest, VibrationReachesTheGamepad) {
    VirtualGamepad& pad = plug("Rumble Pad");
    open_pad();
    const PadVibration motors{10, 255};
    ASSERT_EQ(pad_vibration(1, &motors), 0);
    // A motor byte is spread over 16 bits by 257: 10 * 257 = 2570 and 255 * 257 = 65535. No read
    // has run, so vibration has to reach the gamepad without one.
    EXPECT_EQ(pad.rumble_low, 2570);
    EXPECT_EQ(pad.rumble_high, 65535);
    PadControllerInfo info{};
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(pad_info(1, &info), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.connected_count, 1);
}

} // namespace
} // namespace ks::test
