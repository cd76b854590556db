// Draws on the test device over the real caches and real guest memory, with
// a pipeline of a full-viewport triangle whose colour is its interpolated
// position: the filter's cases, the indirect forms and their checks, and
// the memos: each probe outcome counted where it belongs, pipeline binds
// deduplicated, clearing frames never remembered, and one frame giving the
// same pixels and (binds aside) the same commands with the skip caches off,
// forced and validating.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/amdgpu/state_stamp.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/target_descriptions.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu_fakes/fake_gpu_caches.h"
#include "guest_rasterizer_fixture.h"
#include "vk_recorder/vk_recorder.h"
#include "vulkan_instance/color_pipeline.h"

namespace {

using namespace dovo4::runtime::memory::testing;
using namespace Vulkan::RasterizerRegs;
using VideoCore::Skipcache::CacheCounters;
using VideoCore::Skipcache::CacheId;
using VideoCore::Skipcache::Framework;

constexpr u32 kVs[] = {
#include "host_shaders/fs_tri.vert.spv.inc"
};
constexpr u32 kFs[] = {
#include "draw_colour.frag.spv.inc"
};

constexpr u32 kDrawFormat8888 = 10;
constexpr u32 kDrawClearWord = 0x80FF4020;
constexpr u32 kDrawPages = 64;
constexpr u64 kCmaskOffset = 0x8000;

u32 F(float value) {
    return std::bit_cast<u32>(value);
}

/// The pipeline states the dynamic-state commit writes on this device.
std::vector<vk::DynamicState> CommittedStates(const Vulkan::Instance& instance) {
    using State = vk::DynamicState;
    const auto support = Vulkan::DynamicStateSupport::Of(instance);
    const std::pair<bool, State> table[] = {
        {true, State::eViewportWithCount},     {true, State::eScissorWithCount},
        {true, State::eDepthTestEnable},       {true, State::eDepthWriteEnable},
        {true, State::eDepthCompareOp},        {support.depth_bounds, State::eDepthBoundsTestEnable},
        {support.depth_bounds, State::eDepthBounds}, {true, State::eDepthBiasEnable},
        {true, State::eDepthBias},             {true, State::eStencilTestEnable},
        {true, State::eStencilOp},             {true, State::eStencilReference},
        {true, State::eStencilWriteMask},      {true, State::eStencilCompareMask},
        {true, State::ePrimitiveRestartEnable}, {true, State::eRasterizerDiscardEnable},
        {true, State::eCullMode},              {true, State::eFrontFace},
        {true, State::eBlendConstants},        {true, State::eLineWidth},
        {support.dynamic_color_write_mask, State::eColorWriteMaskEXT},
    };
    std::vector<State> states;
    for (const auto& [used, state] : table) {
        if (used) {
            states.push_back(state);
        }
    }
    return states;
}

/// The full-viewport triangle pipeline for one colour format, with the
/// dynamic states the rasterizer commits.
class TrianglePipeline {
public:
    TrianglePipeline(const Vulkan::Instance& instance, vk::Format format)
        : device{instance.GetDevice()} {
        layout = device.createPipelineLayout({}, nullptr, Vulkan::Dispatcher());
        const std::vector<vk::DynamicState> dynamic = CommittedStates(instance);
        handle = ks::test::MakeColorPipeline(device, kVs, kFs, layout, format,
                                             {.dynamic = dynamic});
    }
    ~TrianglePipeline() {
        device.destroyPipeline(handle, nullptr, Vulkan::Dispatcher());
        device.destroyPipelineLayout(layout, nullptr, Vulkan::Dispatcher());
    }
    TrianglePipeline(const TrianglePipeline&) = delete;
    TrianglePipeline& operator=(const TrianglePipeline&) = delete;

    vk::Device device;
    vk::PipelineLayout layout;
    vk::Pipeline handle;
};

/// Which counter of a cache one probe moved: "hit", "cold", "key", "genN",
/// "vetoN", or "-" when the cache was not probed.
std::string Outcome(const CacheCounters& before, const CacheCounters& after) {
    if (after.eligible == before.eligible) {
        return "-";
    }
    if (after.hits != before.hits) {
        return "hit";
    }
    if (after.cold != before.cold) {
        return "cold";
    }
    if (after.key != before.key) {
        return "key";
    }
    for (size_t i = 0; i < after.gen.size(); ++i) {
        if (after.gen[i] != before.gen[i]) {
            return "gen" + std::to_string(i);
        }
    }
    for (size_t i = 0; i < after.veto.size(); ++i) {
        if (after.veto[i] != before.veto[i]) {
            return "veto" + std::to_string(i);
        }
    }
    return "?";
}

class DrawTest : public ks::test::GuestRasterizerTest {
protected:
    void SetUp() override {
        SetUpDevice(kDrawPages);
    }
    void TearDown() override {
        // The pipeline outlives the command buffers it was bound in.
        GuestRasterizerTest::TearDown();
        pipeline.reset();
        stamp.reset();
        Framework::Instance().SetMode(VideoCore::Skipcache::Mode::Off);
    }

    /// A rasterizer in the skip-cache mode, with an 8 x 8 RGBA8 target at
    /// `base` (a CMASK when asked) and the triangle pipeline.
    void Make(s32 skip_caches, bool cmask = false, bool host_markers = false) {
        if (rasterizer) {
            EXPECT_TRUE(scheduler->Finish());
            rasterizer.reset();
        }
        std::fill_n(regs->data(), AmdGpu::kNumRegisters, 0u);
        stamp = std::make_unique<AmdGpu::GfxStateStamp>(skip_caches);
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = skip_caches;
        settings.readback_linear = false;
        settings.host_markers = host_markers;
        auto source = std::make_unique<ks::test::FakePipelineSource>();
        pipelines = source.get();
        Vulkan::RasterizerParts parts;
        parts.pipelines = std::move(source);
        parts.stamp = stamp.get();
        MakeRasterizer(std::move(parts), settings);

        const u32 cb = AmdGpu::Reg::CbColor0Base;
        using W = AmdGpu::ColorBuffer;
        Set(cb + W::Base, static_cast<u32>(base >> 8));
        Set(cb + W::Info, (kDrawFormat8888 << 2) | (1u << 7) | (cmask ? 1u << 13 : 0));
        Set(cb + W::Cmask, cmask ? static_cast<u32>((base + kCmaskOffset) >> 8) : 0);
        Set(cb + W::ClearWord0, kDrawClearWord);
        Set(CbTargetMask, 0xF);
        Set(CbColorControl, 1u << 4);
        Set(AmdGpu::Reg::VgtPrimitiveType, 4);
        Set(AmdGpu::Reg::VgtNumIndices, 3);
        Set(PaClClipCntl, 1u << 19);
        Set(PaClVteCntl, 0x3F);
        for (u32 i = 0; i < 6; ++i) {
            const float value[] = {4.0f, 4.0f, 4.0f, 4.0f, 1.0f, 0.0f};
            Set(PaClVportXscale + i, F(value[i]));
        }
        Set(PaScScreenScissorBr, 0x00080008);
        Set(PaScWindowScissorBr, 0x40004000);
        Set(PaScGenericScissorBr, 0x40004000);

        const auto desc = Vulkan::ColorTargetDesc(*regs, 0, {});
        ASSERT_TRUE(desc.has_value());
        pipeline = std::make_unique<TrianglePipeline>(*vk, desc->info.format);
        pipelines->has_graphics = true;
        pipelines->graphics.handle = pipeline->handle;
        pipelines->graphics.color_target_mask = 1;
        pipelines->graphics.color_write_masks[0] =
            vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    }

    void Set(u32 reg, u32 value) {
        stamp->WriteRegs(&(*regs)[reg], &value, 4, reg);
    }
    void Draw(bool indexed = false) {
        stamp->Fold();
        rasterizer->Draw(indexed, 0);
    }
    void DrawIndirect(bool indexed, u64 args, u32 stride, u32 max_count, u64 count) {
        stamp->Fold();
        rasterizer->DrawIndirect(indexed, args, 0, stride, max_count, count, 0, 0);
    }

    std::vector<u8> Pixels() {
        return TargetPixels(*regs);
    }

    static CacheCounters Counters(CacheId id) {
        return Framework::Instance().Cache(id).counters;
    }

    std::unique_ptr<AmdGpu::GfxStateStamp> stamp;
    std::unique_ptr<TrianglePipeline> pipeline;
    ks::test::FakePipelineSource* pipelines = nullptr;
};

TEST_F(DrawTest, TheFilterTakesPassesAndEmptyPrimitivesOffTheDrawPath) {
    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> writes;
        const char* label; // host label expected, or null
    } cases[] = {
        {"primitive type none", {{AmdGpu::Reg::VgtPrimitiveType, 0}}, "PrimitiveTypeNone"},
        {"fast-clear eliminate", {{CbColorControl, 2u << 4}}, nullptr},
        {"fmask decompress", {{CbColorControl, 5u << 4}}, "FmaskDecompress"},
        {"depth copy with colour off",
         {{CbColorControl, 0},
          {DbRenderOverride, (1u << 27) | (1u << 29)},
          {DbZInfo, 3},
          {DbZReadBase, static_cast<u32>((base + 0x10000) >> 8)},
          {DbZWriteBase, static_cast<u32>((base + 0x18000) >> 8)}},
         nullptr},
    };
    for (const Case& c : cases) {
        Make(2, false, true);
        for (const auto& [reg, value] : c.writes) {
            Set(reg, value);
        }
        ks::test::VkRecorder recorder{{"vkCmdDraw", "vkCmdInsertDebugUtilsLabelEXT"}};
        Draw();
        const auto lines = recorder.Take();
        EXPECT_EQ(pipelines->graphics_requests, 0u) << c.name;
        EXPECT_EQ(rasterizer->FilterStamp(), 0u) << c.name;
        const bool drew = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("vkCmdDraw(");
        });
        EXPECT_FALSE(drew) << c.name;
        if (c.label != nullptr) {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_NE(lines[0].find(c.label), std::string::npos) << lines[0];
        }
    }
    // After an empty primitive the next draw filters again and is remembered.
    Make(2);
    Set(AmdGpu::Reg::VgtPrimitiveType, 0);
    Draw();
    EXPECT_EQ(rasterizer->FilterStamp(), 0u);
    Set(AmdGpu::Reg::VgtPrimitiveType, 4);
    Set(AmdGpu::Reg::VgtNumInstances, 0); // draws one instance
    ks::test::VkRecorder recorder{"vkCmdDraw"};
    Draw();
    EXPECT_EQ(rasterizer->FilterStamp(), stamp->generation);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"vkCmdDraw(3, 1, 0, 0)"}));
}

TEST_F(DrawTest, IndirectDrawsRecordTheirFormOrAreDroppedOnBadArguments) {
    Make(2);
    const u64 args = base + 0x20000;
    const u64 count = base + 0x20100;
    const u64 map_end = base + kDrawPages * P;
    struct Case {
        const char* name;
        bool indexed;
        u64 args;
        u32 stride;
        u32 max_count;
        u64 count;
        const char* command; // null: dropped
        u32 recorded_count;
        const char* log;
    } cases[] = {
        {"plain", false, args, 16, 4, 0, "vkCmdDrawIndirect", 4, nullptr},
        {"plain counted", false, args, 16, 4, count, "vkCmdDrawIndirectCount", 4, nullptr},
        {"indexed", true, args, 20, 3, 0, "vkCmdDrawIndexedIndirect", 3, nullptr},
        {"indexed counted", true, args, 20, 7, count, "vkCmdDrawIndexedIndirectCount", 7,
         nullptr},
        {"count clamped to the mapped arguments", false, map_end - 40, 16, 10, 0,
         "vkCmdDrawIndirect", 2, "exceed the mapped arguments"},
        {"wrong indexed stride", true, args, 16, 1, 0, nullptr, 0, "stride of 16 bytes"},
        {"wrong plain stride", false, args, 20, 1, 0, nullptr, 0, "stride of 20 bytes"},
        {"unmapped arguments", false, map_end + 0x100000, 16, 1, 0, nullptr, 0,
         "without mapped arguments"},
        {"unmapped count", false, args, 16, 1, map_end + 0x100000, nullptr, 0,
         "unmapped count"},
    };
    for (const Case& c : cases) {
        ks::test::VkRecorder recorder{{"vkCmdDrawIndirect", "vkCmdDrawIndirectCount",
                                       "vkCmdDrawIndexedIndirect",
                                       "vkCmdDrawIndexedIndirectCount"}};
        // Without index buffers (bound elsewhere) the indexed forms are only recorded.
        recorder.Drop("vkCmdDrawIndexedIndirect");
        recorder.Drop("vkCmdDrawIndexedIndirectCount");
        ::testing::internal::CaptureStderr();
        DrawIndirect(c.indexed, c.args, c.stride, c.max_count, c.count);
        const std::string log = ::testing::internal::GetCapturedStderr();
        const auto lines = recorder.Take();
        if (c.command == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_TRUE(lines[0].starts_with(std::string{c.command} + "(")) << lines[0];
            // The record count, then the stride, end the argument list.
            EXPECT_TRUE(lines[0].ends_with(fmt::format(", {}, {})", c.recorded_count, c.stride)))
                << c.name << ": " << lines[0];
        }
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
        }
    }
}

TEST_F(DrawTest, EachProbeOutcomeIsCountedByItsCache) {
    Make(2);
    auto& framework = Framework::Instance();
    ks::test::VkRecorder recorder{"vkCmdBindPipeline"};
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* rt;
        const char* br;
        const char* dyn;
        u32 binds;
    } steps[] = {
        // The first draw registers its target image while it prepares the
        // targets: the image generation moved under the render-target memo,
        // which therefore stays empty; the rendering and dynamic-state memos
        // are filled after the lookup and keep their entries.
        {"first draw", [] {}, "cold", "cold", "cold", 1},
        {"same registers: the render-target memo fills now", [] {}, "cold", "hit", "hit", 0},
        {"same registers: the glue memo takes all", [] {}, "-", "-", "-", 0},
        {"a register outside both lanes", [&] { Set(AmdGpu::Reg::VgtNumIndices, 6); }, "hit",
         "hit", "hit", 0},
        {"a dynamic-state register", [&] { Set(PaSuLineCntl, 16); }, "hit", "hit", "gen0", 0},
        {"a render-target register", [&] { Set(CbTargetMask, 0x7); }, "gen0", "gen0", "hit", 0},
        // No register moved: the glue memo takes the targets and the
        // rendering state; the dynamic state keys on the write masks.
        {"other write masks", [&] { pipelines->graphics.color_write_masks[0] =
                                        vk::ColorComponentFlagBits::eR; },
         "-", "-", "key", 0},
        {"an image registered",
         [&] { framework.global_texture_generation.fetch_add(1); }, "gen3", "gen3", "hit", 0},
        {"a shader replaced", [&] { framework.pipeline_epoch.fetch_add(1); }, "gen4", "gen4",
         "gen4", 0},
        // Guest memory written elsewhere: the target was found clean lately.
        {"guest memory written elsewhere", [&] { framework.memory_generation.fetch_add(1); },
         "-", "hit", "hit", 0},
        // Submissions clear the rendering memo; the new command buffer has
        // its own dynamic-state epoch.
        {"a submission", [&] { scheduler->Flush(Vulkan::Scheduler::FlushReason::Readback); },
         "-", "cold", "gen1", 1},
        {"a pass binding its own pipeline",
         [&] { framework.NoteForeignBind(VideoCore::Skipcache::BindPoint::Graphics); }, "-", "-",
         "-", 1},
    };
    for (const Step& step : steps) {
        step.change();
        const CacheCounters rt = Counters(CacheId::RenderTargets);
        const CacheCounters br = Counters(CacheId::BeginRendering);
        const CacheCounters dyn = Counters(CacheId::DynamicState);
        Draw();
        EXPECT_EQ(Outcome(rt, Counters(CacheId::RenderTargets)), step.rt) << step.name;
        EXPECT_EQ(Outcome(br, Counters(CacheId::BeginRendering)), step.br) << step.name;
        EXPECT_EQ(Outcome(dyn, Counters(CacheId::DynamicState)), step.dyn) << step.name;
        EXPECT_EQ(recorder.Take().size(), step.binds) << step.name;
    }
    const Vulkan::DrawGlueCounters& glue = rasterizer->DrawCounters().glue;
    EXPECT_EQ(glue.probes, std::size(steps));
    EXPECT_EQ(glue.entry, std::size(steps) - 5);
    EXPECT_EQ(glue.hits, 2u); // the rest reused the targets only
    EXPECT_EQ(glue.bind, 2u);
    EXPECT_EQ(glue.dyn, 1u);
    EXPECT_EQ(rasterizer->DrawCounters().memos.br_memok, 1u);
    // Hooks clear the rendering memo by name.
    ASSERT_TRUE(rasterizer->Br().valid);
    framework.RunInvalidationHooks();
    EXPECT_FALSE(rasterizer->Br().valid);
}

// In a profiled frame every draw tags the render pass it records into with
// its program's hash: the first draw's key, and one tag per draw, direct or
// indirect.
TEST_F(DrawTest, ProfiledDrawsTagTheirRenderPassWithTheProgram) {
    Make(0);
    scheduler->EnableTimestamps();
    if (!scheduler->ZoneProfilingEnabled()) {
        GTEST_SKIP() << "the device has no timestamp queries";
    }
    pipelines->graphics.program_hash = 0xF00D;
    Vulkan::GpuProfSummary summary{};
    scheduler->ProfStartFrame();
    Draw();
    pipelines->graphics.program_hash = 0xBEEF;   // same pass: the first key stays
    Draw();
    scheduler->ProfEndFrame(scheduler->CurrentTick());
    ASSERT_TRUE(scheduler->Finish());
    ASSERT_TRUE(scheduler->TryCollectGpuProfile(summary));
    u32 tagged = 0;
    for (const auto& entry : summary.top_rpasses) {
        EXPECT_NE(entry.key, 0xBEEFu);
        if (entry.key == 0xF00D) {
            tagged += entry.tagged;
        }
    }
    EXPECT_EQ(tagged, 2u);
}

TEST_F(DrawTest, VerifiedHitsAreCleanInShadow) {
    Make(2);
    auto& framework = Framework::Instance();
    for (const CacheId id : {CacheId::RenderTargets, CacheId::BeginRendering,
                             CacheId::DynamicState}) {
        framework.Transition(id, VideoCore::Skipcache::CacheState::Shadow, "test");
    }
    Draw(); // registers the target: the render-target memo stays empty
    Draw();
    const CacheCounters rt = Counters(CacheId::RenderTargets);
    const CacheCounters br = Counters(CacheId::BeginRendering);
    const CacheCounters dyn = Counters(CacheId::DynamicState);
    Set(AmdGpu::Reg::VgtNumIndices, 6); // no glue: every memo is probed and verified
    Draw();
    for (const auto& [id, before] : {std::pair{CacheId::RenderTargets, rt},
                                     std::pair{CacheId::BeginRendering, br},
                                     std::pair{CacheId::DynamicState, dyn}}) {
        const CacheCounters after = Counters(id);
        EXPECT_EQ(after.hits, before.hits + 1) << static_cast<int>(id);
        EXPECT_EQ(after.verify_clean, before.verify_clean + 1) << static_cast<int>(id);
        EXPECT_EQ(after.verify_diverged, before.verify_diverged) << static_cast<int>(id);
    }
}

TEST_F(DrawTest, AFrameClearingItsTargetNeverPopulatesTheRenderingMemo) {
    Make(2, /*cmask=*/true);
    Draw(); // registers the CMASK; a load: remembered
    auto& cache = Framework::Instance().Cache(CacheId::BeginRendering);
    const u64 populated = cache.counters.populated;
    const u64 declined = cache.counters.declined;
    ks::test::VkRecorder recorder{"vkCmdBeginRendering"};
    for (int i = 0; i < 3; ++i) {
        rasterizer->FillBuffer(base + kCmaskOffset, 0x40, 0, false); // a fast clear
        Draw();
        EXPECT_FALSE(rasterizer->Br().valid);
    }
    EXPECT_EQ(cache.counters.populated, populated);
    EXPECT_EQ(cache.counters.declined, declined + 3);
    for (const std::string& line : recorder.Take()) {
        EXPECT_NE(line.find("colors=[1]"), std::string::npos) << line; // each pass clears
    }
}

TEST_F(DrawTest, OneFrameGivesTheSamePixelsAndCommandsInEveryMode) {
    struct Result {
        std::vector<std::string> commands;
        std::vector<u8> pixels;
    };
    const auto frame = [&](s32 mode) {
        Make(mode); // the triangles cover the target: old contents do not matter
        Result result;
        {
            ks::test::VkRecorder recorder{
                {"vkCmdBeginRendering", "vkCmdEndRendering", "vkCmdDraw", "vkCmdBindPipeline",
                 "vkCmdSetViewportWithCount", "vkCmdSetScissorWithCount", "vkCmdSetLineWidth",
                 "vkCmdPipelineBarrier2"}};
            const auto take = [&] {
                for (std::string& line : recorder.Take()) {
                    result.commands.push_back(std::move(line));
                }
            };
            Draw();
            Draw();
            Set(AmdGpu::Reg::VgtNumIndices, 6);
            Draw();
            Set(PaSuLineCntl, 16);
            Set(PaClVportXscale + 1, F(3.0f)); // the viewport moves left
            Draw();
            Draw();
            take();
            scheduler->Flush(Vulkan::Scheduler::FlushReason::Readback);
            result.commands.push_back("submit");
            Draw();
            take();
        }
        result.pixels = Pixels();
        // Rebinding a pipeline already bound in the command buffer changes nothing.
        std::vector<std::string> kept;
        std::string bound;
        for (std::string& line : result.commands) {
            if (line == "submit") {
                bound.clear();
            } else if (line.starts_with("vkCmdBindPipeline")) {
                if (line == bound) {
                    continue;
                }
                bound = line;
            }
            kept.push_back(std::move(line));
        }
        result.commands = std::move(kept);
        return result;
    };
    const Result off = frame(0);
    ASSERT_FALSE(off.commands.empty());
    // The triangle covers every pixel; the moved viewport and the second
    // triangle leave different colours across the target.
    EXPECT_NE(std::vector<u8>(off.pixels.begin(), off.pixels.begin() + 4),
              std::vector<u8>(off.pixels.end() - 4, off.pixels.end()));
    for (const s32 mode : {2, 3}) {
        const Result on = frame(mode);
        EXPECT_EQ(on.commands, off.commands) << "mode " << mode;
        EXPECT_EQ(on.pixels, off.pixels) << "mode " << mode;
    }
}

} // namespace
