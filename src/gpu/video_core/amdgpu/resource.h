// Guest resource descriptors: the buffer (V#, 4 dwords), image (T#, 8 dwords)
// and sampler (S#, 4 dwords) records a shader reads from its user data. Each
// is its dwords as the guest wrote them, with named accessors for the fields
// the system reads or rewrites. Descriptors are guest data: every field value
// is possible, and readers check what they rely on.
#pragma once

#include <array>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

namespace detail {
constexpr u32 Bits(u32 word, u32 first, u32 count) {
    return (word >> first) & ((count == 32 ? 0u : (1u << count)) - 1u);
}
constexpr void SetBits(u32& word, u32 first, u32 count, u32 value) {
    const u32 mask = ((count == 32 ? 0u : (1u << count)) - 1u) << first;
    word = (word & ~mask) | ((value << first) & mask);
}
} // namespace detail

inline constexpr u64 BASE_ADDRESS_MASK = (u64{1} << 40) - 1;

/// The 4-dword buffer descriptor.
struct Buffer {
    std::array<u32, 4> words{};

    /// The null buffer: base address 1, every other field 0.
    static constexpr Buffer Null() {
        return Buffer{{1, 0, 0, 0}};
    }

    constexpr u64 BaseAddress() const {
        return (u64{words[0]} | (u64{words[1]} << 32)) & BASE_ADDRESS_MASK;
    }
    /// Replaces the low 40 bits of dwords 0-1, keeping the upper bits of dword 1.
    constexpr void SetBaseAddress(u64 address) {
        words[0] = static_cast<u32>(address);
        detail::SetBits(words[1], 0, 8, static_cast<u32>(address >> 32));
    }
    constexpr u32 Stride() const {
        return detail::Bits(words[1], 16, 14);
    }
    constexpr void SetStride(u32 stride) {
        detail::SetBits(words[1], 16, 14, stride);
    }
    constexpr bool SwizzleEnable() const {
        return detail::Bits(words[1], 31, 1) != 0;
    }
    constexpr u32 NumRecords() const {
        return words[2];
    }
    constexpr CompMapping DstSelect() const {
        return {static_cast<CompSwizzle>(detail::Bits(words[3], 0, 3)),
                static_cast<CompSwizzle>(detail::Bits(words[3], 3, 3)),
                static_cast<CompSwizzle>(detail::Bits(words[3], 6, 3)),
                static_cast<CompSwizzle>(detail::Bits(words[3], 9, 3))};
    }
    constexpr NumberFormat GetNumberFmt() const {
        return static_cast<NumberFormat>(detail::Bits(words[3], 12, 3));
    }
    constexpr DataFormat GetDataFmt() const {
        return static_cast<DataFormat>(detail::Bits(words[3], 15, 4));
    }
    constexpr u32 ElementSize() const {
        return detail::Bits(words[3], 19, 2);
    }
    constexpr u32 IndexStride() const {
        return detail::Bits(words[3], 21, 2);
    }
    constexpr bool AddTidEnable() const {
        return detail::Bits(words[3], 23, 1) != 0;
    }
    /// 0 for a buffer; anything else is another kind of descriptor.
    constexpr u32 Type() const {
        return detail::Bits(words[3], 30, 2);
    }

    friend constexpr bool operator==(const Buffer&, const Buffer&) = default;
};

enum class ImageType : u32 {
    Color1D = 8,
    Color2D = 9,
    Color3D = 10,
    Cube = 11,
    Color1DArray = 12,
    Color2DArray = 13,
    Color2DMsaa = 14,
    Color2DMsaaArray = 15,
};

/// The 8-dword image descriptor (only the first 4 are meaningful for a 128-bit one).
struct Image {
    std::array<u32, 8> words{};

    /// The 1x1 null image: RGBA8 unorm, or R32 float for depth use.
    static constexpr Image Null(bool is_depth) {
        return Image{{0, is_depth ? 0x1C400000u : 0x00A00000u, 0, 0x90D00FACu, 0, 0, 0, 0}};
    }

    constexpr DataFormat GetDataFmt() const {
        return static_cast<DataFormat>(detail::Bits(words[1], 20, 6));
    }
    constexpr NumberFormat GetNumberFmt() const {
        return static_cast<NumberFormat>(detail::Bits(words[1], 26, 4));
    }
    constexpr u32 Width() const {
        return detail::Bits(words[2], 0, 14) + 1;
    }
    constexpr u32 Height() const {
        return detail::Bits(words[2], 14, 14) + 1;
    }
    /// The raw destination selects of dword 3, before the format's adjustment.
    constexpr CompMapping RawDstSelect() const {
        return {static_cast<CompSwizzle>(detail::Bits(words[3], 0, 3)),
                static_cast<CompSwizzle>(detail::Bits(words[3], 3, 3)),
                static_cast<CompSwizzle>(detail::Bits(words[3], 6, 3)),
                static_cast<CompSwizzle>(detail::Bits(words[3], 9, 3))};
    }
    /// The destination selects adjusted for the data format's storage order.
    CompMapping DstSelect() const {
        return RemapImageSwizzle(GetDataFmt(), RawDstSelect());
    }
    constexpr u32 BaseLevel() const {
        return detail::Bits(words[3], 12, 4);
    }
    constexpr u32 LastLevel() const {
        return detail::Bits(words[3], 16, 4);
    }
    constexpr u32 RawType() const {
        return detail::Bits(words[3], 28, 4);
    }
    constexpr ImageType GetType() const {
        return static_cast<ImageType>(RawType());
    }
    constexpr void SetType(u32 type) {
        detail::SetBits(words[3], 28, 4, type);
    }
    /// True when the type field names an image (its top bit is set).
    constexpr bool IsImageType() const {
        return (RawType() & 8) != 0;
    }
    /// The depth field: depth (or layers) minus one.
    constexpr u32 DepthField() const {
        return detail::Bits(words[4], 0, 13);
    }
    constexpr void SetDepthField(u32 depth) {
        detail::SetBits(words[4], 0, 13, depth);
    }
    constexpr u32 Pitch() const {
        return detail::Bits(words[4], 13, 14) + 1;
    }

    /// Index into the tile-mode table (dword 3 bits 20-24).
    constexpr u32 TilingIndex() const {
        return detail::Bits(words[3], 20, 5);
    }
    /// The alternate-tile-mode bit (dword 6 bit 24): the base address
    /// carries a bank swizzle.
    constexpr bool AltTileMode() const {
        return detail::Bits(words[6], 24, 1) != 0;
    }
    /// The bank swizzle carried in the base address; 0 without the
    /// alternate tile mode, for format 0 and for tile modes that are not
    /// macro tiled.
    u32 GetBankSwizzle() const;

    friend constexpr bool operator==(const Image&, const Image&) = default;
};

/// The 4-dword sampler descriptor.
struct Sampler {
    std::array<u32, 4> words{};

    constexpr u32 ClampX() const {
        return detail::Bits(words[0], 0, 3);
    }
    constexpr u32 ClampY() const {
        return detail::Bits(words[0], 3, 3);
    }
    constexpr u32 ClampZ() const {
        return detail::Bits(words[0], 6, 3);
    }
    constexpr u32 MaxAnisoRatio() const {
        return detail::Bits(words[0], 9, 3);
    }
    constexpr bool ForceUnnormalized() const {
        return detail::Bits(words[0], 15, 1) != 0;
    }
    constexpr u32 AnisoThreshold() const {
        return detail::Bits(words[0], 16, 3);
    }
    constexpr bool ForceDegamma() const {
        return detail::Bits(words[0], 20, 1) != 0;
    }

    friend constexpr bool operator==(const Sampler&, const Sampler&) = default;
};

static_assert(sizeof(Buffer) == 16 && sizeof(Image) == 32 && sizeof(Sampler) == 16);

} // namespace AmdGpu
