// The fixed-function passes on the test device with the real caches over
// real guest memory: a fast-clear eliminate writes the target's decoded clear
// colour (read back) once per pending slice, with slice numbers taken mod 32;
// a resolve averages a 4-sample target into target 1; a depth copy copies
// depth and stencil with its label.
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "guest_rasterizer_fixture.h"
#include "vk_recorder/vk_recorder.h"

namespace {

using namespace dovo4::runtime::memory::testing;
using namespace Vulkan::RasterizerRegs;

constexpr u32 kFormat8888 = 10;
constexpr u32 kClearWord = 0x80FF4020; // R 0x20, G 0x40, B 0xFF, A 0x80

class TargetsTest : public ks::test::GuestRasterizerTest {
protected:
    void SetUp() override {
        SetUpDevice(64);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Vulkan::RasterizerSettings settings = QuietSettings();
        settings.host_markers = true;
        MakeRasterizer({}, settings);
    }

    /// A linear RGBA8 colour target (8 x 8 unless pitch_reg and slice_reg say) at the address with `samples`,
    /// slices [first, last] and, with a CMASK address, fast clears.
    void ColorTarget(u32 index, u64 address, u32 samples_log2, u32 first, u32 last, u64 cmask) {
        const u32 cb = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * index;
        using W = AmdGpu::ColorBuffer;
        (*regs)[cb + W::Base] = static_cast<u32>(address >> 8);
        (*regs)[cb + W::Pitch] = pitch_reg; // (n + 1) * 8 elements
        (*regs)[cb + W::Slice] = slice_reg; // (n + 1) tiles of 64 elements
        (*regs)[cb + W::View] = first | (last << 13);
        // LINEAR_GENERAL, or the linear-aligned tile mode (the view's low
        // byte is then a slice, not an address offset).
        (*regs)[cb + W::Info] = (kFormat8888 << 2) | (linear_general ? 1u << 7 : 0) |
                                (cmask != 0 ? 1u << 13 : 0);
        (*regs)[cb + W::Attrib] = (samples_log2 << 15) | (linear_general ? 0 : 8);
        (*regs)[cb + W::Cmask] = static_cast<u32>(cmask >> 8);
        (*regs)[cb + W::ClearWord0] = kClearWord;
    }

    /// The first pixel's bytes of an image's layer.
    std::array<u8, 4> Pixel(VideoCore::Image& image, u32 layer) {
        VideoCore::Buffer out{*vk, 0, 256, VideoCore::MemoryType::HostCached, "readback"};
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, layer, 1},
            .imageExtent = {8, 8, 1}};
        runtime->DownloadImage(&image, &out, {&region, 1});
        EXPECT_TRUE(scheduler->Finish());
        out.Invalidate(0, 256);
        std::array<u8, 4> pixel{};
        std::memcpy(pixel.data(), out.Mapped().data(), 4);
        return pixel;
    }

    VideoCore::Image& ImageAt(u32 index) {
        auto* textures = rasterizer->GetTextureCache();
        auto desc = Vulkan::ColorTargetDesc(*regs, index, {});
        EXPECT_TRUE(desc.has_value());
        return textures->GetImage(textures->FindImage(*desc, false));
    }

    u32 pitch_reg = 0; // 8 x 8 targets unless a test says otherwise
    u32 slice_reg = 0;
    bool linear_general = true;
};

TEST_F(TargetsTest, EliminateFastClearWritesTheDecodedColourOncePerPendingSlice) {
    const u64 cmask = base + 0x8000;
    ColorTarget(0, base, 0, 0, 0, cmask);
    ks::test::VkRecorder recorder{{"vkCmdClearColorImage", "vkCmdBeginDebugUtilsLabelEXT"}};
    // Nothing registered or pending yet: no command, no label.
    rasterizer->EliminateFastClear();
    EXPECT_TRUE(recorder.Take().empty());
    u32* pending = rasterizer->Caches().PendingClears(cmask);
    ASSERT_NE(pending, nullptr) << "the target's CMASK is registered by the lookup";
    EXPECT_EQ(*pending, 0u);
    // A fill of the CMASK is a fast clear of every slice.
    rasterizer->FillBuffer(cmask, 0x40, 0, false);
    EXPECT_EQ(*pending, ~0u);
    *pending = 0x3; // slices 0 and 1 pending
    rasterizer->EliminateFastClear();
    const auto lines = recorder.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(fmt::format("EliminateFastClear:MRT={:#x}:M={:#x}", base, cmask)),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("vkCmdClearColorImage", 0), 0u);
    EXPECT_EQ(*pending, 0x2u); // slice 1 stays pending
    EXPECT_EQ(Pixel(ImageAt(0), 0), (std::array<u8, 4>{0x20, 0x40, 0xFF, 0x80}));
    // The clear is consumed: a second eliminate records nothing.
    rasterizer->EliminateFastClear();
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(TargetsTest, EliminateFastClearTakesSliceNumbersModulo32) {
    // 64 x 64 layers, 34 of them, and the CMASK past them.
    pitch_reg = 7;
    slice_reg = 63;
    linear_general = false;
    const u64 cmask = base + 0xF0000;
    ColorTarget(0, base, 0, 30, 33, cmask);
    rasterizer->EliminateFastClear(); // registers the CMASK
    u32* pending = rasterizer->Caches().PendingClears(cmask);
    ASSERT_NE(pending, nullptr);
    *pending = ~0u;
    rasterizer->EliminateFastClear();
    EXPECT_EQ(*pending, ~((1u << 30) | (1u << 31) | 0x3u));
}

TEST_F(TargetsTest, ResolveAveragesFourSamplesIntoTargetOne) {
    const u64 cmask = base + 0x8000;
    ColorTarget(0, base, 2, 0, 0, cmask);       // 4 samples
    ColorTarget(1, base + 0x4000, 0, 0, 0, 0);  // single-sampled
    rasterizer->EliminateFastClear();
    *rasterizer->Caches().PendingClears(cmask) = 1;
    rasterizer->EliminateFastClear(); // every sample holds the clear colour
    ks::test::VkRecorder recorder{"vkCmdResolveImage"};
    rasterizer->Resolve();
    EXPECT_EQ(recorder.Take().size(), 1u);
    EXPECT_EQ(Pixel(ImageAt(1), 0), (std::array<u8, 4>{0x20, 0x40, 0xFF, 0x80}));
}

TEST_F(TargetsTest, ADepthClearingPassIsNeverCutByTheIntervalPolicy) {
    // Depth test and writes with DEPTH_CLEAR_ENABLE: the pass clears to
    // DB_DEPTH_CLEAR without any registered HTILE clear.
    (*regs)[DbZInfo] = 3;
    (*regs)[DbZReadBase] = static_cast<u32>(base >> 8);
    (*regs)[DbZWriteBase] = static_cast<u32>(base >> 8);
    (*regs)[DbDepthControl] = 0x2 | 0x4;
    (*regs)[DbRenderControl] = 0x1;
    (*regs)[DbDepthClear] = std::bit_cast<u32>(0.25f);
    const Vulkan::GraphicsPipelineView pipeline{}; // no colour targets
    rasterizer->PrepareRenderState(pipeline);
    ASSERT_GE(rasterizer->DepthTarget().image, 0);
    const Vulkan::RenderState& state = rasterizer->BeginRendering(pipeline);
    EXPECT_EQ(state.has_depth_attachment, 1);
    EXPECT_EQ(state.depth_load_op, 1);
    EXPECT_FLOAT_EQ(state.depth_attachment.clear_value.depthStencil.depth, 0.25f);
    EXPECT_EQ(state.width, 8);
    runtime->FlushBarriers();
    scheduler->BeginRendering(state);
    (void)scheduler->DrainPerfStats();
    for (int i = 0; i < 400; ++i) {
        rasterizer->MaybeIntervalFlush(false);
    }
    EXPECT_EQ(scheduler->DrainPerfStats().submissions, 0u);
    EXPECT_EQ(rasterizer->DrawsSinceTick(), 400u);
    scheduler->EndRendering();
    rasterizer->MaybeIntervalFlush(false); // still past 384: an interval cut
    const auto stats = scheduler->DrainPerfStats();
    EXPECT_EQ(stats.by_reason[static_cast<size_t>(Vulkan::Scheduler::FlushReason::IntervalDrawCount)],
              1u);
}

TEST_F(TargetsTest, DepthStencilCopyCopiesDepthAndStencil) {
    (*regs)[DbZInfo] = 3;              // Z32Float
    (*regs)[DbStencilInfo] = 1;        // 8-bit stencil
    (*regs)[DbZReadBase] = static_cast<u32>(base >> 8);
    (*regs)[DbStencilReadBase] = static_cast<u32>((base + 0x4000) >> 8);
    (*regs)[DbZWriteBase] = static_cast<u32>((base + 0x8000) >> 8);
    (*regs)[DbStencilWriteBase] = static_cast<u32>((base + 0xC000) >> 8);
    (*regs)[AmdGpu::Reg::DbZInfo + AmdGpu::DepthBuffer::DepthSize] = 0; // 8 x 8
    (*regs)[AmdGpu::Reg::DbZInfo + AmdGpu::DepthBuffer::DepthSlice] = 0;
    ks::test::VkRecorder recorder{{"vkCmdCopyImage", "vkCmdBeginDebugUtilsLabelEXT"}};
    rasterizer->DepthStencilCopy(true, false);
    const auto lines = recorder.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(fmt::format("DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}",
                                        base, base + 0x4000, base + 0x8000, base + 0xC000)),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("vkCmdCopyImage", 0), 0u);
    auto* textures = rasterizer->GetTextureCache();
    for (const bool write : {false, true}) {
        auto desc = Vulkan::DepthTargetDesc(*regs, {}, write);
        ASSERT_TRUE(desc.has_value());
        const auto aspects = textures->GetImage(textures->FindImage(*desc, false)).aspect_mask;
        EXPECT_TRUE(aspects & vk::ImageAspectFlagBits::eDepth);
        EXPECT_TRUE(aspects & vk::ImageAspectFlagBits::eStencil);
    }
    // SLICE_START above SLICE_MAX: no slices, nothing copied.
    (*regs)[DbDepthView] = 5;
    rasterizer->DepthStencilCopy(true, true);
    EXPECT_TRUE(recorder.Take().empty());
}

} // namespace
