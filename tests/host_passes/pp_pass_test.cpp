// The post-processing pass on the test device: colour conversion against a
// CPU evaluation of the same formulas in float, HDR pass-through, the
// stretch over a larger frame, the final GENERAL layout and the skip-cache
// bind counts.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/presenter/frame.h"
#include "gpu/video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "gpu/video_core/skipcache/framework.h"
#include "pass_fixture.h"

namespace {

using Settings = Vulkan::HostPasses::PostProcessingPass::Settings;
using ks::test::Transition;
using Layout = vk::ImageLayout;
using Usage = vk::ImageUsageFlagBits;

constexpr auto kFloatFormat = vk::Format::eR32G32B32A32Sfloat;

float Decode(float x) {
    return x < 0.04044994f ? x / 12.92f : std::pow(std::max(x + 0.055f, 0.0f) / 1.055f, 2.4f);
}
float Encode(float x, float gamma) {
    return x < 0.0031308f ? x * 12.92f / gamma : 1.055f * std::pow(x, 1.0f / (3.4f - gamma)) - 0.055f;
}
/// The pass's per-pixel result for one texel, evaluated on the CPU.
std::vector<float> Expected(const std::vector<float>& texel, const Settings& s) {
    if (s.hdr != 0) {
        return texel;
    }
    std::vector<float> out = texel;
    for (int c = 0; c < 3; ++c) {
        const float x = s.srgb_input != 0 ? Decode(texel[c]) : texel[c];
        out[c] = Encode(x, s.gamma);
    }
    return out;
}

class PostProcessingPassTest : public ks::test::HostPassTest {
protected:
    /// Runs the pass over an input of `texels` (RGBA floats, width x height)
    /// into a frame of the frame size and returns the frame's bytes.
    std::vector<std::byte> Run(const std::vector<float>& texels, vk::Extent2D input_size,
                               vk::Extent2D frame_size, vk::Format frame_format,
                               const Settings& settings) {
        Vulkan::HostPasses::PostProcessingPass pass;
        pass.Create(Device(), frame_format);
        auto input = MakeImage(kFloatFormat, input_size, Usage::eSampled);
        Upload(*input, ks::test::Bytes(texels), Layout::eShaderReadOnlyOptimal);
        auto target = MakeImage(frame_format, frame_size, Usage::eColorAttachment);
        const Vulkan::Frame frame{.width = frame_size.width,
                                  .height = frame_size.height,
                                  .image = target->image.image,
                                  .image_view = *target->view};
        Submit([&](vk::CommandBuffer cmdbuf) {
            Transition(cmdbuf, frame.image, Layout::eUndefined, Layout::eColorAttachmentOptimal);
            pass.Render(cmdbuf, *input->view, input_size, frame, settings);
        });
        // Read from GENERAL: a different layout would be a validation error.
        return Readback(*target, Layout::eGeneral);
    }
};

TEST_F(PostProcessingPassTest, ConvertsColourAsTheCpuFormulas) {
    // One texel per value; the frame has the input's size, so every pixel
    // samples one texel centre exactly.
    const std::vector<float> values = {0.5f, 0.002f, 0.0f, 1.0f, 0.7354f, 0.25f, 0.0031f, 0.9f};
    std::vector<float> texels;
    for (std::size_t i = 0; i < values.size(); ++i) {
        texels.insert(texels.end(), {values[i], values[i], values[i], 0.125f * float(i)});
    }
    const vk::Extent2D size{static_cast<u32>(values.size()), 1};
    const struct {
        const char* name;
        Settings settings;
    } cases[] = {
        {"srgb encode", {1.0f, 0, 0}},
        {"decode then encode", {1.0f, 0, 1}},
        {"gamma 2", {2.0f, 0, 0}},
        {"hdr ignores the rest", {2.0f, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = Run(texels, size, size, kFloatFormat, c.settings);
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::vector<float> texel(texels.begin() + 4 * i, texels.begin() + 4 * i + 4);
            const auto expected = Expected(texel, c.settings);
            for (int ch = 0; ch < 4; ++ch) {
                const float got = out[4 * i + ch];
                if (c.settings.hdr != 0 || ch == 3) {
                    EXPECT_EQ(got, expected[ch]) << "texel " << i << " channel " << ch;
                } else {
                    EXPECT_NEAR(got, expected[ch], 2e-6f + 2e-5f * std::abs(expected[ch]))
                        << "texel " << i << " channel " << ch;
                }
            }
        }
        if (c.settings.hdr == 0 && c.settings.srgb_input == 0 && c.settings.gamma == 1.0f) {
            EXPECT_NEAR(out[0], 0.7354f, 1e-4f);
            EXPECT_NEAR(out[4], 0.02584f, 1e-6f);
            EXPECT_EQ(out[8], 0.0f);
        }
        if (c.settings.srgb_input != 0 && c.settings.hdr == 0) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                EXPECT_NEAR(out[4 * i], values[i], 1e-5f) << "round trip of texel " << i;
            }
        }
        if (c.settings.gamma == 2.0f && c.settings.hdr == 0) {
            EXPECT_NEAR(out[4], 0.002f * 6.46f, 1e-6f);
            EXPECT_NEAR(out[0], 1.055f * std::pow(0.5f, 1.0f / 1.4f) - 0.055f, 2e-5f);
        }
    }
}

TEST_F(PostProcessingPassTest, StretchesTheInputOverTheWholeFrame) {
    // Four quadrants of different colours, 1280x720 into 2560x1440.
    const vk::Extent2D input_size{1280, 720};
    const vk::Extent2D frame_size{2560, 1440};
    std::vector<float> texels;
    texels.reserve(std::size_t{1280} * 720 * 4);
    for (u32 y = 0; y < input_size.height; ++y) {
        for (u32 x = 0; x < input_size.width; ++x) {
            const bool right = x >= 640;
            const bool bottom = y >= 360;
            texels.insert(texels.end(), {right ? 1.0f : 0.0f, bottom ? 1.0f : 0.0f, 1.0f, 1.0f});
        }
    }
    auto& skipcache = VideoCore::Skipcache::Framework::Instance();
    const auto graphics = static_cast<std::size_t>(VideoCore::Skipcache::BindPoint::Graphics);
    const u64 pipeline_binds = skipcache.pipeline_bind_epoch[graphics].load();
    const u64 resource_binds = skipcache.descriptor_set_epoch[graphics].load();

    const auto bytes =
        Run(texels, input_size, frame_size, vk::Format::eR8G8B8A8Unorm, Settings{1.0f, 0, 0});

    EXPECT_EQ(skipcache.pipeline_bind_epoch[graphics].load(), pipeline_binds + 1);
    EXPECT_EQ(skipcache.descriptor_set_epoch[graphics].load(), resource_binds + 1);
    std::vector<u32> pixels(bytes.size() / 4);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    const auto at = [&](u32 x, u32 y) { return pixels[std::size_t{y} * frame_size.width + x]; };
    // Red in the low byte; 1.0 encodes to 255, 0 to 0; blue and alpha 255.
    EXPECT_EQ(at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(at(2559, 0), 0xFFFF00FFu);
    EXPECT_EQ(at(0, 1439), 0xFFFFFF00u);
    EXPECT_EQ(at(2559, 1439), 0xFFFFFFFFu);
    EXPECT_EQ(at(1270, 700), 0xFFFF0000u);
    EXPECT_EQ(at(1290, 740), 0xFFFFFFFFu);
    // Every pixel was written (blue and alpha are 1 everywhere in the input).
    std::size_t unwritten = 0;
    for (const u32 pixel : pixels) {
        unwritten += (pixel & 0xFFFF0000u) != 0xFFFF0000u;
    }
    EXPECT_EQ(unwritten, 0u);
}

} // namespace
