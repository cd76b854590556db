// Game threads submitting and ending frames while the command processor's
// thread raises the GPU-idle interrupt; game threads mapping and unmapping
// compute rings while the real command processor's thread reads the queue
// table (ThreadSanitizer stage).
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gnm_test_kit.h"
#include "gpu/video_core/amdgpu/liverpool.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

TEST_F(GnmDriverTest, SubmittersBlockedByTheLockAreReleasedByIdleInterrupts) {
    constexpr int kFrames = 200;
    u32 dcb[4] = {};
    const u32* dcbs[1] = {dcb};
    u32 sizes[1] = {16};
    std::atomic<bool> done{false};
    std::thread gpu_side([&] {
        while (!done.load()) {
            gpu->SetBusy(false);
            IdleInterrupt();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> game;
    for (int t = 0; t < 3; ++t) {
        game.emplace_back([&] {
            for (int i = 0; i < kFrames; ++i) {
                EXPECT_EQ(sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr), 0);
                gpu->SetBusy(true);
                EXPECT_EQ(sceGnmSubmitDone(), 0);
                (void)sceGnmAreSubmitsAllowed();
            }
        });
    }
    for (std::thread& t : game) t.join();
    done = true;
    gpu_side.join();
    gpu->SetBusy(false);
    IdleInterrupt();
    EXPECT_EQ(sceGnmAreSubmitsAllowed(), 1);
    EXPECT_EQ(gpu->SubmitDoneCount(), 3u * kFrames);
}

TEST(GnmComputeStress, MappingRacesTheCommandProcessorReadingTheTable) {
    AmdGpu::Liverpool::Settings settings;
    settings.core_reserve = false;
    settings.cp_spin_us = 0;
    Libraries::GnmDriver::liverpool = std::make_unique<AmdGpu::Liverpool>(settings);
    InitDriverState(0x4000000);
    constexpr u32 kRingDwords = 0x100;
    // Type-2 fillers: the command processor walks them and does nothing.
    auto* ring = static_cast<u32*>(std::aligned_alloc(256, kRingDwords * 4));
    for (u32 i = 0; i < kRingDwords; ++i) ring[i] = 0x80000000;
    u32 read_ptrs[4] = {};
    ASSERT_EQ(sceGnmMapComputeQueue(0, 0, ring, kRingDwords, &read_ptrs[0]), 1);
    std::atomic<bool> done{false};
    // Doorbells, and spans queued straight on the command processor (whose
    // thread then looks the ring up with no lookup of the driver between).
    std::thread doorbells([&] {
        for (u32 i = 1; i <= 1000; ++i) {
            sceGnmDingDong(1, (i * 16) % kRingDwords);
            Libraries::GnmDriver::liverpool->SubmitAsc(1, {reinterpret_cast<u64>(ring), 8});
        }
        done = true;
    });
    std::vector<std::thread> mappers;
    for (u32 t = 1; t < 4; ++t) {
        mappers.emplace_back([&, t] {
            while (!done.load()) {
                const s32 vqid = sceGnmMapComputeQueue(t, 0, ring, kRingDwords, &read_ptrs[t]);
                EXPECT_GT(vqid, 1);
                EXPECT_EQ(sceGnmUnmapComputeQueue(static_cast<u32>(vqid)), 0);
            }
        });
    }
    doorbells.join();
    for (std::thread& t : mappers) t.join();
    Libraries::GnmDriver::liverpool->WaitGpuIdle();
    EXPECT_EQ(sceGnmUnmapComputeQueue(1), 0);
    Libraries::GnmDriver::liverpool.reset();
    std::free(ring);
}

} // namespace
} // namespace ks::test
