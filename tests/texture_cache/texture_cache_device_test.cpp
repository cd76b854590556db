// The texture cache on the device, wired to the buffer cache as in the
// program: uploads of guest bytes (linear and tiled) and of bytes the GPU
// wrote through buffers, re-uploads after CPU writes, write-backs of
// GPU-written linear images that later buffer lookups see, and texel buffers
// over surface metadata and rendered images.
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstring>
#include <string>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "buffer_cache_port/fake_guest_port.h"
#include "buffer_cache_port/lookup_readback.h"
#include "gcn_tiling/gcn_tiling.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/cpu_tiling.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/resident_copies.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/texture_cache_image_side.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gpu/video_core/texture_cache/vulkan_texture_host.h"
#include "page_watch/recording_page_manager.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::Buffer;
using VideoCore::BufferCache;
using Flags = VideoCore::ObtainBufferFlags;
using VideoCore::MemoryType;
using VideoCore::RefreshSite;
using VideoCore::TextureCache;

// The 4 MiB of guest memory, [0x1000000, 0x1400000), that the page manager maps and the port
// backs. Test addresses are offsets into it, so a test that adds targets must stay below the end.
constexpr u64 kGuestBase = 0x1000000;
constexpr u64 kGuestSize = 0x400000;

// Packs the words of a 2D image descriptor for 32-bit texels. The address is stored shifted right
// by 8, so it must be a multiple of 256 or its low bits are lost. Sizes are stored minus one:
// 64x32 gives 63 | (31 << 14) in word 2. The pitch in word 4 is set to the width, so rows follow
// each other without padding.
AmdGpu::Image Tsharp(u64 address, u32 width, u32 height, u32 tile_mode) {
    AmdGpu::Image image{};
    image.words[0] = static_cast<u32>(address >> 8);
    image.words[1] = (10u << 20); // 8_8_8_8 unorm
    image.words[2] = (width - 1) | ((height - 1) << 14);
    image.words[3] = 0xFAC | (tile_mode << 20) | (9u << 28);
    image.words[4] = (width - 1) << 13;
    return image;
}

// As 8-bit unorm texels this reads back as the bytes FF 00 00 FF, which is the pattern the tests
// build by setting bytes 0 and 3 of each texel.
vk::ClearValue Red() {
    vk::ClearValue value{};
    value.color.float32 = std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f};
    return value;
}

// Builds the real scheduler, runtime, tile manager and Vulkan host over fake guest memory. SetUp
// makes what does not depend on the write-back mode; a test then calls MakeCache before it touches
// `cache` or `buffer_cache`, which are null until then.
class TextureCacheDeviceTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // The base SetUp can skip the test. No device object may be made then, and TearDown
        // recognises this case by the null scheduler.
        if (IsSkipped()) {
            return;
        }
        // The range is announced to the page manager before a cache exists that could ask to watch
        // pages in it.
        pm.manager->OnGpuMap(kGuestBase, kGuestSize);
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        // Work the runtime has gathered but not yet recorded has to go into the command buffer
        // before it is submitted, so each submission flushes the runtime first.
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
        stream = std::make_unique<VideoCore::StreamBuffer>(Vk(), *scheduler, MemoryType::Stream,
                                                           1u << 20);
        tiles = std::make_unique<VideoCore::TileManager>(Vk(), *scheduler, *runtime, *stream);
        // The host reaches guest memory through these two callbacks. They capture the fixture and
        // go to `port`, which therefore has to outlive the host; the write passes on the port's
        // result so the host can see a refused write.
        VideoCore::GuestMemoryAccess access{
            .read = [this](u64 address, void* out, u64 size) { port.Read(address, out, size); },
            .write = [this](u64 address, const void* in,
                            u64 size) { return port.Write(address, in, size); },
        };
        host = std::make_unique<VideoCore::VulkanTextureHost>(Vk(), *scheduler, *runtime, *tiles,
                                                              access);
        // A lookup read through Gpu() passes through this 1 MiB buffer, so the size asked for has
        // to fit in it.
        readback = std::make_unique<Buffer>(Vk(), 0, 1u << 20, MemoryType::HostCached, "readback");
    }
    // Takes things down from user to used: the GPU is idle first, then the buffer cache goes
    // before the image side it asks, the image side before the texture cache, and that before the
    // host, tiles and stream. The scheduler goes last because the others were built on it.
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            scheduler->DrainPendingOperations();
            buffer_cache.reset();
            image_side.reset();
            cache.reset();
            // Destroying the caches can post further deferred operations. They are run here, while
            // the host, runtime and buffers they may refer to still exist.
            scheduler->DrainPendingOperations();
            buffers.clear();
            readback.reset();
            host.reset();
            tiles.reset();
            stream.reset();
            runtime.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }
    // Creates both caches and ties them together. `async` selects how linear and tiled targets are
    // written back: true leaves the landing to jobs that run once the GPU is done, false completes
    // it within ProcessDownloadImages.
    void MakeCache(bool async) {
        TextureCache::Settings settings;
        settings.readback_linear_async = async;
        cache = std::make_unique<TextureCache>(*host, nullptr, &Vk(), 64, settings);
        // The program's order: the buffer cache asks the texture cache, and
        // the host then reaches the buffer cache.
        image_side = std::make_unique<VideoCore::TextureCacheImageSide>(*cache, *runtime, *tiles);
        VideoCore::BufferCacheOptions options;
        options.prefer_sparse = false;
        options.arena_bits = 20;
        options.max_arena_size = 16u << 20;
        options.stream_size = 1u << 20;
        buffer_cache = std::make_unique<BufferCache>(Vk(), *scheduler, *runtime, *pm.manager,
                                                     *image_side, port, options);
        // This closes the circle between the caches, and it can only come last: the buffer cache
        // needs the image side, which needs the texture cache, which needs the host. From here on,
        // uploads can take bytes that are current only in the buffer cache.
        host->AttachBufferCache(buffer_cache.get());
    }
    /// The GPU's bytes behind a buffer lookup.
    std::vector<u8> Gpu(BufferCache::Result result, u64 size) {
        return ks::test::ReadBackLookup(*runtime, *scheduler, *readback, result, size);
    }
    // Direct access to the backing memory. A store through this reference tells the caches
    // nothing, so a test that wants the CPU write noticed has to call InvalidateMemory for it as
    // well.
    u8& GuestByte(u64 address) {
        return *port.Host(address);
    }
    // Looks up or creates the image for a fresh descriptor. The contents are taken in by
    // UpdateImage, not here, so a test may still place guest bytes between the two calls.
    Common::SlotId Find(u64 address, u32 width, u32 height, u32 tile_mode,
                        TextureCache::BindingType binding = TextureCache::BindingType::Texture) {
        TextureCache::ImageDesc desc{};
        desc.tsharp = Tsharp(address, width, height, tile_mode);
        desc.binding = binding;
        return cache->FindImage(desc);
    }
    /// The image's level 0 as tightly packed rows.
    std::vector<u8> ReadImage(VideoCore::Image& image) {
        // Four bytes per texel are assumed, so this helper fits 32-bit formats only. A 64x64 image
        // gives 16384 bytes.
        const u64 size = u64{image.info.width} * image.info.height * 4;
        // Each read gets a buffer of its own, kept in `buffers` until TearDown, so it outlives the
        // GPU work that refers to it.
        Buffer* buffer = buffers
                             .emplace_back(std::make_unique<Buffer>(Vk(), 0, size,
                                                                    MemoryType::HostCached, "read"))
                             .get();
        // The row length and image height of the buffer are left at zero, which Vulkan takes as
        // tightly packed. The result can then be compared directly with linear texels, without
        // skipping row padding.
        const vk::BufferImageCopy copy{
            .imageSubresource{.aspectMask = vk::ImageAspectFlagBits::eColor, .layerCount = 1},
            .imageExtent{image.info.width, image.info.height, 1},
        };
        runtime->DownloadImage(&image, buffer, {&copy, 1});
        // The copy has only been recorded so far. Finish submits it and waits, and the Invalidate
        // after it makes the GPU's writes visible to the CPU, since host-cached memory need not be
        // coherent.
        EXPECT_TRUE(scheduler->Finish());
        buffer->Invalidate(0, size);
        return {buffer->Mapped().begin(), buffer->Mapped().begin() + static_cast<long>(size)};
    }
    // The tiled guest bytes of `linear` for a 32-bit image of `info`'s shape.
    static std::vector<u8> Tiled(u32 tile_mode, const VideoCore::ImageInfo& info,
                                 const std::vector<u8>& linear) {
        const ks::test::gcn::ImageTiling tiling{
            .tile_mode = static_cast<AmdGpu::TileMode>(tile_mode), .bpp = 32,
            .mips = info.mip_layout};
        // Starts as zeros, so bytes that no texel maps to are 0 in the result. Comparing such
        // bytes with guest memory holds only where that memory was zero too.
        std::vector<u8> tiled(info.guest_size);
        ks::test::gcn::TileLevels(tiling, 1, linear, tiled);
        return tiled;
    }

    // Puts random texels, tiled, at `address`; returns them linear.
    std::vector<u8> PutRandomTiled(u64 address, u32 tile_mode, const VideoCore::ImageInfo& info,
                                   u64 linear_size, u32 seed) {
        std::vector<u8> linear(linear_size);
        // The generator is seeded explicitly, so a failing test sees the same texels on every run.
        std::mt19937 rng{seed};
        for (u8& b : linear) {
            b = static_cast<u8>(rng());
        }
        const std::vector<u8> tiled = Tiled(tile_mode, info, linear);
        // Copied straight into the backing memory without telling the cache. The tests call this
        // before the image's first UpdateImage, which then reads the new bytes.
        std::memcpy(port.Host(address), tiled.data(), tiled.size());
        return linear;
    }

    // Returns a copy, so a snapshot taken before a write-back stays unchanged when the write-back
    // lands.
    std::vector<u8> Guest(u64 address, u64 size) {
        return {port.Host(address), port.Host(address) + size};
    }
    void FillGuest(u64 address, u64 size, u32 seed) {
        std::mt19937 rng{seed};
        for (u64 i = 0; i < size; ++i) {
            GuestByte(address + i) = static_cast<u8>(rng());
        }
    }
    /// Waits until the asynchronous write-back jobs returned their buffers.
    bool WaitForPool(size_t buffers_expected) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (host->PooledBuffers() >= buffers_expected) {
                // What the jobs posted to this thread runs after the next
                // submission completes.
                EXPECT_TRUE(scheduler->Finish());
                scheduler->DrainPendingOperations();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The page manager and the port are declared first, so they are destroyed last, after
    // everything that calls into them.
    ks::test::RecordingPageManager pm;
    ks::test::FakeGuestPort port{kGuestBase, kGuestSize};
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tiles;
    std::unique_ptr<VideoCore::VulkanTextureHost> host;
    std::unique_ptr<TextureCache> cache;
    std::unique_ptr<VideoCore::TextureCacheImageSide> image_side;
    std::unique_ptr<BufferCache> buffer_cache;
    std::unique_ptr<Buffer> readback;
    // Owns the buffers that image reads were copied into; they are freed in TearDown after the GPU
    // has finished.
    std::vector<std::unique_ptr<Buffer>> buffers;
};

// Tile mode 8 lays texels out linearly, so the image's packed rows must equal the guest bytes as
// they are.
TEST_F(TextureCacheDeviceTest, CpuWriteIntoSampledTextureReuploadsOnNextUse) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x10000;
    FillGuest(address, 64 * 64 * 4, 1);
    const Common::SlotId id = Find(address, 64, 64, 8);
    ASSERT_TRUE(id);
    cache->UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(ReadImage(cache->GetImage(id)), Guest(address, 64 * 64 * 4));

    FillGuest(address, 64 * 64 * 4, 2);
    // Only 4 bytes are reported although the whole texture was refilled. One write inside the
    // image is enough to make it stale, and the next UpdateImage uploads all of it, as the full
    // comparison below shows.
    cache->InvalidateMemory(address + 0x100, 4);
    // The CPU write must not lead to a second image: the same descriptor still finds the same
    // slot, whose contents are then refreshed.
    EXPECT_EQ(Find(address, 64, 64, 8), id);
    cache->UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(ReadImage(cache->GetImage(id)), Guest(address, 64 * 64 * 4));
}

TEST_F(TextureCacheDeviceTest, TiledTextureIsDetiledOnUpload) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x40000;
    const u32 thin_1d = 13;
    // The image is looked up before its bytes exist, because the reference tiler needs the mip
    // layout that the lookup works out.
    const Common::SlotId id = Find(address, 64, 32, thin_1d);
    ASSERT_TRUE(id);
    const std::vector<u8> linear =
        PutRandomTiled(address, thin_1d, cache->GetImage(id).info, 64 * 32 * 4, 7);
    cache->UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(ReadImage(cache->GetImage(id)), linear);
}

// Checks which unit detiles, by counting, and that the texels are right either way. The choice
// depends on where the current bytes are: guest memory goes through the CPU, bytes held by the
// buffer cache go through a dispatch.
TEST_F(TextureCacheDeviceTest, SmallTiledUploadsDetileOnTheCpuUnlessTheGpuWroteTheBytes) {
    MakeCache(true);
    auto& stats = VideoCore::g_perf_stats;
    const u32 thin_1d = 13;
    const u64 size = 64 * 64 * 4;
    // From guest memory: detiled on the CPU into the upload's staging.
    const u64 address = kGuestBase + 0x100000;
    const Common::SlotId id = Find(address, 64, 64, thin_1d);
    ASSERT_TRUE(id);
    const VideoCore::ImageInfo& info = cache->GetImage(id).info;
    // The size has to be one the tile manager would give to the CPU; otherwise the counters below
    // would say nothing about where the bytes came from.
    ASSERT_TRUE(VideoCore::TileManager::PrefersCpu(info));
    const std::vector<u8> linear = PutRandomTiled(address, thin_1d, info, size, 9);
    // The counters are global and keep growing across tests, so they are compared as differences
    // from here.
    const u64 cpu_before = stats.cpu_detiles.load();
    const u64 gpu_before = stats.detile_dispatches.load();
    cache->UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(ReadImage(cache->GetImage(id)), linear);
    EXPECT_EQ(stats.cpu_detiles.load() - cpu_before, 1u);
    EXPECT_EQ(stats.detile_dispatches.load() - gpu_before, 0u);

    // Bytes a dispatch wrote are only in the buffer cache's arena: the GPU detiles them.
    const u64 written = kGuestBase + 0x140000;
    // The Written flag tells the buffer cache that the GPU is about to change the range, which
    // makes its copy newer than guest memory. The guest bytes are left untouched, so an upload
    // from them would show up as wrong texels.
    const auto [buffer, offset] = buffer_cache->ObtainBuffer(written, size, Flags::Written);
    ASSERT_NE(buffer, nullptr);
    runtime->FillBuffer(const_cast<Buffer*>(buffer), offset, size, 0x11223344);
    const Common::SlotId gpu_id = Find(written, 64, 64, thin_1d);
    ASSERT_TRUE(gpu_id);
    cache->UpdateImage(gpu_id, RefreshSite::Texture);
    std::vector<u8> expected(size);
    // The fill value is stored little-endian, so 0x11223344 becomes the bytes 44 33 22 11. Every
    // texel is the same, so this comparison proves the source of the bytes, not the order of
    // detiling; the first half of the test covers the order.
    for (u64 i = 0; i < size; i += 4) {
        expected[i] = 0x44, expected[i + 1] = 0x33, expected[i + 2] = 0x22, expected[i + 3] = 0x11;
    }
    EXPECT_EQ(ReadImage(cache->GetImage(gpu_id)), expected);
    // Still 1, the upload from the first half: both differences are taken from the start of the
    // test, so the second upload added a dispatch and no CPU detile.
    EXPECT_EQ(stats.cpu_detiles.load() - cpu_before, 1u);
    EXPECT_EQ(stats.detile_dispatches.load() - gpu_before, 1u);
}

TEST_F(TextureCacheDeviceTest, SynchronousWriteBackOfASmallTiledTargetTilesOnTheCpu) {
    MakeCache(false);
    auto& stats = VideoCore::g_perf_stats;
    const u32 thin_1d = 13;
    const u64 address = kGuestBase + 0x80000;
    const Common::SlotId id =
        Find(address, 64, 64, thin_1d, TextureCache::BindingType::RenderTarget);
    ASSERT_TRUE(id);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    VideoCore::Image& image = cache->GetImage(id);
    // With a pitch equal to the width the level has no row padding, so 64 * 64 * 4 bytes of texels
    // describe it completely for the reference tiler.
    ASSERT_EQ(image.info.mip_layout[0].pitch, 64u);
    // The clear goes to the runtime directly, so the texture cache does not learn of it.
    // NoteGpuWrite has to follow, or the image would not count as holding newer bytes than guest
    // memory.
    runtime->ClearImage(&image, {}, Red());
    cache->NoteGpuWrite(id);
    const u64 cpu_before = stats.cpu_tiles.load();
    const u64 gpu_before = stats.tile_dispatches.load();
    cache->QueueDownload(id);
    // In synchronous mode the bytes have landed when this returns, so the checks below need
    // neither Finish nor a wait for the pool.
    cache->ProcessDownloadImages();
    EXPECT_EQ(host->write_backs, 1u);
    EXPECT_EQ(stats.cpu_tiles.load() - cpu_before, 1u);
    EXPECT_EQ(stats.tile_dispatches.load() - gpu_before, 0u);
    std::vector<u8> red(64 * 64 * 4);
    for (u64 i = 0; i < red.size(); i += 4) {
        red[i] = 0xFF;
        red[i + 3] = 0xFF;
    }
    const std::vector<u8> tiled = Tiled(thin_1d, image.info, red);
    EXPECT_EQ(Guest(address, tiled.size()), tiled);
}

TEST_F(TextureCacheDeviceTest, AsynchronousWriteBacksOfSmallTiledTargetsTileOnTheCpuInTurn) {
    // A larger target, then a smaller one: each job tiles over the guest
    // bytes it read just before, whatever the one before it left behind.
    MakeCache(true);
    auto& stats = VideoCore::g_perf_stats;
    const u32 thin_1d = 13;
    u32 landed = 0;
    for (const u32 side : {64u, 32u}) {
        // 64 gives offset 0xC0000 and 32 gives 0xA0000. The targets take 0x4000 and 0x1000 bytes,
        // so they do not overlap and each can be checked on its own.
        const u64 address = kGuestBase + 0x80000 + u64{side} * 0x1000;
        const Common::SlotId id =
            Find(address, side, side, thin_1d, TextureCache::BindingType::RenderTarget);
        ASSERT_TRUE(id);
        cache->UpdateImage(id, RefreshSite::RenderTarget);
        VideoCore::Image& image = cache->GetImage(id);
        ASSERT_EQ(image.info.mip_layout[0].pitch, side);
        const u64 size = u64{side} * side * 4;
        // A guard byte just past the target. If the job for the 32x32 target also wrote bytes left
        // over from the 64x64 one, this byte would change.
        GuestByte(address + size) = 0x5A;
        runtime->ClearImage(&image, {}, Red());
        cache->NoteGpuWrite(id);
        const u64 cpu_before = stats.cpu_tiles.load();
        const u64 gpu_before = stats.tile_dispatches.load();
        cache->QueueDownload(id);
        cache->ProcessDownloadImages();
        // The job runs only once the GPU has completed the copy, so the work is submitted and
        // waited for before the pool is polled.
        ASSERT_TRUE(scheduler->Finish());
        ASSERT_TRUE(WaitForPool(1));
        EXPECT_EQ(host->write_backs, ++landed);
        EXPECT_EQ(stats.cpu_tiles.load() - cpu_before, 1u);
        EXPECT_EQ(stats.tile_dispatches.load() - gpu_before, 0u);
        std::vector<u8> red(size);
        for (u64 i = 0; i < red.size(); i += 4) {
            red[i] = 0xFF;
            red[i + 3] = 0xFF;
        }
        EXPECT_EQ(Guest(address, size), Tiled(thin_1d, image.info, red)) << side;
        EXPECT_EQ(GuestByte(address + size), 0x5A) << side;
    }
}

// Runs each write-back test in both modes; the parameter goes to MakeCache, true for asynchronous.
class WriteBackTest : public TextureCacheDeviceTest,
                      public ::testing::WithParamInterface<bool> {};

TEST_P(WriteBackTest, LinearTargetDrawnOnTheGpuReachesGuestMemoryAndBufferLookups) {
    const bool async = GetParam();
    MakeCache(async);
    const u64 address = kGuestBase + 0x80000;
    const u64 size = 64 * 64 * 4;
    // A buffer over the target, read before the draw, holds the old bytes.
    EXPECT_EQ(Gpu(buffer_cache->ObtainBuffer(address, size, Flags::SkipStream), size),
              std::vector<u8>(size));
    const Common::SlotId id = Find(address, 64, 64, 8, TextureCache::BindingType::RenderTarget);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    VideoCore::Image& image = cache->GetImage(id);
    runtime->ClearImage(&image, {}, Red());
    cache->NoteGpuWrite(id);
    ASSERT_TRUE(image.flags & VideoCore::GpuModified);

    cache->QueueDownload(id);
    cache->ProcessDownloadImages();
    // The queue is empty as soon as the downloads were processed, even in asynchronous mode, where
    // the bytes have not reached guest memory yet.
    EXPECT_EQ(cache->PendingDownloads(), 0u);
    if (async) {
        EXPECT_EQ(host->write_backs, 0u) << "nothing before the GPU is done";
        // Finish lets the GPU complete the copy, and a buffer back in the pool shows that the job
        // is through with it.
        ASSERT_TRUE(scheduler->Finish());
        ASSERT_TRUE(WaitForPool(1));
    }
    EXPECT_EQ(host->write_backs, 1u);
    std::vector<u8> red(size);
    for (u64 i = 0; i < size; i += 4) {
        red[i] = 0xFF;
        red[i + 3] = 0xFF;
    }
    EXPECT_EQ(Guest(address, size), red);
    EXPECT_EQ(Gpu(buffer_cache->ObtainBuffer(address, size, Flags::SkipStream), size), red)
        << "the buffer cache re-reads the written range";
}

// A write-back carries bytes older than a CPU write that came after the draw, so it must not land
// over it. The whole write-back is dropped rather than merged around the changed byte.
TEST_P(WriteBackTest, BytesTheCpuWroteAfterTheCopyWin) {
    const bool async = GetParam();
    MakeCache(async);
    const u64 address = kGuestBase + 0x80000;
    const Common::SlotId id = Find(address, 64, 64, 8, TextureCache::BindingType::RenderTarget);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    VideoCore::Image& image = cache->GetImage(id);
    runtime->ClearImage(&image, {}, Red());
    cache->NoteGpuWrite(id);
    cache->QueueDownload(id);
    // The modes need different orders. An asynchronous write-back leaves a gap between the
    // recorded copy and the landing, and the CPU write goes into that gap. A synchronous one has
    // no such gap, so the write comes before processing.
    if (async) {
        cache->ProcessDownloadImages();
        GuestByte(address + 8) = 0x5A; // the CPU writes after the copy
        cache->InvalidateMemory(address + 8, 1);
        ASSERT_TRUE(scheduler->Finish());
        ASSERT_TRUE(WaitForPool(1));
    } else {
        GuestByte(address + 8) = 0x5A;
        cache->InvalidateMemory(address + 8, 1);
        cache->ProcessDownloadImages();
    }
    EXPECT_EQ(host->write_backs, 0u);
    EXPECT_EQ(GuestByte(address + 8), 0x5A);
    // Byte 0 would be 0xFF if any of the red target had landed; it still has its initial 0.
    EXPECT_EQ(GuestByte(address), 0);
}

// Colour targets whose slice is not a whole number of tile rows: a pitch of
// 64 with a slice of h tiles is h rows high, and its last row of micro tiles
// reaches past the slice's bytes. Every texel uploads from where the
// reference addressing puts it, and a write-back puts every texel there,
// leaving the bytes no texel maps to and those past the last tile row alone.
// The 2D modes' targets here are narrower and shorter than one macro tile:
// they lie in the 1D micro tiles of the same order (thin 1D, depth 1D), as a
// level that small of a 2D-tiled texture does.
TEST_P(WriteBackTest, TargetsOfPartialTileRowsUploadAndWriteBackByTheReference) {
    const bool async = GetParam();
    MakeCache(async);
    struct Mode {
        const char* name;
        u32 tile_mode;
        /// The mode the texels lie in.
        u32 laid_out;
    };
    // The last two rows are 2D modes on targets smaller than a macro tile: 14 is expected to lie
    // as 13, and 2 as 5.
    constexpr Mode kModes[] = {
        {"thin 1D", 13, 13}, {"depth 1D", 5, 5}, {"thin 2D", 14, 13}, {"depth 2D", 2, 5}};
    struct Element {
        u32 bits;
        AmdGpu::DataFormat format;
    };
    constexpr Element kElements[] = {{32, AmdGpu::DataFormat::Format32},
                                     {64, AmdGpu::DataFormat::Format32_32}};
    // None is a multiple of 8, so the last row of micro tiles is partly outside the slice in each
    // case: 7 rows of 32-bit texels are 0x700 bytes, while the full tile row takes 0x800.
    constexpr u32 kHeights[] = {1, 2, 7, 9, 15};
    constexpr u32 kPitch = 64;
    // Each combination gets a block of its own, so no image overlaps an earlier one. 4 modes * 2
    // elements * 5 heights use 40 blocks, 0x280000 bytes from offset 0x100000, ending at 0x380000
    // of 0x400000. There is room for 48 blocks before the guest range ends.
    constexpr u64 kSpacing = 0x10000;
    u64 address = kGuestBase + 0x100000;
    u32 seed = 1;
    for (const Mode& mode : kModes) {
        for (const Element& element : kElements) {
            for (const u32 height : kHeights) {
                const std::string name =
                    fmt::format("{}, {} bits, height {}", mode.name, element.bits, height);
                SCOPED_TRACE(name);
                AmdGpu::ColorBuffer buffer{};
                buffer.words[AmdGpu::ColorBuffer::Base] = static_cast<u32>(address >> 8);
                // Pitch and slice are given in units of 8 texels and of 64-texel tiles, both minus
                // one. With a pitch of 64, height 9 makes 64 * 9 / 64 = 9 tiles, stored as 8.
                buffer.words[AmdGpu::ColorBuffer::Pitch] = kPitch / 8 - 1;
                buffer.words[AmdGpu::ColorBuffer::Slice] = height - 1; // height tiles of 64
                buffer.words[AmdGpu::ColorBuffer::Info] =
                    (static_cast<u32>(element.format) << 2) | (4u << 8); // uint
                buffer.words[AmdGpu::ColorBuffer::Attrib] = mode.tile_mode;
                std::optional<TextureCache::ImageDesc> desc =
                    TextureCache::ColorTargetRequest(buffer, {}, false);
                ASSERT_TRUE(desc);
                const VideoCore::ImageInfo& info = desc->info;
                // These checks fix what the test relies on: the height is the slice's own and not
                // rounded up to 8, rows have no padding, and the small 2D targets were given the
                // 1D layout.
                ASSERT_EQ(info.mip_layout[0].height, height);
                ASSERT_EQ(info.mip_layout[0].pitch, kPitch);
                const u32 element_bytes = element.bits / 8;
                const u64 linear_size = u64{kPitch} * height * element_bytes;
                ASSERT_EQ(info.mip_layout[0].size, linear_size);
                ASSERT_EQ(info.tile_mode, mode.laid_out);
                // The reference is told the mode the texels really lie in, not the one in the
                // register, so 14 and 2 are addressed as 13 and 5.
                const ks::test::gcn::ImageTiling tiling{
                    .tile_mode = static_cast<AmdGpu::TileMode>(mode.laid_out),
                    .bpp = element.bits,
                    .mips = info.mip_layout};
                // The bytes the texels map to: past the slice's, up to the
                // end of the last tile row.
                const auto params = VideoCore::TileManager::CpuTilingOf(info, 1);
                ASSERT_TRUE(params);
                const u64 extent = VideoCore::CpuTiling::TiledExtent(*params);
                ASSERT_GE(extent, info.guest_size);
                // The last tile row has to end inside the case's block. Then comparing the whole
                // block catches stray writes, and one case cannot disturb the next.
                ASSERT_LT(extent, kSpacing);

                // Upload: the level holds what the reference reads.
                FillGuest(address, kSpacing, seed++);
                const std::vector<u8> guest_before = Guest(address, kSpacing);
                std::vector<u8> expected(linear_size);
                ks::test::gcn::DetileLevels(tiling, 1, guest_before, expected);
                const Common::SlotId id = cache->FindImage(*desc);
                ASSERT_TRUE(id);
                cache->UpdateImage(id, RefreshSite::RenderTarget);
                VideoCore::Image& image = cache->GetImage(id);
                // ReadImage is not used here: it assumes 4 bytes per texel, and half of the cases
                // have 8.
                Buffer* read = buffers
                                   .emplace_back(std::make_unique<Buffer>(
                                       Vk(), 0, linear_size, MemoryType::HostCached, "read"))
                                   .get();
                const vk::BufferImageCopy copy{
                    .imageSubresource{.aspectMask = vk::ImageAspectFlagBits::eColor,
                                      .layerCount = 1},
                    .imageExtent{kPitch, height, 1},
                };
                runtime->DownloadImage(&image, read, {&copy, 1});
                ASSERT_TRUE(scheduler->Finish());
                read->Invalidate(0, linear_size);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read->Mapped().begin()))
                    << "uploaded texels differ from the reference's";

                // Write-back: every texel lands where the reference puts it.
                vk::ClearValue value{};
                // The target format is uint, so these bits are stored unconverted. A 32-bit
                // element takes the first word and a 64-bit one the first two; they differ, so
                // swapped halves would be noticed.
                value.color.uint32 = std::array<u32, 4>{0xA1B2C3D4u, 0x0F1E2D3Cu, 0, 0};
                runtime->ClearImage(&image, {}, value);
                cache->NoteGpuWrite(id);
                ASSERT_TRUE(image.flags & VideoCore::GpuModified);
                std::vector<u8> cleared(linear_size);
                for (u64 at = 0; at < linear_size; at += element_bytes) {
                    std::memcpy(&cleared[at], value.color.uint32.data(), element_bytes);
                }
                // The expectation starts from the bytes that were there before, and the tiler
                // replaces only those that texels map to. Comparing the full block afterwards
                // therefore also checks that the gaps were left alone.
                std::vector<u8> written = guest_before;
                ks::test::gcn::TileLevels(tiling, 1, cleared, written);
                // The count runs on across the cases of the loop, so one more than before is
                // expected.
                const u64 landed = host->write_backs;
                cache->QueueDownload(id);
                cache->ProcessDownloadImages();
                if (async) {
                    ASSERT_TRUE(scheduler->Finish());
                    ASSERT_TRUE(WaitForPool(1));
                }
                EXPECT_EQ(host->write_backs, landed + 1);
                EXPECT_TRUE(Guest(address, kSpacing) == written)
                    << "written-back bytes differ from the reference's";
                address += kSpacing;
            }
        }
    }
}

// A target of partial tile rows whose slice ends where guest memory does:
// the last tile row's bytes past the slice are not mapped. The texels inside
// the slice still reach guest memory (the console's driver pads the slice;
// a mapping that stops short of it loses only what lies past it).
TEST_P(WriteBackTest, TargetOfPartialTileRowsAtTheEndOfMemoryWritesItsTexelsBack) {
    const bool async = GetParam();
    MakeCache(async);
    struct Case {
        const char* name;
        u32 tile_mode;
        u32 height;
    };
    constexpr Case kCases[] = {{"thin 1D, height 1", 13, 1}, {"thin 1D, height 7", 13, 7},
                               {"thin 2D, height 1", 14, 1}, {"depth 1D, height 2", 5, 2}};
    constexpr u32 kPitch = 64;
    constexpr u64 kEnd = kGuestBase + kGuestSize;
    u32 seed = 100;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Base stays zero for a first request, which serves only to learn the slice's size. The
        // address depends on that size and is filled in for the second request.
        AmdGpu::ColorBuffer buffer{};
        buffer.words[AmdGpu::ColorBuffer::Pitch] = kPitch / 8 - 1;
        buffer.words[AmdGpu::ColorBuffer::Slice] = c.height - 1;
        buffer.words[AmdGpu::ColorBuffer::Info] =
            (static_cast<u32>(AmdGpu::DataFormat::Format32) << 2) | (4u << 8); // uint
        buffer.words[AmdGpu::ColorBuffer::Attrib] = c.tile_mode;
        std::optional<TextureCache::ImageDesc> probe =
            TextureCache::ColorTargetRequest(buffer, {}, false);
        ASSERT_TRUE(probe);
        // The slice's last byte is the mapping's last byte.
        const u64 address = (kEnd - probe->info.guest_size) & ~u64{0xFF};
        ASSERT_EQ(address + probe->info.guest_size, kEnd);
        buffer.words[AmdGpu::ColorBuffer::Base] = static_cast<u32>(address >> 8);
        std::optional<TextureCache::ImageDesc> desc =
            TextureCache::ColorTargetRequest(buffer, {}, false);
        ASSERT_TRUE(desc);
        const VideoCore::ImageInfo& info = desc->info;
        const auto params = VideoCore::TileManager::CpuTilingOf(info, 1);
        ASSERT_TRUE(params);
        const u64 extent = VideoCore::CpuTiling::TiledExtent(*params);
        // Without this the case would test nothing new: some bytes of the last tile row have to be
        // outside guest memory.
        ASSERT_GT(address + extent, kEnd) << "the last tile row must reach past the mapping";
        const u64 mapped = kEnd - address;

        FillGuest(address, mapped, seed++);
        // The buffer spans the full tile row so that the reference tiler can write all of it, but
        // only the mapped part is copied in, as the port has no memory beyond it. The tail is cut
        // off again before comparing.
        std::vector<u8> guest_before(extent, 0);
        std::memcpy(guest_before.data(), port.Host(address), mapped);
        const Common::SlotId id = cache->FindImage(*desc);
        ASSERT_TRUE(id);
        cache->UpdateImage(id, RefreshSite::RenderTarget);
        VideoCore::Image& image = cache->GetImage(id);
        vk::ClearValue value{};
        // `seed` changes with each case, and so does the colour. The cases share the last bytes of
        // guest memory, so texels left by an earlier one must not pass for this one's.
        value.color.uint32 = std::array<u32, 4>{0x5A6B7C8Du + seed, 0, 0, 0};
        runtime->ClearImage(&image, {}, value);
        cache->NoteGpuWrite(id);
        const u64 linear_size = u64{kPitch} * c.height * 4;
        std::vector<u8> cleared(linear_size);
        for (u64 at = 0; at < linear_size; at += 4) {
            std::memcpy(&cleared[at], value.color.uint32.data(), 4);
        }
        const ks::test::gcn::ImageTiling tiling{
            .tile_mode = static_cast<AmdGpu::TileMode>(c.tile_mode), .bpp = 32,
            .mips = info.mip_layout};
        std::vector<u8> written = guest_before;
        ks::test::gcn::TileLevels(tiling, 1, cleared, written);
        written.resize(mapped);
        const u64 landed = host->write_backs;
        // The job hands its buffer back to the pool whether it wrote or not.
        const size_t pooled = std::max<size_t>(host->PooledBuffers(), 1);
        cache->QueueDownload(id);
        cache->ProcessDownloadImages();
        if (async) {
            ASSERT_TRUE(scheduler->Finish());
            ASSERT_TRUE(WaitForPool(pooled));
        }
        EXPECT_EQ(host->write_backs, landed + 1);
        EXPECT_TRUE(Guest(address, mapped) == written)
            << "the texels inside the mapping were not written back";
    }
}

// The generated names replace the plain index, so a failure says which mode it came from.
INSTANTIATE_TEST_SUITE_P(Modes, WriteBackTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

// The job still runs and returns its buffer to the pool, which is what the wait relies on, but it
// must leave guest memory alone because the image it belonged to is gone.
TEST_F(TextureCacheDeviceTest, AsyncWriteBackOfADeletedImageIsDropped) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x80000;
    const Common::SlotId id = Find(address, 64, 64, 8, TextureCache::BindingType::RenderTarget);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    runtime->ClearImage(&cache->GetImage(id), {},
                        Red());
    cache->NoteGpuWrite(id);
    cache->QueueDownload(id);
    cache->ProcessDownloadImages();
    // The image's deletion reaches the host before the job runs (both wait
    // for the same tick; here the deletion is told first on purpose).
    host->ImageDeleted(cache->GetImage(id));
    ASSERT_TRUE(scheduler->Finish());
    ASSERT_TRUE(WaitForPool(1));
    // The slot is freed only after the job has run. Guest memory was zero, so a landed red texel
    // would show as 0xFF in the first byte.
    cache->FreeImage(id);
    EXPECT_EQ(host->write_backs, 0u);
    EXPECT_EQ(GuestByte(address), 0);
}

TEST_F(TextureCacheDeviceTest, TextureOverBytesADispatchWroteReadsTheGpusBytes) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x140000;
    const u64 size = 64 * 64 * 4;
    // Random guest bytes make the two possible sources distinguishable: the upload has to show the
    // filled value, which exists only in the buffer cache.
    FillGuest(address, size, 5);
    const auto [buffer, offset] = buffer_cache->ObtainBuffer(address, size, Flags::Written);
    ASSERT_NE(buffer, nullptr);
    runtime->FillBuffer(const_cast<Buffer*>(buffer), offset, size, 0x11223344);

    const Common::SlotId id = Find(address, 64, 64, 8);
    cache->UpdateImage(id, RefreshSite::Texture);
    std::vector<u8> expected(size);
    for (u64 i = 0; i < size; i += 4) {
        expected[i] = 0x44, expected[i + 1] = 0x33, expected[i + 2] = 0x22, expected[i + 3] = 0x11;
    }
    EXPECT_EQ(ReadImage(cache->GetImage(id)), expected) << "not the stale guest bytes";
}

TEST_F(TextureCacheDeviceTest, TexelBuffersOverMetadataAndRenderedImages) {
    MakeCache(true);
    const u64 target = kGuestBase + 0x100000;
    const u64 target_size = 64 * 64 * 4;
    const u64 meta_base = kGuestBase + 0x200000;
    // The metadata range gets non-zero bytes, so a lookup that falls back to guest memory can be
    // told from one that yields a zero fill.
    FillGuest(meta_base, 0x10000, 3);
    const Common::SlotId id =
        Find(target, 64, 64, 8, TextureCache::BindingType::RenderTarget);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    VideoCore::Image& image = cache->GetImage(id);
    runtime->ClearImage(&image, {}, Red());
    cache->NoteGpuWrite(id);
    // The image must hold GPU contents with none of the other low four flags set before the
    // lookups are tried.
    ASSERT_EQ(image.flags & 0xF, VideoCore::GpuModified);

    using Meta = TextureCache::MetaType;
    // One kind of surface metadata and what a texel buffer over it should read: a repeated 32-bit
    // value, or the guest bytes where no value is produced.
    struct Case {
        const char* name;
        Meta type;
        u32 samples;
        bool owned;
        std::optional<u32> fill; // none: the guest bytes
    } cases[] = {
        {"CMASK, 1 sample", Meta::CMask, 1, true, 0xFFFFFFFF},
        {"CMASK, 2 samples", Meta::CMask, 2, true, 0xDDDDDDDD},
        {"CMASK, 4 samples", Meta::CMask, 4, true, 0xEEEEEEEE},
        {"CMASK, 8 samples", Meta::CMask, 8, true, 0xFFFFFFFF},
        {"CMASK, 16 samples", Meta::CMask, 16, true, 0u},
        {"CMASK, 3 samples", Meta::CMask, 3, true, 0u},
        {"HTILE", Meta::HTile, 1, true, 0x0000000Fu},
        {"FMASK: not produced", Meta::FMask, 2, true, std::nullopt},
        {"CMASK of another image", Meta::CMask, 2, false, std::nullopt},
    };
    u64 address = meta_base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the case that is not owned, the slot is the same but the uid differs, as if the
        // metadata had been registered for another image in that slot. The uid decides, so the
        // lookup must give the guest bytes.
        cache->RegisterMeta(address, {c.type, id, c.owned ? image.uid : image.uid + 1000,
                                      c.samples, 0xFFFFFFFF});
        const std::vector<u8> bytes =
            Gpu(buffer_cache->ObtainBuffer(address, 256, Flags::TexelBuffer), 256);
        // Starts as the guest bytes and is overwritten only where a fill value is expected, so
        // both outcomes go through the same comparison.
        std::vector<u8> expected = Guest(address, 256);
        if (c.fill) {
            for (u64 i = 0; i < expected.size(); i += 4) {
                std::memcpy(&expected[i], &*c.fill, 4);
            }
        }
        EXPECT_EQ(bytes, expected);
        // Each case has its own page. Nine pages are used of the sixteen that were filled with
        // random bytes.
        address += 0x1000;
    }

    std::vector<u8> red(target_size);
    for (u64 i = 0; i < target_size; i += 4) {
        red[i] = 0xFF;
        red[i + 3] = 0xFF;
    }
    EXPECT_EQ(Gpu(buffer_cache->ObtainBuffer(target, target_size, Flags::TexelBuffer), target_size),
              red)
        << "the rendered image's contents";
    vk::ClearValue blue{};
    // Byte 2 of a texel is 0 in red and 0xFF in this colour, so that one byte tells whether the
    // second lookup saw the second clear or repeated the first result.
    blue.color.float32 = std::array<float, 4>{0.0f, 0.0f, 1.0f, 0.0f};
    runtime->ClearImage(&image, {}, blue);
    cache->NoteGpuWrite(id);
    const std::vector<u8> again =
        Gpu(buffer_cache->ObtainBuffer(target, target_size, Flags::TexelBuffer), target_size);
    ASSERT_EQ(again.size(), target_size);
    EXPECT_EQ(again[2], 0xFF) << "a texel buffer over a GPU-current image is not remembered";
    // Both lookups took the image's contents directly: guest memory still has its zeros, so
    // neither caused a write-back.
    EXPECT_EQ(Guest(target, 4), std::vector<u8>(4)) << "guest memory untouched";
}

// An image the device cannot create is refused with its reason, never
// created past the device's limits (the fixture fails on the validation
// messages that would raise); one at the limits is made.
TEST_F(TextureCacheDeviceTest, ImagesBeyondTheDeviceLimitsAreRefused) {
    MakeCache(true);
    const vk::PhysicalDeviceLimits& limits = Vk().properties.limits;
    // The limits come from the device in use, so the cases sit exactly at and one past whatever it
    // reports.
    const u32 max_2d = limits.maxImageDimension2D;
    struct Case {
        const char* name;
        VideoCore::ImageInfo info;
        TextureCache::BindingType binding;
        bool made;
    } const cases[] = {
        {"a target one row under the limit",
         {.width = 64, .height = max_2d, .pitch = 64}, TextureCache::BindingType::RenderTarget,
         true},
        {"a target one row past the limit",
         {.width = 64, .height = max_2d + 1, .pitch = 64},
         TextureCache::BindingType::RenderTarget, false},
        {"a texture one column past the limit",
         {.width = max_2d + 1, .height = 1, .pitch = max_2d + 64},
         TextureCache::BindingType::Texture, false},
        {"a volume one slice past the limit",
         {.type = vk::ImageType::e3D, .width = 1, .height = 1,
          .depth = limits.maxImageDimension3D + 1, .pitch = 64},
         TextureCache::BindingType::Texture, false},
        {"an array one layer past the limit",
         {.width = 1, .height = 1,
          .layer_count = static_cast<u16>(limits.maxImageArrayLayers + 1), .pitch = 64},
         TextureCache::BindingType::Texture, false},
    };
    for (const Case& c : cases) {
        TextureCache::ImageDesc desc{};
        desc.info = c.info;
        // One byte per texel keeps the guest sizes small even where one dimension is at the device
        // limit.
        desc.info.format = vk::Format::eR8Uint;
        desc.info.guest_address = kGuestBase;
        desc.info.tile_mode = 8;
        desc.info.element_bits = 8;
        // Works out the sizes from the fields set above, so it has to follow them. It must succeed
        // for the oversized cases too, or they would not reach the refusal that is being tested.
        ASSERT_TRUE(VideoCore::UpdateSize(desc.info)) << c.name;
        // The descriptor words stay zero here. The flags mark the hand-written info as complete,
        // so it is this info that the lookup gets.
        desc.info_ready = true;
        desc.view_ready = true;
        desc.binding = c.binding;
        const Common::SlotId id = cache->FindImage(desc);
        EXPECT_EQ(static_cast<bool>(id), c.made) << c.name;
        if (id) {
            // The image at the limit must have its full height; a silently shortened one would be
            // wrong.
            EXPECT_EQ(cache->GetImage(id).info.height, c.info.height) << c.name;
        }
    }
}

TEST_F(TextureCacheDeviceTest, SampledViewIsMadeOnTheImagesOwnSampleCount) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x180000;
    TextureCache::ImageDesc desc{};
    desc.tsharp = Tsharp(address, 64, 64, 8);
    const Common::SlotId id = cache->FindImage(desc);
    ASSERT_TRUE(id);
    VideoCore::Image& image = cache->GetImage(id);
    cache->UpdateImage(id, RefreshSite::Texture);
    // Puts the image on a 4-sample backing, as rendering can do, although its description is
    // single-sampled.
    runtime->SetBackingSamples(&image, 4, false);
    ASSERT_EQ(image.backing_samples, 4u);

    // Asking for the sampled view is what moves the image back to its own sample count. The two
    // checks after it make sure that the image's count and the active backing agree.
    EXPECT_TRUE(cache->FindTexture(id, desc));
    EXPECT_EQ(image.backing_samples, 1u);
    EXPECT_EQ(image.backing->num_samples, 1u);
}

TEST_F(TextureCacheDeviceTest, MemoRemembersViewsPerBackingAndBindNoops) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x1C0000;
    const AmdGpu::Image tsharp = Tsharp(address, 64, 64, 8);
    u16 hint = 0xFFFF;
    // Builds a fresh description on each call, so whatever memo fields it comes back with were put
    // there by the memoized lookup. `hint` lives outside the lambda and carries over from call to
    // call.
    const auto lookup = [&] {
        TextureCache::ImageDesc desc{};
        desc.tsharp = tsharp;
        const Common::SlotId id = cache->FindImageMemoized(desc, tsharp, &hint);
        return std::pair{id, desc};
    };
    // A reference, so the later checks see the running counts; they are totals since the cache was
    // made, not per step.
    const auto& stats = cache->memo_stats;

    auto [id, first] = lookup();
    ASSERT_TRUE(id);
    EXPECT_FALSE(first.memo_view) << "a fill has no view yet";
    // The first lookup brought no view, so this call takes the slow path and stores its view in
    // the memo. That accounts for the one write here and for the slow count of 1 checked further
    // down.
    const vk::ImageView view = cache->FindTexture(id, first);
    ASSERT_TRUE(view);
    EXPECT_EQ(stats.view_writes, 1u);

    auto [again, second] = lookup();
    EXPECT_EQ(again, id);
    EXPECT_EQ(second.memo_view, view);
    EXPECT_EQ(cache->FindTexture(id, second), view);
    EXPECT_EQ(stats.view_hits, 1u);
    EXPECT_EQ(stats.view_slow, 1u);

    // Another backing: the remembered view is not used.
    VideoCore::Image& image = cache->GetImage(id);
    runtime->SetBackingSamples(&image, 4, false);
    // `second` still carries the remembered view, but it was made for another backing than the
    // active one. The slow path runs (2 slow, still 1 hit), returns to the image's own backing and
    // ends up with the same view.
    EXPECT_EQ(cache->FindTexture(id, second), view) << "back on its own backing";
    EXPECT_EQ(stats.view_hits, 1u);
    EXPECT_EQ(stats.view_slow, 2u);
    EXPECT_EQ(stats.view_divergences, 0u);

    // Bind no-ops: remembered when the backing needed no barrier for the
    // layout bound, handed to the next hit.
    const vk::PipelineStageFlags2 shader_stages =
        vk::PipelineStageFlagBits2::eAllGraphics | vk::PipelineStageFlagBits2::eComputeShader;
    // Notes on the backing that a shader read in this layout needs no barrier. The cases below ask
    // the memo to remember that for a matching and for a different layout.
    image.RecordNoopBarrier(vk::ImageLayout::eShaderReadOnlyOptimal,
                            vk::AccessFlagBits2::eShaderRead, shader_stages);
    struct Case {
        const char* name;
        vk::ImageLayout bound;
        bool noop;
    } cases[] = {
        {"same layout", vk::ImageLayout::eShaderReadOnlyOptimal, true},
        {"other layout", vk::ImageLayout::eGeneral, false},
    };
    // The order of the cases counts. The first leaves a stamp in the memo, so the 0 expected after
    // the second shows that recording a bind in another layout also clears what was remembered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [bound_id, bound] = lookup();
        cache->RecordBindNoop(bound_id, bound, c.bound);
        // The record is made on one hit and becomes visible on the next, so a second lookup is
        // needed to see it.
        auto [next_id, next] = lookup();
        EXPECT_EQ(next.bind_noop_stamp, c.noop ? image.backing->noop_stamp : 0u);
    }
}

} // namespace
