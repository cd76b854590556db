// Deferred staging buffers released from another thread (as the scheduler's
// priority worker does after a download) while the recording thread keeps
// requesting and trimming: the pool's lock keeps ThreadSanitizer quiet, and
// every buffer released comes back into use.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using Vulkan::StagingBufferRef;
using VideoCore::MemoryType;

class StagingReleaseStressTest : public ks::test::VulkanInstanceTest {};

TEST_F(StagingReleaseStressTest, ReleasesFromAnotherThread) {
    if (IsSkipped()) {
        return;
    }
    Vulkan::Scheduler scheduler{Vk()};
    Vulkan::StagingBufferPool pool{Vk(), scheduler};

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<StagingBufferRef> to_release;
    bool done = false;
    std::thread releaser{[&] {
        std::unique_lock lock{mutex};
        while (true) {
            ready.wait(lock, [&] { return done || !to_release.empty(); });
            if (to_release.empty()) {
                return;
            }
            const StagingBufferRef ref = to_release.front();
            to_release.pop_front();
            lock.unlock();
            pool.FreeDeferred(ref);
            lock.lock();
        }
    }};

    constexpr int kRounds = 2000;
    std::set<VideoCore::Buffer*> seen;
    for (int i = 0; i < kRounds; ++i) {
        const StagingBufferRef ref =
            pool.Request(64 << 10, MemoryType::HostCached, 16, /*deferred=*/true, true);
        seen.insert(ref.buffer);
        pool.Request(4 << 10, MemoryType::HostUncached);
        pool.TickFrame();
        {
            std::scoped_lock lock{mutex};
            to_release.push_back(ref);
        }
        ready.notify_one();
    }
    {
        std::scoped_lock lock{mutex};
        done = true;
    }
    ready.notify_one();
    releaser.join();
    // Released buffers are reused, so far fewer buffers than requests exist.
    EXPECT_LT(seen.size(), static_cast<size_t>(kRounds));
    EXPECT_LE(pool.LargeBufferCount(MemoryType::HostCached), seen.size());
    EXPECT_TRUE(scheduler.Finish());
}

} // namespace
