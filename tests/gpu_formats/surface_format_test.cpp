// Guest surface and depth formats in Vulkan terms, against rows typed from
// the format list: the dense table, the error cases, depth rows and the
// promotion of colour formats read as depth.

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"

namespace Vulkan::LiverpoolToVK {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using F = vk::Format;

// The pair is kept as plain numbers because together they index the dense table.
struct Row {
    u32 data;
    u32 number;
    vk::Format format;
};

// The 67 pairs with a Vulkan format.
constexpr Row kDefined[] = {
    {1, 0, F::eR8Unorm},
    {1, 1, F::eR8Snorm},
    {1, 4, F::eR8Uint},
    {1, 5, F::eR8Sint},
    {1, 9, F::eR8Srgb},
    {2, 0, F::eR16Unorm},
    {2, 1, F::eR16Snorm},
    {2, 4, F::eR16Uint},
    {2, 5, F::eR16Sint},
    {2, 7, F::eR16Sfloat},
    {3, 0, F::eR8G8Unorm},
    {3, 1, F::eR8G8Snorm},
    {3, 4, F::eR8G8Uint},
    {3, 5, F::eR8G8Sint},
    {3, 9, F::eR8G8Srgb},
    {4, 4, F::eR32Uint},
    {4, 5, F::eR32Sint},
    {4, 7, F::eR32Sfloat},
    {5, 0, F::eR16G16Unorm},
    {5, 1, F::eR16G16Snorm},
    {5, 4, F::eR16G16Uint},
    {5, 5, F::eR16G16Sint},
    {5, 7, F::eR16G16Sfloat},
    {6, 7, F::eB10G11R11UfloatPack32},
    {9, 0, F::eA2B10G10R10UnormPack32},
    {9, 1, F::eA2B10G10R10SnormPack32},
    {9, 4, F::eA2B10G10R10UintPack32},
    {9, 5, F::eA2B10G10R10SintPack32},
    {10, 0, F::eR8G8B8A8Unorm},
    {10, 1, F::eR8G8B8A8Snorm},
    {10, 4, F::eR8G8B8A8Uint},
    {10, 5, F::eR8G8B8A8Sint},
    {10, 9, F::eR8G8B8A8Srgb},
    {11, 4, F::eR32G32Uint},
    {11, 5, F::eR32G32Sint},
    {11, 7, F::eR32G32Sfloat},
    {12, 0, F::eR16G16B16A16Unorm},
    {12, 1, F::eR16G16B16A16Snorm},
    {12, 4, F::eR16G16B16A16Uint},
    {12, 5, F::eR16G16B16A16Sint},
    {12, 6, F::eR16G16B16A16Snorm},
    {12, 7, F::eR16G16B16A16Sfloat},
    {13, 4, F::eR32G32B32Uint},
    {13, 5, F::eR32G32B32Sint},
    {13, 7, F::eR32G32B32Sfloat},
    {14, 4, F::eR32G32B32A32Uint},
    {14, 5, F::eR32G32B32A32Sint},
    {14, 7, F::eR32G32B32A32Sfloat},
    {16, 0, F::eR5G6B5UnormPack16},
    {17, 0, F::eA1R5G5B5UnormPack16},
    {18, 0, F::eR5G5B5A1UnormPack16},
    {19, 0, F::eB4G4R4A4UnormPack16},
    {34, 7, F::eE5B9G9R9UfloatPack32},
    {35, 0, F::eBc1RgbaUnormBlock},
    {35, 9, F::eBc1RgbaSrgbBlock},
    {36, 0, F::eBc2UnormBlock},
    {36, 9, F::eBc2SrgbBlock},
    {37, 0, F::eBc3UnormBlock},
    {37, 9, F::eBc3SrgbBlock},
    {38, 0, F::eBc4UnormBlock},
    {38, 1, F::eBc4SnormBlock},
    {39, 0, F::eBc5UnormBlock},
    {39, 1, F::eBc5SnormBlock},
    {40, 0, F::eBc6HUfloatBlock},
    {40, 1, F::eBc6HSfloatBlock},
    {41, 0, F::eBc7UnormBlock},
    {41, 9, F::eBc7SrgbBlock},
};

// Takes raw integers so that tests can pass values the enumerations do not name, including ones
// far outside the table.
vk::Format Translate(u32 data, u32 number) {
    return SurfaceFormat(static_cast<DataFormat>(data), static_cast<NumberFormat>(number));
}

/// The translation and what it logged.
std::pair<vk::Format, std::string> TranslateLogged(u32 data, u32 number) {
    ::testing::internal::CaptureStderr();
    // The translation must finish before the capture is read, so its result is held in a local.
    // Calling it after GetCapturedStderr would lose the message.
    const vk::Format format = Translate(data, number);
    return {format, ::testing::internal::GetCapturedStderr()};
}

// Matching each listed pair shows that none is missing; comparing the totals afterwards shows that
// no further pair has a format. The list has 80 rows but the table only 67 formats, so the list's
// size cannot stand in for the second check.
TEST(SurfaceFormats, EveryDefinedPairRoundTripsAndNothingElseIsDefined) {
    EXPECT_EQ(SurfaceFormats().size(), 80u);
    for (const Row& row : kDefined) {
        const auto [format, log] = TranslateLogged(row.data, row.number);
        EXPECT_EQ(format, row.format) << row.data << "/" << row.number;
        EXPECT_EQ(log, "");
    }
    u32 defined = 0;
    for (const vk::Format format : surface_format_table) {
        defined += format != F::eUndefined ? 1 : 0;
    }
    // The first comparison ties the table to the rows above. The second pins the number itself, so
    // dropping a row together with its table entry still fails.
    EXPECT_EQ(defined, std::size(kDefined));
    EXPECT_EQ(defined, 67u);
    // Every list row agrees with the dense table.
    for (const SurfaceFormatInfo& row : SurfaceFormats()) {
        // Each data format owns 16 consecutive slots, one per number format, so pair 10/9 sits at
        // 10 * 16 + 9 = 169.
        EXPECT_EQ(surface_format_table[row.data_format * 16 + row.number_format], row.vk_format);
    }
}

TEST(SurfaceFormats, PairsWithoutAFormatGiveUndefined) {
    struct Case {
        u32 data;
        u32 number;
        bool logs;
    };
    // Both halves need their own bound. Pair 10/16 would land on slot 176, which belongs to 11/0.
    // Pair 1/0xFFFFFFFF wraps in 32 bits to slot 15, that of the silent pair 0/15, so the required
    // message is what tells the two apart.
    const Case cases[] = {
        {0, 7, false},   // FormatInvalid is silent
        {0, 15, false},
        {10, 7, true},   // Format8_8_8_8 Float
        {7, 7, true},    // Format11_11_10 Float has no row
        {8, 0, true},
        {20, 0, true},
        {32, 0, true},
        {64, 0, true},   // out of range: nothing outside the table is read
        {0xFFFFFFFF, 7, true},
        {10, 16, true},
        {1, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        const auto [format, log] = TranslateLogged(c.data, c.number);
        EXPECT_EQ(format, F::eUndefined) << c.data << "/" << c.number;
        if (c.logs) {
            // The message carries the raw numbers in decimal, so 0xFFFFFFFF is expected as
            // 4294967295.
            EXPECT_NE(log.find(fmt::format("Unknown data_format={} and num_format={}", c.data,
                                           c.number)),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    EXPECT_EQ(Translate(6, 7), F::eB10G11R11UfloatPack32);
}

TEST(DepthFormats, Rows) {
    using Z = AmdGpu::DepthBuffer::ZFormat;
    using S = AmdGpu::DepthBuffer::StencilFormat;
    ASSERT_EQ(DepthFormats().size(), 6u);
    // These are all six combinations of three depth and two stencil formats. Stencil without depth
    // still gets a combined format, the same one as 32-bit float depth with stencil, so the Vulkan
    // format alone does not tell whether the guest has depth.
    const std::tuple<Z, S, vk::Format> rows[] = {
        {Z::Invalid, S::Invalid, F::eUndefined},
        {Z::Invalid, S::Stencil8, F::eD32SfloatS8Uint},
        {Z::Z16, S::Invalid, F::eD16Unorm},
        {Z::Z16, S::Stencil8, F::eD16UnormS8Uint},
        {Z::Z32Float, S::Invalid, F::eD32Sfloat},
        {Z::Z32Float, S::Stencil8, F::eD32SfloatS8Uint},
    };
    for (const auto& [z, stencil, format] : rows) {
        EXPECT_EQ(DepthFormat(z, stencil), format);
    }
    // Promotion goes by width: the 16-bit format becomes D16, and both 32-bit ones, integer and
    // float, become D32.
    EXPECT_EQ(PromoteFormatToDepth(F::eR16Unorm), F::eD16Unorm);
    EXPECT_EQ(PromoteFormatToDepth(F::eR32Uint), F::eD32Sfloat);
    EXPECT_EQ(PromoteFormatToDepth(F::eR32Sfloat), F::eD32Sfloat);
}

TEST(DepthFormatsDeathTest, PairsWithoutARowStop) {
    // A pair without a row is fatal here, whereas an unknown surface pair logs and gives
    // eUndefined. Callers must therefore pass a listed pair.
    EXPECT_DEATH(DepthFormat(AmdGpu::DepthBuffer::ZFormat{2},
                             AmdGpu::DepthBuffer::StencilFormat::Invalid),
                 "Unknown z_format=2 and stencil_format=0");
    EXPECT_DEATH(PromoteFormatToDepth(F::eR8Unorm), "Unexpected depth format R8Unorm");
    EXPECT_DEATH(PromoteFormatToDepth(F::eUndefined), "Unexpected depth format Undefined");
    // A value outside vk::Format is printed in hexadecimal between parentheses. The expected text
    // is a regular expression, so the parentheses are escaped to match literally.
    EXPECT_DEATH(PromoteFormatToDepth(static_cast<vk::Format>(0x3b9aca00)),
                 "Unexpected depth format invalid \\( 3b9aca00 \\)");
}

} // namespace
} // namespace Vulkan::LiverpoolToVK
