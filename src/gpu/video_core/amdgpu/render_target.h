// The register groups of one colour target (CB_COLORi_*) and of the depth
// target (DB_*), as the command processor's register file holds them, with
// named accessors for the fields the rasterizer and the format translation
// read. Register values are guest data: every field value is possible.
#pragma once

#include <array>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/pixel_format.h"
#include "gpu/video_core/amdgpu/resource.h"

namespace AmdGpu {

namespace detail {
/// A colour target's swizzle by [COMP_SWAP][data format 0..31]; all zero
/// selects for formats without an entry.
extern const std::array<std::array<CompMapping, 32>, 4> kColorSwizzleLut;
} // namespace detail

/// CB_COLORi_BASE .. CB_COLORi_DCC_BASE, one register apart, and a pad.
struct ColorBuffer {
    enum Word : u32 {
        Base = 0,
        Pitch = 1,
        Slice = 2,
        View = 3,
        Info = 4,
        Attrib = 5,
        DccControl = 6,
        Cmask = 7,
        CmaskSlice = 8,
        Fmask = 9,
        FmaskSlice = 10,
        ClearWord0 = 11,
        ClearWord1 = 12,
        DccBase = 13,
    };
    std::array<u32, 15> words{};

    /// INFO.FORMAT (bits 2-6).
    constexpr DataFormat GetDataFmt() const {
        return static_cast<DataFormat>(detail::Bits(words[Info], 2, 5));
    }
    /// INFO.NUMBER_TYPE (bits 8-10); type 6 is read as Srgb by GetNumberFmt.
    constexpr u32 NumberType() const {
        return detail::Bits(words[Info], 8, 3);
    }
    constexpr NumberFormat GetNumberFmt() const {
        return NumberType() == 6 ? NumberFormat::Srgb : static_cast<NumberFormat>(NumberType());
    }
    /// INFO.COMP_SWAP (bits 11-12).
    constexpr u32 CompSwap() const {
        return detail::Bits(words[Info], 11, 2);
    }
    /// The swizzle of kColorSwizzleLut for this target; all zero selects for
    /// a format past the table.
    CompMapping Swizzle() const;

    constexpr void SetInfo(u32 format, u32 number_type, u32 comp_swap) {
        detail::SetBits(words[Info], 2, 5, format);
        detail::SetBits(words[Info], 8, 3, number_type);
        detail::SetBits(words[Info], 11, 2, comp_swap);
    }
};

/// DB_Z_INFO, DB_STENCIL_INFO, the read and write bases, DB_DEPTH_SIZE and
/// DB_DEPTH_SLICE.
struct DepthBuffer {
    enum class ZFormat : u32 {
        Invalid = 0,
        Z16 = 1,
        Z32Float = 3,
    };
    enum class StencilFormat : u32 {
        Invalid = 0,
        Stencil8 = 1,
    };
    enum Word : u32 {
        ZInfo = 0,
        StencilInfo = 1,
        ZReadBase = 2,
        StencilReadBase = 3,
        ZWriteBase = 4,
        StencilWriteBase = 5,
        DepthSize = 6,
        DepthSlice = 7,
    };
    std::array<u32, 8> words{};

    /// Z_INFO.FORMAT (bits 0-1).
    constexpr ZFormat GetZFormat() const {
        return static_cast<ZFormat>(detail::Bits(words[ZInfo], 0, 2));
    }
    /// STENCIL_INFO.FORMAT (bit 0).
    constexpr StencilFormat GetStencilFormat() const {
        return static_cast<StencilFormat>(detail::Bits(words[StencilInfo], 0, 1));
    }
    /// Whether a draw renders the depth plane: a Z format and a base (the
    /// read base; the write base for the surfaces a depth copy writes).
    constexpr bool HasDepth(bool write_surfaces = false) const {
        return DepthPlaneUsed(words[ZInfo], words[write_surfaces ? ZWriteBase : ZReadBase]);
    }
    /// Whether a draw renders the stencil plane: a stencil format and a base.
    constexpr bool HasStencil(bool write_surfaces = false) const {
        return StencilPlaneUsed(words[StencilInfo],
                                words[write_surfaces ? StencilWriteBase : StencilReadBase]);
    }

    /// The one rule for which planes of a depth target exist, from DB_Z_INFO
    /// or DB_STENCIL_INFO and the plane's base register: the pipeline key's
    /// attachment formats, the draw's attachments and the texture cache's
    /// image all decide by it, so that they never disagree.
    static constexpr bool DepthPlaneUsed(u32 z_info, u32 z_base) {
        return detail::Bits(z_info, 0, 2) != 0 && z_base != 0;
    }
    static constexpr bool StencilPlaneUsed(u32 stencil_info, u32 stencil_base) {
        return detail::Bits(stencil_info, 0, 1) != 0 && stencil_base != 0;
    }
};

} // namespace AmdGpu
