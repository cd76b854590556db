// The display library's game-visible records (their layout crosses the guest
// ABI; sizes and offsets are checked below) and its error codes.
#pragma once

#include <cstddef>
#include <string_view>

#include "gpu/shim/types.h"

namespace Libraries::VideoOut {

inline constexpr s32 kMainHandle = 1;
inline constexpr u32 kMaxDisplayBuffers = 16;
inline constexpr u32 kMaxAttributeGroups = 4;
/// More pending flips than this are refused.
inline constexpr s32 kMaxPendingFlips = 16;
/// Flip and vblank event idents, filter VideoOut.
inline constexpr u64 kEventFlip = 6;
inline constexpr u64 kEventVblank = 7;

inline constexpr s32 kErrorInvalidValue = static_cast<s32>(0x80290001);
inline constexpr s32 kErrorInvalidAddress = static_cast<s32>(0x80290002);
inline constexpr s32 kErrorInvalidPitch = static_cast<s32>(0x80290004);
inline constexpr s32 kErrorInvalidTilingMode = static_cast<s32>(0x80290007);
inline constexpr s32 kErrorInvalidAspectRatio = static_cast<s32>(0x80290008);
inline constexpr s32 kErrorResourceBusy = static_cast<s32>(0x80290009);
inline constexpr s32 kErrorInvalidIndex = static_cast<s32>(0x8029000A);
inline constexpr s32 kErrorInvalidHandle = static_cast<s32>(0x8029000B);
inline constexpr s32 kErrorInvalidEventQueue = static_cast<s32>(0x8029000C);
inline constexpr s32 kErrorInvalidEvent = static_cast<s32>(0x8029000D);
inline constexpr s32 kErrorNoFreeGroup = static_cast<s32>(0x8029000F);
inline constexpr s32 kErrorSlotOccupied = static_cast<s32>(0x80290010);
inline constexpr s32 kErrorFlipQueueFull = static_cast<s32>(0x80290012);

struct BufferAttribute {
    s32 pixel_format;
    s32 tiling_mode;
    s32 aspect_ratio;
    u32 width;
    u32 height;
    u32 pitch_in_pixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);

struct BufferAttributeGroup {
    bool is_occupied = false;
    BufferAttribute attrib{};
};

struct FlipStatus {
    u64 count = 0;
    u64 process_time = 0;
    u64 tsc = 0;
    s64 flip_arg = -1;
    u64 submit_tsc = 0;
    u64 reserved0 = 0;
    s32 gc_queue_num = 0;
    s32 flip_pending_num = 0;
    s32 current_buffer = -1;
    u32 reserved1 = 0;
};
static_assert(sizeof(FlipStatus) == 64);
static_assert(offsetof(FlipStatus, submit_tsc) == 32 && offsetof(FlipStatus, gc_queue_num) == 48 &&
              offsetof(FlipStatus, current_buffer) == 56);

struct SceVideoOutVblankStatus {
    u64 count = 0;
    u64 process_time = 0;
    u64 tsc = 0;
    u64 reserved = 0;
    u8 flags = 0;
    u8 pad[7] = {};
};
static_assert(sizeof(SceVideoOutVblankStatus) == 40);

struct SceVideoOutResolutionStatus {
    s32 full_width = 0;
    s32 full_height = 0;
    s32 pane_width = 0;
    s32 pane_height = 0;
    u64 refresh_rate = 0;
    f32 screen_size_in_inch = 0;
    u16 flags = 0;
    u16 reserved0 = 0;
    u32 reserved1[3] = {};
};
static_assert(sizeof(SceVideoOutResolutionStatus) == 48);
static_assert(offsetof(SceVideoOutResolutionStatus, screen_size_in_inch) == 24 &&
              offsetof(SceVideoOutResolutionStatus, reserved1) == 32);
/// Bytes of the resolution record the game owns (the host struct pads to 8).
inline constexpr std::size_t kResolutionStatusBytes = 44;

struct SceVideoOutDeviceCapabilityInfo {
    u64 capability;
};
inline constexpr u64 kCapabilityHdr = 0x80;

struct SceVideoOutColorSettings {
    f32 gamma;
};

/// The output-mode record: size at 0, colour mode byte at 6.
inline constexpr std::size_t kModeColorOffset = 6;
inline constexpr u8 kModeColorAny = 0xFF;
inline constexpr u8 kModeColorHdr = 12;

/// The six named pixel formats; "Unknown" for any other value.
std::string_view GetPixelFormatString(u32 format);

} // namespace Libraries::VideoOut
