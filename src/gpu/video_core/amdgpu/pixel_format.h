// Guest surface formats: the data format (bit layout), the number format
// (interpretation), the conversion a shader applies between the stored value
// and its float, and the component selects of descriptors. The tables behind
// the lookups are data (pixel_format_table.inc, pixel_format.cpp).
#pragma once

#include <array>
#include <bit>
#include <string_view>

#include <fmt/format.h>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/pixel_format_table.inc"

namespace AmdGpu {

enum class DataFormat : u32 {
#define KS_DATA_FORMAT(name, value, ...) name = value,
    KS_DATA_FORMATS(KS_DATA_FORMAT)
#undef KS_DATA_FORMAT
};

enum class NumberFormat : u32 {
#define KS_NUMBER_FORMAT(name, value) name = value,
    KS_NUMBER_FORMATS(KS_NUMBER_FORMAT)
#undef KS_NUMBER_FORMAT
};

/// How a stored value becomes the shader's float.
enum class NumberConversion : u32 {
    None = 0,
    UintToUscaled = 1,
    SintToSscaled = 2,
    UnormToUbnorm = 3,
    Sint8ToSnormNz = 4,
    Sint16ToSnormNz = 5,
    Uint32ToUnorm = 6,
    SrgbToLinear = 7,
};

/// One destination select: which source component lands in a shader component.
enum class CompSwizzle : u8 {
    Zero = 0,
    One = 1,
    Red = 4,
    Green = 5,
    Blue = 6,
    Alpha = 7,
};

/// The four destination selects of x, y, z and w.
struct CompMapping {
    CompSwizzle r{};
    CompSwizzle g{};
    CompSwizzle b{};
    CompSwizzle a{};

    /// The four outputs chosen by the selects from data: Zero and One give
    /// 0 and 1.0 (its bits for integer data), Red..Alpha components 0..3.
    /// Values move as 32-bit words, so integer data passes unchanged.
    template <typename T>
    std::array<T, 4> Apply(const std::array<T, 4>& data) const {
        static_assert(sizeof(T) == 4);
        return {ApplySingle(data, r), ApplySingle(data, g), ApplySingle(data, b),
                ApplySingle(data, a)};
    }

    friend constexpr bool operator==(const CompMapping&, const CompMapping&) = default;

private:
    template <typename T>
    static T ApplySingle(const std::array<T, 4>& data, CompSwizzle swizzle) {
        switch (swizzle) {
        case CompSwizzle::Zero:
            return std::bit_cast<T>(0.0f);
        case CompSwizzle::One:
            return std::bit_cast<T>(1.0f);
        case CompSwizzle::Red:
        case CompSwizzle::Green:
        case CompSwizzle::Blue:
        case CompSwizzle::Alpha:
            return data[static_cast<u32>(swizzle) - 4];
        }
        InvalidSwizzle(static_cast<u32>(swizzle));
    }
    [[noreturn]] static void InvalidSwizzle(u32 swizzle);
};

/// Both format enumerations are 6 and 4 bits wide in descriptors.
inline constexpr u32 NUM_DATA_FORMATS = 64;
inline constexpr u32 NUM_NUMBER_FORMATS = 16;

namespace detail {
/// Indexed number format * 64 + data format; 255 marks a pair without a conversion.
extern const std::array<u8, NUM_NUMBER_FORMATS * NUM_DATA_FORMATS> kMapNumberConversionLut;
/// Indexed number format * 64 + data format: the number format used for the access.
extern const std::array<u8, NUM_NUMBER_FORMATS * NUM_DATA_FORMATS> kRemapNumberFormatLut;
} // namespace detail

/// The name of a number format; 8 and values above 13 have none and stop.
std::string_view NameOf(NumberFormat format);

/// The conversion of (number format, data format); a pair without one stops.
NumberConversion MapNumberConversion(NumberFormat num_format, DataFormat data_format);

/// The number format through which a view of (number format, data format) is accessed.
NumberFormat RemapNumberFormat(NumberFormat num_format, DataFormat data_format);

/// The number of components of a data format (0 for formats without a view).
u32 NumComponents(DataFormat format);

/// A buffer descriptor's destination selects adjusted for its data format.
CompMapping RemapSwizzle(DataFormat format, CompMapping mapping);

/// An image descriptor's destination selects adjusted for its data format.
CompMapping RemapImageSwizzle(DataFormat format, CompMapping mapping);

} // namespace AmdGpu

template <>
struct fmt::formatter<AmdGpu::NumberFormat> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(AmdGpu::NumberFormat format, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(format), ctx);
    }
};
