// Map and unmap racing IsMapped on four threads: a range that stays mapped
// throughout is always found, and one never mapped never is.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_mapped_ranges.h"

namespace {

TEST(GpuMappedRangesStress, MapAndUnmapRaceLookups) {
    VideoCore::GpuMappedRanges ranges;
    constexpr u64 kStable = 0x100000;
    ranges.Map(kStable, 0x10000);
    std::atomic<bool> stop{false};
    std::atomic<u64> wrong{0};
    std::vector<std::thread> threads;
    // Two writers churn their own windows.
    for (u64 w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            const u64 base = 0x1000000 * (w + 1);
            for (int i = 0; i < 3000; ++i) {
                ranges.Map(base + (i % 16) * 0x1000, 0x1000);
                ranges.Unmap(base + ((i + 7) % 16) * 0x1000, 0x1000);
            }
        });
    }
    // One reader acts as the command-processor thread, one as a worker.
    for (const bool on_cp : {true, false}) {
        threads.emplace_back([&, on_cp] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (!ranges.IsMapped(kStable + 0x100, 0x800, on_cp)) {
                    wrong.fetch_add(1);
                }
                if (ranges.IsMapped(0x10, 0x10, on_cp)) {
                    wrong.fetch_add(1);
                }
                (void)ranges.IsMapped(0x1000000 + 0x3000, 0x1000, on_cp);
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    EXPECT_EQ(wrong.load(), 0u);
}

} // namespace
