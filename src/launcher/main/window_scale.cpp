/*
 * Works out the UI scale, and from a scale the starting and smallest window sizes, by arithmetic
 * alone.
 */
#include "launcher/main/window_scale.h"

namespace ks {

float ChooseUiScale(float forced_scale, bool explicit_size, int width, float display_scale) {
    if (forced_scale > 0.0f) return forced_scale;
    float scale = display_scale > 0.0f ? display_scale : 1.0f;
    // Width 2560 gives about 1.78 and 3600 gives exactly 2.5; 3840 would give 2.67 and so becomes
    // 2.
    if (explicit_size && width > 2559) {
        const float ratio = static_cast<float>(width) / 1440.0f;
        scale = ratio <= 2.5f ? ratio : 2.0f;
    }
    return scale;
}

WindowSize DefaultWindowSize(float scale, std::optional<WindowSize> usable) {
    WindowSize size{static_cast<int>(1280.0f * scale), static_cast<int>(800.0f * scale)};
    if (usable) {
        // Each side is capped separately, so the window's proportions may change.
        const int max_w = static_cast<int>(usable->width * 0.95f);
        const int max_h = static_cast<int>(usable->height * 0.95f);
        if (size.width > max_w) size.width = max_w;
        if (size.height > max_h) size.height = max_h;
    }
    return size;
}

WindowSize MinimumWindowSize(float scale) {
    return {static_cast<int>(1024.0f * scale), static_cast<int>(600.0f * scale)};
}

}  // namespace ks
