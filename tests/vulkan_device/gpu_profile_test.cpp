// Condensing a profiled frame's zones: per-kind totals, transfer classes,
// the top lists and what is left out.
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/gpu_profile.h"

namespace {

using namespace Vulkan;

constexpr u32 Kind(GpuProfKind kind) {
    return static_cast<u32>(kind);
}

TEST(GpuProfileSummary, ZonesAddUpByKindAndMerge) {
    // Query values in ticks of 1000 ns: zone times in ms are tenths here.
    const std::vector<u64> q{0, 100, 300, 400, 700, 800, 1000, 1100, 1500, 2000, 2100, 2600, 2700};
    const std::vector<GpuProfZone> zones{
        {Kind(GpuProfKind::Gfx), 1, 2, 3, (1920u << 16) | 1080u, 0xAA},  // 0.2 ms
        {Kind(GpuProfKind::Gfx), 3, 4, 1, (1920u << 16) | 1080u, 0xAA},  // 0.3 ms, merges
        {Kind(GpuProfKind::Gfx), 5, 6, 1, (640u << 16) | 480u, 0xAA},    // 0.2 ms, other extent
        {Kind(GpuProfKind::Comp), 7, 8, 0, 64, kDetileKey},              // 0.4 ms detile
        {Kind(GpuProfKind::Comp), 9, 10, 0, 64, 0x1234},                 // 0.1 ms
        {Kind(GpuProfKind::Xfer), 11, 12, 0, 3, 4096},                   // 0.1 ms, download
        {Kind(GpuProfKind::Bar), 2, kProfNone, 0, 0, 0},                 // never closed
        {Kind(GpuProfKind::Xfer), 1, 2, 0, 9, 512},                      // class beyond 4
    };
    const auto s = SummarizeGpuProfile(zones, q, 5000, 64, 1000.0, 3);
    EXPECT_TRUE(s.valid);
    EXPECT_DOUBLE_EQ(s.frame_ms, 5.0);
    EXPECT_EQ(s.drops, 3u);
    EXPECT_EQ(s.gfx_count, 3u);
    EXPECT_NEAR(s.gfx_ms, 0.7, 1e-9);
    EXPECT_EQ(s.detile_count, 1u);
    EXPECT_NEAR(s.detile_ms, 0.4, 1e-9);
    EXPECT_EQ(s.comp_count, 1u);
    EXPECT_EQ(s.bar_count, 0u);
    EXPECT_EQ(s.xfer_count, 2u);
    EXPECT_EQ(s.xfer_class_count[3], 1u);
    EXPECT_EQ(s.xfer_class_bytes[3], 4096u);

    // The two 1920x1080 passes merge and lead the list.
    EXPECT_EQ(s.top_rpasses[0].count, 2u);
    EXPECT_EQ(s.top_rpasses[0].tagged, 4u);
    EXPECT_EQ(s.top_rpasses[0].tag0, 1920u);
    EXPECT_EQ(s.top_rpasses[0].tag1, 1080u);
    EXPECT_NEAR(s.top_rpasses[0].ms, 0.5, 1e-9);
    EXPECT_EQ(s.top_rpasses[1].tag0, 640u);
    EXPECT_EQ(s.top_rpasses[2].count, 0u);
    // The detile key never enters the compute list.
    EXPECT_EQ(s.top_compute[0].key, 0x1234u);
    EXPECT_EQ(s.top_compute[1].count, 0u);
    EXPECT_EQ(s.top_xfers[0].count, 1u);
}

TEST(GpuProfileSummary, TimestampsWrapWithinTheValidBits) {
    EXPECT_EQ(TimestampMask(64), ~0ull);
    EXPECT_EQ(TimestampMask(36), (1ull << 36) - 1);
    // A 36-bit counter that wrapped between begin and end.
    const u64 begin = (1ull << 36) - 10;
    const u64 end = 30;
    EXPECT_DOUBLE_EQ(TimestampMs(begin, end, 36, 1'000'000.0), 40.0);
}

} // namespace
