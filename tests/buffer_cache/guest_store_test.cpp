// Real guest stores against the buffer cache: uploaded memory is watched, a
// store from a guest thread traps once on that thread, the fault window
// spares the stores after it, and the next lookup misses the memo and
// uploads the new bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/shim/signal_dispatch.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "guest_window.h"
#include "page_watch/recording_page_manager.h"
#include "platform/fault_dispatcher.h"
#include "runtime/memory/memory_reset.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::BufferCache;
using Flags = VideoCore::ObtainBufferFlags;
using ks::test::StoreOnGuestThread;

constexpr u64 kPage = 4096;
constexpr u64 kBase = 0x2400000000ull;
constexpr u64 kLength = 1ull << 20;

class CacheOwner : public ks::test::FixedRangeOwner {
public:
    CacheOwner() : FixedRangeOwner{kBase, kLength} {}
    bool InvalidateMemory(u64 address, u64 size, bool on_cp) override {
        if (!IsMapped(address, size)) return false;
        faults.fetch_add(1);
        cache->InvalidateMemory(address, size, on_cp);
        return true;
    }
    pthread_t GetGpuCommandProcessorThread() const override { return cp_thread; }

    BufferCache* cache = nullptr;
    pthread_t cp_thread = pthread_self();
    std::atomic<int> faults{0};
};

class GuestStores : public ks::test::GuestCacheTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(ks::test::MapGuestWindow(kBase, kLength));
        for (u64 i = 0; i < kLength; ++i) {
            reinterpret_cast<u8*>(kBase)[i] = static_cast<u8>(i * 7);
        }
        ks::test::InstallGpuFaultChain();
        SetUpDevice(owner, kBase, kLength);
        port = VideoCore::MakeRuntimeGuestPort(nullptr);
        VideoCore::BufferCacheOptions options;
        options.arena_bits = 20;
        options.stream_size = 4 << 20;
        options.readbacks_mode = 0;
        options.defer_watch = DeferWatch();
        cache = std::make_unique<BufferCache>(Vk(), *scheduler, *runtime, *pages, images, *port,
                                              options);
        owner.cache = cache.get();
        readback = std::make_unique<VideoCore::Buffer>(Vk(), 0, kLength,
                                                       VideoCore::MemoryType::HostCached, "readback");
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            owner.cache = nullptr;
            readback.reset();
            TearDownDevice();
        }
        VulkanInstanceTest::TearDown();
    }
    std::vector<u8> Gpu(BufferCache::Result result, u64 size) {
        const vk::BufferCopy copy{result.second, 0, size};
        runtime->CopyBuffer(const_cast<VideoCore::Buffer*>(result.first), readback.get(),
                            {&copy, 1});
        EXPECT_TRUE(scheduler->Finish());
        readback->Invalidate(0, size);
        return {readback->Mapped().begin(), readback->Mapped().begin() + size};
    }
    static std::vector<u8> Guest(u64 address, u64 size) {
        const u8* p = reinterpret_cast<const u8*>(address);
        return {p, p + size};
    }

    /// Every upload watches its pages at once.
    virtual bool DeferWatch() const {
        return false;
    }

    CacheOwner owner;
    std::unique_ptr<VideoCore::Buffer> readback;
};

/// Pages a store unwatched stay unwatched until the next submission.
class GuestStoresKept : public GuestStores {
protected:
    bool DeferWatch() const override {
        return true;
    }
};

TEST_F(GuestStores, AStoreTrapsOnceThenTheLookupUploadsTheNewBytes) {
    const u64 size = 512 * 1024;
    const auto first = cache->ObtainBuffer(kBase, size, Flags::None);
    EXPECT_EQ(Gpu(first, size), Guest(kBase, size));
    EXPECT_EQ(cache->ObtainBuffer(kBase, size, Flags::None), first);
    EXPECT_EQ(cache->Stats().memo_hits, 1u);

    // One fault for the first store; the window (256 KiB) lifts the watch of
    // its neighbours, so the second store in another page does not trap.
    StoreOnGuestThread(kBase + 5 * kPage + 8, 0x1122334455667788ull);
    EXPECT_EQ(owner.faults.load(), 1);
    StoreOnGuestThread(kBase + 40 * kPage, 0x99);
    EXPECT_EQ(owner.faults.load(), 1);
    // Outside the window the page is still watched.
    StoreOnGuestThread(kBase + 100 * kPage, 0x42);
    EXPECT_EQ(owner.faults.load(), 2);

    const u64 uploads = cache->Stats().uploads;
    const auto again = cache->ObtainBuffer(kBase, size, Flags::None);
    EXPECT_EQ(cache->Stats().memo_hits, 1u);
    EXPECT_EQ(cache->Stats().uploads, uploads + 1);
    EXPECT_EQ(Gpu(again, size), Guest(kBase, size));
    // Watched again after the upload.
    StoreOnGuestThread(kBase + 5 * kPage, 1);
    EXPECT_EQ(owner.faults.load(), 3);
}

TEST_F(GuestStoresKept, StoresAfterTheUploadAreCopiedUntilTheSubmissionWatchesAgain) {
    const u64 size = 512 * 1024;
    const auto first = cache->ObtainBuffer(kBase, size, Flags::None);
    EXPECT_EQ(Gpu(first, size), Guest(kBase, size));
    StoreOnGuestThread(kBase + 5 * kPage + 8, 0x1122334455667788ull);
    EXPECT_EQ(owner.faults.load(), 1);

    // The upload copies the new bytes and leaves the window unwatched: the
    // next store in it costs no fault, and the lookup after it copies again.
    u64 uploads = cache->Stats().uploads;
    EXPECT_EQ(Gpu(cache->ObtainBuffer(kBase, size, Flags::None), size), Guest(kBase, size));
    EXPECT_EQ(cache->Stats().uploads, uploads + 1);
    StoreOnGuestThread(kBase + 5 * kPage + 16, 0x5566ull);
    StoreOnGuestThread(kBase + 60 * kPage, 0x77ull);
    EXPECT_EQ(owner.faults.load(), 1);
    const u64 hits = cache->Stats().memo_hits;
    const auto third = cache->ObtainBuffer(kBase, size, Flags::None);
    EXPECT_EQ(cache->Stats().uploads, uploads + 2);
    EXPECT_EQ(cache->Stats().memo_hits, hits);
    EXPECT_EQ(Gpu(third, size), Guest(kBase, size));
    // Outside the window nothing changed: still watched.
    StoreOnGuestThread(kBase + 100 * kPage, 0x42);
    EXPECT_EQ(owner.faults.load(), 2);

    // The submission watches the kept pages again: the next store traps, and
    // the lookup after it sees it.
    cache->TickFrame();
    StoreOnGuestThread(kBase + 5 * kPage, 1);
    EXPECT_EQ(owner.faults.load(), 3);
    EXPECT_EQ(Gpu(cache->ObtainBuffer(kBase, size, Flags::None), size), Guest(kBase, size));

    // With no store in between, a submission and one upload settle the range:
    // the lookups after it hit the memo and every store traps again.
    cache->TickFrame();
    uploads = cache->Stats().uploads;
    const auto settled = cache->ObtainBuffer(kBase, size, Flags::None);
    EXPECT_EQ(cache->Stats().uploads, uploads + 1);
    EXPECT_EQ(cache->ObtainBuffer(kBase, size, Flags::None), settled);
    EXPECT_EQ(cache->Stats().memo_hits, hits + 1);
    EXPECT_EQ(cache->Stats().uploads, uploads + 1);
    StoreOnGuestThread(kBase + 5 * kPage, 2);
    EXPECT_EQ(owner.faults.load(), 4);
    EXPECT_EQ(Gpu(cache->ObtainBuffer(kBase, size, Flags::None), size), Guest(kBase, size));
}

// A copy the GPU makes into pages an upload kept unwatched (the copy shader's
// destination is looked up for reading first) is not overwritten by the
// guest's bytes on the next lookup.
TEST_F(GuestStoresKept, AGpuWriteOverKeptPagesSurvivesTheNextLookup) {
    const u64 size = 64 * 1024;
    cache->ObtainBuffer(kBase, size, Flags::SkipStream);
    StoreOnGuestThread(kBase + kPage, 0x99);
    EXPECT_EQ(owner.faults.load(), 1);
    const auto kept = cache->ObtainBuffer(kBase, size, Flags::SkipStream);
    runtime->FillBuffer(const_cast<VideoCore::Buffer*>(kept.first), kept.second + kPage, kPage,
                        0xC0DEC0DEu);
    cache->MarkRegionAsGpuModified(kBase + kPage, kPage);

    const auto after = cache->ObtainBuffer(kBase, size, Flags::SkipStream);
    const std::vector<u8> gpu = Gpu(after, size);
    std::vector<u8> filled(kPage);
    for (u64 i = 0; i < kPage; i += 4) {
        const u32 word = 0xC0DEC0DEu;
        std::memcpy(filled.data() + i, &word, 4);
    }
    EXPECT_EQ(std::vector<u8>(gpu.begin() + kPage, gpu.begin() + 2 * kPage), filled);
    EXPECT_EQ(std::vector<u8>(gpu.begin(), gpu.begin() + kPage), Guest(kBase, kPage));
    // Settled: the page is watched and clean, so a store traps again.
    StoreOnGuestThread(kBase + kPage, 0x98);
    EXPECT_EQ(owner.faults.load(), 2);
}

} // namespace
