// Rewrites the 64-dword flip packet the game reserved at the end of its last
// draw buffer: the video-out label write, by kind the game's label write or
// end-of-pipe event, then the flip marker (last, so that a flip seen finds
// the game's write done). The game's words are read and written through the
// memory front's checked copies.
#pragma once

#include <array>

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

/// The 64 dwords of a flip packet, as a host copy.
using FlipPacket = std::array<u32, kFlipPacketDwords>;

/// The game's 64 dwords at `at`, through the checked copy; false (with a
/// line) when they cannot be read.
bool ReadFlipPacket(const u32* at, FlipPacket& packet);

/// Rewrites the packet at dword size - 64 of the game's buffer: read into a
/// host copy, patched, written back through the checked copies, and only
/// then is the flip requested from video out. A buffer shorter than 64
/// dwords, or one that cannot be read or written: 0x80D11000; an index
/// outside the 16 buffers: 0x8029000A; video out's refusal passes through.
/// On any error the buffer holds what it held.
s32 PatchFlipRequest(u32* cmdbuf, u32 size_dwords, s32 video_out_handle, u32 buffer_index,
                     u32 flip_mode, s64 flip_arg);

/// The same for a packet the caller read from `at` (`original`) and may have
/// begun itself (`packet`): the patched packet goes to `at`, and back goes
/// `original` when video out refuses the flip.
s32 PlaceFlipPacket(u32* at, FlipPacket packet, const FlipPacket& original, s32 video_out_handle,
                    u32 buffer_index, u32 flip_mode, s64 flip_arg);

} // namespace Libraries::GnmDriver
