// Frames prepared on a command-processor-like thread race the last frame
// that the present thread shows again between flips, on lavapipe with
// synchronisation validation: no validation error, no data race, and every
// frame is back in the ring at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "presenter_harness.h"
#include "vulkan_instance/vulkan_instance_test.h"
#include "xvfb/xvfb.h"

namespace {

// One thread prepares kFlips frames and queues them, while a second takes them in order and
// presents them. Whenever the second finds the queue empty, it presents the last frame again
// instead. The mutex guards only the queue, so the presenter's own calls overlap freely between
// the threads. Both threads are joined before the ring is counted.
constexpr int kFlips = 2000;

TEST(PresenterStress, PreparedFramesRaceLastFramesShownAgain) {
    if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    setenv("KS_VK_VALIDATION", "1", 1);
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    setenv("KS_VK_VALIDATION_SYNC", "1", 1);
    ks::test::ValidationWatch validation;
    std::atomic<int> shown_again{0};
    {
        ks::test::PresenterHarness harness{160, 90, 2};
        validation.Start();
        Vulkan::Presenter& presenter = harness.Presenter();
        const auto group = ks::test::PresenterHarness::Attribute(ks::test::kA8R8G8B8Srgb, 64, 36);
        const u64 buffers[] = {
            harness.FillBuffer(0, ks::test::kA8R8G8B8Srgb, 64, 36, 255, 0, 0),
            harness.FillBuffer(1, ks::test::kA8R8G8B8Srgb, 64, 36, 0, 0, 255),
        };

        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Vulkan::Frame*> flips;
        std::thread command_processor{[&] {
            for (int i = 0; i < kFlips; ++i) {
                // Now and then the game is slower than the display: the
                // present thread shows the last frame again meanwhile.
                if (i % 100 == 50) {
                    // Reached at i = 50, 150, ... 1950, so 20 times. Any repeat after this reading
                    // ends the wait; the two-second limit keeps the loop moving if none comes.
                    const int before = shown_again.load();
                    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                    while (shown_again.load() == before &&
                           std::chrono::steady_clock::now() < give_up) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                // Called without the mutex: preparation can wait for a free frame, and the present
                // thread needs the mutex to take the flip whose present frees one.
                Vulkan::Frame* frame = presenter.PrepareFrame(group, buffers[i % 2]);
                std::scoped_lock lock{mutex};
                flips.push_back(frame);
                cv.notify_one();
            }
        }};
        std::thread present_thread{[&] {
            for (int presented = 0; presented < kFlips;) {
                Vulkan::Frame* flip = nullptr;
                {
                    std::unique_lock lock{mutex};
                    if (flips.empty()) {
                        // Released first, so that new flips can be queued while the last frame is
                        // shown again.
                        lock.unlock();
                        if (Vulkan::Frame* last = presenter.PrepareLastFrame()) {
                            presenter.Present(last, true, true);
                            ++shown_again;
                        }
                        // A repeat does not raise `presented`, so the loop ends only after all
                        // 2000 queued flips were presented.
                        continue;
                    }
                    flip = flips.front();
                    flips.pop_front();
                }
                presenter.Present(flip, false, true);
                ++presented;
            }
        }};
        command_processor.join();
        present_thread.join();
        EXPECT_EQ(presenter.Ring().FreeCount(), presenter.Ring().Frames().size());
    }
    EXPECT_GT(shown_again.load(), 0) << "no last frame was shown again between flips";
    // The harness is already destroyed here, so messages from its teardown count too.
    validation.ExpectNone();
}

} // namespace
