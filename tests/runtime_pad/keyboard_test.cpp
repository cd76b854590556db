// Keys and mouse buttons through a real SDL window under a private X server,
// pressed through XTest: the move keys' stick, default and file bindings,
// mouse buttons while the mouse is captured, and F9 recording.
#include <SDL3/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "pad_fixture.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

namespace ks::test {
namespace {

using namespace dovo4::runtime;
using ::testing::HasSubstr;

// Names the window both when it is created and when FocusWindowByTitle looks for it, so both must
// use this one string.
constexpr const char* kTitle = "Pad Keys";

// Pumps SDL's events until `done` holds or `wait` passes (by default a bound
// for a busy machine: a wait that holds ends as soon as it does).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds wait = std::chrono::seconds{30}) {
    // Real time, not the fixture's now_us: the X server answers at its own pace.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        SDL_PumpEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return false;
}

// SDL owns this array, indexed by scancode, and refreshes it when events are pumped, so it is only
// current after a pump.
bool key_held(SDL_Scancode code) { return SDL_GetKeyboardState(nullptr)[code]; }

class KeyboardTest : public PadTest {
protected:
    // Null means that the suite setup failed or has not run, and SetUp then skips the test.
    // KeyBindings is a suite of its own and runs the suite setup again, so the teardown puts this
    // back to null.
    static inline SDL_Window* window = nullptr;

    static void SetUpTestSuite() {
        if (!StartPrivateXvfb()) return;
        // The server must run and the hint be set before the video subsystem starts, since SDL
        // picks its driver there.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
        if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return;
        window = SDL_CreateWindow(kTitle, 320, 240, 0);
        if (window == nullptr) return;
        pump_until([] {
            // Asked for on every pass, because the window may not be on the server yet at the
            // first.
            FocusWindowByTitle(kTitle);
            return SDL_GetKeyboardFocus() == window && SDL_GetMouseFocus() == window;
        });
        // The server may spend the first pointer press after the window
        // appears on the focus change: click until the window sees one.
        for (int i = 0; i < 3; ++i) {
            PressPointerButton(1, true);
            const bool seen = pump_until([] { return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0; },
                                         std::chrono::milliseconds{300});
            PressPointerButton(1, false);
            // The release is sent and waited for even when the press was not seen, so no button
            // stays held into a test.
            pump_until([] { return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) == 0; });
            if (seen) break;
        }
    }
    static void TearDownTestSuite() {
        if (window != nullptr) SDL_DestroyWindow(window);
        window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void SetUp() override {
        PadTest::SetUp();
        if (window == nullptr || SDL_GetKeyboardFocus() != window) GTEST_SKIP() << "no focused window under Xvfb";
    }

    // Holds the keys (X key symbol and SDL scancode) and pointer buttons,
    // reads once, releases them.
    PadData read_holding(const std::vector<std::pair<const char*, SDL_Scancode>>& keys,
                         const std::vector<std::pair<unsigned, SDL_MouseButtonFlags>>& buttons) {
        for (const auto& [name, code] : keys) {
            EXPECT_TRUE(PressKey(name, true)) << name;
            // A copy, since not every C++ standard lets a lambda capture a structured binding.
            const SDL_Scancode scancode = code;
            // The press reaches SDL through the X server, possibly after PressKey has returned;
            // reading at once could miss it.
            EXPECT_TRUE(pump_until([&] { return key_held(scancode); })) << name;
        }
        for (const auto& [button, mask] : buttons) {
            EXPECT_TRUE(PressPointerButton(button, true)) << button;
            const SDL_MouseButtonFlags flag = mask;
            EXPECT_TRUE(pump_until([&] { return (SDL_GetMouseState(nullptr, nullptr) & flag) != 0; })) << button;
        }
        // Moves only once everything is held, so the read is 10 ms after the last one however long
        // the waits took.
        now_us += 10'000;
        const PadData data = read();
        // The releases are waited for too, so that no key leaks into the next read.
        for (const auto& [name, code] : keys) {
            PressKey(name, false);
            const SDL_Scancode scancode = code;
            pump_until([&] { return !key_held(scancode); });
        }
        for (const auto& [button, mask] : buttons) {
            PressPointerButton(button, false);
            const SDL_MouseButtonFlags flag = mask;
            pump_until([&] { return (SDL_GetMouseState(nullptr, nullptr) & flag) == 0; });
        }
        return data;
    }
};

TEST_F(KeyboardTest, MoveKeysTogetherDeflectTheLeftStickDiagonally) {
    open_pad();
    ::testing::internal::CaptureStdout();
    const PadData data = read_holding({{"w", SDL_SCANCODE_W}, {"d", SDL_SCANCODE_D}}, {});
    ::testing::internal::GetCapturedStdout();
    // Two keys give a deflection of length 127: 127 * 0.7071 is 90 on each axis, so 128 + 90 = 218
    // and 128 - 90 = 38, up being the smaller value.
    EXPECT_EQ(data.left_x, 218);
    EXPECT_EQ(data.left_y, 38);
    EXPECT_EQ(data.right_x, 128);
    EXPECT_EQ(data.buttons, 0u);
}

struct KeyCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::string controls; // controls file, empty: none
    std::vector<std::pair<const char*, SDL_Scancode>> keys;
    std::vector<std::pair<unsigned, SDL_MouseButtonFlags>> buttons;
    bool captured;
    uint32_t pad_buttons;
    uint8_t l2, r2, right_y, touch_count;
    uint16_t touch_x;
};

class KeyBindings : public KeyboardTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyBindings, SetTheBoundBits) {
    const KeyCase& c = GetParam();
    const testing::TempDir dir;
    if (!c.controls.empty()) setenv("KS_CONFIG", dir.Write("kestrane.ini", c.controls).c_str(), 1);
    mouse.captured = c.captured;
    open_pad();
    ::testing::internal::CaptureStdout();
    const PadData data = read_holding(c.keys, c.buttons);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(data.buttons, c.pad_buttons);
    EXPECT_EQ(data.l2, c.l2);
    EXPECT_EQ(data.r2, c.r2);
    EXPECT_EQ(data.right_y, c.right_y);
    EXPECT_EQ(data.touch_count, c.touch_count);
    if (c.touch_count) {
        EXPECT_EQ(data.touch[0].x, c.touch_x);
    }
}

// A key bound in the file replaces the default: with key.cross=P, space no longer presses cross.
// The middle mouse button expects 0x8000 and 0x0004 together, so binding square to it does not
// take away its other bit. The right button counts only while the mouse is captured. X calls the
// first side button 8, as 4 to 7 are the wheel.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyBindings,
    ::testing::Values(
        KeyCase{"SpaceIsCross", "", {{"space", SDL_SCANCODE_SPACE}}, {}, false, 0x4000, 0, 0, 128, 0, 0},
        KeyCase{"RIsL2", "", {{"r", SDL_SCANCODE_R}}, {}, false, 0x0100, 255, 0, 128, 0, 0},
        KeyCase{"TabTouchesLeft", "", {{"Tab", SDL_SCANCODE_TAB}}, {}, false, 0x100000, 0, 0, 128, 1, 480},
        KeyCase{"BackspaceTouchesRight", "", {{"BackSpace", SDL_SCANCODE_BACKSPACE}}, {}, false, 0x100000, 0, 0, 128,
                1, 1440},
        KeyCase{"UpArrowLooksUp", "", {{"Up", SDL_SCANCODE_UP}}, {}, false, 0, 0, 0, 1, 0, 0},
        KeyCase{"FileRebindsCross", "key.cross=P\n", {{"p", SDL_SCANCODE_P}, {"space", SDL_SCANCODE_SPACE}}, {},
                false, 0x4000, 0, 0, 128, 0, 0},
        KeyCase{"FileLeavesSpaceUnbound", "key.cross=P\n", {{"space", SDL_SCANCODE_SPACE}}, {}, false, 0, 0, 0, 128,
                0, 0},
        KeyCase{"RightButtonCaptured", "", {}, {{3, SDL_BUTTON_RMASK}}, true, 0x0100, 255, 0, 128, 0, 0},
        KeyCase{"RightButtonNotCaptured", "", {}, {{3, SDL_BUTTON_RMASK}}, false, 0, 0, 0, 128, 0, 0},
        KeyCase{"SideButtonIsR2", "", {}, {{8, SDL_BUTTON_X1MASK}}, true, 0x0200, 0, 255, 128, 0, 0},
        KeyCase{"FileBindsMiddleButtonToSquare", "key.square=mouse middle\n", {}, {{2, SDL_BUTTON_MMASK}}, true,
                0x8000 | 0x0004, 0, 0, 128, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(KeyboardTest, F9StartsAndStopsTheRecording) {
    const testing::TempDir dir;
    const auto path = dir.path() / "rec.txt";
    setenv("KS_PAD_RECORD", path.c_str(), 1);
    open_pad();
    ::testing::internal::CaptureStdout();
    read_holding({{"F9", SDL_SCANCODE_F9}}, {});
    // These reads see F9 up again, so the later press counts as a new one, and as nothing changes
    // they write no lines. They take 50 ms, which puts the space at 60 ms.
    for (int i = 0; i < 5; ++i) {
        now_us += 10'000;
        read();
    }
    read_holding({{"space", SDL_SCANCODE_SPACE}}, {});
    read_holding({{"F9", SDL_SCANCODE_F9}}, {});
    // Pressed after the stop; it must not reach the file.
    read_holding({{"space", SDL_SCANCODE_SPACE}}, {});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Runtime: pad recording started (" + path.string() + ", F9 stops)\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: pad recording stopped (" + path.string() + ")\n"));
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // The read that stops the recording writes nothing.
    EXPECT_EQ(text.str(), "0 0 128 128 128 128 0 0\n60 16384 128 128 128 128 0 0\n");
}

} // namespace
} // namespace ks::test
