// Game threads submitting and ending frames while the command processor's
// thread raises the GPU-idle interrupt (ThreadSanitizer stage).
#include <atomic>
#include <thread>
#include <vector>

#include "gnm_test_kit.h"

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

} // namespace
} // namespace ks::test
