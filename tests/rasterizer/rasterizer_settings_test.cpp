// The rasterizer's switches: copy-lane workers and idle ticks derived from
// them, and the environment read when a rasterizer is built.
#include <cstdlib>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_settings.h"

namespace {

// Feeds plain numbers and environment variables into the rasterizer settings and checks the values
// derived from them, with no GPU involved. The first test covers the lane thread limits and the
// conversion of an idle time to clock ticks, the second the reading of the environment and its
// defaults.
TEST(RasterizerSettings, LaneWorkersRemoteAndIdleTicks) {
    struct Case {
        s32 workers, threads, idle_us;
        u64 tsc_hz;
        u32 lane_workers;
        bool remote;
        u32 idle_ticks;
    } cases[] = {
        {1, 1, 20, 3'000'000'000, 1, false, 60'000},
        {2, 0, 20, 3'000'000'000, 2, true, 60'000},
        {3, 9, 0, 3'000'000'000, 4, true, 0},
        {1, -5, 2'000'000'000, 3'000'000'000, 1, false, 0xFFFFFFFFu}, // past 32 bits
    };
    for (const Case& c : cases) {
        Vulkan::RasterizerSettings s{};
        s.stream_workers = c.workers;
        s.lane_threads = c.threads;
        s.lane_idle_us = c.idle_us;
        // A request for 9 threads is cut to 4 and one for -5 raised to 1.
        EXPECT_EQ(s.LaneWorkers(), c.lane_workers) << c.threads;
        EXPECT_EQ(s.LaneRemote(), c.remote) << c.workers;
        // 20 microseconds at 3 GHz are 60,000 ticks; a result past 32 bits saturates instead of
        // wrapping.
        EXPECT_EQ(s.LaneIdleTicks(c.tsc_hz), c.idle_ticks) << c.idle_us;
    }
}

TEST(RasterizerSettings, ReadsTheEnvironmentWhenBuiltWithDhFallbacks) {
    setenv("KS_VK_MARKERS", "1", 1);
    setenv("DH_NULL_GPU", "yes", 1);
    setenv("KS_SKIPCACHES", "3", 1);
    setenv("KS_READBACK_LINEAR", "0", 1);
    // KS_NULL_GPU is not set here, so the DH_ name supplies the value.
    auto s = Vulkan::RasterizerSettings::FromEnvironment();
    EXPECT_TRUE(s.host_markers);
    EXPECT_TRUE(s.guest_markers);
    EXPECT_TRUE(s.null_gpu);
    EXPECT_EQ(s.skip_caches, 3);
    EXPECT_FALSE(s.readback_linear);
    unsetenv("KS_VK_MARKERS");
    unsetenv("DH_NULL_GPU");
    unsetenv("KS_SKIPCACHES");
    unsetenv("KS_READBACK_LINEAR");
    // With the variables gone, a second read must give defaults, not remembered values.
    s = Vulkan::RasterizerSettings::FromEnvironment();
    EXPECT_FALSE(s.host_markers);
    EXPECT_FALSE(s.null_gpu);
    EXPECT_EQ(s.skip_caches, 2);
    EXPECT_TRUE(s.readback_linear);
    EXPECT_EQ(s.stream_workers, 0);
}

} // namespace
