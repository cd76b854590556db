// Vertex and fragment modules built with the builder draw off-screen.

#include <gtest/gtest.h>

#include "gpu_bench/gpu_test.h"
#include "gpu_bench/offscreen_draw.h"
#include "test_shaders.h"

namespace ks::test {
namespace {

using SpirvDraw = GpuTest;

TEST_F(SpirvDraw, FullScreenTriangleCoversEveryPixel) {
    const auto vs = BuildVertexModule();
    const auto fs = BuildFragmentModule(1.0f, 0.5f, 0.0f, 1.0f);
    const Pixels pixels = DrawOffscreen(Gpu(), {.vertex_spirv = vs, .fragment_spirv = fs});
    // The size check also keeps the loops below from passing without looking at a single pixel.
    ASSERT_EQ(pixels.rgba8.size(), 16u * 16u);
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            // Red sits in the low byte: 1.0, 0.5, 0.0, 1.0 become FF, 80, 00, FF, with 0.5 * 255 =
            // 127.5 expected to round up.
            ASSERT_EQ(pixels.At(x, y), 0xFF0080FFu) << x << "," << y;
        }
    }
}

TEST_F(SpirvDraw, DemotedFragmentsKeepTheClearColour) {
    const auto vs = BuildVertexModule();
    const auto fs = BuildFragmentModule(0.0f, 0.0f, 1.0f, 1.0f, /*demote_left_half=*/true);
    const Pixels pixels = DrawOffscreen(
        Gpu(), {.vertex_spirv = vs, .fragment_spirv = fs, .clear_color = {0.0f, 1.0f, 0.0f, 1.0f}});
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        EXPECT_EQ(pixels.At(0, y), 0xFF00FF00u) << "left column, row " << y;
        // The shader demotes where the pixel centre's x is below 8.0, so 7.5 keeps the green clear
        // colour and 8.5 writes blue; these two columns pin the edge exactly.
        EXPECT_EQ(pixels.At(7, y), 0xFF00FF00u) << "x 7 (centre 7.5), row " << y;
        EXPECT_EQ(pixels.At(8, y), 0xFFFF0000u) << "x 8 (centre 8.5), row " << y;
        EXPECT_EQ(pixels.At(15, y), 0xFFFF0000u) << "right column, row " << y;
    }
}

} // namespace
} // namespace ks::test
