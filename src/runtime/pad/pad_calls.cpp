// The pad library's game-facing functions and the read that builds the
// state record.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "runtime/memory/guest_access.h"
#include "runtime/pad/pad_state.h"
#include "runtime/registry/gpu_entries.h"

namespace dovo4::runtime {

using namespace pad;

namespace {

// Answers the game's pad calls from one shared PadState. Init must come before open, and open
// before a handle is accepted. Both read calls go through read_locked, which starts from a neutral
// record and lays gamepad, keyboard and mouse look over it in that order. Recording, replay and
// injection then work on the result, and touch ids come last. The finished record is built in host
// memory and copied out to the game. Tests can swap the clock and the mouse bridge.
constexpr int32_t kOnlyHandle = 1;
constexpr int32_t kOnlyUser = 1;
constexpr int32_t kMaxRecords = 64;
constexpr uint32_t kF9 = SDL_SCANCODE_F9;

// The monotonic clock does not jump when the wall clock is set, which the timers built on it need.
// 2 s and 500,000 ns give 2,000,500.
uint64_t host_now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

uint64_t (*g_clock)() = host_now_us;
// A test's bridge; none: the GPU library's entries.
std::optional<PadMouseBridge> g_test_bridge;

struct MouseInput {
    double dx = 0, dy = 0;
    int32_t wheel_up = 0, wheel_down = 0;
    bool captured = false;
};

bool overlay_takes_input() {
    const auto captures = mouse_bridge().overlay_captures_input;
    return captures != nullptr && captures() != 0;
}

// Movement and notches stay zero without a take function. They are fetched even when the mouse is
// not captured, and the caller decides what to use.
MouseInput take_mouse() {
    MouseInput mouse;
    const PadMouseBridge bridge = mouse_bridge();
    if (bridge.take != nullptr) bridge.take(&mouse.dx, &mouse.dy, &mouse.wheel_up, &mouse.wheel_down);
    mouse.captured = bridge.captured != nullptr && bridge.captured() != 0;
    return mouse;
}

// Never reports zero, because the record claims a connected controller even when only the keyboard
// is there.
uint8_t shown_count(const PadState& state) {
    return state.choice.connected_count != 0 ? state.choice.connected_count : 1;
}

PadData neutral_record(const PadState& state, uint64_t now_us) {
    PadData data{};
    // 128 is the stick's centre; the zeroed record would mean a full push up and left.
    data.left_x = data.left_y = data.right_x = data.right_y = 128;
    data.orientation[3] = 1.0f;
    data.connected = 1;
    data.connected_count = shown_count(state);
    data.timestamp_us = now_us;
    return data;
}

bool handle_ok(const PadState& state, int32_t handle) { return handle == kOnlyHandle && state.opened; }

// Keys (and, with the mouse captured, mouse buttons and wheel presses).
void read_keyboard(PadState& state, const HeldInputs& held, PadData& data) {
    auto down = [&](PadInput input) { return key_down(state.bindings.inputs[index_of(input)], held); };
    for (int i = 0; i < kPadBindableInputs; ++i) {
        const auto input = static_cast<PadInput>(i);
        if (!key_down(state.bindings.inputs[i], held)) continue;
        // Keys add to the gamepad's buttons and never clear one.
        data.buttons |= kInputButtons[i];
        if (input == PadInput::touchpad) place_touch(data, kTouchLeft);
        if (input == PadInput::touchpad_right) {
            // A right touch also presses the touchpad button, as a left one does.
            data.buttons |= kInputButtons[index_of(PadInput::touchpad)];
            place_touch(data, kTouchRight);
        }
        // A key has no travel, so a held one pulls the trigger fully, whatever the gamepad gave.
        if (input == PadInput::l2) data.l2 = 255;
        if (input == PadInput::r2) data.r2 = 255;
    }
    // The stick directions lie beyond the bindable range the loop covers, so they are tested here.
    // A held direction replaces both bytes of that stick; opposite keys that cancel out leave the
    // gamepad's values.
    apply_key_stick(data.left_x, data.left_y, down(PadInput::move_left), down(PadInput::move_right),
                    down(PadInput::move_up), down(PadInput::move_down));
    apply_key_stick(data.right_x, data.right_y, down(PadInput::look_left), down(PadInput::look_right),
                    down(PadInput::look_up), down(PadInput::look_down));
}

// Loads on the first read and again only after pad_reset. The bridge hears the look setting at
// that moment, not on later reads.
void ensure_bindings(PadState& state) {
    if (state.bindings_ready) return;
    load_bindings(state.bindings);
    state.bindings_ready = true;
    if (const auto look_enable = mouse_bridge().look_enable) look_enable(state.bindings.mouse.look);
}

// One read under the lock.
PadData read_locked(PadState& state) {
    const uint64_t now = pad_now_us();
    report_guest_heap(state.heap, now);
    PadData data = neutral_record(state, now);
    SDL_Gamepad* gamepad = current_gamepad(state, now);
    // Taken again because current_gamepad may just have opened a gamepad and raised the count.
    data.connected_count = shown_count(state);
    ensure_bindings(state);
    mouse_look_load(state.look);

    // Fetched before the overlay test, so the bridge's take function also runs on reads the
    // overlay swallows.
    const MouseInput mouse = take_mouse();
    if (overlay_takes_input()) {
        // The game gets the neutral record. Look motion is dropped and its clock moved on, so the
        // time under the overlay does not count as elapsed at the next read.
        state.look.x = state.look.y = 0.0f;
        state.look.last_us = now;
        ++state.reads;
        return data;
    }
    HeldInputs held;
    const bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (video) held.keyboard = SDL_GetKeyboardState(&held.key_count);
    state.mouse_buttons = mouse.captured && video ? SDL_GetMouseState(nullptr, nullptr) : 0;
    held.mouse_buttons = state.mouse_buttons;
    // Stepped with zero notches when the mouse is free, so a press in progress still gets its
    // release.
    mouse_wheel_step(state.wheel[0], mouse.captured ? mouse.wheel_up : 0, now);
    mouse_wheel_step(state.wheel[1], mouse.captured ? mouse.wheel_down : 0, now);
    held.wheel = state.wheel;

    // The gamepad goes first because the keyboard step ORs buttons in and overwrites sticks and
    // triggers.
    if (gamepad != nullptr) read_gamepad(state, gamepad, data, now);
    read_keyboard(state, held, data);
    apply_mouse_look(state.look, state.bindings.mouse, mouse.captured, mouse.dx, mouse.dy, now, data.right_x,
                     data.right_y);
    if (overlay_takes_input()) {
        ++state.reads;
        return data;
    }

    aids_load(state.aids);
    const bool f9 = held.keyboard != nullptr && kF9 < static_cast<uint32_t>(held.key_count) && held.keyboard[kF9];
    // Recorded before replay and injection, so the file holds live input only.
    if (state.choice.sdl_ready != 0) record_sample(state.aids, data, f9, now);
    // Comes before the replay because the control file may arm it, and the replay then starts in
    // this same read.
    read_inject(state.aids, now);
    replay_sample(state.aids, data, now);
    // Comes after the replay, which assigns the buttons outright and would wipe injected ones.
    apply_injected(state.aids.injected, data);

    // Comes last because injection may still have placed a touch.
    touch_ids(state.touch, data, now);
    ++state.reads;
    return data;
}

} // namespace

namespace pad {

PadState& pad_state() {
    static PadState state;
    return state;
}

uint64_t pad_now_us() { return g_clock(); }

// A test bridge replaces all four entries together; a null member in it is not filled from the GPU
// library.
PadMouseBridge mouse_bridge() {
    if (g_test_bridge) return *g_test_bridge;
    const GpuEntries& gpu = gpu_entries();
    return {gpu.mouse_take, gpu.mouse_captured, gpu.overlay_captures_input, gpu.mouse_look_enable};
}

} // namespace pad

int32_t pad_init() {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    state.initialized = true;
    return 0;
}

// The checks run in a fixed order: a missing init is reported before a bad argument, and that
// before a second open. Only one handle exists, so reopening needs a close first.
int32_t pad_open(int32_t user, int32_t type, int32_t index, const void* /*parameters*/) {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    if (!state.initialized) return kPadErrNotInitialized;
    if (user != kOnlyUser || (type != 0 && type != 2) || index != 0) return kPadErrInvalidArg;
    if (state.opened) return kPadErrAlreadyOpen;
    state.opened = true;
    std::printf("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n");
    return kOnlyHandle;
}

int32_t pad_close(int32_t handle) {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    if (!handle_ok(state, handle)) return kPadErrInvalidHandle;
    state.opened = false;
    return 0;
}

int32_t pad_read_state(int32_t handle, PadData* data) {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    if (!handle_ok(state, handle)) return kPadErrInvalidHandle;
    if (data == nullptr) return kPadErrInvalidArg;
    const PadData record = read_locked(state);
    // The read has already taken the mouse movement and advanced the wheel by now, even if this
    // copy fails.
    return runtime_guest_copy_out(data, &record, sizeof record) == 0 ? 0 : kPadErrInvalidArg;
}

// Delivers one record however many up to 64 are asked for; the 1 returned is that record count.
int32_t pad_read(int32_t handle, PadData* data, int32_t count) {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    if (!handle_ok(state, handle)) return kPadErrInvalidHandle;
    if (count < 1 || count > kMaxRecords || data == nullptr) return kPadErrInvalidArg;
    const PadData record = read_locked(state);
    return runtime_guest_copy_out(data, &record, sizeof record) == 0 ? 1 : kPadErrInvalidArg;
}

int32_t pad_info(int32_t handle, PadControllerInfo* info) {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    if (!handle_ok(state, handle)) return kPadErrInvalidHandle;
    if (info == nullptr) return kPadErrInvalidArg;
    // Called for its connection check, which may change the count reported below.
    current_gamepad(state, pad_now_us());
    PadControllerInfo record{};
    record.touch_density = 44.86f;
    record.touch_width = 1920;
    record.touch_height = 943;
    record.left_dead_zone = record.right_dead_zone = 2;
    record.connected_count = shown_count(state);
    record.connected = 1;
    return runtime_guest_copy_out(info, &record, sizeof record) == 0 ? 0 : kPadErrInvalidArg;
}

int32_t pad_vibration(int32_t handle, const PadVibration* vibration) {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    if (!handle_ok(state, handle)) return kPadErrInvalidHandle;
    PadVibration motors{};
    if (vibration == nullptr || runtime_guest_copy_in(&motors, vibration, sizeof motors) != 0) return kPadErrInvalidArg;
    // Times 257 stretches a byte over 16 bits: 255 becomes 65535 and 128 becomes 32896. The rumble
    // ends by itself after 1000 ms unless the game calls again. Without a gamepad the call still
    // succeeds.
    if (SDL_Gamepad* gamepad = current_gamepad(state, pad_now_us()))
        SDL_RumbleGamepad(gamepad, static_cast<Uint16>(motors.large_motor * 257),
                          static_cast<Uint16>(motors.small_motor * 257), 1000);
    return 0;
}

int32_t pad_ok_handle(int32_t handle) {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    return handle_ok(state, handle) ? 0 : kPadErrInvalidHandle;
}

int32_t pad_ok_handle_flag(int32_t handle, bool /*flag*/) { return pad_ok_handle(handle); }

void runtime_pad_report() {
    PadState& state = pad_state();
    std::lock_guard guard(state.name_lock);
    std::printf("Runtime: pad reads=%zu, gamepad=%s\n", state.reads.load(),
                state.gamepad_name.empty() ? "none" : state.gamepad_name.c_str());
}

void pad_set_clock(uint64_t (*now_us)()) { g_clock = now_us != nullptr ? now_us : host_now_us; }

void pad_set_mouse_bridge(const PadMouseBridge* bridge) {
    g_test_bridge = bridge != nullptr ? std::optional<PadMouseBridge>{*bridge} : std::nullopt;
}

// Puts back the state of a process that never called init, so pad_open fails until pad_init runs
// again. Members are reset one by one because the mutexes in PadState cannot be assigned. The
// clock and the test bridge are left as set.
void pad_reset() {
    PadState& state = pad_state();
    std::lock_guard guard(state.lock);
    // Must precede the reset of the choice below, which drops the gamepad pointer.
    close_gamepad(state);
    aids_reset(state.aids);
    state.initialized = state.opened = false;
    state.reads = 0;
    state.choice = GamepadChoice{};
    state.cal = Calibration{};
    state.bindings = Bindings{};
    state.bindings_ready = false;
    state.mouse_buttons = 0;
    state.wheel[0] = state.wheel[1] = WheelDirection{};
    state.look = MouseLook{};
    state.touch = TouchIds{};
    state.heap = HeapReport{};
}

} // namespace dovo4::runtime
