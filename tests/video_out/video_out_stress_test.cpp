// Game threads flipping, adding and deleting events and reading status while
// the command processor completes GPU flips and the present thread runs, in
// both loops (ThreadSanitizer stage).
#include <atomic>

#include "gpu/common/irq_controller.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "video_out_kit.h"

namespace ks::test {
namespace {

// Runs flips, event registration and status reads against one driver from six threads, first at a
// rate of 0 and then at 500. Three threads submit plain flips, and a fourth submits Eop flips and
// plays the GPU's part in completing them. The other two loop until done is set, which comes after
// the four submitters are joined and the pending flips have been waited for.
class VideoOutStress : public VideoOutFixture {};

TEST_F(VideoOutStress, FlipsEventsAndStatusFromManyThreads) {
    for (const s32 hz : {0, 500}) {
        Start(VideoOutSettings{1920, 1080, hz, 0, 0, false, 2});
        Open();
        // Fatal only while no thread exists: a return past joinable threads would end the program.
        ASSERT_EQ(Register(0, 16), 0);
        const auto queue = Libraries::Kernel::CreateEqueue("stress");
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (s32 t = 0; t < 3; ++t) {
            // t is copied because the outer loop changes it while the thread runs.
            threads.emplace_back([&, t] {
                for (s32 i = 0; i < 200; ++i) {
                    const s32 result = sceVideoOutSubmitFlip(1, (t * 5 + i) % 16, 1, i);
                    EXPECT_TRUE(result == 0 || result == kErrorFlipQueueFull);
                    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds{200});
                }
            });
        }
        threads.emplace_back([&] {
            for (s32 i = 0; i < 100; ++i) {
                if (sceVideoOutSubmitEopFlip(1, i % 16, 1, i, nullptr) == 0) {
                    // The label is set before the interrupt is raised, and only for an accepted
                    // flip; a refused one raises nothing.
                    __atomic_store_n(&Labels()[i % 16], 1, __ATOMIC_RELEASE);
                    gpu.RaiseInterrupt(Platform::InterruptId::GfxFlip);
                }
                std::this_thread::sleep_for(std::chrono::microseconds{300});
            }
        });
        threads.emplace_back([&] {
            while (!done) {
                EXPECT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, nullptr), 0);
                EXPECT_EQ(sceVideoOutAddVblankEvent(queue->Handle(), 1, nullptr), 0);
                Libraries::Kernel::OrbisKernelEvent events[4];
                const u32 poll = 0;
                queue->WaitForEvents(events, 4, &poll);
                EXPECT_EQ(sceVideoOutDeleteFlipEvent(queue->Handle(), 1), 0);
                EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue->Handle(), 1), 0);
            }
        });
        threads.emplace_back([&] {
            while (!done) {
                FlipStatus flip{};
                SceVideoOutVblankStatus vblank{};
                sceVideoOutGetFlipStatus(1, &flip);
                sceVideoOutGetVblankStatus(1, &vblank);
                EXPECT_GE(sceVideoOutIsFlipPending(1), 0);
            }
        });
        // Threads 0 to 3 end by themselves; 4 and 5 wait for done, so joining them here would
        // hang.
        for (std::size_t i = 0; i < 4; ++i) threads[i].join();
        gpu.Drain();
        EXPECT_TRUE(WaitFor([&] { return sceVideoOutIsFlipPending(1) == 0; }, std::chrono::seconds{20}))
            << hz;
        done = true;
        // Both loops must have left the port and the queue before these are closed and deleted.
        for (std::size_t i = 4; i < threads.size(); ++i) threads[i].join();
        EXPECT_EQ(sceVideoOutClose(1), 0);
        Libraries::Kernel::DeleteEqueue(queue->Handle());
        gpu.Drain();
        driver.reset();
    }
}

} // namespace
} // namespace ks::test
