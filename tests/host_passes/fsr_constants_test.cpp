// FSR 1 push constants against hand-computed values: the EASU scaling
// constants, the RCAS sharpness and the 16-bit float conversion over each
// of its branches.
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/host_passes/fsr_constants.h"

namespace {

using Vulkan::HostPasses::FsrConstants;
using Vulkan::HostPasses::FsrEasuConstants;
using Vulkan::HostPasses::FsrHalfBits;
using Vulkan::HostPasses::FsrRcasConstants;

// The push constants hold floats as raw 32-bit words. Turning them back into floats lets the test
// compare with EXPECT_FLOAT_EQ, which accepts a few units in the last place, instead of demanding
// equal bits.
std::array<float, 4> Floats(const std::array<u32, 4>& bits) {
    return {std::bit_cast<float>(bits[0]), std::bit_cast<float>(bits[1]),
            std::bit_cast<float>(bits[2]), std::bit_cast<float>(bits[3])};
}

// In const0 the first pair is input size over output size and the second is half that ratio minus
// one half, which lines up the pixel centres. For 1920 to 2560 that gives 0.75 and 0.5 * 0.75 -
// 0.5 = -0.125; for 1200 to 1080 it gives 1.1111 and 0.0556. The other vectors are small multiples
// of one input texel, so they depend on the input size alone.
TEST(FsrConstantsTest, EasuScalesTheWholeInputToTheOutput) {
    const struct {
        u32 in_w, in_h, out_w, out_h;
        std::array<float, 4> const0, const1, const2, const3;
    } cases[] = {
        {1920, 1080, 2560, 1440,
         {0.75f, 0.75f, -0.125f, -0.125f},
         {1 / 1920.0f, 1 / 1080.0f, 1 / 1920.0f, -1 / 1080.0f},
         {-1 / 1920.0f, 2 / 1080.0f, 1 / 1920.0f, 2 / 1080.0f},
         {0.0f, 4 / 1080.0f, 0.0f, 0.0f}},
        // Wider but lower: the height scales down.
        {1920, 1200, 2560, 1080,
         {0.75f, 1.1111112f, -0.125f, 0.05555558f},
         {1 / 1920.0f, 1 / 1200.0f, 1 / 1920.0f, -1 / 1200.0f},
         {-1 / 1920.0f, 2 / 1200.0f, 1 / 1920.0f, 2 / 1200.0f},
         {0.0f, 4 / 1200.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h << " to " << c.out_w << "x"
                                        << c.out_h);
        const FsrConstants k = FsrEasuConstants(c.in_w, c.in_h, c.out_w, c.out_h);
        const std::array<std::array<float, 4>, 4> got = {Floats(k.const0), Floats(k.const1),
                                                         Floats(k.const2), Floats(k.const3)};
        const std::array<std::array<float, 4>, 4> want = {c.const0, c.const1, c.const2,
                                                          c.const3};
        for (int v = 0; v < 4; ++v) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_FLOAT_EQ(got[v][i], want[v][i]) << "Const" << v << "[" << i << "]";
            }
        }
        EXPECT_EQ(k.sample, (std::array<u32, 4>{}));
    }
}

// The attenuation is in stops: sharpness is 2 to the power of minus the attenuation, so 0 gives
// 1.0 and 2 gives 0.25. An attenuation of -20 gives 2^20, which a float holds but a half does not,
// so only the half saturates. At 1000 the power underflows to zero in both forms.
TEST(FsrConstantsTest, RcasSharpnessIsTwoToTheMinusAttenuation) {
    const struct {
        float attenuation;
        u32 sharpness_bits;
        u32 half;
    } cases[] = {
        {0.0f, 0x3F800000u, 0x3C00u},
        {0.25f, 0x3F5744FDu, 0x3ABAu}, // 0.8408964, half 0.8408203 (truncated)
        {1.0f, 0x3F000000u, 0x3800u},
        {2.0f, 0x3E800000u, 0x3400u},
        // Settings out of range go through the same formula.
        {-1.0f, 0x40000000u, 0x4000u},
        {-20.0f, 0x49800000u, 0x7BFFu},
        {1000.0f, 0x00000000u, 0x0000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attenuation);
        const FsrConstants k = FsrRcasConstants(c.attenuation);
        EXPECT_EQ(k.const0[0], c.sharpness_bits);
        // The half is stored twice in one word, in the low and the high 16 bits; sharpness 1.0
        // gives 0x3C003C00.
        EXPECT_EQ(k.const0[1], c.half | (c.half << 16));
        EXPECT_EQ(k.const0[2], 0u);
        EXPECT_EQ(k.const0[3], 0u);
        EXPECT_EQ(k.const1, (std::array<u32, 4>{}));
        EXPECT_EQ(k.sample, (std::array<u32, 4>{}));
    }
}

// A half has a sign bit, five exponent bits with bias 15 and ten mantissa bits. Below 2^-14 the
// value is counted in steps of 2^-24: 1.5 * 2^-15 is 768 steps, hence 0x0300. Too large values,
// infinities and the NaN end at the largest finite half, 0x7BFF, with the sign kept for negative
// infinity.
TEST(FsrConstantsTest, HalfConversionTruncatesAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        u16 half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {std::ldexp(1.0f, -25), 0x0000},         // below the smallest subnormal
        {std::ldexp(1.0f, -24), 0x0001},         // the smallest subnormal
        {std::ldexp(1.5f, -24), 0x0001},         // truncated
        {std::ldexp(1.0f, -15), 0x0200},         // exponent -15: subnormal
        {std::ldexp(1.5f, -15), 0x0300},
        {std::ldexp(1.0f, -14), 0x0400},         // the smallest normal
        {1.0f, 0x3C00},
        {std::nextafter(1.0f + 1.0f / 1024.0f, 0.0f), 0x3C00}, // truncated, not rounded
        {32768.0f, 0x7800},                      // exponent 15
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7BFF},                      // would round to infinity
        {65536.0f, 0x7BFF},                      // exponent 16 saturates
        {inf, 0x7BFF},
        {std::numeric_limits<float>::quiet_NaN(), 0x7BFF},
        {-2.0f, 0xC000},
        {-inf, 0xFBFF},
        {-std::ldexp(1.0f, -24), 0x8001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FsrHalfBits(c.value), c.half) << c.value;
    }
}

} // namespace
