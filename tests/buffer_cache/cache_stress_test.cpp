// Guest threads report CPU writes and drops while the command processor looks
// buffers up, uploads and answers posted work (run under the thread checker):
// afterwards no clean bucket is left busy, every page a guest thread wrote
// after the last lookup is CPU-modified, and no lookup after a write is
// answered by the memo. Offloaded readbacks from guest threads race GPU
// writes of the same pages: guest memory ends with the newest GPU bytes. A
// store the command processor makes into a window whose readback is in
// flight lands after that readback.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "buffer_cache_port/fake_guest_port.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "page_watch/recording_page_manager.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::BufferCache;
using Flags = VideoCore::ObtainBufferFlags;

constexpr u64 kPage = 4096;
constexpr u64 kBase = 0x30'0000'0000ull;
constexpr u64 kSize = 4ull << 20;
constexpr u64 kLookup = 64 * 1024;

class CacheStress : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) return;
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
        pm.manager->OnGpuMap(kBase, kSize);
        MakeCache(0, 0);
    }
    void MakeCache(s32 readbacks_mode, u64 readback_window) {
        if (cache) {
            ASSERT_TRUE(scheduler->Finish());
            cache.reset();
        }
        VideoCore::BufferCacheOptions options;
        options.prefer_sparse = false;
        options.arena_bits = 22;
        options.stream_size = 4 << 20;
        options.readbacks_mode = readbacks_mode;
        options.readback_window = readback_window;
        cache = std::make_unique<BufferCache>(Vk(), *scheduler, *runtime, *pm.manager, images,
                                              port, options);
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            cache.reset();
            runtime.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }

    ks::test::RecordingPageManager pm;
    ks::test::FakeGuestPort port{kBase, kSize};
    VideoCore::NoImages images;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<BufferCache> cache;
};

TEST_F(CacheStress, GuestWritesAndDropsRaceLookups) {
    constexpr int kGuests = 3;
    constexpr int kMaxWrites = 200000;
    constexpr u64 kLookups = 600;
    std::atomic<bool> stop{false};
    std::atomic<u64> writes{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> guests;
    for (int g = 0; g < kGuests; ++g) {
        guests.emplace_back([&, g] {
            std::mt19937_64 random{static_cast<u64>(g) + 1};
            for (int i = 0; i < kMaxWrites && !stop.load(); ++i) {
                const u64 page = random() % (kSize / kPage);
                if (i % 100 == 99) {
                    cache->DropGpuModified(kBase + page * kPage, 2 * kPage);
                } else {
                    cache->InvalidateMemory(kBase + page * kPage + 16, (i % 3 == 0) ? 4 : 64,
                                            false);
                }
                writes.fetch_add(1);
            }
            finished.fetch_add(1);
        });
    }
    std::mt19937_64 random{99};
    u64 lookups = 0;
    // Lookups go on until the guests, however late they start, raced them.
    while (lookups < kLookups || writes.load() < kLookups) {
        const u64 offset = (random() % ((kSize - kLookup) / kPage)) * kPage;
        const Flags flags = lookups % 16 == 15 ? Flags::Written : Flags::SkipStream;
        const auto result = cache->ObtainBuffer(kBase + offset, kLookup, flags);
        ASSERT_NE(result.first, nullptr);
        port.PumpPending();
        if (++lookups % 64 == 0) {
            ASSERT_TRUE(scheduler->Finish());
        }
    }
    stop = true;
    // Guests blocked in a drop wait for the processor to run it.
    while (finished.load() != kGuests) {
        port.PumpPending();
        std::this_thread::yield();
    }
    for (auto& guest : guests) {
        guest.join();
    }

    for (u64 i = 0; i < VideoCore::CleanBuckets::kFineWords; ++i) {
        ASSERT_EQ(cache->Buckets().FineWord(i) & 0xFFFF, 0u) << i;
    }
    // A write after the last lookup: the next lookup of that range is no memo hit.
    const u64 address = kBase + 1024 * 1024;
    cache->ObtainBuffer(address, kLookup, Flags::SkipStream);
    cache->ObtainBuffer(address, kLookup, Flags::SkipStream);
    const u64 hits = cache->Stats().memo_hits;
    std::thread writer{[&] { cache->InvalidateMemory(address + 5 * kPage, 4, false); }};
    writer.join();
    EXPECT_FALSE(cache->Tracker().IsUploadClean(address + 5 * kPage, kPage));
    cache->ObtainBuffer(address, kLookup, Flags::SkipStream);
    EXPECT_EQ(cache->Stats().memo_hits, hits);
    EXPECT_GT(lookups, 0u);
}

TEST_F(CacheStress, OffloadedReadbacksRaceGpuWrites) {
    MakeCache(1, 16 * 1024);
    constexpr int kGuests = 3;
    constexpr int kReads = 40;
    constexpr u64 kArea = 256 * 1024;
    const u64 area = kBase + 2 * 1024 * 1024;
    u32 value = 0x01010101;
    const auto rewrite = [&] {
        const auto written = cache->ObtainBuffer(area, kArea, Flags::Written);
        ASSERT_NE(written.first, nullptr);
        value += 0x01010101;
        runtime->FillBuffer(const_cast<VideoCore::Buffer*>(written.first), written.second, kArea,
                            value);
    };
    rewrite();
    ASSERT_TRUE(scheduler->Finish());

    std::atomic<int> finished{0};
    std::vector<std::thread> guests;
    for (int g = 0; g < kGuests; ++g) {
        guests.emplace_back([&, g] {
            std::mt19937_64 random{static_cast<u64>(g) + 7};
            for (int i = 0; i < kReads; ++i) {
                const u64 offset = (random() % (kArea / kPage)) * kPage + 8;
                cache->ReadMemory(area + offset, 4, i % 5 == 4, false);
            }
            finished.fetch_add(1);
        });
    }
    u64 pumped = port.pumped;
    while (finished.load() != kGuests) {
        port.PumpPending();
        if (port.pumped != pumped) {
            // The GPU writes the pages again while readbacks are in flight.
            pumped = port.pumped;
            rewrite();
            scheduler->Flush(Vulkan::Scheduler::FlushReason::IntervalForced);
        }
        std::this_thread::yield();
    }
    for (auto& guest : guests) {
        guest.join();
    }
    ASSERT_TRUE(scheduler->Finish());
    const auto& stats = cache->ReadbackStats();
    EXPECT_GT(stats.offloaded.load() + stats.synchronous.load(), 0u);

    // What is still GPU-modified comes back now: every page the CPU did not
    // write holds the newest GPU bytes.
    cache->ReadMemory(area, kArea, false, true);
    EXPECT_FALSE(cache->IsRegionGpuModified(area, kArea));
    for (u64 page = 0; page < kArea / kPage; ++page) {
        const u8* bytes = port.Host(area + page * kPage);
        if (!cache->Tracker().IsUploadClean(area + page * kPage, kPage)) {
            continue; // written by a guest after its readback: the CPU's bytes
        }
        ASSERT_EQ(bytes[0], static_cast<u8>(value)) << page;
        ASSERT_EQ(bytes[kPage - 1], static_cast<u8>(value)) << page;
    }
}

TEST_F(CacheStress, ProcessorStoreLandsAfterReadbackInFlight) {
    MakeCache(1, 16 * 1024);
    constexpr u64 kArea = 64 * 1024;
    const u64 area = kBase + 2 * 1024 * 1024;
    const auto written = cache->ObtainBuffer(area, kArea, Flags::Written);
    ASSERT_NE(written.first, nullptr);
    runtime->FillBuffer(const_cast<VideoCore::Buffer*>(written.first), written.second, kArea,
                        0x5A5A5A5A);
    ASSERT_TRUE(scheduler->Finish());

    // The faulting thread is held at its write-back until the processor's
    // store is done, or for half a second when the processor waits for it.
    std::atomic<bool> writing{false};
    std::atomic<bool> stored{false};
    port.before_write = [&](u64) {
        if (writing.exchange(true)) {
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!stored.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread guest{[&] { cache->ReadMemory(area + 8, 4, false, false); }};
    while (!writing.load()) {
        port.PumpPending();
        std::this_thread::yield();
    }
    // The processor writes a word of the window's second page.
    const u64 store = area + kPage + 8;
    cache->InvalidateMemory(store, 4, true);
    std::memset(port.Host(store), 0xC3, 4);
    stored = true;
    guest.join();

    EXPECT_EQ(port.Host(store)[0], 0xC3);
    EXPECT_EQ(port.Host(area + 8)[0], 0x5A);
    EXPECT_FALSE(cache->Tracker().IsUploadClean(store, 4));
    EXPECT_FALSE(cache->IsRegionGpuModified(area, 16 * 1024));
}

} // namespace
