/*
 * Turns a colour target's data format and component swap into the four channel selects of its
 * swizzle. Rows of four-letter strings are expanded at compile time into a table indexed by swap,
 * then format, so the run-time accessor does one lookup.
 */
#include "gpu/video_core/amdgpu/render_target.h"

#include <string_view>

namespace AmdGpu {

namespace {

// The rows' '0' has no case of its own and reaches Zero through the default.
constexpr CompSwizzle Select(char c) {
    switch (c) {
    case 'X':
        return CompSwizzle::Red;
    case 'Y':
        return CompSwizzle::Green;
    case 'Z':
        return CompSwizzle::Blue;
    case 'W':
        return CompSwizzle::Alpha;
    case '1':
        return CompSwizzle::One;
    default:
        return CompSwizzle::Zero;
    }
}

// The text needs at least four characters, since indexing a string_view checks no bounds.
constexpr CompMapping Mapping(std::string_view text) {
    return {Select(text[0]), Select(text[1]), Select(text[2]), Select(text[3])};
}

struct SwizzleRow {
    u32 format;
    std::string_view swaps[4];
};

// The selects r g b a per component swap.
constexpr SwizzleRow SWIZZLE_ROWS[] = {
    {1, {"X000", "Y000", "Z000", "X000"}},  {2, {"X000", "Y000", "Z000", "X000"}},
    {3, {"XY00", "XW00", "YX00", "WX00"}},  {4, {"X000", "Y000", "Z000", "X000"}},
    {5, {"XY00", "XW00", "YX00", "WX00"}},  {6, {"XYZ0", "XYW0", "ZYX0", "WYX0"}},
    {7, {"ZYX0", "WYX0", "XYZ0", "XYW0"}},  {8, {"WZYX", "WXYZ", "XYZW", "ZYXW"}},
    {9, {"XYZW", "ZYXW", "WZYX", "WXYZ"}},  {10, {"XYZW", "ZYXW", "WZYX", "WXYZ"}},
    {11, {"XY00", "XW00", "YX00", "WX00"}}, {12, {"XYZW", "ZYXW", "WZYX", "WXYZ"}},
    {13, {"XYZ0", "XYW0", "ZYX0", "WYX0"}}, {14, {"XYZW", "ZYXW", "WZYX", "WXYZ"}},
    {16, {"ZYX0", "WYX0", "XYZ0", "XYW0"}}, {17, {"ZYXW", "XYZW", "YZWX", "YXWZ"}},
    {18, {"XYZW", "ZYXW", "WZYX", "WXYZ"}}, {19, {"YZWX", "YXWZ", "ZYXW", "XYZW"}},
    {20, {"XY00", "XW00", "YX00", "WX00"}}, {21, {"XY00", "XW00", "YX00", "WX00"}},
    {22, {"XY00", "XW00", "YX00", "WX00"}},
};

// Formats without a row keep their value-initialised mapping; a row's format must stay below 32.
// Format 10 with swap 1 reads "ZYXW", giving Blue, Green, Red, Alpha.
constexpr auto BuildSwizzleLut() {
    std::array<std::array<CompMapping, 32>, 4> lut{};
    for (const SwizzleRow& row : SWIZZLE_ROWS) {
        for (u32 swap = 0; swap < 4; ++swap) {
            lut[swap][row.format] = Mapping(row.swaps[swap]);
        }
    }
    return lut;
}

} // namespace

namespace detail {
const std::array<std::array<CompMapping, 32>, 4> kColorSwizzleLut = BuildSwizzleLut();
} // namespace detail

// CompSwap() is a two-bit field, so the first index stays within 0..3.
CompMapping ColorBuffer::Swizzle() const {
    const auto format = static_cast<u32>(GetDataFmt());
    return format < 32 ? detail::kColorSwizzleLut[CompSwap()][format] : CompMapping{};
}

} // namespace AmdGpu
