// The per-submission housekeeping on the test device: telemetry every 300
// frames while the skip-cache framework is on and never while it is off, the
// performance report on standard error only with the performance log, the
// caches' frame work at every submission, and the pipeline-cache file saved
// after 16 new pipelines or 60 frames.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_rasterizer_fixture.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu_fakes/fake_gpu_caches.h"

namespace {

using ks::test::FakeGpuCaches;
using ks::test::FakePipelineSource;

const bool kQuietLog = [] {
    setenv("KS_GPU_LOG", "warning", 1);
    return true;
}();

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class HousekeepingTest : public ks::test::DeviceRasterizerTest {
protected:
    void TearDown() override {
        DeviceRasterizerTest::TearDown();
        VideoCore::Skipcache::Framework::Instance().SetMode(VideoCore::Skipcache::Mode::Off);
    }

    void Make(s32 skip_caches, bool perf_log) {
        auto fake_caches = std::make_unique<FakeGpuCaches>(&Vk(), 0x40'0000'0000ull, 0x1000);
        auto fake_pipelines = std::make_unique<FakePipelineSource>();
        caches = fake_caches.get();
        pipelines = fake_pipelines.get();
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = skip_caches;
        settings.perf_log = perf_log;
        Vulkan::RasterizerParts parts;
        parts.caches = std::move(fake_caches);
        parts.pipelines = std::move(fake_pipelines);
        parts.settings = settings;
        parts.regs = regs.get();
        rasterizer.reset();
        rasterizer = std::make_unique<Vulkan::Rasterizer>(Vk(), *scheduler, *runtime, nullptr,
                                                          std::move(parts));
    }

    /// One frame: the housekeeping, then the flush that follows it.
    /// A frame that recorded work: its end is submitted.
    void Frame() {
        (void)scheduler->CommandBuffer();
        rasterizer->OnSubmit();
        rasterizer->Flush();
    }

    FakeGpuCaches* caches = nullptr;
    FakePipelineSource* pipelines = nullptr;
};

TEST_F(HousekeepingTest, TelemetryEveryThreeHundredFramesWhileTheFrameworkIsOn) {
    struct Case {
        s32 skip_caches;
        u32 frames;
        u64 reports;
    } cases[] = {
        {1, 299, 0}, {1, 300, 1}, {1, 899, 2}, // adaptive
        {2, 600, 2},                           // forced
        {3, 600, 2},                           // validate only
        {0, 900, 0},                           // off: never
    };
    for (const Case& c : cases) {
        Make(c.skip_caches, false);
        for (u32 i = 0; i < c.frames; ++i) {
            rasterizer->OnSubmit();
        }
        EXPECT_EQ(rasterizer->Housekeeping().telemetry_reports, c.reports)
            << "mode " << c.skip_caches << ", " << c.frames << " frames";
        EXPECT_EQ(caches->frame_ticks, c.frames); // the caches' frame work, every time
        EXPECT_EQ(rasterizer->Housekeeping().perf_reports, 0u);
    }
}

// Over the real caches: the texture cache reports to the framework the
// rasterizer starts, and the SAMPLER line counts the sampler lookups since
// the previous report with the number of samplers the collector saw.
TEST_F(HousekeepingTest, RealCachesFollowTheFrameworkAndReportTheirSamplers) {
    Vulkan::RasterizerParts parts;
    Vulkan::RasterizerSettings settings{};
    settings.skip_caches = 2;
    parts.settings = settings;
    parts.regs = regs.get();
    rasterizer = std::make_unique<Vulkan::Rasterizer>(Vk(), *scheduler, *runtime, nullptr,
                                                      std::move(parts));
    ASSERT_NE(rasterizer->GetTextureCache(), nullptr);
    EXPECT_EQ(rasterizer->GetTextureCache()->framework,
              &VideoCore::Skipcache::Framework::Instance());

    const auto sampler_lines = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : rasterizer->Housekeeping().telemetry_lines) {
            if (line.starts_with("[SkipCache] SAMPLER ")) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    AmdGpu::Sampler clamped{};
    clamped.words[0] = 2 | 2 << 3; // clamp x and y
    const AmdGpu::Sampler wrapped{};
    Vulkan::GpuCaches& caches = rasterizer->Caches();
    EXPECT_TRUE(caches.GetSampler(clamped, 0, false)); // made
    EXPECT_TRUE(caches.GetSampler(clamped, 0, false)); // memo hit in the same tick
    EXPECT_TRUE(caches.GetSampler(wrapped, 0, false)); // made
    rasterizer->OnSubmit();
    EXPECT_TRUE(caches.GetSampler(clamped, 0, false)); // memo hit in a new tick: a touch
    for (u32 frame = 1; frame < Vulkan::Rasterizer::kReportFrames; ++frame) {
        rasterizer->OnSubmit();
    }
    ASSERT_EQ(rasterizer->Housekeeping().telemetry_reports, 1u);
    EXPECT_EQ(sampler_lines(), std::vector<std::string>{
                                   "[SkipCache] SAMPLER calls=4 slow=2 touches=1 map=2 per300f"});
    // No lookups since: no line, the counters having restarted.
    for (u32 frame = 0; frame < Vulkan::Rasterizer::kReportFrames; ++frame) {
        rasterizer->OnSubmit();
    }
    ASSERT_EQ(rasterizer->Housekeeping().telemetry_reports, 2u);
    EXPECT_TRUE(sampler_lines().empty());
    EXPECT_TRUE(scheduler->Finish());
}

TEST_F(HousekeepingTest, PerformanceReportGoesToStandardErrorOnlyWithThePerfLog) {
    for (const bool perf_log : {false, true}) {
        Make(1, perf_log);
        ::testing::internal::CaptureStderr();
        for (u32 i = 0; i < 600; ++i) {
            Frame();
        }
        ASSERT_TRUE(scheduler->Finish());
        const std::string out = ::testing::internal::GetCapturedStderr();
        if (!perf_log) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_EQ(rasterizer->Housekeeping().perf_reports, 2u);
        EXPECT_EQ(Count(out, "[Perf] FRAME frame="), 2u) << out;
        EXPECT_NE(out.find("[Perf] FRAME frame=300 "), std::string::npos) << out;
        EXPECT_NE(out.find("[Perf] FRAME frame=600 "), std::string::npos) << out;
        // The ten lines of the frame block, in order, each report.
        std::size_t at = 0;
        for (const char* line : {"FRAME", "CP", "PRESENT", "WAITS", "GPU_CUTS", "GPU_MISC", "VEH",
                                 "STREAM", "HLE_COPY", "GUEST_EQ"}) {
            at = out.find(std::string("[Perf] ") + line + " ", at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << out;
        }
        // 300 frame ends were submitted between the reports.
        EXPECT_NE(out.find("why[endf=300 "), std::string::npos) << out;
    }
}

TEST_F(HousekeepingTest, PipelineCacheSavedAfterSixteenNewPipelinesOrSixtyFrames) {
    struct Step {
        u32 frame;   ///< before this frame's housekeeping
        u32 created; ///< pipelines created since the last save
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        u32 frames;
        std::vector<u32> saved_at;
    } cases[] = {
        {"sixteen new: at once", {{1, 16}}, 3, {1}},
        {"fifteen new: at frame 60", {{1, 15}}, 61, {60}},
        {"one new after a save: 60 frames later", {{1, 16}, {2, 1}}, 62, {1, 61}},
        {"sixteen more before 60 frames pass", {{1, 16}, {5, 20}}, 10, {1, 5}},
        {"none new: never", {}, 130, {}},
    };
    for (const Case& c : cases) {
        Make(0, false);
        std::vector<u32> saved_at;
        u32 saves = 0;
        for (u32 frame = 1; frame <= c.frames; ++frame) {
            for (const Step& step : c.steps) {
                if (step.frame == frame) {
                    pipelines->created_since_save = step.created;
                }
            }
            rasterizer->OnSubmit();
            if (pipelines->saves != saves) {
                saves = pipelines->saves;
                saved_at.push_back(frame);
            }
        }
        EXPECT_EQ(saved_at, c.saved_at) << c.what;
        EXPECT_EQ(rasterizer->Housekeeping().pipeline_saves, c.saved_at.size()) << c.what;
    }
}

} // namespace
