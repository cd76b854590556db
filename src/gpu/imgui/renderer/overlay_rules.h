// The overlay's arithmetic, kept apart from Dear ImGui, SDL and Vulkan so it
// can be read and tested on its own: font scale, atlas limit, gamepad
// values, the frame's time step, wheel clamping and the renderer's buffer
// sizes.
#pragma once

#include "gpu/shim/types.h"

namespace ImGui::Overlay {

/// The overlay's base font scale before the display scale.
inline constexpr float kBaseFontScale = 0.5f;

/// Global font scale: 0.5 times the display scale when that is above 0
/// (NaN and values of 0 or less leave it at 0.5).
float FontScale(float display_scale);

/// Largest power of two not above the device's 2D image limit, at least 512.
int AtlasTextureLimit(u32 max_image_dimension_2d);

/// Stick dead zone and press threshold of the gamepad navigation.
inline constexpr int kStickDeadZone = 8000;
inline constexpr float kAnalogPressThreshold = 0.1f;

/// One direction of a stick axis, 0..1 past the dead zone.
float StickNegative(int raw);
float StickPositive(int raw);
/// A trigger axis, 0..1.
float TriggerValue(int raw);
/// Whether an analog value counts as a pressed key.
inline bool AnalogPressed(float value) {
    return value > kAnalogPressThreshold;
}

/// The frame's time step: the counter ticks since the previous frame in
/// seconds, at most kMaxFrameStep, so that a pause of the game (no frames
/// presented) does not pass on the overlay's clocks in one step.
inline constexpr float kMaxFrameStep = 0.1f;
float FrameStep(u64 ticks, u64 frequency);

/// Wheel amounts handed to Dear ImGui: NaN is 0, the rest within +-kMaxWheel.
inline constexpr float kMaxWheel = 1000.0f;
float ClampWheel(float amount);

/// Renderer sizes: `size` rounded up to `alignment` (a power of two or any
/// non-zero value); the buffer size for a need (at least the minimum).
u64 AlignUp(u64 size, u64 alignment);
u64 RenderBufferSize(u64 needed, u64 minimum, u64 alignment);

/// Bytes one Dear ImGui vertex and one index take in the renderer's buffers.
inline constexpr u64 kVertexBytes = 20;
inline constexpr u64 kIndexBytes = 4;

/// The slot used after `index` of `count` slots.
inline u32 NextSlot(u32 index, u32 count) {
    return count == 0 ? 0 : (index + 1) % count;
}

} // namespace ImGui::Overlay
