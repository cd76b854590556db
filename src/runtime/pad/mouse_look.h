#pragma once
// Mouse look: relative mouse motion through a smoothing filter into right
// stick deflection, with a radial dead-zone offset and full deflection at a
// reference speed.

#include <cstdint>

#include "runtime/pad/pad_bindings.h"

namespace dovo4::runtime::pad {

struct MouseLook {
    float x = 0.0f, y = 0.0f;     // filter state
    uint64_t last_us = 0;         // time of the previous read
    bool settings_read = false;
    int32_t dead_zone = 16;       // radial output offset, 0..100
    float reference_speed = 400;  // counts per second for full deflection, 50..10000
};

// KS_MOUSE_DEADZONE and KS_MOUSE_REF_SPEED, once.
void mouse_look_load(MouseLook& look);
// One read: filters (dx, dy) when the mouse is captured, else clears the
// filter; writes the right stick when the deflection is at least 0.5.
void apply_mouse_look(MouseLook& look, const MouseSettings& settings, bool captured, double dx, double dy,
                      uint64_t now_us, uint8_t& right_x, uint8_t& right_y);

} // namespace dovo4::runtime::pad
