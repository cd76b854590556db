#pragma once
// The pad module's state: one record, guarded by its one mutex, which a read
// holds for its whole duration.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/pad/guest_heap_report.h"
#include "runtime/pad/mouse_look.h"
#include "runtime/pad/pad.h"
#include "runtime/pad/pad_bindings.h"
#include "runtime/pad/pad_test_aids.h"
#include "runtime/pad/pad_touch.h"
#include "runtime/pad/stick_calibration.h"

struct SDL_Gamepad;

namespace dovo4::runtime::pad {

struct GamepadChoice {
    SDL_Gamepad* gamepad = nullptr;
    int32_t sdl_ready = 0; // 0 untried, 1 gamepad subsystem up, -1 failed
    bool preference_read = false;
    std::string preferred; // GUID text or part of the name; empty: none
    bool scanned = false;
    uint64_t last_scan_us = 0;
    uint8_t connected_count = 0; // gamepad openings so far
};

struct PadState {
    std::mutex lock;
    bool initialized = false;
    bool opened = false;
    GamepadChoice choice;
    // What the run-time report prints, kept apart from `lock`: the report
    // may come while a read holds it (a game function called by the heap
    // report that ends at the import trap).
    std::atomic<size_t> reads{0};
    std::mutex name_lock;
    std::string gamepad_name; // empty: none
    Calibration cal;
    Bindings bindings;
    bool bindings_ready = false;
    uint32_t mouse_buttons = 0;
    WheelDirection wheel[2]; // up, down
    MouseLook look;
    TouchIds touch;
    TestAids aids;
    HeapReport heap;
};

PadState& pad_state();
uint64_t pad_now_us();
// The test's bridge, else the GPU library's entries.
PadMouseBridge mouse_bridge();

// The open gamepad after this read's connection and preference checks, or
// null (brings SDL's gamepad subsystem up on first use).
SDL_Gamepad* current_gamepad(PadState& state, uint64_t now_us);
// Closes the open gamepad.
void close_gamepad(PadState& state);
// The gamepad's part of a read: bound buttons and triggers, sticks through
// the calibration, touch points.
void read_gamepad(PadState& state, SDL_Gamepad* gamepad, PadData& data, uint64_t now_us);
// The input's value on the gamepad, 0..255.
int pad_value(SDL_Gamepad* gamepad, const Binding& binding);

} // namespace dovo4::runtime::pad
