// The texture cache on the device: uploads of guest bytes (linear and
// tiled), re-uploads after CPU writes, and write-backs of GPU-written linear
// images to guest memory.
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "gcn_tiling/gcn_tiling.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "gpu/video_core/texture_cache/resident_copies.h"
#include "gpu/video_core/texture_cache/texture_cache.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "gpu/video_core/texture_cache/vulkan_texture_host.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::Buffer;
using VideoCore::MemoryType;
using VideoCore::RefreshSite;
using VideoCore::TextureCache;

constexpr u64 kGuestBase = 0x1000000;
constexpr u64 kGuestSize = 0x400000;

AmdGpu::Image Tsharp(u64 address, u32 width, u32 height, u32 tile_mode) {
    AmdGpu::Image image{};
    image.words[0] = static_cast<u32>(address >> 8);
    image.words[1] = (10u << 20); // 8_8_8_8 unorm
    image.words[2] = (width - 1) | ((height - 1) << 14);
    image.words[3] = 0xFAC | (tile_mode << 20) | (9u << 28);
    image.words[4] = (width - 1) << 13;
    return image;
}

vk::ClearValue Red() {
    vk::ClearValue value{};
    value.color.float32 = std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f};
    return value;
}

struct UnmarkCall {
    u64 address;
    u64 size;
    bool mark_cpu;
};

class RecordingRanges : public VideoCore::GpuModifiedRanges {
public:
    void UnmarkRegionAsGpuModified(u64 address, u64 size, bool mark_cpu) override {
        calls.push_back({address, size, mark_cpu});
    }
    std::vector<UnmarkCall> calls;
};

class TextureCacheDeviceTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        guest.assign(kGuestSize, 0);
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
        stream = std::make_unique<VideoCore::StreamBuffer>(Vk(), *scheduler, MemoryType::Stream,
                                                           1u << 20);
        tiles = std::make_unique<VideoCore::TileManager>(Vk(), *scheduler, *runtime, *stream);
        VideoCore::GuestMemoryAccess access{
            .read = [this](u64 address, void* out,
                           u64 size) { std::memcpy(out, &guest[address - kGuestBase], size); },
            .write =
                [this](u64 address, const void* in, u64 size) {
                    std::memcpy(&guest[address - kGuestBase], in, size);
                    return true;
                },
        };
        host = std::make_unique<VideoCore::VulkanTextureHost>(Vk(), *scheduler, *runtime, *tiles,
                                                              access, &ranges);
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            scheduler->DrainPendingOperations();
            cache.reset();
            scheduler->DrainPendingOperations();
            buffers.clear();
            host.reset();
            tiles.reset();
            stream.reset();
            runtime.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }
    void MakeCache(bool async) {
        TextureCache::Settings settings;
        settings.readback_linear_async = async;
        cache = std::make_unique<TextureCache>(*host, nullptr, &Vk(), 64, settings);
    }
    Common::SlotId Find(u64 address, u32 width, u32 height, u32 tile_mode,
                        TextureCache::BindingType binding = TextureCache::BindingType::Texture) {
        TextureCache::ImageDesc desc{};
        desc.tsharp = Tsharp(address, width, height, tile_mode);
        desc.binding = binding;
        return cache->FindImage(desc);
    }
    /// The image's level 0 as tightly packed rows.
    std::vector<u8> ReadImage(VideoCore::Image& image) {
        const u64 size = u64{image.info.width} * image.info.height * 4;
        Buffer* buffer = buffers
                             .emplace_back(std::make_unique<Buffer>(Vk(), 0, size,
                                                                    MemoryType::HostCached, "read"))
                             .get();
        const vk::BufferImageCopy copy{
            .imageSubresource{.aspectMask = vk::ImageAspectFlagBits::eColor, .layerCount = 1},
            .imageExtent{image.info.width, image.info.height, 1},
        };
        runtime->DownloadImage(&image, buffer, {&copy, 1});
        EXPECT_TRUE(scheduler->Finish());
        buffer->Invalidate(0, size);
        return {buffer->Mapped().begin(), buffer->Mapped().begin() + static_cast<long>(size)};
    }
    std::vector<u8> Guest(u64 address, u64 size) {
        return {guest.begin() + static_cast<long>(address - kGuestBase),
                guest.begin() + static_cast<long>(address - kGuestBase + size)};
    }
    void FillGuest(u64 address, u64 size, u32 seed) {
        std::mt19937 rng{seed};
        for (u64 i = 0; i < size; ++i) {
            guest[address - kGuestBase + i] = static_cast<u8>(rng());
        }
    }
    /// Waits until the asynchronous write-back jobs returned their buffers.
    bool WaitForPool(size_t buffers_expected) {
        for (int i = 0; i < 500; ++i) {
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

    std::vector<u8> guest;
    RecordingRanges ranges;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tiles;
    std::unique_ptr<VideoCore::VulkanTextureHost> host;
    std::unique_ptr<TextureCache> cache;
    std::vector<std::unique_ptr<Buffer>> buffers;
};

TEST_F(TextureCacheDeviceTest, CpuWriteIntoSampledTextureReuploadsOnNextUse) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x10000;
    FillGuest(address, 64 * 64 * 4, 1);
    const Common::SlotId id = Find(address, 64, 64, 8);
    ASSERT_TRUE(id);
    cache->UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(ReadImage(cache->GetImage(id)), Guest(address, 64 * 64 * 4));

    FillGuest(address, 64 * 64 * 4, 2);
    cache->InvalidateMemory(address + 0x100, 4);
    EXPECT_EQ(Find(address, 64, 64, 8), id);
    cache->UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(ReadImage(cache->GetImage(id)), Guest(address, 64 * 64 * 4));
}

TEST_F(TextureCacheDeviceTest, TiledTextureIsDetiledOnUpload) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x40000;
    const u32 thin_1d = 13;
    const Common::SlotId id = Find(address, 64, 32, thin_1d);
    ASSERT_TRUE(id);
    const VideoCore::ImageInfo& info = cache->GetImage(id).info;
    std::vector<u8> linear(64 * 32 * 4);
    std::mt19937 rng{7};
    for (u8& b : linear) {
        b = static_cast<u8>(rng());
    }
    const ks::test::gcn::ImageTiling tiling{.tile_mode = static_cast<AmdGpu::TileMode>(thin_1d),
                                            .bpp = 32,
                                            .mips = info.mip_layout};
    std::vector<u8> tiled(info.guest_size);
    ks::test::gcn::TileLevels(tiling, 1, linear, tiled);
    std::memcpy(&guest[address - kGuestBase], tiled.data(), tiled.size());
    cache->UpdateImage(id, RefreshSite::Texture);
    EXPECT_EQ(ReadImage(cache->GetImage(id)), linear);
}

class WriteBackTest : public TextureCacheDeviceTest,
                      public ::testing::WithParamInterface<bool> {};

TEST_P(WriteBackTest, LinearTargetDrawnOnTheGpuReachesGuestMemory) {
    const bool async = GetParam();
    MakeCache(async);
    const u64 address = kGuestBase + 0x80000;
    const u64 size = 64 * 64 * 4;
    const Common::SlotId id = Find(address, 64, 64, 8, TextureCache::BindingType::RenderTarget);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    VideoCore::Image& image = cache->GetImage(id);
    runtime->ClearImage(&image, {}, Red());
    ASSERT_TRUE(image.flags & VideoCore::GpuModified);

    cache->QueueDownload(id);
    cache->ProcessDownloadImages();
    EXPECT_EQ(cache->PendingDownloads(), 0u);
    if (async) {
        EXPECT_EQ(host->write_backs, 0u) << "nothing before the GPU is done";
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
    ASSERT_EQ(ranges.calls.size(), 1u) << "the buffer cache re-reads the written range";
    EXPECT_EQ(ranges.calls[0].address, address);
    EXPECT_EQ(ranges.calls[0].size, size);
    EXPECT_TRUE(ranges.calls[0].mark_cpu);
}

TEST_P(WriteBackTest, BytesTheCpuWroteAfterTheCopyWin) {
    const bool async = GetParam();
    MakeCache(async);
    const u64 address = kGuestBase + 0x80000;
    const Common::SlotId id = Find(address, 64, 64, 8, TextureCache::BindingType::RenderTarget);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    VideoCore::Image& image = cache->GetImage(id);
    runtime->ClearImage(&image, {}, Red());
    cache->QueueDownload(id);
    if (async) {
        cache->ProcessDownloadImages();
        guest[address - kGuestBase + 8] = 0x5A; // the CPU writes after the copy
        cache->InvalidateMemory(address + 8, 1);
        ASSERT_TRUE(scheduler->Finish());
        ASSERT_TRUE(WaitForPool(1));
    } else {
        guest[address - kGuestBase + 8] = 0x5A;
        cache->InvalidateMemory(address + 8, 1);
        cache->ProcessDownloadImages();
    }
    EXPECT_EQ(host->write_backs, 0u);
    EXPECT_EQ(guest[address - kGuestBase + 8], 0x5A);
    EXPECT_EQ(guest[address - kGuestBase], 0);
    EXPECT_TRUE(ranges.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteBackTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

TEST_F(TextureCacheDeviceTest, AsyncWriteBackOfADeletedImageIsDropped) {
    MakeCache(true);
    const u64 address = kGuestBase + 0x80000;
    const Common::SlotId id = Find(address, 64, 64, 8, TextureCache::BindingType::RenderTarget);
    cache->UpdateImage(id, RefreshSite::RenderTarget);
    runtime->ClearImage(&cache->GetImage(id), {},
                        Red());
    cache->QueueDownload(id);
    cache->ProcessDownloadImages();
    // The image's deletion reaches the host before the job runs (both wait
    // for the same tick; here the deletion is told first on purpose).
    host->ImageDeleted(cache->GetImage(id));
    ASSERT_TRUE(scheduler->Finish());
    ASSERT_TRUE(WaitForPool(1));
    cache->FreeImage(id);
    EXPECT_EQ(host->write_backs, 0u);
    EXPECT_EQ(guest[address - kGuestBase], 0);
}

} // namespace
