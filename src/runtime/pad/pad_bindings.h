#pragma once
// What ties host keys, mouse buttons and gamepad buttons to the controller's
// inputs: the input table, the bindings and their defaults, the controls file,
// the mouse switches, the held test, wheel notches as timed presses and the
// keyboard's stick deflection. No lock of its own: all of it runs inside a
// pad read, under the pad's mutex.

#include <cstdint>

namespace dovo4::runtime::pad {

enum class PadInput : int {
#define KS_PAD_INPUT(name, bit) name,
#include "runtime/pad/pad_inputs.def"
#undef KS_PAD_INPUT
};
inline constexpr int kInputCount = 25;
// Inputs 0..16 carry a button (or the right touch) and may be gamepad-bound.
inline constexpr int kPadBindableInputs = 17;
inline constexpr int kMaxBindings = 4;

extern const char* const kInputNames[kInputCount];
extern const uint32_t kInputButtons[kInputCount];
inline int index_of(PadInput input) { return static_cast<int>(input); }

// Key codes above the scancodes: mouse buttons (bit code - 513 of SDL's mouse
// button mask) and wheel directions.
inline constexpr int32_t kMouseLeft = 513, kMouseMiddle = 514, kMouseRight = 515, kMouseX1 = 516,
                         kMouseX2 = 517, kWheelUp = 518, kWheelDown = 519;
inline constexpr int32_t kLargestScancode = 511;
// Gamepad codes above SDL's buttons: the trigger axes.
inline constexpr int32_t kLeftTrigger = 26, kRightTrigger = 27;

struct Binding {
    int32_t key_count;
    int32_t pad_count;
    int32_t keys[kMaxBindings];
    int32_t pads[kMaxBindings];
};

struct MouseSettings {
    int32_t look = 1;
    float sensitivity = 1.0f;
    float tau_ms = 8.0f;
    int32_t invert_y = 0;
};

struct Bindings {
    Binding inputs[kInputCount];
    MouseSettings mouse;
};

void bind_defaults(Bindings& bindings);

// Defaults, then the environment, then the controls file (KS_CONFIG, else
// DH_CONFIG, else "kestrane.ini", else "dhport.ini" in the working folder);
// prints the mouse settings line.
void load_bindings(Bindings& bindings);

// Reads one controls file over `bindings`. False when it cannot be opened
// (nothing changes). `keep_sensitivity`: the environment set one already.
bool read_controls_file(const char* path, Bindings& bindings, bool keep_sensitivity);

// Decimal number with "." or "," as separator, whatever the host locale:
// leading blanks, an optional sign, digits, separator, fraction digits;
// the rest is ignored. 0 when no digit comes.
float parse_float_invariant(const char* text);

// Integer at the start of `text` (leading blanks, optional sign, digits; the
// rest is ignored). False, and `out` untouched, when no digit comes or the
// number does not fit.
bool parse_int(const char* text, int32_t& out);

// One wheel direction: notches not yet played and the phase being played.
struct WheelDirection {
    int32_t pending = 0;
    int32_t phase = 0; // 0 idle, 1 pressed, 2 released
    uint64_t until_us = 0;
};
inline constexpr uint64_t kWheelPhaseUs = 60'000;
inline constexpr int32_t kWheelMaxPending = 8;
void mouse_wheel_step(WheelDirection& wheel, int32_t notches, uint64_t now_us);

// What is held in the current read.
struct HeldInputs {
    const bool* keyboard = nullptr; // SDL's keyboard state, null without one
    int key_count = 0;
    uint32_t mouse_buttons = 0;    // 0 unless the mouse is captured
    const WheelDirection* wheel = nullptr; // [0] up, [1] down
};
bool key_down(const Binding& binding, const HeldInputs& held);

// Writes one stick's two bytes from four held flags (0 or 1); nothing when
// the flags cancel out.
void apply_key_stick(uint8_t& x, uint8_t& y, int left, int right, int up, int down);

} // namespace dovo4::runtime::pad
