#pragma once
// Where a test clicks a control the launcher drew: the middle of its rectangle.

#include <imgui.h>

#include "launcher/ui/launcher_ui.h"

namespace ks::testing {

inline ImVec2 Centre(const ScreenRect& r) {
    return {(r.min_x + r.max_x) / 2.0f, (r.min_y + r.max_y) / 2.0f};
}

} // namespace ks::testing
