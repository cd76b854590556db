// Register and descriptor enumerations in Vulkan terms, the component
// swizzle and colour-target clear values, against values typed from the
// hardware's tables.

#include <bit>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/liverpool_to_vk.h"

namespace Vulkan::LiverpoolToVK {
namespace {

// Colours are compared as raw words, so float and integer results share one array type and the
// match is exact to the bit. Bits(1.0f) is 0x3F800000, and a negative zero would not equal the
// plain 0 in a row.
u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

// Hands back just the captured text, so a result of the call has to leave through a variable
// captured by reference. GoogleTest allows one stderr capture at a time: the call must not start
// its own, and Logged calls cannot be nested.
template <typename F>
std::string Logged(F&& call) {
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
}

// One register setup with its result. The expected words are raw bits in output order after the
// swap, whatever the number type is, so a float component is written with Bits and an integer one
// as it stands.
struct ClearCase {
    const char* what;
    u32 format;
    // This is the colour buffer's own numbering, in which 6 is Srgb. The surface format tables use
    // 9 for Srgb and 6 for SnormNz, so values cannot be copied between the two.
    u32 number_type;
    u32 swap;
    u32 w0;
    u32 w1;
    std::array<u32, 4> expected;
    // A row that leaves this null demands an empty log, so an unexpected warning fails the row
    // even when its colour is right.
    const char* error = nullptr;
};

TEST(ColorClearValue, OneCasePerFormatAndNumberType) {
    // The 8-bit unorm value 0x80 decodes to 128/255, about 0.502. The comparison is on bits, so
    // the conversion has to arrive at exactly this float and not at a near neighbour.
    const float third = 128.0f / 255.0f;
    const u32 one = Bits(1.0f);
    const u32 two = Bits(2.0f);
    const u32 half = Bits(0.5f);
    // Components are read from the low bits up, then reordered by the swap. 0x80FF0000 splits into
    // 00, 00, FF, 80, giving 0, 0, 1 and 128/255; swap 1 exchanges the first and third. For snorm,
    // 0x7F is 1 and 0x81 is -127, hence -1. In 0x781E03C0 the two 11-bit fields are both 0x3C0 and
    // the top 10-bit field is 0x1E0, each of them 1.0 in its small float layout. With rgba32 the
    // first word fills three components and the second word the fourth.
    const ClearCase cases[] = {
        {"rgba8 unorm", 10, 0, 0, 0x80FF0000, 0, {0, 0, one, Bits(third)}},
        {"rgba8 unorm swapped", 10, 0, 1, 0x80FF0000, 0, {one, 0, 0, Bits(third)}},
        {"rgba8 srgb reads as unorm", 10, 6, 0, 0x000000FF, 0, {one, 0, 0, 0}},
        {"rgba8 uint", 10, 4, 0, 0x04030201, 0, {1, 2, 3, 4}},
        {"rgba8 snorm", 10, 1, 0, 0x0000817F, 0, {one, Bits(-1.0f), 0, 0}},
        {"r32 float", 4, 7, 0, 0x3F800000, 0, {one, 0, 0, 0}},
        {"r32 sint", 4, 5, 0, 0xFFFFFFFE, 0, {0xFFFFFFFE, 0, 0, 0}},
        {"r8 uint keeps the whole word", 1, 4, 0, 0x1234, 0, {0x1234, 0, 0, 0}},
        {"r8 unorm", 1, 0, 0, 0x1FF, 0, {one, 0, 0, 0}},
        {"r8 srgb", 1, 6, 1, 0xFF, 0, {0, 0, 0, 0}},
        {"r16 unorm", 2, 0, 0, 0xFFFF, 0, {one, 0, 0, 0}},
        {"r16 snorm", 2, 1, 0, 0x8001, 0, {Bits(-1.0f), 0, 0, 0}},
        {"r16 float", 2, 7, 0, 0x3C00, 0, {one, 0, 0, 0}},
        {"rg8 snorm", 3, 1, 0, 0x817F, 0, {one, Bits(-1.0f), 0, 0}},
        {"rg8 uint", 3, 4, 0, 0xAB12, 0, {0x12, 0xAB, 0, 0}},
        {"rg16 float", 5, 7, 0, 0x40003C00, 0, {one, two, 0, 0}},
        {"rg16 uint", 5, 4, 2, 0x00070009, 0, {7, 9, 0, 0}},
        {"r11g11b10 float", 6, 7, 0, 0x781E03C0, 0, {one, one, one, 0}},
        {"r10g11b11 float", 7, 7, 0, 0x701001E0, 0, {half, two, one, 0}},
        {"10_10_10_2 unorm", 8, 0, 0, 0xFFC00FFF, 0, {one, 0, one, one}},
        {"2_10_10_10 unorm", 9, 0, 0, 0xFFF003FF, 0, {one, 0, one, one}},
        {"2_10_10_10 uint", 9, 4, 0, 0x80701805, 0, {5, 6, 7, 2}},
        {"rg32 float swapped", 11, 7, 2, 0x3F800000, 0x40000000, {two, one, 0, 0}},
        {"rgba16 uint", 12, 4, 0, 0x00020001, 0x00040003, {1, 2, 3, 4}},
        {"rgba16 float", 12, 7, 0, 0x40003C00, 0xBC003800, {one, two, half, Bits(-1.0f)}},
        {"rgba32 uint", 14, 4, 0, 7, 9, {7, 7, 7, 9}},
        {"5_6_5", 16, 0, 0, 0x1F, 0, {0, 0, one, 0}},
        {"5_6_5 uint keeps the integer alpha", 16, 4, 1, 0, 0, {1, 0, 0, 0}},
        {"1_5_5_5", 17, 0, 0, 0xFC00, 0, {one, 0, 0, one}},
        {"5_5_5_1", 18, 0, 0, 0xF801, 0, {one, 0, 0, one}},
        {"4_4_4_4", 19, 0, 0, 0xF00F, 0, {0, 0, one, one}},
        {"r16 srgb", 2, 6, 0, 0xFFFF, 0, {0, 0, 0, 0},
          "Unsupported number type Srgb for format Format16"},
        {"r32 unorm", 4, 0, 0, 0x3F800000, 0, {0, 0, 0, 0},
          "Unsupported number type Unorm for format Format32"},
        {"rgba16 srgb", 12, 6, 0, 0xFFFFFFFF, 0, {0, 0, 0, one},
          "Unsupported number type Srgb for format Format16_16_16_16"},
        {"10_10_10_2 float", 8, 7, 0, 0xFFFFFFFF, 0, {one, 0, 0, 0},
          "Unsupported number type Float for format Format10_10_10_2"},
        {"rgb32", 13, 7, 0, 0x3F800000, 0, {0, 0, 0, 0},
          "Unsupported color buffer format: Format32_32_32"},
        {"invalid", 0, 0, 0, 0xFFFFFFFF, 0, {0, 0, 0, 0},
          "Unsupported color buffer format: FormatInvalid"},
        {"8_24", 20, 0, 1, 0xFFFFFFFF, 0, {0, one, 0, 0},
          "Unsupported color buffer format: Format8_24"},
    };
    for (const ClearCase& c : cases) {
        // Starting from zeroed registers keeps one row's state out of the next and leaves at zero
        // whatever SetInfo and the two clear words do not set.
        AmdGpu::ColorBuffer cb{};
        cb.SetInfo(c.format, c.number_type, c.swap);
        cb.words[AmdGpu::ColorBuffer::ClearWord0] = c.w0;
        cb.words[AmdGpu::ColorBuffer::ClearWord1] = c.w1;
        vk::ClearColorValue value{};
        // The colour leaves through the reference capture, because Logged itself returns the text
        // alone.
        const std::string log = Logged([&] { value = ColorBufferClearValue(cb); });
        // ClearColorValue is a union of float, signed and unsigned arrays. Reading the unsigned
        // view gives the stored bits, so one comparison serves all number types.
        const std::array<u32, 4> got{value.uint32[0], value.uint32[1], value.uint32[2],
                                     value.uint32[3]};
        EXPECT_EQ(got, c.expected) << c.what;
        // Rows with an error still have their colour checked above, which pins the fallback as
        // well as the message. The 8_24 row, for example, logs an error and yields 1.0 in the
        // second component.
        if (c.error != nullptr) {
            EXPECT_NE(log.find(c.error), std::string::npos) << c.what << ": " << log;
        } else {
            EXPECT_EQ(log, "") << c.what;
        }
    }
}

// The table is indexed by swap first and format second. The same swap means different orders for
// different formats: swap 0 is the identity for format 10 but a full reversal for format 8, which
// needs swap 2 to become the identity.
TEST(ColorClearValue, SwizzleTableRows) {
    using enum AmdGpu::CompSwizzle;
    const auto& lut = AmdGpu::detail::kColorSwizzleLut;
    const AmdGpu::CompMapping zero{};
    EXPECT_EQ(lut[0][10], (AmdGpu::CompMapping{Red, Green, Blue, Alpha}));
    EXPECT_EQ(lut[2][8], (AmdGpu::CompMapping{Red, Green, Blue, Alpha}));
    EXPECT_EQ(lut[0][8], (AmdGpu::CompMapping{Alpha, Blue, Green, Red}));
    EXPECT_EQ(lut[3][17], (AmdGpu::CompMapping{Green, Red, Alpha, Blue}));
    EXPECT_EQ(lut[1][19], (AmdGpu::CompMapping{Green, Red, Alpha, Blue}));
    EXPECT_EQ(lut[3][13], (AmdGpu::CompMapping{Alpha, Green, Red, Zero}));
    EXPECT_EQ(lut[1][22], (AmdGpu::CompMapping{Red, Alpha, Zero, Zero}));
    EXPECT_EQ(lut[3][1], (AmdGpu::CompMapping{Red, Zero, Zero, Zero}));
    // Formats without a usable component layout must hold the value-initialised mapping under all
    // four swaps, so a lookup with one of them does not pick up a neighbour's order.
    for (const u32 format : {0u, 15u, 23u, 31u}) {
        for (u32 swap = 0; swap < 4; ++swap) {
            EXPECT_EQ(lut[swap][format], zero) << format;
        }
    }
}

TEST(CompMappingApply, SelectsWordsAndConstants) {
    using enum AmdGpu::CompSwizzle;
    const AmdGpu::CompMapping mapping{Alpha, Zero, One, Red};
    const std::array<u32, 4> words{10, 20, 30, 40};
    // Alpha takes words[3] = 40, Zero gives 0 and Red takes words[0] = 10. One gives the bits of
    // 1.0f even for integer words, not the integer 1, so callers with integer colours have to
    // allow for that.
    EXPECT_EQ(mapping.Apply(words), (std::array<u32, 4>{40, 0, Bits(1.0f), 10}));
    const std::array<float, 4> floats{0.25f, 0.5f, 0.75f, 2.0f};
    // The same selection on floats: the first and third values trade places and the other two
    // stay, with no conversion of the values.
    EXPECT_EQ((AmdGpu::CompMapping{Blue, Green, Red, Alpha}.Apply(floats)),
              (std::array<float, 4>{0.75f, 0.5f, 0.25f, 2.0f}));
}

TEST(CompMappingApplyDeathTest, InvalidSelectStops) {
    // Selects 0 and 1 are constants and 4 to 7 are channels, so 3 names nothing. A single bad
    // select is enough to stop, even though the other three are value-initialised.
    const AmdGpu::CompMapping bad{AmdGpu::CompSwizzle{3}, {}, {}, {}};
    EXPECT_DEATH(bad.Apply(std::array<u32, 4>{}), "Invalid component swizzle 3");
}

TEST(Translations, StencilAndCompare) {
    // Values 3 and 4 share eReplace, so the mapping cannot be inverted. Value 2 is left out
    // because it also gives eReplace but with a warning, which is checked separately below.
    const std::pair<u32, vk::StencilOp> stencil[] = {
        {0, vk::StencilOp::eKeep},           {1, vk::StencilOp::eZero},
        {3, vk::StencilOp::eReplace},        {4, vk::StencilOp::eReplace},
        {5, vk::StencilOp::eIncrementAndClamp}, {6, vk::StencilOp::eDecrementAndClamp},
        {7, vk::StencilOp::eInvert},         {8, vk::StencilOp::eIncrementAndWrap},
        {9, vk::StencilOp::eDecrementAndWrap},
    };
    for (const auto& [gpu, expected] : stencil) {
        EXPECT_EQ(StencilOp(AmdGpu::StencilFunc{gpu}), expected) << gpu;
    }
    // The variable starts as eKeep, so finding eReplace after the first call shows that the call
    // wrote it. The second call then starts from eReplace and must bring back eKeep. Swapping the
    // two calls would let the eKeep check pass on the initial value.
    vk::StencilOp op{};
    EXPECT_NE(Logged([&] { op = StencilOp(AmdGpu::StencilFunc{2}); })
                  .find("Unsupported stencil op 2, using Replace."),
              std::string::npos);
    EXPECT_EQ(op, vk::StencilOp::eReplace);
    EXPECT_NE(Logged([&] { op = StencilOp(AmdGpu::StencilFunc{12}); })
                  .find("Unsupported bitwise stencil op 12, using Keep."),
              std::string::npos);
    EXPECT_EQ(op, vk::StencilOp::eKeep);
    // The eight comparison functions have the same numbers on the GPU and in Vulkan, so the loop
    // compares integers instead of listing names. This holds for both the general and the depth
    // enumeration.
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<u32>(CompareOp(AmdGpu::CompareFunc{i})), i);
        EXPECT_EQ(static_cast<u32>(DepthCompare(AmdGpu::DepthCompare{i})), i);
    }
}

TEST(Translations, Topologies) {
    using VT = vk::PrimitiveTopology;
    // The last column is whether culling applies, and it cannot be derived from the topology:
    // 0x09, 0x11 and 0x13 all become patch lists, yet 0x11 is not culled.
    const std::tuple<u32, VT, bool> rows[] = {
        {0x01, VT::ePointList, false},    {0x02, VT::eLineList, false},
        {0x03, VT::eLineStrip, false},    {0x04, VT::eTriangleList, true},
        {0x05, VT::eTriangleFan, true},   {0x06, VT::eTriangleStrip, true},
        {0x09, VT::ePatchList, true},     {0x0A, VT::eLineListWithAdjacency, false},
        {0x0B, VT::eLineStripWithAdjacency, false},
        {0x0C, VT::eTriangleListWithAdjacency, true},
        {0x0D, VT::eTriangleStripWithAdjacency, true},
        {0x11, VT::ePatchList, false},    {0x13, VT::ePatchList, true},
        {0x15, VT::eTriangleFan, true},
    };
    for (const auto& [gpu, topology, culled] : rows) {
        EXPECT_EQ(PrimitiveType(AmdGpu::PrimitiveType{gpu}), topology) << gpu;
        EXPECT_EQ(IsPrimitiveCulled(AmdGpu::PrimitiveType{gpu}), culled) << gpu;
    }
    // The culling query answers false for 0 and 0x12, while PrimitiveType stops the process on the
    // same two values. It can therefore be asked before the type is known to be translatable.
    EXPECT_FALSE(IsPrimitiveCulled(AmdGpu::PrimitiveType{0}));
    EXPECT_FALSE(IsPrimitiveCulled(AmdGpu::PrimitiveType{0x12}));
    // The quad strip warns on every call.
    for (int i = 0; i < 2; ++i) {
        // A fresh variable in each round starts as ePointList, so the second round cannot pass on
        // the first round's result.
        VT topology{};
        EXPECT_NE(Logged([&] { topology = PrimitiveType(AmdGpu::PrimitiveType{0x14}); })
                      .find("Unimplemented primitive type, using TriangleStrip."),
                  std::string::npos);
        EXPECT_EQ(topology, VT::eTriangleStrip);
    }
}

TEST(Translations, RasterAndBlend) {
    EXPECT_EQ(PolygonMode(AmdGpu::PolygonMode{0}), vk::PolygonMode::ePoint);
    EXPECT_EQ(PolygonMode(AmdGpu::PolygonMode{1}), vk::PolygonMode::eLine);
    EXPECT_EQ(PolygonMode(AmdGpu::PolygonMode{2}), vk::PolygonMode::eFill);
    EXPECT_EQ(CullMode(AmdGpu::CullMode{3}), vk::CullModeFlagBits::eFrontAndBack);
    EXPECT_EQ(FrontFace(AmdGpu::FrontFace{1}), vk::FrontFace::eClockwise);
    // GPU factor -> Vulkan value.
    const std::pair<u32, u32> factors[] = {
        {0, 0},  {1, 1},   {2, 2},   {3, 3},   {4, 6},   {5, 7},   {6, 8},
        {7, 9},  {8, 4},   {9, 5},   {10, 14}, {13, 10}, {14, 11}, {15, 15},
        {16, 16}, {17, 17}, {18, 18}, {19, 12}, {20, 13},
    };
    // The two numberings diverge from factor 4 on, so a plain cast would be wrong: GPU 4 is Vulkan
    // 6, and GPU 8 is Vulkan 4. The dual-source range is 15 to 18 inclusive; its neighbours 14 and
    // 19 are in the list and must answer false.
    for (const auto& [gpu, vulkan] : factors) {
        EXPECT_EQ(static_cast<u32>(BlendFactor(AmdGpu::BlendFactor{gpu})), vulkan) << gpu;
        EXPECT_EQ(IsDualSourceBlendFactor(AmdGpu::BlendFactor{gpu}), gpu >= 15 && gpu <= 18);
    }
    // Vulkan puts reverse subtract at 2, before min and max, so GPU 2, 3 and 4 become 3, 4 and 2.
    const std::pair<u32, u32> ops[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 2}};
    for (const auto& [gpu, vulkan] : ops) {
        EXPECT_EQ(static_cast<u32>(BlendOp(AmdGpu::BlendFunc{gpu})), vulkan) << gpu;
    }
}

// Vulkan's min and max ignore the blend factors, so factors of zero must be folded into an
// equivalent add. With values in 0 to 1, min(src * 1, dst * 0) is 0, which is an add with both
// factors zero, and max(src * 0, dst * 1) is dst, an add with zero and one. Float formats are left
// alone because a negative value breaks the identity: min(-1, 0) is -1, not 0.
TEST(Translations, MinMaxBlendNormalisation) {
    using VO = vk::BlendOp;
    using VF = vk::BlendFactor;
    using NF = AmdGpu::NumberFormat;
    struct Case {
        VO op;
        VF src;
        VF dst;
        NF format;
        VO op_after;
        VF src_after;
        VF dst_after;
    };
    const Case cases[] = {
        {VO::eMin, VF::eOne, VF::eZero, NF::Unorm, VO::eAdd, VF::eZero, VF::eZero},
        {VO::eMax, VF::eZero, VF::eOne, NF::Srgb, VO::eAdd, VF::eZero, VF::eOne},
        {VO::eMax, VF::eOne, VF::eOne, NF::Unorm, VO::eMax, VF::eOne, VF::eOne},
        {VO::eMin, VF::eSrcAlpha, VF::eZero, NF::Unorm, VO::eMin, VF::eSrcAlpha, VF::eZero},
        {VO::eMin, VF::eOne, VF::eZero, NF::Float, VO::eMin, VF::eOne, VF::eZero},
        {VO::eAdd, VF::eOne, VF::eZero, NF::Unorm, VO::eAdd, VF::eOne, VF::eZero},
    };
    for (const Case& c : cases) {
        // The function rewrites its first three arguments in place, so it works on copies and the
        // row stays intact for the comparison.
        VO op = c.op;
        VF src = c.src;
        VF dst = c.dst;
        NormalizeMinMaxBlend(op, src, dst, c.format);
        EXPECT_EQ(std::tie(op, src, dst), std::tie(c.op_after, c.src_after, c.dst_after));
    }
}

TEST(Translations, LogicOpsAndSampling) {
    // The sixteen exact codes repeat one nibble, and the Vulkan number is that nibble with its
    // four bits reversed: 0x11 is 0001, which becomes 1000 = 8, and 0xDD is 1101, which becomes
    // 1011 = 11.
    const std::pair<u32, u32> logic[] = {
        {0x00, 0}, {0x11, 8}, {0x22, 4}, {0x33, 12}, {0x44, 2}, {0x55, 10}, {0x66, 6},
        {0x77, 14}, {0x88, 1}, {0x99, 9}, {0xAA, 5}, {0xBB, 13}, {0xCC, 3}, {0xDD, 11},
        {0xEE, 7}, {0xFF, 15},
    };
    for (const auto& [gpu, vulkan] : logic) {
        EXPECT_EQ(static_cast<u32>(LogicOp(AmdGpu::LogicOp{gpu})), vulkan) << gpu;
    }
    // 0x5A has two different nibbles and so no exact counterpart; it falls back to eXor with a
    // warning. Another mixed code, 0x12, has no fallback and stops the process.
    vk::LogicOp op{};
    EXPECT_NE(Logged([&] { op = LogicOp(AmdGpu::LogicOp{0x5A}); })
                  .find("Unimplemented logic op 0x5a, using closest equivalent"),
              std::string::npos);
    EXPECT_EQ(op, vk::LogicOp::eXor);

    // Clamp mode -> address mode, and whether it warns.
    const std::tuple<u32, u32, bool> clamps[] = {
        {0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 4, false},
        {4, 3, true},  {5, 4, true},  {6, 3, false}, {7, 4, true},
    };
    // The warning is tied to the GPU value, not to the result: modes 4 and 6 both become address
    // mode 3, but only 4 warns. The check looks for this one message, so other log text would not
    // fail a silent row.
    for (const auto& [gpu, vulkan, warns] : clamps) {
        vk::SamplerAddressMode mode{};
        const AmdGpu::ClampMode clamp{gpu};
        const std::string log = Logged([&] { mode = ClampMode(clamp); });
        EXPECT_EQ(static_cast<u32>(mode), vulkan) << gpu;
        EXPECT_EQ(log.find(fmt::format("Unimplemented clamp mode {}, using closest equivalent.",
                                       gpu)) != std::string::npos,
                  warns)
            << gpu;
    }
    EXPECT_EQ(Filter(AmdGpu::Filter{2}), vk::Filter::eNearest);
    EXPECT_EQ(Filter(AmdGpu::Filter{3}), vk::Filter::eLinear);
    EXPECT_EQ(FilterMode(AmdGpu::FilterMode{2}), vk::SamplerReductionMode::eMax);
    EXPECT_EQ(MipFilter(AmdGpu::MipFilter{0}), vk::SamplerMipmapMode::eNearest);
    EXPECT_EQ(MipFilter(AmdGpu::MipFilter{2}), vk::SamplerMipmapMode::eLinear);
    EXPECT_EQ(BorderColor(AmdGpu::BorderColor{1}), vk::BorderColor::eFloatOpaqueBlack);
    EXPECT_EQ(BorderColor(AmdGpu::BorderColor{2}), vk::BorderColor::eFloatOpaqueWhite);
    EXPECT_EQ(static_cast<u32>(BorderColor(AmdGpu::BorderColor{3})), 1000287003u);
}

TEST(Translations, SampleCounts) {
    using S = vk::SampleCountFlagBits;
    EXPECT_EQ(RawNumSamples(16), S::e16);
    // When the requested count is not supported, the largest supported count below it is used: 8
    // with support for 1 and 4 gives 4.
    EXPECT_EQ(NumSamples(8, S::e1 | S::e4), S::e4);
    EXPECT_EQ(NumSamples(2, S::e1), S::e1);
    EXPECT_EQ(NumSamples(4, S::e1 | S::e4), S::e4);
    // One sample is the floor and is returned even when the support mask is empty, so a caller
    // gets a usable flag back.
    EXPECT_EQ(NumSamples(1, {}), S::e1);
}

// EXPECT_DEATH runs its statement in a child process and matches the text against that child's
// stderr, so a stop here does not end the test run. The messages print values in decimal, which is
// why 0x12 appears as 18.
TEST(TranslationsDeathTest, ValuesOutsideTheDomainStop) {
    EXPECT_DEATH(StencilOp(AmdGpu::StencilFunc{16}), "Unreachable code!");
    EXPECT_DEATH(CompareOp(AmdGpu::CompareFunc{8}), "Unreachable code!");
    EXPECT_DEATH(PrimitiveType(AmdGpu::PrimitiveType{0}), "Unimplemented primitive type: 0");
    EXPECT_DEATH(PrimitiveType(AmdGpu::PrimitiveType{0x12}), "Unimplemented primitive type: 18");
    EXPECT_DEATH(BlendFactor(AmdGpu::BlendFactor{11}), "Unknown blend factor: 11");
    EXPECT_DEATH(BlendOp(AmdGpu::BlendFunc{5}), "Unknown blend op: 5");
    EXPECT_DEATH(LogicOp(AmdGpu::LogicOp{0x12}), "Unknown logic op 18");
    EXPECT_DEATH(ClampMode(AmdGpu::ClampMode{8}), "Unreachable code!");
    EXPECT_DEATH(RawNumSamples(3), "Unreachable code!");
    EXPECT_DEATH(NumSamples(32, vk::SampleCountFlagBits::e1), "Unreachable code!");
    EXPECT_DEATH(ComponentSwizzleInvalid(9), "Invalid component swizzle 9");
}

} // namespace
} // namespace Vulkan::LiverpoolToVK
