// The format feature table's queries over recorded device answers: which
// formats are asked about, support tests and replacement choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "format_support/fake_format_support.h"
#include "gpu/video_core/renderer_vulkan/format_table.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"

namespace {

using namespace Vulkan;
using F = vk::Format;
using B = vk::FormatFeatureFlagBits2;

/// A device that offers `optimal` for every queried format, with the given
/// exceptions.
FormatPropertiesMap FakeDevice(FormatFeatureFlags2 optimal,
                               std::initializer_list<std::pair<F, FormatFeatureFlags2>> except = {}) {
    return ks::test::FakeFormatSupport(optimal, except);
}

// The two guest tables have 80 and 6 rows, yet 75 formats are queried. Several guest formats can
// map to one Vulkan format, which then needs a single query. The counts must be updated together
// with the tables.
TEST(FormatTable, AsksAboutEveryListedFormatOnce) {
    const auto formats = QueriedFormats();
    EXPECT_EQ(formats.size(), 75u);
    // Undefined is part of the list, so looking it up does not count as asking about an unknown
    // format.
    EXPECT_EQ(formats.front(), F::eUndefined);
    // The depth formats new to the list, then the four extra formats, close it.
    EXPECT_THAT(std::vector<F>(formats.end() - 8, formats.end()),
                ::testing::ElementsAre(F::eD32SfloatS8Uint, F::eD16Unorm, F::eD16UnormS8Uint,
                                       F::eD32Sfloat, F::eA2R10G10B10UnormPack32,
                                       F::eB8G8R8A8Unorm, F::eB8G8R8A8Srgb, F::eD24UnormS8Uint));
    EXPECT_EQ(LiverpoolToVK::SurfaceFormats().size(), 80u);
    EXPECT_EQ(LiverpoolToVK::DepthFormats().size(), 6u);
}

// Gives one format different features for linear tiling, optimal tiling and buffers, to show which
// of the three are consulted. The answer is the union of the last two, so a request mixing an
// image feature with a vertex buffer feature can succeed.
TEST(FormatTable, SupportUsesOptimalAndBufferFeaturesOnly) {
    FormatPropertiesMap table = FakeDevice(B::eSampledImage);
    table[F::eR8G8B8A8Unorm] = vk::FormatProperties3{
        .linearTilingFeatures = B::eColorAttachment | B::eStorageImage,
        .optimalTilingFeatures = B::eSampledImage,
        .bufferFeatures = B::eVertexBuffer,
    };
    EXPECT_EQ(FormatFeatures(table, F::eR8G8B8A8Unorm), B::eSampledImage | B::eVertexBuffer);
    EXPECT_TRUE(IsFormatSupportedIn(table, F::eR8G8B8A8Unorm, B::eSampledImage | B::eVertexBuffer));
    // Linear-only features count as missing.
    EXPECT_FALSE(IsFormatSupportedIn(table, F::eR8G8B8A8Unorm, B::eColorAttachment));
    // An empty feature set is met by any queried format. Undefined passes whatever is asked, even
    // storage, which this device does not offer, and is therefore returned without a search for a
    // replacement.
    EXPECT_TRUE(IsFormatSupportedIn(table, F::eR8G8B8A8Unorm, {}));
    EXPECT_TRUE(IsFormatSupportedIn(table, F::eUndefined, B::eStorageImage));
    EXPECT_EQ(SupportedFormatIn(table, F::eUndefined, B::eStorageImage), F::eUndefined);
}

// An `expected` equal to `asked` means that the format is kept, either because it is supported or
// because no replacement qualifies.
struct ReplacementCase {
    const char* name;
    FormatPropertiesMap table;
    F asked;
    FormatFeatureFlags2 features;
    F expected;
};

// When neither the asked format nor a replacement has the features, SupportedFormatIn hands back
// the asked format. Its result is thus no proof of support, and a caller that depends on the
// features has to test them separately.
TEST(FormatTable, ReplacementsTriedInOrder) {
    const auto none = FormatFeatureFlags2{};
    const FormatFeatureFlags2 ds = B::eDepthStencilAttachment;
    const FormatFeatureFlags2 color = B::eColorAttachment;
    // Two features together test that a replacement is judged on the full set. R8 unorm with color
    // attachment alone does not qualify for a request that also wants storage, so R8 sRGB is
    // returned unchanged.
    const FormatFeatureFlags2 two = B::eColorAttachment | B::eStorageImage;
    const ReplacementCase cases[] = {
        {"D16S8 falls to D24S8 when D32S8 lacks it",
         FakeDevice(ds, {{F::eD16UnormS8Uint, none}, {F::eD32SfloatS8Uint, none}}),
         F::eD16UnormS8Uint, ds, F::eD24UnormS8Uint},
        {"D16S8 takes D32S8 first (its depth rounded to 16 bits once)",
         FakeDevice(ds, {{F::eD16UnormS8Uint, none}}), F::eD16UnormS8Uint, ds,
         F::eD32SfloatS8Uint},
        {"D16S8 stays when all three lack it",
         FakeDevice(none), F::eD16UnormS8Uint, ds, F::eD16UnormS8Uint},
        {"A2B10G10R10 snorm to unorm", FakeDevice(color, {{F::eA2B10G10R10SnormPack32, none}}),
         F::eA2B10G10R10SnormPack32, color, F::eA2B10G10R10UnormPack32},
        {"A2B10G10R10 snorm to half float",
         FakeDevice(color, {{F::eA2B10G10R10SnormPack32, none}, {F::eA2B10G10R10UnormPack32, none}}),
         F::eA2B10G10R10SnormPack32, color, F::eR16G16B16A16Sfloat},
        {"A2B10G10R10 snorm stays", FakeDevice(none), F::eA2B10G10R10SnormPack32, color,
         F::eA2B10G10R10SnormPack32},
        {"no replacement for RGBA8", FakeDevice(none), F::eR8G8B8A8Unorm, color, F::eR8G8B8A8Unorm},
        {"R8 sRGB to R8 unorm", FakeDevice(two, {{F::eR8Srgb, none}}), F::eR8Srgb, two,
         F::eR8Unorm},
        {"replacement must offer the whole set",
         FakeDevice(two, {{F::eR8Srgb, none}, {F::eR8Unorm, color}}), F::eR8Srgb, two, F::eR8Srgb},
        {"R8G8 sRGB to R8G8 unorm", FakeDevice(color, {{F::eR8G8Srgb, none}}), F::eR8G8Srgb,
         color, F::eR8G8Unorm},
        {"supported format is kept", FakeDevice(color), F::eR8Srgb, color, F::eR8Srgb},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SupportedFormatIn(c.table, c.asked, c.features), c.expected) << c.name;
    }
}

// A depth target's image and its pipeline take one format: the planes'
// own, or one that stands in with every feature the image needs and, where
// the target renders its depth, that depth's precision and range or more;
// none is Undefined (the draw is refused rather than drawn without its test
// or with a coarser depth).
TEST(FormatTable, DepthTargetFormatsHaveEveryFeatureOrNone) {
    // Unlike SupportedFormatIn, DepthTargetFormatIn answers Undefined when nothing fits, so the
    // caller can tell failure from success.
    const auto none = FormatFeatureFlags2{};
    const FormatFeatureFlags2 all = kDepthTargetFeatures;
    // Being usable as an attachment is not enough for a depth target. Formats given only this bit
    // must be rejected just like formats with no features.
    const FormatFeatureFlags2 attachment_only = B::eDepthStencilAttachment;
    struct DepthCase {
        ReplacementCase c;
        bool depth_used;
    };
    const DepthCase with_depth[] = {
        {{"Z32_FLOAT, S8: D32S8 itself", FakeDevice(all), F::eD32SfloatS8Uint, all,
          F::eD32SfloatS8Uint},
         true},
        {{"Z32_FLOAT, S8: not D24S8, which would clamp and coarsen the depth",
          FakeDevice(all, {{F::eD32SfloatS8Uint, none}}), F::eD32SfloatS8Uint, all,
          F::eUndefined},
         true},
        {{"Z16, S8: D32S8 keeps the depth", FakeDevice(all, {{F::eD16UnormS8Uint, none}}),
          F::eD16UnormS8Uint, all, F::eD32SfloatS8Uint},
         true},
        {{"Z16, S8: D24S8 keeps the depth where D32S8 is missing",
          FakeDevice(all, {{F::eD16UnormS8Uint, none}, {F::eD32SfloatS8Uint, none}}),
          F::eD16UnormS8Uint, all, F::eD24UnormS8Uint},
         true},
        {{"Z32_FLOAT: itself", FakeDevice(all), F::eD32Sfloat, all, F::eD32Sfloat}, true},
    };
    for (const DepthCase& d : with_depth) {
        EXPECT_EQ(DepthTargetFormatIn(d.c.table, d.c.asked, d.depth_used), d.c.expected)
            << d.c.name;
    }
    const ReplacementCase cases[] = {
        {"stencil only: D32S8 itself", FakeDevice(all), F::eD32SfloatS8Uint, all,
         F::eD32SfloatS8Uint},
        {"stencil only: D24S8, its depth unused, where D32S8 is missing",
         FakeDevice(all, {{F::eD32SfloatS8Uint, none}}), F::eD32SfloatS8Uint, all,
         F::eD24UnormS8Uint},
        {"stencil only: D24S8 where D32S8 cannot be sampled",
         FakeDevice(all, {{F::eD32SfloatS8Uint, attachment_only}}), F::eD32SfloatS8Uint, all,
         F::eD24UnormS8Uint},
        {"stencil only: none", FakeDevice(all, {{F::eD32SfloatS8Uint, none},
                                                {F::eD24UnormS8Uint, attachment_only}}),
         F::eD32SfloatS8Uint, all, F::eUndefined},
        {"D16S8 to D32S8", FakeDevice(all, {{F::eD16UnormS8Uint, none}}), F::eD16UnormS8Uint, all,
         F::eD32SfloatS8Uint},
        {"D32 without a stand-in", FakeDevice(all, {{F::eD32Sfloat, attachment_only}}),
         F::eD32Sfloat, all, F::eUndefined},
        {"no depth target", FakeDevice(none), F::eUndefined, all, F::eUndefined},
    };
    // Stencil-only targets, and targets whose depth plane is asked alone.
    for (const auto& c : cases) {
        // The flag is derived from the row: D32S8 rows run with depth unused, and the others with
        // depth in use. That is why D24S8 is accepted for D32S8 here but refused in the table
        // above.
        EXPECT_EQ(DepthTargetFormatIn(c.table, c.asked, c.asked != F::eD32SfloatS8Uint),
                  c.expected)
            << c.name;
    }
}

// Looking up a format outside the queried list is a programming error and stops the process, so
// that it is not mistaken for a format without features. EXPECT_EXIT runs the statement in a child
// process and matches its stderr, which keeps the test run itself alive.
TEST(FormatTableDeathTest, FormatNeverAskedAboutStops) {
    const FormatPropertiesMap table = FakeDevice(B::eSampledImage);
    EXPECT_EXIT(FormatFeatures(table, F::eR4G4UnormPack8), ::testing::KilledBySignal(SIGTRAP),
                "Properties of format R4G4UnormPack8 have not been queried\\.");
    // The replacement search goes through the same check, so it stops too instead of returning the
    // unknown format.
    EXPECT_EXIT(SupportedFormatIn(table, F::eR4G4UnormPack8, B::eStorageImage),
                ::testing::KilledBySignal(SIGTRAP), "have not been queried");
}

TEST(FormatTable, GapsAreLoggedPerGuestFormat) {
    // A device without storage images on one format and no D16 depth target.
    const FormatFeatureFlags2 all{~0ull};
    // Each exception clears one bit from a full mask, so the log can name exactly one missing
    // feature per format.
    const FormatPropertiesMap table = FakeDevice(
        all, {{F::eR8G8B8A8Uint, all & ~FormatFeatureFlags2{B::eStorageImage}},
              {F::eD16Unorm, all & ~FormatFeatureFlags2{B::eDepthStencilAttachment}}});
    ::testing::internal::CaptureStderr();
    // The message gives the guest's own format numbers beside the Vulkan format, because one
    // Vulkan format may serve several guest formats and the Vulkan name alone would not identify
    // the row.
    LogFormatGaps(table);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, ::testing::HasSubstr(
                         "Surface format data_format=10, number_format=4 is not fully supported "
                         "(vk_format=R8G8B8A8Uint, missing features={ StorageImage })"));
    EXPECT_THAT(log, ::testing::HasSubstr(
                         "Depth format z_format=1, stencil_format=0 is not fully supported "
                         "(vk_format=D16Unorm, missing features={ DepthStencilAttachment })"));
    // Counting newlines shows that there is one line for each gap and nothing for formats that
    // have all they need.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

    ::testing::internal::CaptureStderr();
    LogFormatGaps(FakeDevice(all));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
