// Guest descriptors and surface format tables: the packers against
// hand-typed words, the accessors, the select adjustments and the lookups.

#include <gtest/gtest.h>

#include "gpu/video_core/amdgpu/pixel_format.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "shader_records/descriptors.h"

namespace AmdGpu {
namespace {

using Shader::Testing::PackBuffer;
using Shader::Testing::PackImage;
using Shader::Testing::PackSampler;
using enum CompSwizzle;

// The expected words are written out by hand, so the packers are checked against fixed bits and
// not merely against the accessors, which could share a mistake with them.
TEST(GuestDescriptors, PackedFromFieldsMatchHandTypedWords) {
    // base 0x12'3456'7890, stride 0x20, 0x40 records, selects xyzw, Float, Format32_32_32_32.
    const Buffer buffer = PackBuffer({.base = 0x1234567890,
                                      .stride = 0x20,
                                      .num_records = 0x40,
                                      .nfmt = NumberFormat::Float,
                                      .dfmt = DataFormat::Format32_32_32_32});
    // The base is split: its low 32 bits fill word 0 and the remaining 0x12 sits at the bottom of
    // word 1, below the stride at bit 16. In word 3, 0xFAC holds the four selects as three-bit
    // values 4, 5, 6 and 7, followed by number format 7 and data format 14.
    EXPECT_EQ(buffer.words, (std::array<u32, 4>{0x34567890, 0x00200012, 0x40, 0x00077FAC}));
    EXPECT_EQ(buffer.BaseAddress(), 0x1234567890u);
    EXPECT_EQ(buffer.Stride(), 0x20u);
    EXPECT_EQ(buffer.GetDataFmt(), DataFormat::Format32_32_32_32);
    EXPECT_EQ(buffer.GetNumberFmt(), NumberFormat::Float);

    // 256x128 2D RGBA8 unorm, selects xyzw, depth 1, pitch 256.
    const Image image = PackImage({.width = 256, .height = 128, .pitch = 256});
    // Sizes are stored minus one. Width 256 becomes 0xFF, height 128 becomes 0x7F shifted left by
    // 14, giving 0x001FC0FF together, and pitch 256 becomes 0xFF shifted left by 13 in word 4.
    EXPECT_EQ(image.words, (std::array<u32, 8>{0, 0x00A00000, 0x001FC0FF, 0x90000FAC, 0x001FE000,
                                               0, 0, 0}));
    EXPECT_EQ(image.Width(), 256u);
    EXPECT_EQ(image.Height(), 128u);
    EXPECT_EQ(image.Pitch(), 256u);
    EXPECT_EQ(image.GetType(), ImageType::Color2D);

    const Sampler sampler = PackSampler({.clamp_x = 2, .clamp_y = 2, .max_aniso_ratio = 3,
                                         .force_unnormalized = true, .aniso_threshold = 5});
    // The sum of 2 for clamp_x, 2 << 3 for clamp_y, 3 << 9 for the ratio, 1 << 15 for the
    // unnormalized flag and 5 << 16 for the threshold.
    EXPECT_EQ(sampler.words[0], 0x00058612u);
    // The accessor returns the stored field as it is, not a sample count derived from it.
    EXPECT_EQ(sampler.MaxAnisoRatio(), 3u);
    EXPECT_TRUE(sampler.ForceUnnormalized());
}

TEST(GuestDescriptors, NullDescriptorsAreTheFixedRecords) {
    EXPECT_EQ(Buffer::Null().words, (std::array<u32, 4>{1, 0, 0, 0}));
    const Image color = Image::Null(false);
    const Image depth = Image::Null(true);
    EXPECT_EQ(color.words, (std::array<u32, 8>{0, 0x00A00000, 0, 0x90D00FAC, 0, 0, 0, 0}));
    // Differs from the color record in word 1 alone, which carries the formats: 0x1C400000 is data
    // format 4 at bit 20 and number format 7 at bit 26.
    EXPECT_EQ(depth.words, (std::array<u32, 8>{0, 0x1C400000, 0, 0x90D00FAC, 0, 0, 0, 0}));
    EXPECT_EQ(color.GetDataFmt(), DataFormat::Format8_8_8_8);
    EXPECT_EQ(depth.GetDataFmt(), DataFormat::Format32);
    EXPECT_EQ(depth.GetNumberFmt(), NumberFormat::Float);
    // The size word is zero, and sizes are stored minus one, so a null image reads as one texel
    // wide.
    EXPECT_EQ(color.Width(), 1u);
    EXPECT_EQ(color.GetType(), ImageType::Color2D);
}

TEST(GuestDescriptors, SettingTheBaseAddressKeepsTheUpperBitsOfDword1) {
    // The low byte of dword 1 starts clear and the other bits start set, so both a lost upper bit
    // and a misplaced address byte would show. The stride lives in those upper bits and must
    // survive a change of address.
    Buffer buffer{{0, 0xFFFFFF00, 0, 0}};
    buffer.SetBaseAddress(0xAB'1234'5678);
    EXPECT_EQ(buffer.words[0], 0x12345678u);
    EXPECT_EQ(buffer.words[1], 0xFFFFFFABu);
}

// The guest's selects are rewritten one by one according to the data format. For Format8 and
// Format16 a select of Alpha becomes Red while Zero, One and the other channels stay. The packed
// formats reorder the channels: xyzw turns into Blue, Green, Red, Alpha for 5_6_5 and is fully
// reversed for 10_10_10_2.
TEST(GuestDescriptors, ImageSelectsFollowTheDataFormat) {
    struct Case {
        DataFormat format;
        CompMapping raw;
        CompMapping expected;
    };
    const CompMapping xyzw{Red, Green, Blue, Alpha};
    const Case cases[] = {
        {DataFormat::Format8_8_8_8, xyzw, xyzw},
        {DataFormat::Format8, {Alpha, Alpha, Zero, One}, {Red, Red, Zero, One}},
        {DataFormat::Format16, {Alpha, Green, Blue, Alpha}, {Red, Green, Blue, Red}},
        {DataFormat::Format32, {Alpha, Alpha, Alpha, Alpha}, {Red, Red, Red, Red}},
        {DataFormat::Format11_11_10, xyzw, {Blue, Green, Red, Alpha}},
        {DataFormat::Format5_6_5, xyzw, {Blue, Green, Red, Alpha}},
        {DataFormat::Format1_5_5_5, xyzw, {Blue, Green, Red, Alpha}},
        {DataFormat::Format10_10_10_2, xyzw, {Alpha, Blue, Green, Red}},
        {DataFormat::Format4_4_4_4, xyzw, {Green, Blue, Alpha, Red}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<u32>(c.format));
        const Image image = PackImage({.dfmt = c.format, .dst_sel = c.raw});
        // The raw accessor must still return the packed selects, so the adjustment belongs to
        // DstSelect and not to the stored words.
        EXPECT_EQ(image.RawDstSelect(), c.raw);
        EXPECT_EQ(image.DstSelect(), c.expected);
    }
}

// Calls RemapSwizzle directly, the adjustment for buffers. It agrees with the image table above
// for Format32, 11_11_10 and 10_10_10_2, but leaves 5_6_5 and 4_4_4_4 alone.
TEST(GuestDescriptors, BufferSelectsAdjustOnlyForTheirFormats) {
    const CompMapping xyzw{Red, Green, Blue, Alpha};
    EXPECT_EQ(RemapSwizzle(DataFormat::Format32, {Alpha, Green, Blue, Alpha}),
              (CompMapping{Red, Green, Blue, Red}));
    EXPECT_EQ(RemapSwizzle(DataFormat::Format11_11_10, xyzw), (CompMapping{Blue, Green, Red, Alpha}));
    EXPECT_EQ(RemapSwizzle(DataFormat::Format10_10_10_2, xyzw),
              (CompMapping{Alpha, Blue, Green, Red}));
    // Formats only images adjust.
    EXPECT_EQ(RemapSwizzle(DataFormat::Format5_6_5, xyzw), xyzw);
    EXPECT_EQ(RemapSwizzle(DataFormat::Format4_4_4_4, xyzw), xyzw);
}

// Goes together with RemapNumberFormat in the next test: where that one substitutes another number
// format, this one names the conversion that restores the meaning. Uscaled, for instance, is
// remapped to Uint there and paired with UintToUscaled here. SnormNz depends on the component
// width, with separate conversions for 8 and 16 bits.
TEST(SurfaceFormats, NumberConversionTable) {
    using enum NumberConversion;
    struct Case {
        NumberFormat num;
        DataFormat data;
        NumberConversion expected;
    };
    const Case cases[] = {
        {NumberFormat::Unorm, DataFormat::Format8_8_8_8, None},
        {NumberFormat::Unorm, DataFormat::Format32, Uint32ToUnorm},
        {NumberFormat::Unorm, DataFormat::Format32_32_32_32, Uint32ToUnorm},
        {NumberFormat::Uscaled, DataFormat::Format16_16, UintToUscaled},
        {NumberFormat::Sscaled, DataFormat::Format8, SintToSscaled},
        {NumberFormat::SnormNz, DataFormat::Format8_8, Sint8ToSnormNz},
        {NumberFormat::SnormNz, DataFormat::Format16_16_16_16, Sint16ToSnormNz},
        {NumberFormat::Srgb, DataFormat::FormatBc6, SrgbToLinear},
        {NumberFormat::Srgb, DataFormat::Format8_8_8_8, None},
        {NumberFormat::Ubnorm, DataFormat::Format8_8_8_8, UnormToUbnorm},
        {NumberFormat::Float, DataFormat::Format32, None},
    };
    for (const Case& c : cases) {
        // NameOf stops the program on a value it has no name for, so a number format used in a row
        // must have one.
        SCOPED_TRACE(fmt::format("{} {}", NameOf(c.num), static_cast<u32>(c.data)));
        EXPECT_EQ(MapNumberConversion(c.num, c.data), c.expected);
    }
}

// The result depends on both arguments. Unorm stays for 8_8_8_8 but becomes Uint for 32_32, and
// Float stays for Format32 but becomes Uint for Format8. SnormNz turns into Sint where plain Snorm
// is kept.
TEST(SurfaceFormats, RemappedNumberFormatTable) {
    using NF = NumberFormat;
    struct Case {
        NF num;
        DataFormat data;
        NF expected;
    };
    const Case cases[] = {
        {NF::Unorm, DataFormat::Format8_8_8_8, NF::Unorm},
        {NF::Unorm, DataFormat::Format32_32, NF::Uint},
        {NF::Uscaled, DataFormat::Format8, NF::Uint},
        {NF::Sscaled, DataFormat::Format16, NF::Sint},
        {NF::SnormNz, DataFormat::Format16, NF::Sint},
        {NF::Float, DataFormat::Format8, NF::Uint},
        {NF::Float, DataFormat::Format32, NF::Float},
        {NF::Srgb, DataFormat::FormatBc4, NF::Unorm},
        {NF::Srgb, DataFormat::Format8_8_8_8, NF::Srgb},
        {NF::Ubnorm, DataFormat::Format16, NF::Unorm},
        {NF::Snorm, DataFormat::Format16, NF::Snorm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", NameOf(c.num), static_cast<u32>(c.data)));
        EXPECT_EQ(RemapNumberFormat(c.num, c.data), c.expected);
    }
}

TEST(SurfaceFormats, ComponentCounts) {
    // Counts channels, not words or bytes: 2_10_10_10 has four and 10_11_11 has three. The value
    // 200 gives 0 like FormatInvalid, so an unknown format does not stop the program here.
    const std::pair<DataFormat, u32> cases[] = {
        {DataFormat::FormatInvalid, 0},    {DataFormat::Format8, 1},
        {DataFormat::Format32, 1},         {DataFormat::Format16_16, 2},
        {DataFormat::Format32_32, 2},      {DataFormat::Format10_11_11, 3},
        {DataFormat::Format32_32_32, 3},   {DataFormat::Format2_10_10_10, 4},
        {DataFormat::Format8_8_8_8, 4},    {DataFormat::Format32_32_32_32, 4},
        {static_cast<DataFormat>(200), 0},
    };
    for (const auto& [format, count] : cases) {
        EXPECT_EQ(NumComponents(format), count) << static_cast<u32>(format);
    }
}

// EXPECT_DEATH runs its statement in a child process and matches the text against that child's
// error output, so the test itself carries on. GoogleTest runs suites whose names end in DeathTest
// ahead of the others.
TEST(SurfaceFormatsDeathTest, PairsWithoutAConversionOrNameStop) {
    // SnormNz has conversions for 8-bit and 16-bit components only. The message must give the
    // numeric values of both formats, 6 and 4, so the failing pair can be identified.
    EXPECT_DEATH((void)MapNumberConversion(NumberFormat::SnormNz, DataFormat::Format32),
                 "num_fmt = 6, data_fmt = 4");
    EXPECT_DEATH((void)NameOf(static_cast<NumberFormat>(8)), "Unreachable code!");
    EXPECT_DEATH((void)NameOf(static_cast<NumberFormat>(14)), "Unreachable code!");
    EXPECT_EQ(NameOf(NumberFormat::Unscaled), "Unscaled");
}

} // namespace
} // namespace AmdGpu
