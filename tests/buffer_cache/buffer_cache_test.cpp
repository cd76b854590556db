// The buffer cache on the test device: guest bytes reach the GPU unchanged on
// the stream, copy-lane and arena paths; repeats hit the memo until a CPU
// write; arena merges keep what was uploaded; uploads go in batches; writes
// widen to the fault window; readbacks (on the command processor, offloaded
// to the faulting thread, and at fences), drops and bad ranges.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <span>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "buffer_cache_port/fake_guest_port.h"
#include "buffer_cache_port/lookup_readback.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/buffer_cache/fault_manager.h"
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "page_watch/recording_page_manager.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::Buffer;
using VideoCore::BufferCache;
using VideoCore::BufferCacheOptions;
using Flags = VideoCore::ObtainBufferFlags;

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;
constexpr u64 kPage = 4096;
constexpr u64 kBase = 0x20'0000'0000ull;
constexpr u64 kGuestSize = 48 * MiB;
constexpr u32 kArenaBits = 20; // 1 MiB arena pages

/// Image side whose answers a test sets.
class TestImages final : public VideoCore::BufferCacheImageSide {
public:
    bool HasImageInRange(u64, u64) const override {
        return image_present;
    }
    u32 ImageSignature(const VideoCore::BucketSpan&) const override {
        return signature;
    }
    bool IsRangeClearOfImagesAndMeta(u64, u64) const override {
        return !image_present;
    }
    void BeforeGpuWrite(u64 address, u64 size) override {
        dirty_marks.emplace_back(address, size);
    }
    void AfterGpuWrite(u64 address, u64 size) override {
        dirty_marks.emplace_back(address, size);
    }
    bool SynchronizeBufferFromImage(Buffer&, u64, u32) override {
        return false;
    }
    bool image_present = false;
    u32 signature = 1;
    std::vector<std::pair<u64, u64>> dirty_marks;
};

/// Sparse arenas' device side, recorded: arenas are dense buffers (the test
/// device binds nothing sparsely), allocations and submitted binds are kept.
class RecordingSparseDevice final : public VideoCore::SparseDevice {
public:
    explicit RecordingSparseDevice(const Vulkan::Instance& vk_) : vk{vk_} {}
    u32 ArenaBits() const override {
        return kArenaBits;
    }
    u32 BlockBits() const override {
        return 16;
    }
    std::unique_ptr<Buffer> CreateArena(u64 base, u64 size) override {
        return std::make_unique<Buffer>(vk, base, size, VideoCore::MemoryType::DeviceLocal, "");
    }
    u64 AllocateMemory(u64 size) override {
        allocations.push_back(size);
        return allocations.size();
    }
    void SubmitBinds(std::span<const ArenaBinds> records, Vulkan::SubmitInfo&) override {
        for (const ArenaBinds& record : records) {
            submitted.push_back({record.arena->CpuAddr(), record.binds});
        }
    }
    struct Submitted {
        u64 arena_base;
        std::vector<VideoCore::SparseResidency::Bind> binds;
    };
    const Vulkan::Instance& vk;
    std::vector<u64> allocations;
    std::vector<Submitted> submitted;
};

class BufferCacheTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo& info) {
            if (cache) {
                cache->DrainStreamCopies();
                cache->SubmitPendingArenaBinds(info);
            }
            runtime->FlushOnSubmit();
        });
        pm.manager->OnGpuMap(kBase, kGuestSize);
        std::iota(port.bytes.begin(), port.bytes.end(), u8{7});
        readback = std::make_unique<Buffer>(Vk(), 0, 24 * MiB, VideoCore::MemoryType::HostCached,
                                            "readback");
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            cache.reset();
            readback.reset();
            runtime.reset();
            scheduler.reset();
        }
        lane.Shutdown();
        VulkanInstanceTest::TearDown();
    }

    void MakeCache(BufferCacheOptions changes = {},
                   std::unique_ptr<VideoCore::ArenaBackend> backend = nullptr) {
        if (cache) {
            // The GPU is done with the old cache's buffers before they go.
            ASSERT_TRUE(scheduler->Finish());
            cache.reset();
        }
        changes.lane = &lane;
        cache = std::make_unique<BufferCache>(Vk(), *scheduler, *runtime, *pm.manager, images,
                                              port, changes, std::move(backend));
    }
    /// Counts every copy exactly: each upload watches its pages at once (by
    /// default pages a store unwatched are copied again on every lookup until
    /// the next submission; the guest store tests cover that).
    static BufferCacheOptions EveryUploadWatches() {
        BufferCacheOptions options = Small();
        options.defer_watch = false;
        return options;
    }
    static BufferCacheOptions Small() {
        BufferCacheOptions options;
        options.prefer_sparse = false;
        options.arena_bits = kArenaBits;
        options.max_arena_size = 64 * MiB;
        options.stream_size = 4 * MiB;
        options.readbacks_mode = 0;
        return options;
    }

    /// The GPU's bytes behind a lookup, copied to a host buffer.
    std::vector<u8> Gpu(BufferCache::Result result, u64 size) {
        return ks::test::ReadBackLookup(*runtime, *scheduler, *readback, result, size);
    }
    std::vector<u8> Guest(u64 address, u64 size) {
        return {port.Host(address), port.Host(address) + size};
    }
    void Store(u64 address, const std::vector<u8>& data) {
        std::copy(data.begin(), data.end(), port.Host(address));
    }
    /// The GPU has written `word` over the range (the work is done) while
    /// guest memory there still holds zeros: the pages are GPU-modified.
    void GpuWrote(u64 address, u64 size, u32 word) {
        const auto written = cache->ObtainBuffer(address, size, Flags::Written);
        ASSERT_NE(written.first, nullptr);
        runtime->FillBuffer(const_cast<Buffer*>(written.first), written.second, size, word);
        ASSERT_TRUE(scheduler->Finish());
        Store(address, std::vector<u8>(size, 0));
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    ks::test::RecordingPageManager pm;
    ks::test::FakeGuestPort port{kBase, kGuestSize};
    TestImages images;
    VideoCore::StreamCopyLane lane;
    std::unique_ptr<Buffer> readback;
    std::unique_ptr<BufferCache> cache;
};

TEST_F(BufferCacheTest, EveryPathHandsTheGpuTheGuestBytes) {
    lane.Init(2, false, 256, 4);
    BufferCacheOptions options = Small();
    options.use_copy_lane = true;
    options.lane_min_bytes = 256;
    MakeCache(options);
    const VideoCore::Buffer* stream = &cache->GetStreamBuffer();
    struct Case {
        const char* name;
        u64 offset;
        u32 size;
        Flags flags;
        bool in_stream;
        u64 BufferCache::Counters::*counter;
    } cases[] = {
        {"4 bytes inline (first in the tick: mapped)", 12, 4, Flags::None, true,
         &BufferCache::Counters::stream_mapped},
        {"100 bytes inline", 5000, 100, Flags::None, true, &BufferCache::Counters::stream_inline},
        {"4 KiB through the lane", 3 * MiB + 17, 4096, Flags::None, true,
         &BufferCache::Counters::stream_lane},
        {"16 KiB + 1 from the arena", 40 * KiB + 3, 16 * KiB + 1, Flags::None, false,
         &BufferCache::Counters::uploads},
        {"small but SkipStream", 2 * MiB + 100, 64, Flags::SkipStream, false,
         &BufferCache::Counters::uploads},
        {"written", 5 * MiB + 8, 256, Flags::Written, false, &BufferCache::Counters::uploads},
        {"straddles two arena pages: one arena over both", 8 * MiB - 3 * KiB, 64 * KiB,
         Flags::SkipStream, false, &BufferCache::Counters::uploads},
    };
    // All lookups first (one scheduler tick), then the GPU's bytes of each.
    std::vector<BufferCache::Result> results;
    for (const Case& c : cases) {
        const u64 before = cache->Stats().*c.counter;
        results.push_back(cache->ObtainBuffer(kBase + c.offset, c.size, c.flags));
        ASSERT_NE(results.back().first, nullptr) << c.name;
        EXPECT_EQ(results.back().first == stream, c.in_stream) << c.name;
        if (!c.in_stream) {
            EXPECT_EQ(results.back().first->CpuAddr() + results.back().second, kBase + c.offset)
                << c.name;
        }
        EXPECT_EQ(cache->Stats().*c.counter, before + 1) << c.name;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(Gpu(results[i], c.size), Guest(kBase + c.offset, c.size)) << c.name;
    }
}

// A CPU device's rasterizer starts a new scene when a draw brings in a
// resource while the scene's resources already add up to 64 MiB (buffers
// counted whole). Almost every pixel shader binds the stream buffer: sized
// for the device, it must leave the textures room below that budget, or every
// render pass with a texture takes two passes of the rasterizer's threads.
TEST_F(BufferCacheTest, OnACpuDeviceTheStreamBufferLeavesTexturesRoomInAScene) {
    if (!Vk().IsCpuDevice()) {
        GTEST_SKIP() << "the test device renders on a GPU";
    }
    constexpr u64 kSceneResourceBudget = 64 * MiB;
    BufferCacheOptions options = Small();
    options.stream_size = 0; // sized for the device
    MakeCache(options);
    EXPECT_LE(cache->GetStreamBuffer().SizeBytes(), kSceneResourceBudget / 2);
}

TEST_F(BufferCacheTest, RepeatsHitTheMemoUntilTheCpuWrites) {
    MakeCache(EveryUploadWatches());
    const u64 address = kBase + MiB + 123;
    const u32 size = 100 * KiB;
    const auto first = cache->ObtainBuffer(address, size, Flags::None);
    const auto second = cache->ObtainBuffer(address, size, Flags::None);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache->Stats().memo_hits, 1u);
    // Another size is another entry.
    cache->ObtainBuffer(address, size - 1, Flags::None);
    EXPECT_EQ(cache->Stats().memo_hits, 1u);

    // A store from another thread: the pages become CPU-modified and the
    // memo misses; the next lookup uploads the new bytes.
    const std::vector<u8> data{1, 2, 3, 4};
    std::thread writer{[&] {
        Store(address + 50 * KiB, data);
        cache->InvalidateMemory(address + 50 * KiB, data.size(), false);
    }};
    writer.join();
    const u64 uploads = cache->Stats().uploads;
    const auto third = cache->ObtainBuffer(address, size, Flags::None);
    EXPECT_EQ(cache->Stats().memo_hits, 1u);
    EXPECT_EQ(cache->Stats().uploads, uploads + 1);
    EXPECT_EQ(Gpu(third, size), Guest(address, size));
    cache->ObtainBuffer(address, size, Flags::None);
    EXPECT_EQ(cache->Stats().memo_hits, 2u);

    // Texel buffers over a range where an image starts are not memoised.
    images.image_present = true;
    cache->ObtainBuffer(address, size, Flags::TexelBuffer);
    cache->ObtainBuffer(address, size, Flags::TexelBuffer);
    EXPECT_EQ(cache->Stats().memo_hits, 2u);
}

TEST_F(BufferCacheTest, MergedArenasKeepTheirContentsAndForgetOldMemoEntries) {
    MakeCache(Small());
    const u64 low = kBase + 10 * MiB - 8 * KiB;
    const auto before = cache->ObtainBuffer(low, 8 * KiB, Flags::SkipStream);
    const std::vector<u8> uploaded = Guest(low, 8 * KiB);
    // Guest bytes change behind the cache's back: the arena keeps the old ones.
    Store(low, std::vector<u8>(8 * KiB, 0xAB));
    const std::size_t arenas = cache->ArenaCount();

    const auto merged = cache->ObtainBuffer(low, 16 * KiB, Flags::SkipStream);
    EXPECT_EQ(cache->ArenaCount(), arenas + 1);
    EXPECT_EQ(cache->Stats().arena_merges, 1u);
    EXPECT_NE(merged.first, before.first);
    EXPECT_EQ(merged.first->CpuAddr() + merged.second, low);
    const std::vector<u8> gpu = Gpu(merged, 16 * KiB);
    EXPECT_EQ(std::vector<u8>(gpu.begin(), gpu.begin() + 8 * KiB), uploaded);
    EXPECT_EQ(std::vector<u8>(gpu.begin() + 8 * KiB, gpu.end()), Guest(low + 8 * KiB, 8 * KiB));

    // The entry made before the merge names the old arena: no hit; the
    // range is clean, so nothing is uploaded.
    const u64 hits = cache->Stats().memo_hits;
    const u64 clean_hits = cache->Stats().clean_hits;
    const u64 uploads = cache->Stats().uploads;
    const auto again = cache->ObtainBuffer(low, 8 * KiB, Flags::SkipStream);
    EXPECT_EQ(cache->Stats().memo_hits, hits);
    EXPECT_EQ(cache->Stats().clean_hits, clean_hits + 1);
    EXPECT_EQ(cache->Stats().uploads, uploads);
    EXPECT_EQ(again.first, merged.first);

    // Requests past the largest arena, past 1 TiB or wrapping are refused.
    EXPECT_EQ(cache->ObtainBuffer(kBase, 65 * MiB, Flags::None).first, nullptr);
    EXPECT_EQ(cache->ObtainBuffer((1ull << 40) - 4, 8, Flags::None).first, nullptr);
    EXPECT_EQ(cache->ObtainBuffer(~0ull - 2, 8, Flags::SkipStream).first, nullptr);
}

TEST_F(BufferCacheTest, UploadsGoInBatchesOfAtMostSixteenMebibytes) {
    MakeCache(EveryUploadWatches());
    const u64 start = kBase + 2 * MiB;
    const u32 whole = 44 * MiB;
    struct Case {
        const char* name;
        std::vector<std::pair<u64, u64>> writes;
        u64 batches;
        u64 bytes;
    } cases[] = {
        {"two runs split by a clean page", {{0, kPage}, {2 * kPage, kPage}}, 1, 2 * kPage},
        {"10 MiB and 10 MiB", {{0, 10 * MiB}, {11 * MiB, 10 * MiB}}, 2, 20 * MiB},
        {"one run of 20 MiB", {{MiB, 20 * MiB}}, 1, 20 * MiB},
        {"nothing written", {}, 0, 0},
    };
    cache->ObtainBuffer(start, whole, Flags::None);
    for (const Case& c : cases) {
        for (const auto& [offset, size] : c.writes) {
            Store(start + offset, std::vector<u8>(size, static_cast<u8>(offset >> 12)));
            cache->InvalidateMemory(start + offset, size, true);
        }
        cache->ResetStats();
        const auto result = cache->ObtainBuffer(start, whole, Flags::None);
        EXPECT_EQ(cache->Stats().upload_batches, c.batches) << c.name;
        EXPECT_EQ(cache->Stats().uploaded_bytes, c.bytes) << c.name;
        // Unchanged since the last lookup: answered by the memo.
        EXPECT_EQ(cache->Stats().memo_hits, c.bytes == 0 ? 1u : 0u) << c.name;
        for (const auto& [offset, size] : c.writes) {
            EXPECT_EQ(Gpu({result.first, result.second + offset}, size), Guest(start + offset, size))
                << c.name;
        }
    }
}

TEST_F(BufferCacheTest, SmallWritesWidenToTheFaultWindow) {
    struct Case {
        const char* name;
        u64 window;
        u32 write_size;
        u64 modified_pages; // of the 64 pages of a 256 KiB window
        // The write and its window lift their watchers together: one call
        // per run of pages (the GPU-written page 5 splits the big window).
        std::size_t protect_calls;
    } cases[] = {
        {"4 bytes, 256 KiB window", 256 * KiB, 4, 63, 2},
        {"8 bytes, 8 KiB window", 8 * KiB, 8, 2, 1},
        {"window off", 0, 4, 1, 1},
        {"9 bytes are not widened", 256 * KiB, 9, 1, 1},
    };
    for (const Case& c : cases) {
        BufferCacheOptions options = Small();
        options.fault_window = c.window;
        MakeCache(options);
        const u64 window_base = kBase + 4 * MiB;
        cache->ObtainBuffer(window_base, 256 * KiB, Flags::None);
        // The GPU wrote page 5: it keeps its state.
        cache->ObtainBuffer(window_base + 5 * kPage, kPage, Flags::Written);
        const u64 epoch = cache->Buckets().FineWord(window_base >> 18) >> 16;
        pm.TakeCalls();
        cache->InvalidateMemory(window_base + 40, c.write_size, false);
        EXPECT_EQ(pm.TakeCalls().size(), c.protect_calls) << c.name;
        u64 modified = 0;
        for (u64 page = 0; page < 64; ++page) {
            modified += cache->Tracker().IsUploadClean(window_base + page * kPage, 1) ? 0 : 1;
        }
        EXPECT_EQ(modified, c.modified_pages) << c.name;
        EXPECT_TRUE(cache->IsRegionGpuModified(window_base + 5 * kPage, kPage)) << c.name;
        EXPECT_EQ(cache->Buckets().FineWord(window_base >> 18) >> 16, epoch + 2) << c.name;
        EXPECT_EQ(cache->Buckets().FineWord(window_base >> 18) & 0xFFFF, 0u) << c.name;
    }
}

TEST_F(BufferCacheTest, CpuWritesOverGpuWritesReadBackFirstUnlessTheModeIsZero) {
    for (const s32 mode : {1, 0}) {
        BufferCacheOptions options = Small();
        options.readbacks_mode = mode;
        MakeCache(options);
        const u64 address = kBase + 6 * MiB;
        ASSERT_NO_FATAL_FAILURE(GpuWrote(address, 2 * kPage, 0x5A5A5A5A));
        EXPECT_FALSE(cache->GpuWrittenRanges().empty());

        // A 4-byte store in the first page: that page's GPU bytes come back
        // first (mode 1); the second page stays GPU-modified.
        cache->InvalidateMemory(address + 8, 4, true);
        const std::vector<u8> expect(kPage, mode == 0 ? 0 : 0x5A);
        EXPECT_EQ(Guest(address, kPage), expect) << mode;
        EXPECT_EQ(Guest(address + kPage, kPage), std::vector<u8>(kPage, 0)) << mode;
        EXPECT_EQ(cache->Stats().readbacks, mode == 0 ? 0u : 1u) << mode;
        EXPECT_EQ(cache->IsRegionGpuModified(address, kPage), mode == 0) << mode;
        EXPECT_TRUE(cache->IsRegionGpuModified(address + kPage, kPage)) << mode;
        EXPECT_FALSE(cache->Tracker().IsUploadClean(address, kPage)) << mode;
    }
}

// What the GPU side reads of guest memory itself (program code, descriptor
// tables) gets the GPU's bytes of GPU-written pages in every mode, and the
// CPU's of a page the CPU wrote since (mode 0 lets such a store land
// without a readback); a range with nothing GPU-written copies nothing.
TEST_F(BufferCacheTest, TheGpuSidesOwnReadsSeeTheNewestBytesOfEveryPage) {
    for (const s32 mode : {0, 1, 2}) {
        BufferCacheOptions options = Small();
        options.readbacks_mode = mode;
        MakeCache(options);
        const u64 address = kBase + 20 * MiB;
        ASSERT_NO_FATAL_FAILURE(GpuWrote(address, 4 * kPage, 0x5A5A5A5A));
        // The CPU writes page 2 after the GPU did.
        cache->InvalidateMemory(address + 2 * kPage, kPage, true);
        Store(address + 2 * kPage, std::vector<u8>(kPage, 0x11));
        const u64 before = cache->Stats().readbacks;

        cache->ReadBackForGpuRead(address, 4 * kPage);
        for (u64 page = 0; page < 4; ++page) {
            EXPECT_EQ(Guest(address + page * kPage, kPage),
                      std::vector<u8>(kPage, page == 2 ? 0x11 : 0x5A))
                << "mode " << mode << " page " << page;
        }
        // Pages 0-1 and page 3: two runs, one readback each.
        EXPECT_EQ(cache->Stats().readbacks, before + 2) << mode;
        EXPECT_FALSE(cache->IsRegionGpuModified(address, 2 * kPage)) << mode;
        EXPECT_FALSE(cache->IsRegionGpuModified(address + 3 * kPage, kPage)) << mode;

        // Nothing GPU-written is left to bring back: no copy.
        cache->ReadBackForGpuRead(address, 2 * kPage);
        cache->ReadBackForGpuRead(address + 8 * kPage, kPage);
        EXPECT_EQ(cache->Stats().readbacks, before + 2) << mode;
    }
}

TEST_F(BufferCacheTest, ReadbacksCopyOnlyBufferWrittenBytesOfTheirWindow) {
    struct Case {
        const char* name;
        u64 window;
        bool is_write;
        u64 pages_back; // of the 16 written pages
    } cases[] = {
        {"4-byte read, no window: its page", 0, false, 1},
        {"4-byte read, 64 KiB window: the window", 64 * KiB, false, 16},
        {"4-byte write, 64 KiB window", 64 * KiB, true, 16},
    };
    for (const Case& c : cases) {
        BufferCacheOptions options = Small();
        options.readbacks_mode = 1;
        options.readback_window = c.window;
        MakeCache(options);
        const u64 address = kBase + 12 * MiB;
        ASSERT_NO_FATAL_FAILURE(GpuWrote(address, 16 * kPage, 0x33333333));

        // Raised on the command processor itself: inline, never offloaded.
        const u64 pumped = port.pumped;
        cache->ReadMemory(address + 3 * kPage + 8, 4, c.is_write, false);
        EXPECT_EQ(port.pumped, pumped) << c.name;
        EXPECT_EQ(cache->ReadbackStats().offloaded.load(), 0u) << c.name;
        EXPECT_EQ(cache->ReadbackStats().synchronous.load(), 0u) << c.name;
        for (u64 page = 0; page < 16; ++page) {
            const bool back = c.pages_back == 16 || page == 3;
            EXPECT_EQ(Guest(address + page * kPage, kPage),
                      std::vector<u8>(kPage, back ? 0x33 : 0))
                << c.name << " page " << page;
            EXPECT_EQ(cache->IsRegionGpuModified(address + page * kPage, kPage), !back)
                << c.name << " page " << page;
        }
        // A read leaves the pages clean (the arena holds the same bytes); a
        // write makes the written page CPU-modified.
        EXPECT_EQ(cache->Tracker().IsUploadClean(address + 3 * kPage, kPage), !c.is_write)
            << c.name;
        EXPECT_EQ(cache->GpuWrittenRanges().empty(), c.pages_back == 16) << c.name;
    }
}

TEST_F(BufferCacheTest, FencesBringBackEveryBufferWrittenByteInModeOneOnly) {
    // Two writes sharing a page around a gap the GPU did not write, in one
    // arena; 20 MiB from a byte past a page start in another, so its two
    // staging batches split a page.
    const u64 near = kBase + 2 * MiB;
    const u64 far = kBase + 8 * MiB + 512;
    struct Write {
        u64 address;
        u32 size;
        u32 value;
    };
    const Write writes[] = {
        {near + 100, static_cast<u32>(kPage + 900), 0x11111111},
        {near + kPage + 2000, 1000, 0x22222222},
        {far, static_cast<u32>(20 * MiB), 0x33333333},
    };
    for (const s32 mode : {0, 1, 2}) {
        BufferCacheOptions options = Small();
        options.readbacks_mode = mode;
        MakeCache(options);
        for (const Write& w : writes) {
            const auto result = cache->ObtainBuffer(w.address, w.size, Flags::Written);
            ASSERT_NE(result.first, nullptr);
            runtime->FillBuffer(const_cast<Buffer*>(result.first), result.second, w.size, w.value);
        }
        ASSERT_TRUE(scheduler->Finish());
        Store(near, std::vector<u8>(2 * kPage, 0));
        Store(far, std::vector<u8>(20 * MiB, 0));
        cache->ResetStats();

        cache->ReadBackGpuWrites();
        const bool back = mode == 1;
        for (const Write& w : writes) {
            EXPECT_EQ(Guest(w.address, w.size), std::vector<u8>(w.size, back ? w.value & 0xFF : 0))
                << mode << " " << std::hex << w.address;
            EXPECT_EQ(cache->IsRegionGpuModified(w.address, w.size), !back) << mode;
        }
        EXPECT_EQ(Guest(near, 100), std::vector<u8>(100, 0)) << mode;
        EXPECT_EQ(Guest(near + kPage + 900 + 100, 1000), std::vector<u8>(1000, 0)) << mode;
        EXPECT_EQ(cache->GpuWrittenRanges().empty(), back) << mode;
        EXPECT_EQ(cache->Stats().readbacks, back ? 2u : 0u) << mode;
    }
}

// A fence's write-back started without a wait leaves guest memory and the
// page states alone until it lands; landing it explicitly, a command-processor
// read of one of its pages and the next fence all write every byte first.
TEST_F(BufferCacheTest, AStartedFenceWriteBackLandsBeforeAnythingReadsItsPages) {
    enum class Landing { Explicit, ProcessorRead, NextFence };
    const u64 address = kBase + 2 * MiB + 100;
    const u32 size = static_cast<u32>(3 * kPage);
    for (const Landing landing : {Landing::Explicit, Landing::ProcessorRead, Landing::NextFence}) {
        SCOPED_TRACE(static_cast<int>(landing));
        BufferCacheOptions options = Small();
        options.readbacks_mode = 1;
        MakeCache(options);
        ASSERT_NO_FATAL_FAILURE(GpuWrote(address, size, 0x44444444));

        ASSERT_TRUE(cache->StartReadBackGpuWrites());
        ASSERT_TRUE(scheduler->Finish());
        EXPECT_EQ(Guest(address, size), std::vector<u8>(size, 0));
        EXPECT_TRUE(cache->IsRegionGpuModified(address, size));
        switch (landing) {
        case Landing::Explicit:
            cache->LandGpuWrites();
            break;
        case Landing::ProcessorRead:
            cache->ReadMemory(address + kPage, 4, false, true);
            break;
        case Landing::NextFence:
            EXPECT_FALSE(cache->StartReadBackGpuWrites());
            break;
        }
        EXPECT_EQ(Guest(address, size), std::vector<u8>(size, 0x44));
        EXPECT_FALSE(cache->IsRegionGpuModified(address, size));
        EXPECT_EQ(cache->Stats().readbacks, 1u);
        cache->LandGpuWrites(); // nothing left: a no-op
        EXPECT_EQ(Guest(address, size), std::vector<u8>(size, 0x44));
    }
    for (const s32 mode : {0, 2}) {
        BufferCacheOptions options = Small();
        options.readbacks_mode = mode;
        MakeCache(options);
        const auto result = cache->ObtainBuffer(address, size, Flags::Written);
        runtime->FillBuffer(const_cast<Buffer*>(result.first), result.second, size, 0x44444444);
        EXPECT_FALSE(cache->StartReadBackGpuWrites()) << mode;
    }
}

TEST_F(BufferCacheTest, ReadbacksFromGuestThreadsWaitForTheGpuThemselves) {
    struct Case {
        const char* name;
        u64 window;
        u64 offset;
        u64 size;
        bool is_write;
        u64 offloaded;
        u64 synchronous;
        u64 first_back; // pages [first_back, end_back) of the 16 come back
        u64 end_back;
    } cases[] = {
        {"4-byte read, no window: its page", 0, 3 * kPage + 8, 4, false, 1, 0, 3, 4},
        {"4-byte read, 64 KiB window: the window", 64 * KiB, 3 * kPage + 8, 4, false, 1, 0, 0,
         16},
        {"4-byte write, 64 KiB window", 64 * KiB, 3 * kPage + 8, 4, true, 1, 0, 0, 16},
        {"two pages, no window: synchronous", 0, 3 * kPage + 8, kPage, false, 0, 1, 3, 5},
    };
    for (const Case& c : cases) {
        BufferCacheOptions options = Small();
        options.readbacks_mode = 1;
        options.readback_window = c.window;
        MakeCache(options);
        const u64 address = kBase + 12 * MiB;
        ASSERT_NO_FATAL_FAILURE(GpuWrote(address, 16 * kPage, 0x33333333));

        const u64 pumped = port.pumped;
        std::thread guest{
            [&] { cache->ReadMemory(address + c.offset, c.size, c.is_write, false); }};
        port.WaitAndPump(); // one round trip: the copy is recorded, or the body runs
        guest.join();
        EXPECT_EQ(port.pumped, pumped + 1) << c.name;
        EXPECT_EQ(cache->ReadbackStats().offloaded.load(), c.offloaded) << c.name;
        EXPECT_EQ(cache->ReadbackStats().synchronous.load(), c.synchronous) << c.name;
        for (u64 page = 0; page < 16; ++page) {
            const bool back = page >= c.first_back && page < c.end_back;
            EXPECT_EQ(Guest(address + page * kPage, kPage),
                      std::vector<u8>(kPage, back ? 0x33 : 0))
                << c.name << " page " << page;
            EXPECT_EQ(cache->IsRegionGpuModified(address + page * kPage, kPage), !back)
                << c.name << " page " << page;
        }
        EXPECT_EQ(cache->Tracker().IsUploadClean(address + 3 * kPage, kPage), !c.is_write)
            << c.name;
    }
}

TEST_F(BufferCacheTest, ASecondReadbackOfAWindowInFlightWaitsForTheFirst) {
    BufferCacheOptions options = Small();
    options.readbacks_mode = 1;
    options.readback_window = 64 * KiB;
    MakeCache(options);
    const u64 address = kBase + 14 * MiB;
    ASSERT_NO_FATAL_FAILURE(GpuWrote(address, 16 * kPage, 0x21212121));

    // The first reader is held while it writes the bytes back: its window is
    // still in flight when the second reader's turn comes.
    std::atomic<bool> hold_once{true};
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    port.before_write = [&](u64) {
        if (hold_once.exchange(false)) {
            holding = true;
            holding.notify_all();
            release.wait(false);
        }
    };
    const u64 pumped = port.pumped;
    std::thread first{[&] { cache->ReadMemory(address + 8, 4, false, false); }};
    port.WaitAndPump();
    holding.wait(false);
    std::thread second{[&] { cache->ReadMemory(address + 5 * kPage, 4, false, false); }};
    port.WaitAndPump(); // finds the window busy
    release = true;
    release.notify_all();
    second.join();
    first.join();
    port.before_write = nullptr;

    EXPECT_EQ(port.pumped, pumped + 2);
    EXPECT_EQ(cache->ReadbackStats().busy.load(), 1u);
    EXPECT_EQ(cache->ReadbackStats().offloaded.load(), 1u);
    EXPECT_EQ(cache->ReadbackStats().synchronous.load(), 0u);
    EXPECT_EQ(Guest(address, 16 * kPage), std::vector<u8>(16 * kPage, 0x21));
    EXPECT_FALSE(cache->IsRegionGpuModified(address, 16 * kPage));
}

TEST_F(BufferCacheTest, AGpuWriteDuringAnOffloadedReadbackKeepsThePageUntilItsBytesAreBack) {
    struct Case {
        int gpu_writes; // while a readback is in flight
        u64 offloaded;
        u64 synchronous;
    } cases[] = {
        {1, 2, 0}, // the second attempt brings the new bytes
        {2, 2, 1}, // both attempts overtaken: the synchronous path
    };
    for (const Case& c : cases) {
        BufferCacheOptions options = Small();
        options.readbacks_mode = 1;
        MakeCache(options);
        const u64 address = kBase + 15 * MiB;
        const u64 page = address + 3 * kPage;
        ASSERT_NO_FATAL_FAILURE(GpuWrote(address, 16 * kPage, 0x33333333));

        std::atomic<int> entered{0};
        std::atomic<int> released{0};
        port.before_write = [&](u64) {
            const int n = entered.fetch_add(1) + 1;
            if (n <= c.gpu_writes) {
                entered.notify_all();
                while (released.load() < n) {
                    released.wait(n - 1);
                }
            }
        };
        std::thread guest{[&] { cache->ReadMemory(page + 8, 4, false, false); }};
        for (int i = 1; i <= c.gpu_writes; ++i) {
            port.WaitAndPump(); // records the copy
            while (entered.load() < i) {
                entered.wait(i - 1);
            }
            const auto again = cache->ObtainBuffer(page, kPage, Flags::Written);
            runtime->FillBuffer(const_cast<Buffer*>(again.first), again.second, kPage,
                                0x40404040u + 0x01010101u * static_cast<u32>(i));
            ASSERT_TRUE(scheduler->Finish());
            released = i;
            released.notify_all();
        }
        port.WaitAndPump(); // the next attempt, or the synchronous body
        guest.join();
        port.before_write = nullptr;

        const u8 newest = static_cast<u8>(0x40 + c.gpu_writes);
        EXPECT_EQ(Guest(page, kPage), std::vector<u8>(kPage, newest)) << c.gpu_writes;
        EXPECT_FALSE(cache->IsRegionGpuModified(page, kPage)) << c.gpu_writes;
        EXPECT_EQ(cache->ReadbackStats().offloaded.load(), c.offloaded) << c.gpu_writes;
        EXPECT_EQ(cache->ReadbackStats().synchronous.load(), c.synchronous) << c.gpu_writes;
        EXPECT_TRUE(cache->IsRegionGpuModified(address + 4 * kPage, 12 * kPage));
    }
}

TEST_F(BufferCacheTest, DropsRunOnTheCommandProcessor) {
    MakeCache(Small());
    const u64 address = kBase + 7 * MiB;
    cache->ObtainBuffer(address, 4 * kPage, Flags::Written);
    std::thread guest{[&] { cache->DropGpuModified(address, 2 * kPage); }};
    port.WaitAndPump();
    guest.join();
    EXPECT_EQ(port.pumped, 1u);
    EXPECT_FALSE(cache->IsRegionGpuModified(address, 2 * kPage));
    EXPECT_TRUE(cache->IsRegionGpuModified(address + 2 * kPage, 2 * kPage));
    EXPECT_FALSE(cache->Tracker().IsUploadClean(address, 2 * kPage));
    ASSERT_EQ(cache->GpuWrittenRanges().size(), 1u);
    EXPECT_EQ(cache->GpuWrittenRanges().Ranges().begin()->first, address + 2 * kPage);

    // On the command processor it runs inline.
    cache->DropGpuModified(address + 2 * kPage, 2 * kPage);
    EXPECT_EQ(port.pumped, 1u);
    EXPECT_TRUE(cache->GpuWrittenRanges().empty());
}

TEST_F(BufferCacheTest, OddRangesNeverStopTheProcess) {
    MakeCache(Small());
    // Zero bytes: still a buffer to bind.
    EXPECT_NE(cache->ObtainBuffer(kBase + 64, 0, Flags::None).first, nullptr);
    // Partly outside guest memory: the missing bytes read as zero.
    const u64 tail = kBase + kGuestSize - 2 * kPage;
    const auto result = cache->ObtainBuffer(tail, 4 * kPage, Flags::SkipStream);
    std::vector<u8> expect = Guest(tail, 2 * kPage);
    expect.resize(4 * kPage, 0);
    EXPECT_EQ(Gpu(result, 4 * kPage), expect);
    // Small texel reads over an image take the full path.
    images.image_present = true;
    const auto texel = cache->ObtainBuffer(kBase + 9 * MiB, 64, Flags::TexelBuffer);
    EXPECT_NE(texel.first, &cache->GetStreamBuffer());
    // Written requests tell the image side.
    cache->ObtainBuffer(kBase + 9 * MiB, 64, Flags::Written);
    ASSERT_FALSE(images.dirty_marks.empty());
    EXPECT_EQ(images.dirty_marks.back(), std::make_pair(kBase + 9 * MiB, u64{64}));
}

TEST_F(BufferCacheTest, SparseArenasBindMemoryPerRequestAndRebindItWhenMerged) {
    using Bind = VideoCore::SparseResidency::Bind;
    constexpr u64 kBlock = 64 * KiB;
    auto owned = std::make_unique<RecordingSparseDevice>(Vk());
    RecordingSparseDevice& device = *owned;
    MakeCache(Small(), VideoCore::MakeSparseArenas(std::move(owned)));
    ASSERT_TRUE(cache->Backend().IsSparse());

    // Blocks 1 and 2 of the first arena page: one allocation, one bind.
    const u64 a = kBase + kBlock + 100;
    const auto first = cache->ObtainBuffer(a, 64 * KiB, Flags::SkipStream);
    EXPECT_EQ(device.allocations, std::vector<u64>{2 * kBlock});
    EXPECT_EQ(Gpu(first, 64 * KiB), Guest(a, 64 * KiB));
    ASSERT_EQ(device.submitted.size(), 1u);
    EXPECT_EQ(device.submitted[0].arena_base, kBase);
    EXPECT_EQ(device.submitted[0].binds, (std::vector<Bind>{{kBlock, 2 * kBlock, 1, 0}}));

    // Resident already: the bitmap answers.
    cache->ObtainBuffer(a + 10, 4 * KiB, Flags::Written);
    EXPECT_EQ(device.allocations.size(), 1u);
    EXPECT_EQ(cache->Backend().residency_bitmap_hits, 1u);

    // Blocks 0..3: the gaps 0 and 3 share one allocation at offsets 0 and 1 block.
    const auto wide = cache->ObtainBuffer(kBase, 4 * kBlock, Flags::SkipStream);
    EXPECT_EQ(device.allocations.back(), 2 * kBlock);
    EXPECT_EQ(Gpu(wide, 4 * kBlock), Guest(kBase, 4 * kBlock));
    ASSERT_EQ(device.submitted.size(), 2u);
    EXPECT_EQ(device.submitted[1].binds,
              (std::vector<Bind>{{0, kBlock, 2, 0}, {3 * kBlock, kBlock, 2, kBlock}}));

    // A request across the arena page border merges: the merged arena is bound
    // to the memory the old one had, and to new memory for the rest.
    const u64 border = kBase + MiB;
    const auto merged = cache->ObtainBuffer(border - kBlock, 2 * kBlock, Flags::SkipStream);
    EXPECT_EQ(Gpu(merged, 2 * kBlock), Guest(border - kBlock, 2 * kBlock));
    ASSERT_EQ(device.submitted.size(), 3u);
    EXPECT_EQ(device.submitted[2].arena_base, kBase);
    std::vector<Bind> binds = device.submitted[2].binds;
    ASSERT_GE(binds.size(), 3u);
    // The old memory: blocks 0, 1-2 and 3 from allocations 2, 1 and 2.
    EXPECT_EQ(binds[0], (Bind{0, kBlock, 2, 0}));
    EXPECT_EQ(binds[1], (Bind{kBlock, 2 * kBlock, 1, 0}));
    EXPECT_EQ(binds[2], (Bind{3 * kBlock, kBlock, 2, kBlock}));
    // Then the two new blocks around the border.
    EXPECT_EQ(binds.back(), (Bind{MiB - kBlock, 2 * kBlock, 3, 0}));
}

TEST_F(BufferCacheTest, AHandFilledFaultBitmapBecomesMergedResidentRanges) {
    BufferCacheOptions options = Small();
    options.direct_memory_access = true;
    options.dma_block_bits = 20; // 1 MiB pages of the bitmap and the page table
    MakeCache(options);
    VideoCore::FaultManager& faults = *cache->GetFaultManager();
    // No direct-memory pipeline since the last tick: no parse.
    cache->TickFrame();
    ASSERT_TRUE(scheduler->Finish());
    scheduler->DrainPendingOperations();
    EXPECT_EQ(faults.LastFaultCount(), 0u);

    // Pages 3, 4 and 10 of guest memory reported missing.
    const u64 first_page = kBase >> 20;
    std::vector<u32> words(faults.GetFaultBuffer().SizeBytes() / 4, 0);
    for (const u64 page : {first_page + 3, first_page + 4, first_page + 10}) {
        words[page / 32] |= 1u << (page % 32);
    }
    Buffer upload{Vk(), 0, words.size() * 4, VideoCore::MemoryType::HostUncached, "bits"};
    std::memcpy(upload.Mapped().data(), words.data(), words.size() * 4);
    const vk::BufferCopy copy{0, 0, words.size() * 4};
    runtime->CopyBuffer(&upload, &faults.GetFaultBuffer(), {&copy, 1});

    cache->SynchronizeDmaBuffers();
    cache->TickFrame();
    ASSERT_TRUE(scheduler->Finish());
    scheduler->DrainPendingOperations();

    EXPECT_EQ(faults.LastFaultCount(), 3u);
    const std::map<u64, u64> ranges{{kBase + 3 * MiB, kBase + 5 * MiB},
                                    {kBase + 10 * MiB, kBase + 11 * MiB}};
    EXPECT_EQ(faults.LastFaultRanges().Ranges(), ranges);
    // The ranges were looked up: uploaded into arenas whose blocks the page
    // table now names.
    EXPECT_TRUE(cache->Tracker().IsUploadClean(kBase + 3 * MiB, 2 * MiB));
    EXPECT_TRUE(cache->Tracker().IsUploadClean(kBase + 10 * MiB, MiB));
    EXPECT_FALSE(cache->Tracker().IsUploadClean(kBase + 6 * MiB, MiB));
    const auto arena = cache->ObtainBuffer(kBase + 3 * MiB, 2 * MiB, Flags::SkipStream);
    const std::vector<u8> table = Gpu({cache->GetBdaPageTable(), (first_page + 3) * 8}, 16);
    u64 entries[2];
    std::memcpy(entries, table.data(), sizeof entries);
    EXPECT_EQ(entries[0], arena.first->DeviceAddress() + arena.second);
    EXPECT_EQ(entries[1], entries[0] + MiB);
    // The parser cleared the bitmap.
    const std::vector<u8> bits = Gpu({&faults.GetFaultBuffer(), 0}, words.size() * 4);
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 0), static_cast<long>(bits.size()));
}

} // namespace
