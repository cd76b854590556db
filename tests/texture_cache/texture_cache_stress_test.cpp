// Guest threads writing image memory (the fault path) while the command
// thread finds, refreshes, frees and deletes images over the same pages.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "page_watch/recording_page_manager.h"

namespace {

using VideoCore::TextureCache;

// Three threads report random guest writes to one cache while the main thread runs lookups and
// refreshes on it, with no lock around the calls. The host stub moves no image data: it counts
// hashes and uploads and queues deferred work, which the main thread runs every 16 rounds. Apart
// from a valid id in each round and one upload overall, nothing is checked, so the run mainly has
// to finish without a crash or hang.
constexpr u64 kBase = 0x1000000;

/// Deferred deletions run when the command thread says; counters atomic.
class StressHost : public VideoCore::TextureCacheHost {
public:
    u64 CurrentTick() const override {
        return tick.load();
    }
    void DeferUntilGpuDone(std::function<void()> operation) override {
        deferred.push_back(std::move(operation)); // command thread only
    }
    // Depends on the range alone, so a reported write never changes the hash; the low bit keeps it
    // nonzero.
    u64 HashGuestMemory(u64 address, u64 size) override {
        hashes.fetch_add(1);
        return (address ^ size) | 1;
    }
    bool UploadImage(VideoCore::Image&, VideoCore::RefreshSite) override {
        uploads.fetch_add(1);
        return false;
    }
    void CopyImage(VideoCore::Image&, VideoCore::Image&, u32) override {}
    void CopyMip(VideoCore::Image&, VideoCore::Image&, u32, u32) override {}
    void CopyColorAndDepth(VideoCore::Image&, VideoCore::Image&) override {}
    bool CopyThroughGuestLayout(VideoCore::Image&, VideoCore::Image&) override {
        return true;
    }

    std::atomic<u64> tick{1};
    std::atomic<u64> hashes{0};
    std::atomic<u64> uploads{0};
    std::vector<std::function<void()>> deferred;
};

// The address is stored in 256-byte units and extents as size minus one, so 16 becomes 15.
AmdGpu::Image Tsharp(u64 address, u32 size) {
    AmdGpu::Image image{};
    image.words[0] = static_cast<u32>(address >> 8);
    image.words[1] = 10u << 20;
    image.words[2] = (size - 1) | ((size - 1) << 14);
    image.words[3] = 0xFAC | (8u << 20) | (9u << 28);
    image.words[4] = (size - 1) << 13;
    return image;
}

TEST(TextureCacheStress, GuestWritesAgainstLookupsAndDeletion) {
    StressHost host;
    ks::test::RecordingPageManager pages;
    pages.manager->OnGpuMap(kBase, 0x400000);
    TextureCache cache{host, pages.manager.get(), nullptr, 4096};
    std::atomic<bool> stop{false};

    std::vector<std::thread> guests;
    for (u32 t = 0; t < 3; ++t) {
        guests.emplace_back([&, t] {
            // Xorshift maps zero to zero forever, so t + 1 keeps the seed nonzero and different
            // per thread.
            u64 x = 0x9E3779B97F4A7C15ull * (t + 1);
            while (!stop.load(std::memory_order_relaxed)) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                cache.InvalidateMemory(kBase + (x % 0x400000), 4 + (x >> 60));
                cache.AfterBufferWrite(kBase + ((x >> 8) % 0x400000), 64);
            }
        });
    }

    for (u32 round = 0; round < 3000; ++round) {
        // Offsets wrap below 0x3F0000: round 330 lands at 0x2A00, partly over images of earlier
        // rounds.
        const u64 address = kBase + (round * 0x3100 % 0x3F0000) / 256 * 256;
        TextureCache::ImageDesc desc{};
        desc.tsharp = Tsharp(address, 16 << (round % 3));
        const Common::SlotId id = cache.FindImage(desc);
        ASSERT_TRUE(id);
        cache.UpdateImage(id, VideoCore::RefreshSite::Texture);
        if (round % 3 == 0) {
            cache.FreeImage(id);
        }
        host.tick.fetch_add(1);
        if (round % 16 == 0) {
            // Swapping the queue out first lets an operation defer more work without invalidating
            // this loop.
            for (auto& operation : std::exchange(host.deferred, {})) {
                operation();
            }
            cache.RunGarbageCollector();
        }
    }
    stop = true;
    for (std::thread& guest : guests) {
        guest.join();
    }
    // The last drain in the loop is at round 2992, so later frees, such as round 2997's, can still
    // be queued.
    for (auto& operation : std::exchange(host.deferred, {})) {
        operation();
    }
    EXPECT_GT(host.uploads.load(), 0u);
}

} // namespace
