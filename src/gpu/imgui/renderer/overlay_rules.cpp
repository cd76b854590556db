/*
 * Pure functions that turn raw device and input numbers into bounded values for the overlay. They
 * share no state and need no call order; RenderBufferSize builds on AlignUp.
 */
#include "gpu/imgui/renderer/overlay_rules.h"

#include <algorithm>
#include <cmath>

namespace ImGui::Overlay {

float FontScale(float display_scale) {
    // The negated comparison also catches NaN, which compares false with everything; infinity
    // passes it and needs the second test.
    if (!(display_scale > 0.0f) || !std::isfinite(display_scale)) {
        return kBaseFontScale;
    }
    return kBaseFontScale * display_scale;
}

int AtlasTextureLimit(u32 max_image_dimension_2d) {
    int limit = 512;
    // The largest power of two that fits, searched upwards from 512 so a
    // limit below 512 keeps 512; stops before the int range ends.
    while (limit <= (1 << 29) && static_cast<u64>(limit) * 2 <= max_image_dimension_2d) {
        limit *= 2;
    }
    return limit;
}

float StickNegative(int raw) {
    // Full deflection gives exactly 1: (-32768 + 8000) / -24768. Inside the dead zone or on the
    // other side the quotient is 0 or less and clamps to 0.
    const float value = (static_cast<float>(raw) + kStickDeadZone) / -24768.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

float StickPositive(int raw) {
    const float value = (static_cast<float>(raw) - kStickDeadZone) / 24767.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

float TriggerValue(int raw) {
    return std::clamp(static_cast<float>(raw) / 32767.0f, 0.0f, 1.0f);
}

float FrameStep(u64 ticks, u64 frequency) {
    if (frequency == 0) {
        return kMaxFrameStep;
    }
    const double seconds = static_cast<double>(ticks) / static_cast<double>(frequency);
    return static_cast<float>(std::min(seconds, static_cast<double>(kMaxFrameStep)));
}

float ClampWheel(float amount) {
    // std::clamp would return NaN unchanged, so it is handled first.
    if (std::isnan(amount)) {
        return 0.0f;
    }
    return std::clamp(amount, -kMaxWheel, kMaxWheel);
}

u64 AlignUp(u64 size, u64 alignment) {
    if (alignment == 0) {
        return size;
    }
    // Division instead of a bit mask lets any non-zero alignment work: 10 with alignment 4 gives
    // 13 / 4 * 4 = 12.
    return (size + alignment - 1) / alignment * alignment;
}

u64 RenderBufferSize(u64 needed, u64 minimum, u64 alignment) {
    return AlignUp(std::max(needed, minimum), alignment);
}

} // namespace ImGui::Overlay
