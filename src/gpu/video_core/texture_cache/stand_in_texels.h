// The texels of an image the device holds in a format standing in for the
// guest's (the device lacks it: Vulkan::SupportedFormatIn picks the stand-in)
// against the guest's bytes of them: the one place that knows, for every
// stand-in the format table may pick, whether the bytes are the same, how
// they convert each way, or that they cannot. Every path where such an
// image meets guest bytes (upload, write-back, a texture of its bytes, a DMA
// over them) converts or refuses here, never copies texels across as if the
// formats were one.
#pragma once

#include <span>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

struct ImageInfo;

enum class StandInKind : u8 {
    /// The host format is the guest's, or one with the same bits per texel
    /// (an sRGB format by its unorm twin, whose draws the pixel shader
    /// encodes): no conversion.
    Same,
    /// 16-bit unorm depth held in a 24-bit unorm depth (its texels are
    /// 32-bit words in a buffer, the depth in the low 24 bits).
    D16InD24,
    /// 16-bit unorm depth held in a 32-bit float depth.
    D16InD32Float,
    /// Texels with no conversion here (another layout of channels, or a
    /// depth held coarser than the guest's): never written back or filled.
    Unconvertible,
};

/// The relation of the texels of the plane an image's `aspect` holds
/// (depth or colour; a stencil plane is bytes in any format).
struct StandIn {
    StandInKind kind = StandInKind::Same;
    /// Bytes of a texel in guest memory and in a buffer copy of the host's.
    u32 guest_bytes = 0;
    u32 host_bytes = 0;

    bool Converts() const {
        return kind == StandInKind::D16InD24 || kind == StandInKind::D16InD32Float;
    }
};

/// The relation of `host` standing in for `guest`; Same when they are one.
StandIn StandInOf(vk::Format guest, vk::Format host);

/// The relation of the plane `layout` lays out (an image's description, or
/// the stencil plane it lays out apart) held in an image made in
/// `host_format`: a stencil plane's texels are its bytes in any format.
StandIn PlaneStandIn(const ImageInfo& layout, vk::Format host_format);

/// A 16-bit unorm depth as the hardware widens it to 24 bits, and narrows
/// it back: round(d16 * 0xFFFFFF / 0xFFFF) and round(d24 * 0xFFFF /
/// 0xFFFFFF); every d16 comes back exact.
u32 D24FromD16(u16 d16);
u16 D16FromD24(u32 d24);
/// The same with a 32-bit float depth: d16 / 65535, and round(clamp(f) *
/// 65535).
float D32FloatFromD16(u16 d16);
u16 D16FromD32Float(float depth);

/// Converts `texels` guest texels to the host's bytes; false for a
/// relation that does not convert or spans too short. Same copies.
bool ToHostTexels(const StandIn& stand_in, std::span<const u8> guest, std::span<u8> host,
                  u64 texels);
/// Converts `texels` host texels back to the guest's bytes.
bool ToGuestTexels(const StandIn& stand_in, std::span<const u8> host, std::span<u8> guest,
                   u64 texels);

} // namespace VideoCore
