// A pad module for each test: forgotten before and after, on a clock the
// test moves and a mouse bridge the test feeds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/pad/pad.h"

namespace ks::test {

// Gives pad tests a pad module whose time and mouse input come from static members. SetUp puts
// both back to their starting values, resets the module and installs callbacks that read them; a
// test then changes now_us and mouse between calls. read uses handle 1, so open_pad has to come
// first. TearDown resets the module again and takes the clock and the bridge out.
struct FakeMouse {
    double dx = 0, dy = 0;
    int32_t wheel_up = 0, wheel_down = 0;
    bool captured = false;
    bool overlay = false;
    std::vector<int> look_switches; // every call of the look switch
};

class PadTest : public ::testing::Test {
protected:
    // Static because the callbacks in SetUp capture nothing and can reach only static state; SetUp
    // therefore has to restore it for each test.
    static inline uint64_t now_us = 1'000'000;
    static inline FakeMouse mouse;

    void SetUp() override {
        now_us = 1'000'000;
        mouse = FakeMouse{};
        static const dovo4::runtime::PadMouseBridge bridge{
            [](double* dx, double* dy, int32_t* up, int32_t* down) {
                *dx = mouse.dx;
                *dy = mouse.dy;
                *up = mouse.wheel_up;
                *down = mouse.wheel_down;
                // Handing out the motion clears it, as with the wheel counts below, so a second
                // poll without new input gets zeros instead of the same movement twice.
                mouse.dx = mouse.dy = 0;
                mouse.wheel_up = mouse.wheel_down = 0;
            },
            [] { return mouse.captured ? 1 : 0; },
            [] { return mouse.overlay ? 1 : 0; },
            [](int flag) {
                mouse.look_switches.push_back(flag);
                return flag;
            }};
        dovo4::runtime::pad_reset();
        dovo4::runtime::pad_set_clock([] { return now_us; });
        dovo4::runtime::pad_set_mouse_bridge(&bridge);
        for (const char* name : kSettings) unsetenv(name);
        // No controls file is picked up from the working folder.
        setenv("KS_CONFIG", "/nonexistent/kestrane.ini", 1);
    }
    void TearDown() override {
        dovo4::runtime::pad_reset();
        dovo4::runtime::pad_set_clock(nullptr);
        dovo4::runtime::pad_set_mouse_bridge(nullptr);
        for (const char* name : kSettings) unsetenv(name);
    }

    // Initialised and opened: handle 1.
    static void open_pad() {
        // A failed ASSERT returns from open_pad only; the calling test goes on.
        ASSERT_EQ(dovo4::runtime::pad_init(), 0);
        ASSERT_EQ(dovo4::runtime::pad_open(1, 0, 0, nullptr), 1);
    }
    static dovo4::runtime::PadData read() {
        dovo4::runtime::PadData data{};
        EXPECT_EQ(dovo4::runtime::pad_read_state(1, &data), 0);
        return data;
    }

    // Cleared before and after each test. A setting missing from this list would reach the tests
    // from the developer's shell.
    static constexpr const char* kSettings[] = {
        "KS_GAMEPAD", "KS_PAD_CENTER_CAL", "KS_PAD_DEADZONE", "KS_PAD_DEADZONE_OUTER", "KS_PAD_CENTER",
        "KS_MOUSE_DEADZONE", "KS_MOUSE_REF_SPEED", "KS_MOUSE_LOOK", "KS_MOUSE_SENSITIVITY", "KS_MOUSE_INVERT_Y",
        "KS_MOUSE_TAU", "KS_CONFIG", "KS_PAD_RECORD", "KS_PAD_FILE", "KS_PAD_REPLAY", "KS_FRAME_STATS",
        "DH_GAMEPAD", "DH_PAD_DEADZONE", "DH_MOUSE_SENSITIVITY", "DH_CONFIG", "DH_PAD_FILE", "DH_FRAME_STATS"};
};

} // namespace ks::test
