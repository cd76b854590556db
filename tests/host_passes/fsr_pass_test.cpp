// The FSR 1 pass on the test device. Its output is read through the
// post-processing pass in HDR mode (an exact copy at pixel centres), as the
// presenter chains them: pass-through cases, work-group counts, the HDR
// squaring, constant colours, a black/white step with and without
// sharpening, lazy slot rebuilds, the settings from their texts and the
// validity of the built-in modules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/common/settings.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/renderer_vulkan/presenter/frame.h"
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_constants.h"
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "gpu/video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu_bench/spirv_check.h"
#include "pass_fixture.h"
#include "vk_recorder/vk_recorder.h"

namespace {

// The SPIR-V words are compiled into the test from the generated include files, so the validator
// test at the end can check them without a device.
constexpr u32 FSR_EASU_COMP[] = {
#include "host_shaders/fsr_easu.comp.spv.inc"
};
constexpr u32 FSR_RCAS_COMP[] = {
#include "host_shaders/fsr_rcas.comp.spv.inc"
};
constexpr u32 POST_PROCESS_FRAG[] = {
#include "host_shaders/post_process.frag.spv.inc"
};

using Vulkan::HostPasses::FsrPass;
using Vulkan::HostPasses::PostProcessingPass;
using ks::test::Transition;
using Layout = vk::ImageLayout;
using Usage = vk::ImageUsageFlagBits;

constexpr auto kFloatFormat = vk::Format::eR32G32B32A32Sfloat;

FsrPass::Settings Easu() {
    return FsrPass::Settings{.enable = true, .use_rcas = false, .rcas_attenuation = 0.25f};
}
// A lower attenuation means stronger sharpening: 0 is full sharpness and each further stop halves
// it.
FsrPass::Settings EasuRcas(float attenuation) {
    return FsrPass::Settings{.enable = true, .use_rcas = true, .rcas_attenuation = attenuation};
}

// Builds tightly packed RGBA texels, four floats each, all the same colour. Alpha is 1 so that a
// test can check that it comes through unchanged.
std::vector<float> Constant(vk::Extent2D size, float r, float g, float b) {
    std::vector<float> texels;
    for (u32 i = 0; i < size.width * size.height; ++i) {
        texels.insert(texels.end(), {r, g, b, 1.0f});
    }
    return texels;
}

// Owns the two passes under test and the helper that chains them. The scaling pass is created with
// three slots, a number the slot rebuild test counts on.
class FsrPassTest : public ks::test::HostPassTest {
protected:
    void SetUp() override {
        HostPassTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself before it touches a device that may not exist.
        if (IsSkipped()) {
            return;
        }
        fsr.Create(Device(), Allocator(), 3);
        pp.Create(Device(), kFloatFormat);
    }

    /// Upscales the RGBA float texels and returns the result, RGBA floats of
    /// the output size.
    std::vector<float> Upscale(const std::vector<float>& texels, vk::Extent2D in,
                               vk::Extent2D out, FsrPass::Settings settings, bool hdr) {
        auto input = MakeImage(kFloatFormat, in, Usage::eSampled);
        Upload(*input, ks::test::Bytes(texels), Layout::eShaderReadOnlyOptimal);
        auto target = MakeImage(kFloatFormat, out, Usage::eColorAttachment);
        const Vulkan::Frame frame{.width = out.width,
                                  .height = out.height,
                                  .image = target->image.image,
                                  .image_view = *target->view};
        vk::ImageView result{};
        // Both passes go into one command buffer. The view returned by the scaling pass is the
        // source of the post-processing pass, which draws it into the float target at output size,
        // so texels map one to one and can be compared as numbers.
        Submit([&](vk::CommandBuffer cmdbuf) {
            Transition(cmdbuf, frame.image, Layout::eUndefined, Layout::eColorAttachmentOptimal);
            result = fsr.Render(cmdbuf, *input->view, in, out, settings, hdr);
            pp.Render(cmdbuf, result, out, frame, PostProcessingPass::Settings{1.0f, 1, 0});
        });
        // Getting the input view back would mean the pass did not scale, and the pixel checks
        // would then judge the wrong image.
        EXPECT_NE(result, *input->view);
        const auto bytes = Readback(*target, Layout::eGeneral);
        std::vector<float> floats(bytes.size() / 4);
        std::memcpy(floats.data(), bytes.data(), bytes.size());
        return floats;
    }

    FsrPass fsr;
    PostProcessingPass pp;
};

// A pass-through returns the caller's own view, records neither a dispatch nor a barrier, and
// creates no slot images. One zero dimension is enough to count as empty, as the 0 by 1440 output
// shows.
TEST_F(FsrPassTest, PassesTheInputThroughWhenItDoesNotUpscale) {
    const struct {
        const char* name;
        bool enable;
        vk::Extent2D in, out;
    } cases[] = {
        {"disabled", false, {1280, 720}, {2560, 1440}},
        {"same size", true, {1920, 1080}, {1920, 1080}},
        {"smaller", true, {2560, 1440}, {1920, 1080}},
        {"empty input", true, {0, 0}, {2560, 1440}},
        {"empty output", true, {1920, 1080}, {0, 1440}},
    };
    auto input = MakeImage(kFloatFormat, {4, 4}, Usage::eSampled);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set to true first, so that the check after the render proves the pass cleared the flag
        // and did not just leave it false.
        VideoCore::DebugStateInstance().fsr_active = true;
        ks::test::VkRecorder recorder{{"vkCmdDispatch", "vkCmdPipelineBarrier2"}};
        vk::ImageView result{};
        Submit([&](vk::CommandBuffer cmdbuf) {
            FsrPass::Settings settings = EasuRcas(0.25f);
            settings.enable = c.enable;
            result = fsr.Render(cmdbuf, *input->view, c.in, c.out, settings, false);
        });
        EXPECT_EQ(result, *input->view);
        EXPECT_THAT(recorder.Take(), testing::IsEmpty());
        EXPECT_FALSE(VideoCore::DebugStateInstance().fsr_active);
    }
    EXPECT_EQ(fsr.ImagesCreated(), 0u);
}

// One work group covers 16 by 16 output pixels and the count rounds up: 2560 / 16 is 160, while
// 2561 needs 161 so that the last column is still written. RCAS runs over the same output size as
// EASU, which gives a second dispatch with equal counts.
TEST_F(FsrPassTest, DispatchesSixteenPixelTilesOverTheOutput) {
    const struct {
        vk::Extent2D out;
        bool use_rcas;
        std::vector<std::string> dispatches;
    } cases[] = {
        {{2560, 1440}, true, {"vkCmdDispatch(160, 90, 1)", "vkCmdDispatch(160, 90, 1)"}},
        {{2561, 1441}, true, {"vkCmdDispatch(161, 91, 1)", "vkCmdDispatch(161, 91, 1)"}},
        {{2560, 1440}, false, {"vkCmdDispatch(160, 90, 1)"}},
    };
    auto input = MakeImage(kFloatFormat, {1920, 1080}, Usage::eSampled);
    Upload(*input, ks::test::Bytes(Constant({1920, 1080}, 0.0f, 0.0f, 0.0f)),
           Layout::eShaderReadOnlyOptimal);
    auto& skipcache = VideoCore::Skipcache::Framework::Instance();
    const auto compute = static_cast<std::size_t>(VideoCore::Skipcache::BindPoint::Compute);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.out.width << "x" << c.out.height);
        // Read before the render, because the counter keeps growing over the cases. The check
        // below wants it raised by one per dispatch: two with RCAS, one without.
        const u64 resource_binds = skipcache.descriptor_set_epoch[compute].load();
        ks::test::VkRecorder recorder{"vkCmdDispatch"};
        Submit([&](vk::CommandBuffer cmdbuf) {
            const FsrPass::Settings settings = c.use_rcas ? EasuRcas(0.25f) : Easu();
            fsr.Render(cmdbuf, *input->view, {1920, 1080}, c.out, settings, true);
        });
        EXPECT_EQ(recorder.Take(), c.dispatches);
        EXPECT_TRUE(VideoCore::DebugStateInstance().fsr_active);
        EXPECT_EQ(skipcache.descriptor_set_epoch[compute].load(),
                  resource_binds + c.dispatches.size());
    }
}

// The input is the same for each case; only the expected colour and the tolerance change. HDR
// squares the result, so 0.2 becomes 0.04, and squaring doubles a small relative error. That is
// why the HDR cases allow 2/1024 instead of 1/1024, and 0.007 instead of 0.0035 for RCAS.
TEST_F(FsrPassTest, ConstantColourStaysWithinHalfPrecision) {
    const vk::Extent2D in{40, 24};
    const vk::Extent2D out{64, 40};
    const struct {
        const char* name;
        FsrPass::Settings settings;
        bool hdr;
        float r, g, b; // expected
        float tolerance; // relative
    } cases[] = {
        {"easu", Easu(), false, 0.2f, 0.4f, 0.6f, 1.0f / 1024.0f},
        // Without RCAS under HDR the one dispatch squares the colour.
        {"easu, hdr", Easu(), true, 0.04f, 0.16f, 0.36f, 2.0f / 1024.0f},
        // RCAS resolves with a medium-precision reciprocal (one Newton step
        // from a bit-pattern estimate): a flat area moves by up to ~0.35%.
        {"easu and rcas", EasuRcas(0.25f), false, 0.2f, 0.4f, 0.6f, 0.0035f + 1.0f / 1024.0f},
        {"easu and rcas, hdr", EasuRcas(0.0f), true, 0.04f, 0.16f, 0.36f,
         0.007f + 2.0f / 1024.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixels = Upscale(Constant(in, 0.2f, 0.4f, 0.6f), in, out, c.settings, c.hdr);
        float worst = 0.0f;
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            // The error is relative to the expected channel, so a case must not expect a zero
            // channel. The largest error over all pixels, borders included, is kept and compared
            // once.
            worst = std::max({worst, std::abs(pixels[i] - c.r) / c.r,
                              std::abs(pixels[i + 1] - c.g) / c.g,
                              std::abs(pixels[i + 2] - c.b) / c.b});
            // Alpha must be exactly 1, with no tolerance, whether or not the colour is squared or
            // sharpened.
            ASSERT_EQ(pixels[i + 3], 1.0f);
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(FsrPassTest, StepStaysInPlaceAndRcasSharpensIt) {
    // Dark grey left of x = 960, light grey from there (RCAS keeps results
    // inside [0, 1], so a full black/white step leaves it no room), 1920
    // wide to 2560 wide: the edge lands at output x = 1280.
    const vk::Extent2D in{1920, 4};
    const vk::Extent2D out{2560, 4};
    std::vector<float> texels;
    for (u32 y = 0; y < in.height; ++y) {
        for (u32 x = 0; x < in.width; ++x) {
            const float v = x < 960 ? 0.25f : 0.75f;
            texels.insert(texels.end(), {v, v, v, 1.0f});
        }
    }
    // Takes the green channel of row 1, one of the inner rows of the four. The colour is grey, so
    // one channel is enough; texel x starts at float (2560 + x) * 4 and the added 1 selects green.
    const auto row = [&](const std::vector<float>& pixels) {
        std::vector<float> values(out.width);
        for (u32 x = 0; x < out.width; ++x) {
            values[x] = pixels[(std::size_t{1} * out.width + x) * 4 + 1];
        }
        return values;
    };
    // Contrast near the edge: distance from grey over the pixels around it.
    const auto contrast = [](const std::vector<float>& values) {
        float sum = 0.0f;
        // Eight pixels, four on each side of the edge at 1280. A perfect step between 0.25 and
        // 0.75 would sum to 8 * 0.25 = 2.0; a blurred edge gives less, and sharpening pushes
        // values further from grey.
        for (u32 x = 1276; x < 1284; ++x) {
            sum += std::abs(values[x] - 0.5f);
        }
        return sum;
    };

    const auto easu = row(Upscale(texels, in, out, Easu(), false));
    // EASU must not ring: going right, no pixel may be darker than the one before it. This also
    // means the row crosses grey once, so counting the dark pixels gives the position of the edge.
    for (u32 x = 1; x < out.width; ++x) {
        ASSERT_GE(easu[x], easu[x - 1]) << "at x " << x;
    }
    const auto dark = std::count_if(easu.begin(), easu.end(), [](float v) { return v < 0.5f; });
    EXPECT_NEAR(static_cast<double>(dark), 1280.0, 1.0);
    EXPECT_NEAR(easu.front(), 0.25f, 1e-3f);
    EXPECT_NEAR(easu.back(), 0.75f, 1e-3f);

    // Attenuation 0 sharpens at full strength and 2 at a quarter of it, so the contrast has to
    // rise from plain EASU to softer to sharpest.
    const auto sharpest = row(Upscale(texels, in, out, EasuRcas(0.0f), false));
    const auto softer = row(Upscale(texels, in, out, EasuRcas(2.0f), false));
    EXPECT_GT(contrast(sharpest), contrast(softer));
    EXPECT_GT(contrast(softer), contrast(easu));
    for (const auto* values : {&sharpest, &softer}) {
        // Sharpening may overshoot beside the edge, so the rising order is not required here, only
        // that the edge stays within one pixel of 1280.
        const auto dark_after =
            std::count_if(values->begin(), values->end(), [](float v) { return v < 0.5f; });
        EXPECT_NEAR(static_cast<double>(dark_after), 1280.0, 1.0);
    }
}

// Renders take the three slots in turn. The first three create two images each, which makes 6, and
// the fourth finds its slot already built. The counter is a running total, so images replaced
// after the size change add to it: 8, 10, 12, then no more. Both output sizes exceed the 64 by 64
// input, so no call is a pass-through.
TEST_F(FsrPassTest, SlotsAreRebuiltOnTheirNextUseAfterASizeChange) {
    auto input = MakeImage(kFloatFormat, {64, 64}, Usage::eSampled);
    Upload(*input, ks::test::Bytes(Constant({64, 64}, 0.5f, 0.5f, 0.5f)),
           Layout::eShaderReadOnlyOptimal);
    const auto render = [&](vk::Extent2D out) {
        Submit([&](vk::CommandBuffer cmdbuf) {
            fsr.Render(cmdbuf, *input->view, {64, 64}, out, EasuRcas(0.25f), false);
        });
        // Each call submits exactly one render, so the returned total moves on by at most one
        // slot's images.
        return fsr.ImagesCreated();
    };
    // Two images per slot, each slot built on its first use only.
    EXPECT_EQ(render({128, 128}), 2u);
    EXPECT_EQ(render({128, 128}), 4u);
    EXPECT_EQ(render({128, 128}), 6u);
    EXPECT_EQ(render({128, 128}), 6u);
    // A new size: each slot again on its next turn, not all at once.
    EXPECT_EQ(render({96, 80}), 8u);
    EXPECT_EQ(render({96, 80}), 10u);
    EXPECT_EQ(render({96, 80}), 12u);
    EXPECT_EQ(render({96, 80}), 12u);
}

// Needs no device, so it is a plain TEST outside the fixture. An empty result means no complaint,
// and a failure prints the validator's text.
TEST(HostPassModulesTest, BuiltInModulesPassTheValidator) {
    EXPECT_EQ(ks::test::ValidateSpirv(FSR_EASU_COMP), "");
    EXPECT_EQ(ks::test::ValidateSpirv(FSR_RCAS_COMP), "");
    EXPECT_EQ(ks::test::ValidateSpirv(POST_PROCESS_FRAG), "");
}

// The attenuation text counts thousandths of a stop: "250" is 0.25 stops, and "-3000" is -3 stops,
// giving sharpness 2^3 = 8, or 0x4800 as a half. Text that is no flag counts as false, and text
// that is no number as 0, which is full sharpness, 0x3C00. Numbers too large in either direction
// end at the limits of the half, zero or 0x7BFF.
TEST(FsrSettingsTest, SettingsTextsThatAreNoFlagsOrNumbersAreSafe) {
    const struct {
        const char* fsr;
        const char* rcas;
        const char* attenuation;
        bool enable, use_rcas;
        u32 half; // the sharpness handed to RCAS
    } cases[] = {
        {"1", "true", "250", true, true, 0x3ABA},
        {"maybe", "2", "abc", false, false, 0x3C00},   // not flags; no number: 0 stops
        {"yes", "0", "-3000", true, false, 0x4800},    // sharpness 8
        {"t", "y", "99999999999", true, true, 0x0000}, // saturated number: no sharpening
        {"", "1", "-99999999999", false, true, 0x7BFF}, // saturated half
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attenuation);
        const FsrPass::Settings s = FsrPass::MakeSettings(
            EmulatorSettingsImpl::ParseFlag(c.fsr), EmulatorSettingsImpl::ParseFlag(c.rcas),
            EmulatorSettingsImpl::ParseNumber(c.attenuation));
        EXPECT_EQ(s.enable, c.enable);
        EXPECT_EQ(s.use_rcas, c.use_rcas);
        // Compares the packed value RCAS receives, not the attenuation itself, so parsing, scaling
        // and the power of two are checked together. The mask keeps one of the two equal halves in
        // the word.
        EXPECT_EQ(Vulkan::HostPasses::FsrRcasConstants(s.rcas_attenuation).const0[1] & 0xFFFFu,
                  c.half);
    }
}

} // namespace
