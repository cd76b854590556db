// The input table, the default bindings, the held test, wheel presses and the
// keyboard's stick deflection.
#include "runtime/pad/pad_bindings.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dovo4::runtime::pad {

// Turns held host keys into controller input. Both tables expand the same list as the PadInput
// enum, so one index selects an input's name, button bits and binding. key_down tests a binding's
// codes against a snapshot of the held inputs, and apply_key_stick turns four such answers into
// two stick bytes. A wheel notch has no held state of its own, so mouse_wheel_step has to play it
// as a timed press before key_down can see it.
const char* const kInputNames[kInputCount] = {
#define KS_PAD_INPUT(name, bit) #name,
#include "runtime/pad/pad_inputs.def"
#undef KS_PAD_INPUT
};

const uint32_t kInputButtons[kInputCount] = {
#define KS_PAD_INPUT(name, bit) bit,
#include "runtime/pad/pad_inputs.def"
#undef KS_PAD_INPUT
};

void bind_defaults(Bindings& bindings) {
    bindings = Bindings{};
    auto add_key = [&](PadInput input, int32_t code) {
        Binding& b = bindings.inputs[index_of(input)];
        // A fifth code for the same input is dropped without notice.
        if (b.key_count < kMaxBindings) b.keys[b.key_count++] = code;
    };
    auto add_button = [&](PadInput input, int32_t code) {
        Binding& b = bindings.inputs[index_of(input)];
        if (b.pad_count < kMaxBindings) b.pads[b.pad_count++] = code;
    };
#define KS_PAD_KEY(input, code) add_key(PadInput::input, code);
#define KS_PAD_BUTTON(input, code) add_button(PadInput::input, code);
#include "runtime/pad/pad_default_bindings.def"
#undef KS_PAD_KEY
#undef KS_PAD_BUTTON
}

// Two notches at time 0 are pressed from 0 to 60 ms and from 120 to 180 ms. At most one phase
// changes per call, so a late read still sees the press.
void mouse_wheel_step(WheelDirection& wheel, int32_t notches, uint64_t now_us) {
    // The inner cap keeps the sum at 16 or less, so a huge notch count cannot overflow it.
    if (notches > 0) wheel.pending = std::min(wheel.pending + std::min(notches, kWheelMaxPending), kWheelMaxPending);
    if (wheel.phase != 0 && now_us < wheel.until_us) return;
    if (wheel.phase == 1) {
        wheel.phase = 2;
        wheel.until_us = now_us + kWheelPhaseUs;
        return;
    }
    if (wheel.pending > 0) {
        --wheel.pending;
        wheel.phase = 1;
        wheel.until_us = now_us + kWheelPhaseUs;
    } else {
        wheel.phase = 0;
    }
}

bool key_down(const Binding& binding, const HeldInputs& held) {
    for (int i = 0; i < binding.key_count; ++i) {
        const int32_t code = binding.keys[i];
        if (code >= 0 && code <= kLargestScancode) {
            if (held.keyboard != nullptr && code < held.key_count && held.keyboard[code]) return true;
        } else if (code == kWheelUp || code == kWheelDown) {
            if (held.wheel != nullptr && held.wheel[code - kWheelUp].phase == 1) return true;
        } else if (code >= kMouseLeft && code <= kMouseX2) {
            if (held.mouse_buttons & (1u << (code - kMouseLeft))) return true;
        }
    }
    return false;
}

void apply_key_stick(uint8_t& x, uint8_t& y, int left, int right, int up, int down) {
    const int dx = right - left;
    const int dy = down - up;
    // Leaves the bytes alone, so a gamepad's deflection survives.
    if (dx == 0 && dy == 0) return;
    // 89.8 is 127 divided by the square root of 2: a diagonal gives 218 or 38, a straight push 255
    // or 1.
    const float factor = dx != 0 && dy != 0 ? 89.8f : 127.0f;
    auto byte = [&](int d) {
        const long v = std::lround(static_cast<float>(d) * factor) + 128;
        return static_cast<uint8_t>(std::clamp<long>(v, 0, 255));
    };
    x = byte(dx);
    y = byte(dy);
}

float parse_float_invariant(const char* text) {
    if (text == nullptr) return 0.0f;
    while (*text == ' ' || *text == '\t') ++text;
    double sign = 1.0;
    if (*text == '+' || *text == '-') sign = *text++ == '-' ? -1.0 : 1.0;
    double value = 0.0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10.0 + (*text - '0');
    if (*text == '.' || *text == ',') {
        double scale = 0.1;
        for (++text; *text >= '0' && *text <= '9'; ++text, scale *= 0.1) value += (*text - '0') * scale;
    }
    return static_cast<float>(sign * value);
}

} // namespace dovo4::runtime::pad
