#pragma once
// Touch points of the pad data record: fixed presses on either half of the
// touch pad, scaling of a finger's position and the ids that follow a touch
// from read to read.

#include <cstdint>

#include "runtime/pad/pad.h"

namespace dovo4::runtime::pad {

struct TouchPosition {
    uint16_t x, y;
};
inline constexpr TouchPosition kTouchLeft{480, 471};
inline constexpr TouchPosition kTouchRight{1440, 471};

// Point 0 at `position`, count 1.
void place_touch(PadData& data, TouchPosition position);
// A finger coordinate (0..1) on an axis whose largest value is `largest`.
uint16_t touch_axis(float coordinate, uint16_t largest);

struct TouchIds {
    bool in_use[2] = {};
    uint8_t id[2] = {};
    uint8_t next_id = 1;
    uint64_t began_us = 0;
    bool touching = false;
};
// Gives the record's points their ids (kept while a slot stays in use) and
// the time since the current touch began.
void touch_ids(TouchIds& ids, PadData& data, uint64_t now_us);

} // namespace dovo4::runtime::pad
