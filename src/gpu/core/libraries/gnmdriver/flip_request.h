// Rewrites the 64-dword flip packet the game reserved at the end of its last
// draw buffer: the video-out label write, by kind the game's label write or
// end-of-pipe event, then the flip marker (last, so that a flip seen finds
// the game's write done).
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

inline constexpr u32 kPrepareFlipHeader = 0xC03E1000;
inline constexpr u32 kFlipPacketDwords = 64;
inline constexpr u32 kFlipMarker = 0x68750776;
inline constexpr u32 kFlipKindPlain = 0x68750777;
inline constexpr u32 kFlipKindLabel = 0x68750778;
inline constexpr u32 kFlipKindEop = 0x68750780;
inline constexpr u32 kFlipKindEopLabel = 0x68750781;
inline constexpr u32 kNumVideoOutBuffers = 16;
inline constexpr s32 kVideoOutErrorInvalidIndex = static_cast<s32>(0x8029000A);
inline constexpr s32 kGnmErrorInvalidArgument = static_cast<s32>(0x80D11000);
inline constexpr s32 kGnmErrorBufferTooSmall = static_cast<s32>(0x80D11001);

/// Asks video out for the flip, then rewrites the packet at dword size - 64.
/// A buffer shorter than 64 dwords: 0x80D11000; an index outside the 16
/// buffers: 0x8029000A; video out's refusal passes through. On any error the
/// buffer is untouched.
s32 PatchFlipRequest(u32* cmdbuf, u32 size_dwords, s32 video_out_handle, u32 buffer_index,
                     u32 flip_mode, s64 flip_arg);

} // namespace Libraries::GnmDriver
