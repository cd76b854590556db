/*
 * Turns the flip packet at the end of a game's command buffer into commands the command processor
 * can run, then asks video out for the flip. The packet is copied out of guest memory, rewritten
 * locally and copied back whole. It ends up holding a write of the buffer's label, the write the
 * game asked for, if it named one, and a NOP carrying the flip marker. The packet is in place
 * before video out accepts the flip; if video out refuses, the game's original words go back.
 */
#include "gpu/core/libraries/gnmdriver/flip_request.h"

#include "gpu/core/libraries/gnmdriver/pm4_words.h"
#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/shim/assert.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::GnmDriver {
namespace {

constexpr u32 kOpWriteData = 0x37;
constexpr u32 kOpEventWriteEop = 0x47;
constexpr s32 kVideoOutErrorInvalidHandle = static_cast<s32>(0x8029000B);

// Stands in until SetVideoOutFlipCalls installs real calls, so the table can be called without a
// null check and flips fail with an invalid handle.
s32 NoPortFlip(s32, u32, u32, s64, void**) {
    return kVideoOutErrorInvalidHandle;
}

s32 NoPortLabels(s32, uintptr_t*) {
    return kVideoOutErrorInvalidHandle;
}

VideoOutFlipCalls g_calls{&NoPortFlip, &NoPortLabels};

// Fills five dwords: the header, a control word, the address in two halves and the value. The two
// lowest address bits are cleared, which aligns the write to a dword.
void WriteLabelWrite(u32* out, u64 address, u32 value) {
    out[0] = Pm4Type3(kOpWriteData, 4);
    out[1] = 0x00000500;
    out[2] = static_cast<u32>(address) & ~3u;
    out[3] = static_cast<u32>(address >> 32);
    out[4] = value;
}

} // namespace

// Copies the table without a lock, so the calls belong in place before any thread requests flips.
void SetVideoOutFlipCalls(const VideoOutFlipCalls& calls) {
    g_calls = calls;
}

const VideoOutFlipCalls& GetVideoOutFlipCalls() {
    return g_calls;
}

bool ReadFlipPacket(const u32* at, FlipPacket& packet) {
    if (runtime_guest_copy_in(packet.data(), at, sizeof packet) == 0) return true;
    LOG_ERROR(Lib_GnmDriver, "The flip packet at {} is not readable memory", fmt::ptr(at));
    return false;
}

s32 PatchFlipRequest(u32* cmdbuf, u32 size_dwords, s32 video_out_handle, u32 buffer_index,
                     u32 flip_mode, s64 flip_arg) {
    if (cmdbuf == nullptr || size_dwords < kFlipPacketDwords) {
        LOG_ERROR(Lib_GnmDriver, "No room for the flip packet ({} dwords)", size_dwords);
        return kGnmErrorInvalidArgument;
    }
    // The packet is the last kFlipPacketDwords of the buffer; the size check above keeps this
    // subtraction from wrapping.
    u32* const at = cmdbuf + (size_dwords - kFlipPacketDwords);
    FlipPacket original;
    if (!ReadFlipPacket(at, original)) return kGnmErrorInvalidArgument;
    // The same words go in twice: the first is taken by value and rewritten, the second stays as
    // it was for the way back.
    return PlaceFlipPacket(at, original, original, video_out_handle, buffer_index, flip_mode,
                           flip_arg);
}

s32 PlaceFlipPacket(u32* at, FlipPacket words, const FlipPacket& original, s32 video_out_handle,
                    u32 buffer_index, u32 flip_mode, s64 flip_arg) {
    u32* const packet = words.data();
    ASSERT_MSG(packet[0] == kPrepareFlipHeader, "Can't find `prepareFlip` packet");
    // The game's parameters must be read before the first label write, which overwrites packet[0]
    // to packet[4].
    u32 kind = packet[1];
    const u64 address = u64(packet[2]) | (u64(packet[3]) << 32);
    const u32 value = packet[4];
    const u32 event_type = packet[5] & 0x3F;
    const u32 cache_bits = packet[6] & 0x3F;
    ASSERT_MSG(kind != kFlipKindLabel || (address & 3) == 0, "Invalid flip packet");
    if (buffer_index >= kNumVideoOutBuffers) {
        LOG_ERROR(Lib_GnmDriver, "Invalid VO buffer index {}", buffer_index);
        return kVideoOutErrorInvalidIndex;
    }
    // The label query checks the handle as the flip request does; asked
    // first, it lets the packet be in place before video out holds a flip
    // that only this packet's marker completes.
    uintptr_t label_base = 0;
    // Success is exactly 16 here; any other result is handed to the caller as the error, with
    // guest memory still untouched.
    if (const s32 labels = g_calls.get_buffer_label_address(video_out_handle, &label_base);
        labels != 16) {
        LOG_ERROR(Lib_GnmDriver, "Flip request failed");
        return labels;
    }

    // Labels are 8 bytes apart, so buffer 3 has its label at base + 24.
    WriteLabelWrite(packet, u64(label_base) + 8ull * buffer_index, 1);
    if (kind != kFlipKindPlain && kind != kFlipKindLabel && kind != kFlipKindEop &&
        kind != kFlipKindEopLabel) {
        // The game's leftover words must not run as packets: write the plain
        // flip.
        LOG_WARNING(Lib_GnmDriver, "Unknown flip kind {:#x}, flipping without a trailing write",
                    kind);
        kind = kFlipKindPlain;
    }
    // The game's own write goes ahead of the flip marker: whoever sees the
    // flip (video out completes it on another thread) finds it done.
    const u32 eop_control = event_type | (cache_bits << 12) | 0x500;
    // Follows the end of the trailing write: dword 5 without one, 10 after a five-dword label
    // write, 11 after a six-dword end-of-pipe event.
    u32* marker_nop = packet + 5;
    switch (kind) {
    case kFlipKindLabel:
        WriteLabelWrite(packet + 5, address, value);
        marker_nop = packet + 10;
        break;
    case kFlipKindEop:
    case kFlipKindEopLabel: {
        u32* eop = packet + 5;
        eop[0] = Pm4Type3(kOpEventWriteEop, 5);
        eop[1] = eop_control;
        if (kind == kFlipKindEop) {
            eop[2] = 0;
            eop[3] = 0x01000000;
            eop[4] = 0;
        } else {
            eop[2] = static_cast<u32>(address) & ~3u;
            eop[3] = (static_cast<u32>(address >> 32) & 0xFFFF) | 0x22000000;
            eop[4] = value;
        }
        eop[5] = 0;
        marker_nop = packet + 11;
        break;
    }
    default:
        break;
    }
    // Reaches to the packet's last dword, so leftover words of the game are skipped as NOP
    // payload. The marker is the first payload word.
    marker_nop[0] = Pm4NopCovering(static_cast<u32>(packet + kFlipPacketDwords - marker_nop));
    marker_nop[1] = kFlipMarker;

    // A failure here returns before the flip is submitted, so video out holds nothing that would
    // wait for this marker.
    if (runtime_guest_copy_out(at, words.data(), sizeof words) != 0) {
        LOG_ERROR(Lib_GnmDriver, "The flip packet at {} is not writable memory", fmt::ptr(at));
        return kGnmErrorInvalidArgument;
    }
    const s32 result =
        g_calls.submit_eop_flip(video_out_handle, buffer_index, flip_mode, flip_arg, nullptr);
    if (result != 0) {
        LOG_ERROR(Lib_GnmDriver, "Flip request failed");
        // Puts the game's packet back, so no marker stays behind for a flip that video out did not
        // accept.
        runtime_guest_copy_out(at, original.data(), sizeof original);
        return result;
    }
    return 0;
}

} // namespace Libraries::GnmDriver
