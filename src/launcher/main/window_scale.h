#pragma once
// The UI scale and the window size the launcher starts with.

#include <optional>

namespace ks {

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The UI scale: the forced scale when above 0; else the display's scale
// (1 when it reports 0 or below), except that an explicit width above 2559
// gives width / 1440, or exactly 2 when that ratio is above 2.5.
float ChooseUiScale(float forced_scale, bool explicit_size, int width, float display_scale);

// 1280 x 800 times the scale, each side lowered to 95 % of the usable
// display area when larger (when that area is known).
WindowSize DefaultWindowSize(float scale, std::optional<WindowSize> usable);

// The smallest window: 1024 x 600 times the scale.
WindowSize MinimumWindowSize(float scale);

}  // namespace ks
