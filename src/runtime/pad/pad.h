#pragma once
// The pad library: one emulated controller for user 1, built on every read
// from an SDL gamepad, the keyboard and mouse (through the bindings and the
// controls file) and mouse look, with the test aids (recording, control-file
// injection, replay, guest heap report) hooked into the same read.

#include <cstddef>
#include <cstdint>

namespace dovo4::runtime {

// Error codes of the library.
inline constexpr int32_t kPadErrInvalidArg = static_cast<int32_t>(0x80920001);
inline constexpr int32_t kPadErrInvalidHandle = static_cast<int32_t>(0x80920003);
inline constexpr int32_t kPadErrAlreadyOpen = static_cast<int32_t>(0x80920004);
inline constexpr int32_t kPadErrNotInitialized = static_cast<int32_t>(0x80920005);

// One touch point of the pad data record.
struct PadTouchPoint {
    uint16_t x; // 0..1919
    uint16_t y; // 0..942
    uint8_t id;
    uint8_t reserved[3];
};

// The 120-byte state record the game reads (little-endian, its layout).
struct PadData {
    uint32_t buttons;
    uint8_t left_x, left_y, right_x, right_y; // 128 = centre, y grows downwards
    uint8_t l2, r2;
    uint8_t padding0[2];
    float orientation[4]; // x, y, z, w
    float acceleration[3];
    float angular_velocity[3];
    uint8_t touch_count;
    uint8_t reserved0[3];
    uint32_t touch_us; // microseconds since the current touch began
    PadTouchPoint touch[2];
    uint8_t connected;
    uint8_t padding1[3];
    uint64_t timestamp_us;
    uint8_t extension[16];
    uint8_t connected_count;
    uint8_t reserved1[15];
};
static_assert(sizeof(PadData) == 120);

// The controller information record (28 bytes).
struct PadControllerInfo {
    float touch_density;
    uint16_t touch_width, touch_height;
    uint8_t left_dead_zone, right_dead_zone;
    uint8_t connection_type;
    uint8_t connected_count;
    uint8_t connected;
    uint8_t reserved[15];
};
static_assert(sizeof(PadControllerInfo) == 28);

struct PadVibration {
    uint8_t large_motor;
    uint8_t small_motor;
};

// The game-facing functions (System V convention, the game's argument order).
int32_t pad_init();
int32_t pad_open(int32_t user, int32_t type, int32_t index, const void* parameters);
int32_t pad_close(int32_t handle);
int32_t pad_read_state(int32_t handle, PadData* data);
int32_t pad_read(int32_t handle, PadData* data, int32_t count);
int32_t pad_info(int32_t handle, PadControllerInfo* info);
int32_t pad_vibration(int32_t handle, const PadVibration* vibration);
int32_t pad_ok_handle(int32_t handle);
int32_t pad_ok_handle_flag(int32_t handle, bool flag);

// The library's table lookup and report line.
void* runtime_pad_resolve(const char* key);
void runtime_pad_report();
// Joins the library to the registry's resolver chain (once, at start-up).
void runtime_pad_install();

// What the pad needs of the window: accumulated mouse motion and wheel
// notches (cleared by the call), whether the window holds the mouse, whether
// the overlay takes input, and the window's mouse-look switch. By default the
// GPU library's entries from the table start-up hands over
// (runtime/registry/gpu_entries.h); null members give nothing.
struct PadMouseBridge {
    void (*take)(double* dx, double* dy, int32_t* wheel_up, int32_t* wheel_down);
    int (*captured)();
    int (*overlay_captures_input)();
    int (*look_enable)(int flag);
};

// Seams for tests: the monotonic microsecond clock (null restores the host's)
// and the mouse bridge (null restores the GPU library's). pad_reset forgets
// everything: the open gamepad is closed, settings are read again, the
// recording is closed and the replay unloaded.
void pad_set_clock(uint64_t (*now_us)());
void pad_set_mouse_bridge(const PadMouseBridge* bridge);
void pad_reset();

} // namespace dovo4::runtime
