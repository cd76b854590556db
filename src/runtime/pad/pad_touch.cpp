// Touch points and their ids.
#include "runtime/pad/pad_touch.h"

namespace dovo4::runtime::pad {

void place_touch(PadData& data, TouchPosition position) {
    data.touch_count = 1;
    data.touch[0].x = position.x;
    data.touch[0].y = position.y;
}

// Rounds to the nearest step: 0.5 on an axis of 1919 gives 959.5, and the added 0.5 makes it 960.
// Coordinates outside 0 to 1 are pinned to the ends.
uint16_t touch_axis(float coordinate, uint16_t largest) {
    if (coordinate <= 0.0f) return 0;
    if (coordinate >= 1.0f) return largest;
    return static_cast<uint16_t>(coordinate * static_cast<float>(largest) + 0.5f);
}

void touch_ids(TouchIds& ids, PadData& data, uint64_t now_us) {
    for (int slot = 0; slot < 2; ++slot) {
        if (slot < data.touch_count) {
            // A new id is taken only on the first read of a press; releasing the slot makes the
            // next press take another.
            if (!ids.in_use[slot]) {
                ids.in_use[slot] = true;
                ids.id[slot] = ids.next_id;
                // Ids run from 1 to 127 and then start at 1 again, so 0 is never handed out.
                ids.next_id = ids.next_id >= 127 ? 1 : ids.next_id + 1;
            }
            data.touch[slot].id = ids.id[slot];
        } else {
            ids.in_use[slot] = false;
        }
    }
    if (data.touch_count == 0) {
        ids.touching = false;
        data.touch_us = 0;
        return;
    }
    if (!ids.touching) {
        ids.touching = true;
        ids.began_us = now_us;
    }
    data.touch_us = static_cast<uint32_t>(now_us - ids.began_us);
}

} // namespace dovo4::runtime::pad
