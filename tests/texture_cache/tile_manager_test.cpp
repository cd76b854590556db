// The tile manager on the test device against the CPU reference of the GCN
// addressing: for every tile mode and element size, an image tiled on the CPU
// detiles on the GPU into exactly the linear source, and an image tiled on
// the GPU lands byte for byte where the reference puts it, leaving guest
// bytes past the converted levels untouched. Linear images make no pipeline;
// each key makes one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_tiling/element_format.h"
#include "gcn_tiling/gcn_tiling.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/tile_manager.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::Buffer;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;
namespace gcn = ks::test::gcn;

std::vector<u8> Random(size_t size, u32 seed) {
    std::mt19937 rng{seed};
    std::vector<u8> bytes(size);
    for (u8& b : bytes) {
        b = static_cast<u8>(rng());
    }
    return bytes;
}

/// A description with its guest layout, or none when the layout rules refuse it.
std::optional<ImageInfo> Describe(TileMode mode, u32 bits, u32 width, u32 height, u32 layers,
                                  u32 levels, u32 samples = 1) {
    const VideoCore::ImageLayout layout = VideoCore::ComputeImageSize({
        .pitch = width,
        .height = height,
        .mip_count = levels,
        .layer_count = layers,
        .element_bits = bits,
        .sample_count = samples,
        .tile_mode = mode,
    });
    if (!layout.valid) {
        return std::nullopt;
    }
    ImageInfo info{.format = ks::test::gcn::UintFormatOfBits(bits),
                   .width = width,
                   .height = height,
                   .mip_count = static_cast<u16>(levels),
                   .layer_count = static_cast<u16>(layers),
                   .sample_count = samples,
                   .guest_address = 0x10000,
                   .guest_size = layout.size_bytes,
                   .tile_mode = static_cast<u32>(mode),
                   .element_bits = bits,
                   .micro_tiled_mips = layout.micro_tiled_mips,
                   .mip_layout = layout.mips};
    return info;
}

gcn::ImageTiling TilingOf(const ImageInfo& info) {
    return {.tile_mode = static_cast<TileMode>(info.tile_mode),
            .bpp = info.element_bits,
            .num_samples = info.sample_count,
            .bank_swizzle = info.bank_swizzle,
            .micro_tiled_mips = info.micro_tiled_mips,
            .mips = info.mip_layout,
            .first_mip = info.first_mip};
}

std::string Name(const ImageInfo& info) {
    return fmt::format("{} {} bits {} samples",
                       AmdGpu::NameOf(static_cast<TileMode>(info.tile_mode)), info.element_bits,
                       info.sample_count);
}

// The scheduler, transfer service and tile manager live for the whole suite:
// every tiling test walks the same ~150 pipelines, which the driver compiles
// once instead of once per test. Tests that count pipelines make a fresh
// manager of their own (FreshTiles).
class TileManagerTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!shared_scheduler) {
            shared_scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
            shared_runtime = std::make_unique<Vulkan::Runtime>(Vk(), *shared_scheduler);
            shared_scheduler->SetSubmitInfoHook(
                [](Vulkan::SubmitInfo&) { shared_runtime->FlushOnSubmit(); });
            shared_stream = std::make_unique<VideoCore::StreamBuffer>(
                Vk(), *shared_scheduler, MemoryType::Stream, 1u << 20);
            shared_tiles = std::make_unique<VideoCore::TileManager>(Vk(), *shared_scheduler,
                                                                    *shared_runtime, *shared_stream);
        }
        scheduler = shared_scheduler.get();
        runtime = shared_runtime.get();
        stream = shared_stream.get();
        tiles = shared_tiles.get();
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            scheduler->DrainPendingOperations();
            images.clear();
            buffers.clear();
            fresh_tiles.reset();
        }
        VulkanInstanceTest::TearDown();
    }
    static void TearDownTestSuite() {
        if (shared_scheduler) {
            EXPECT_TRUE(shared_scheduler->Finish());
            shared_scheduler->DrainPendingOperations();
            shared_tiles.reset();
            shared_stream.reset();
            shared_runtime.reset();
            shared_scheduler.reset();
        }
    }
    /// A tile manager with no pipelines yet, for the tests that count them.
    VideoCore::TileManager* FreshTiles() {
        fresh_tiles = std::make_unique<VideoCore::TileManager>(Vk(), *scheduler, *runtime, *stream);
        return fresh_tiles.get();
    }
    Buffer* MakeBuffer(u64 size, MemoryType type) {
        return buffers.emplace_back(std::make_unique<Buffer>(Vk(), 0, size, type, "test")).get();
    }
    Buffer* Staged(const std::vector<u8>& bytes) {
        Buffer* buffer = MakeBuffer(bytes.size(), MemoryType::HostUncached);
        std::memcpy(buffer->Mapped().data(), bytes.data(), bytes.size());
        buffer->Flush(0, bytes.size());
        return buffer;
    }
    /// Copies a range into host memory and waits for it.
    std::vector<u8> ReadBack(Buffer* buffer, u64 offset, u64 size) {
        Buffer* host = MakeBuffer(size, MemoryType::HostCached);
        const vk::BufferCopy copy{offset, 0, size};
        runtime->CopyBuffer(buffer, host, std::span{&copy, 1});
        EXPECT_TRUE(scheduler->Finish());
        host->Invalidate(0, size);
        return {host->Mapped().begin(), host->Mapped().begin() + static_cast<std::ptrdiff_t>(size)};
    }

    static inline std::unique_ptr<Vulkan::Scheduler> shared_scheduler;
    static inline std::unique_ptr<Vulkan::Runtime> shared_runtime;
    static inline std::unique_ptr<VideoCore::StreamBuffer> shared_stream;
    static inline std::unique_ptr<VideoCore::TileManager> shared_tiles;

    Vulkan::Scheduler* scheduler = nullptr;
    Vulkan::Runtime* runtime = nullptr;
    VideoCore::StreamBuffer* stream = nullptr;
    VideoCore::TileManager* tiles = nullptr;
    std::unique_ptr<VideoCore::TileManager> fresh_tiles;
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    std::vector<std::unique_ptr<Buffer>> buffers;
};

constexpr u32 kElementBits[] = {8, 16, 32, 64, 96, 128};

TEST_F(TileManagerTest, LinearImagesPassThroughWithoutPipelines) {
    VideoCore::TileManager* tiles = FreshTiles();
    const auto info = Describe(TileMode::DisplayLinearAligned, 32, 37, 21, 1, 3);
    ASSERT_TRUE(info);
    Buffer* src = MakeBuffer(info->guest_size, MemoryType::HostUncached);
    const auto [buffer, offset] = tiles->DetileImage(src, 64, *info);
    EXPECT_EQ(buffer, src);
    EXPECT_EQ(offset, 64u);
    EXPECT_EQ(tiles->PipelineCount(), 0u);
}

TEST_F(TileManagerTest, OnePipelinePerKey) {
    VideoCore::TileManager* tiles = FreshTiles();
    auto info = Describe(TileMode::Thin1DThin, 32, 16, 16, 1, 1);
    ASSERT_TRUE(info);
    const vk::Pipeline first = tiles->GetTilingPipeline(*info, false);
    EXPECT_TRUE(first);
    EXPECT_EQ(tiles->GetTilingPipeline(*info, false), first);
    EXPECT_EQ(tiles->PipelineCount(), 1u);
    EXPECT_NE(tiles->GetTilingPipeline(*info, true), first);
    info->element_bits = 128;
    tiles->GetTilingPipeline(*info, false);
    EXPECT_EQ(tiles->PipelineCount(), 3u);
    // No shader for 24-bit elements: no pipeline.
    info->element_bits = 24;
    EXPECT_FALSE(tiles->GetTilingPipeline(*info, false));
    EXPECT_EQ(tiles->PipelineCount(), 3u);
}

// The tables over every tile mode run one mode per case, so that the cases
// (each compiling the pipelines of its mode) can run in processes of their own.
class TileModeTest : public TileManagerTest, public ::testing::WithParamInterface<u32> {};

std::string TileModeName(const ::testing::TestParamInfo<u32>& info) {
    return std::string(AmdGpu::NameOf(static_cast<TileMode>(info.param)));
}

/// The element sizes of kElementBits that a mode's table converts: every
/// size of a tiled mode but 96 bits in Depth2DThin512, whose 768-byte micro
/// tiles under a 512-byte split have no layout (26 modes of 6 sizes less
/// one in all).
u32 ConvertedSizesOf(TileMode mode) {
    return mode == TileMode::DisplayLinearAligned ? 0u : mode == TileMode::Depth2DThin512 ? 5u : 6u;
}

TEST_P(TileModeTest, DetiledReferenceFixturesGiveBackTheLinearSource) {
    u32 checked = 0;
    const u32 mode_value = GetParam();
    const auto mode = static_cast<TileMode>(mode_value);
    {
        for (const u32 bits : kElementBits) {
            // Odd sizes, several levels (the small ones micro-tiled in macro modes).
            const auto info = Describe(mode, bits, 77, 45, 3, 4);
            if (!info || !VideoCore::TileManager::IsTiled(*info)) {
                continue;
            }
            const gcn::ImageTiling tiling = TilingOf(*info);
            if (bits == 96 && mode == TileMode::Depth2DThin512) {
                // 768-byte micro tiles under a 512-byte split have no layout.
                std::vector<u8> tiled(info->guest_size);
                EXPECT_THROW(gcn::DetileLevels(tiling, 1, tiled, tiled), std::invalid_argument);
                EXPECT_EQ(tiles->DetileImage(Staged(tiled), 0, *info).first, nullptr);
                continue;
            }
            const u64 linear_size = gcn::LinearSize(tiling, info->mip_count);
            const std::vector<u8> linear = Random(linear_size, mode_value * 131 + bits);
            std::vector<u8> tiled(info->guest_size, 0);
            ASSERT_NO_THROW(gcn::TileLevels(tiling, info->mip_count, linear, tiled)) << Name(*info);

            Buffer* src = Staged(tiled);
            const auto [buffer, offset] = tiles->DetileImage(src, 0, *info);
            ASSERT_NE(buffer, nullptr) << Name(*info);
            ASSERT_NE(buffer, src) << Name(*info);
            EXPECT_EQ(ReadBack(buffer, offset, linear_size), linear) << Name(*info);
            ++checked;
        }
    }
    EXPECT_EQ(checked, ConvertedSizesOf(mode));
}

TEST_F(TileManagerTest, MultisampleImagesDetileSampleZeroOfEveryPixel) {
    // Depth order (samples of a pixel together) with and without tile
    // splits, display and thin order (each sample's pixels together), micro
    // tiling and thick tiles; pixels of 8 to 128 bytes in depth order.
    constexpr TileMode kModes[] = {TileMode::Depth2DThin64, TileMode::Depth2DThin1K,
                                   TileMode::Display2DThin, TileMode::Thin1DThin,
                                   TileMode::Thin2DThin,    TileMode::Thick2DThick};
    struct Samples {
        u32 bits;
        u32 samples;
    };
    constexpr Samples kSamples[] = {{8, 8}, {32, 2}, {32, 4}, {96, 2}, {96, 4}, {128, 8}};
    u32 checked = 0;
    u32 refusals = 0;
    for (const TileMode mode : kModes) {
        for (const auto [bits, samples] : kSamples) {
            const auto info = Describe(mode, bits, 37, 21, 2, 1, samples);
            ASSERT_TRUE(info);
            const std::vector<u8> tiled =
                Random(info->guest_size, static_cast<u32>(mode) * 17 + bits + samples);
            const auto [buffer, offset] = tiles->DetileImage(Staged(tiled), 0, *info);
            const VideoCore::MipInfo& mip = info->mip_layout[0];
            const gcn::Surface surface{.tile_mode = mode,
                                       .bpp = bits,
                                       .num_samples = samples,
                                       .pitch = mip.pitch,
                                       .height = mip.height};
            const u32 bytes = bits / 8;
            // Every element is counted once per sample; the pixels are
            // the first of them (the rest lie past the level).
            const u64 slices = mip.size / bytes / (u64{mip.pitch} * mip.height) / samples;
            const u64 pixels = slices * mip.pitch * mip.height;
            bool refused = false;
            try {
                (void)gcn::SurfaceAddress(surface, 0, 0, 0);
            } catch (const std::invalid_argument&) {
                // Samples of 12 bytes that a tile split parts unevenly.
                refused = true;
            }
            if (refused) {
                EXPECT_EQ(buffer, nullptr) << Name(*info);
                ++refusals;
                continue;
            }
            ASSERT_NE(buffer, nullptr) << Name(*info);
            const std::vector<u8> linear = ReadBack(buffer, offset, pixels * bytes);
            u64 wrong = 0;
            for (u64 t = 0; t < pixels; ++t) {
                const auto x = static_cast<u32>(t % mip.pitch);
                const auto y = static_cast<u32>(t / mip.pitch % mip.height);
                const auto z = static_cast<u32>(t / (u64{mip.pitch} * mip.height));
                for (u32 byte = 0; byte < bytes; byte += 4) {
                    const u32 piece = std::min(bytes, 4u);
                    const u64 at = gcn::SurfaceAddress(surface, x, y, z, byte);
                    wrong += std::memcmp(linear.data() + t * bytes + byte, tiled.data() + at,
                                         piece) != 0;
                }
            }
            EXPECT_EQ(wrong, 0u) << Name(*info);
            ++checked;
        }
    }
    EXPECT_EQ(checked + refusals, std::size(kModes) * std::size(kSamples));
    EXPECT_LE(refusals, 3u);
}

TEST_P(TileModeTest, TiledImagesLandWhereTheReferencePutsThem) {
    constexpr u32 kWidth = 45;
    constexpr u32 kHeight = 29;
    constexpr u32 kLayers = 2;
    constexpr u32 kLevels = 3;
    constexpr u32 kCopied = 2;
    const u32 mode_value = GetParam();
    const auto mode = static_cast<TileMode>(mode_value);
    {
        for (const u32 bits : kElementBits) {
            const auto info = Describe(mode, bits, kWidth, kHeight, kLayers, kLevels);
            if (!info || (bits == 96 && mode == TileMode::Depth2DThin512)) {
                continue;
            }
            VideoCore::Image& image =
                *images.emplace_back(std::make_unique<VideoCore::Image>(Vk(), *info));
            const u32 bytes = bits / 8;
            // 12-byte elements can be parted by the pipe interleave: word by word.
            const u32 piece = bits == 96 ? 4 : bytes;
            // Tight texels of every level, uploaded into the image.
            std::vector<std::vector<u8>> texels(kLevels);
            for (u32 level = 0; level < kLevels; ++level) {
                const u32 w = std::max(kWidth >> level, 1u);
                const u32 h = std::max(kHeight >> level, 1u);
                texels[level] = Random(u64{w} * h * kLayers * bytes, level * 7 + mode_value + bits);
                const vk::BufferImageCopy upload{
                    .imageSubresource = {vk::ImageAspectFlagBits::eColor, level, 0, kLayers},
                    .imageExtent = {w, h, 1}};
                runtime->UploadImage(&image, Staged(texels[level]), std::span{&upload, 1});
            }
            // Copies into the packed linear layout of the first two levels.
            std::vector<vk::BufferImageCopy> copies;
            u64 linear_offset = 0;
            for (u32 level = 0; level < kCopied; ++level) {
                const VideoCore::MipInfo& mip = info->mip_layout[level];
                copies.push_back({.bufferOffset = linear_offset,
                                  .bufferRowLength = mip.pitch,
                                  .bufferImageHeight = mip.height,
                                  .imageSubresource = {vk::ImageAspectFlagBits::eColor, level, 0,
                                                       kLayers},
                                  .imageExtent = {std::max(kWidth >> level, 1u),
                                                  std::max(kHeight >> level, 1u), 1}});
                linear_offset += mip.size;
            }
            const std::vector<u8> sentinel(info->guest_size, 0xA5);
            Buffer* dst = Staged(sentinel);
            tiles->TileImage(image, copies, dst, 0);
            const std::vector<u8> guest = ReadBack(dst, 0, info->guest_size);

            // Every texel where the reference puts it.
            u32 wrong = 0;
            for (u32 level = 0; level < kCopied; ++level) {
                const VideoCore::MipInfo& mip = info->mip_layout[level];
                const gcn::Surface surface{.tile_mode = mode,
                                           .bpp = bits,
                                           .pitch = mip.pitch,
                                           .height = mip.height,
                                           .micro_fallback =
                                               ((info->micro_tiled_mips >> level) & 1) != 0};
                const u32 w = std::max(kWidth >> level, 1u);
                const u32 h = std::max(kHeight >> level, 1u);
                for (u32 z = 0; z < kLayers; ++z) {
                    for (u32 y = 0; y < h; ++y) {
                        for (u32 x = 0; x < w; ++x) {
                            const u8* texel =
                                texels[level].data() + ((u64{z} * h + y) * w + x) * bytes;
                            for (u32 byte = 0; byte < bytes; byte += piece) {
                                const u64 at =
                                    mip.offset + gcn::SurfaceAddress(surface, x, y, z, byte);
                                wrong += std::memcmp(guest.data() + at, texel + byte, piece) != 0;
                            }
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0u) << Name(*info);
            // The level that was not copied is untouched.
            const VideoCore::MipInfo& last = info->mip_layout[kCopied];
            EXPECT_TRUE(std::equal(guest.begin() + last.offset, guest.end(),
                                   sentinel.begin() + last.offset))
                << Name(*info);
        }
    }
}

TEST_F(TileManagerTest, DetilingStartsAtTheFirstLevelADescriptorReads) {
    auto info = Describe(TileMode::Thin2DThin, 32, 300, 200, 2, 5);
    ASSERT_TRUE(info);
    info->first_mip = 1;
    info->first_mip_offset = info->mip_layout[1].offset;
    const gcn::ImageTiling tiling = TilingOf(*info);
    const u64 linear_size = gcn::LinearSize(tiling, 4);
    const std::vector<u8> linear = Random(linear_size, 11);
    std::vector<u8> tiled(info->guest_size - info->first_mip_offset, 0);
    gcn::TileLevels(tiling, 4, linear, tiled);
    // The buffer holds the guest bytes from the first level read on.
    auto& skipcache = VideoCore::Skipcache::Framework::Instance();
    constexpr auto kCompute = static_cast<u32>(VideoCore::Skipcache::BindPoint::Compute);
    const u64 pipeline_epoch = skipcache.pipeline_bind_epoch[kCompute].load();
    const auto [buffer, offset] = tiles->DetileImage(Staged(tiled), 0, *info);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(ReadBack(buffer, offset, linear_size) == linear);
    // The CPU converter starts at the same level.
    std::vector<u8> on_cpu(linear_size);
    ASSERT_TRUE(VideoCore::TileManager::DetileOnCpu(*info, tiled, on_cpu));
    EXPECT_TRUE(on_cpu == linear);
    // The conversion bound its own compute pipeline: the next dispatch binds again.
    EXPECT_GT(skipcache.pipeline_bind_epoch[kCompute].load(), pipeline_epoch);
}

TEST_F(TileManagerTest, LargeImagesDispatchWithinTheGroupLimit) {
    // 2048 x 2048 32-bit elements need 65,536 groups of 64: more than one
    // dimension may hold on many devices.
    const auto info = Describe(TileMode::Thin1DThin, 32, 2048, 2048, 1, 1);
    ASSERT_TRUE(info);
    const gcn::ImageTiling tiling = TilingOf(*info);
    const std::vector<u8> linear = Random(info->guest_size, 3);
    std::vector<u8> tiled(info->guest_size);
    gcn::TileLevels(tiling, 1, linear, tiled);
    const auto [buffer, offset] = tiles->DetileImage(Staged(tiled), 0, *info);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(ReadBack(buffer, offset, linear.size()) == linear);
}

/// The packed linear bytes of the description's levels from first_mip.
u64 LinearBytesOf(const ImageInfo& info, u32 count) {
    const auto params = VideoCore::TileManager::CpuTilingOf(info, count);
    return params ? VideoCore::CpuTiling::LinearBytes(*params) : 0;
}

TEST_P(TileModeTest, CpuDetilingEqualsGpuDetilingForEveryTiling) {
    // Odd sizes, several levels (the small ones micro-tiled in macro modes),
    // array layers, thick and extra-thick modes; random tiled bytes.
    u32 checked = 0;
    const u32 mode_value = GetParam();
    const auto mode = static_cast<TileMode>(mode_value);
    {
        for (const u32 bits : kElementBits) {
            auto info = Describe(mode, bits, 77, 45, 3, 4);
            if (!info || !VideoCore::TileManager::IsTiled(*info)) {
                continue;
            }
            // A bank swizzle that turns every macro tile's bank.
            info->bank_swizzle = 1 + mode_value % 3;
            const std::vector<u8> tiled = Random(info->guest_size, mode_value * 37 + bits);
            const auto params = VideoCore::TileManager::CpuTilingOf(*info, info->mip_count);
            if (bits == 96 && mode == TileMode::Depth2DThin512) {
                // No layout: neither side converts it.
                EXPECT_FALSE(params);
                continue;
            }
            ASSERT_TRUE(params) << Name(*info);
            const u64 linear_size = VideoCore::CpuTiling::LinearBytes(*params);
            std::vector<u8> on_cpu(linear_size, 0);
            ASSERT_TRUE(VideoCore::TileManager::DetileOnCpu(*info, tiled, on_cpu)) << Name(*info);
            const auto [buffer, offset] = tiles->DetileImage(Staged(tiled), 0, *info);
            ASSERT_NE(buffer, nullptr) << Name(*info);
            EXPECT_TRUE(ReadBack(buffer, offset, linear_size) == on_cpu) << Name(*info);
            ++checked;
        }
    }
    EXPECT_EQ(checked, ConvertedSizesOf(mode));
}

TEST_P(TileModeTest, CpuTilingEqualsGpuTilingAndRoundTrips) {
    constexpr u32 kWidth = 45;
    constexpr u32 kHeight = 29;
    constexpr u32 kLayers = 2;
    constexpr u32 kLevels = 3;
    constexpr u32 kCopied = 2;
    u32 checked = 0;
    const u32 mode_value = GetParam();
    const auto mode = static_cast<TileMode>(mode_value);
    {
        for (const u32 bits : kElementBits) {
            const auto info = Describe(mode, bits, kWidth, kHeight, kLayers, kLevels);
            if (!info || !VideoCore::TileManager::IsTiled(*info) ||
                !VideoCore::TileManager::CpuTilingOf(*info, kCopied)) {
                continue;
            }
            VideoCore::Image& image =
                *images.emplace_back(std::make_unique<VideoCore::Image>(Vk(), *info));
            const u32 bytes = bits / 8;
            std::vector<vk::BufferImageCopy> copies;
            u64 linear_offset = 0;
            for (u32 level = 0; level < kLevels; ++level) {
                const u32 w = std::max(kWidth >> level, 1u);
                const u32 h = std::max(kHeight >> level, 1u);
                const vk::BufferImageCopy upload{
                    .imageSubresource = {vk::ImageAspectFlagBits::eColor, level, 0, kLayers},
                    .imageExtent = {w, h, 1}};
                runtime->UploadImage(
                    &image, Staged(Random(u64{w} * h * kLayers * bytes, level + mode_value * 5 + bits)),
                    std::span{&upload, 1});
                if (level < kCopied) {
                    const VideoCore::MipInfo& mip = info->mip_layout[level];
                    copies.push_back({.bufferOffset = linear_offset,
                                      .bufferRowLength = mip.pitch,
                                      .bufferImageHeight = mip.height,
                                      .imageSubresource = {vk::ImageAspectFlagBits::eColor, level,
                                                           0, kLayers},
                                      .imageExtent = {w, h, 1}});
                    linear_offset += mip.size;
                }
            }
            // The packed linear data the tiler reads; the padding past each
            // level's extent is not the image's and is masked out below.
            const u64 linear_size = LinearBytesOf(*info, kCopied);
            ASSERT_EQ(linear_size, linear_offset);
            Buffer* packed = Staged(std::vector<u8>(linear_size, 0));
            runtime->DownloadImage(&image, packed, copies);
            const std::vector<u8> linear = ReadBack(packed, 0, linear_size);

            const std::vector<u8> sentinel(info->guest_size, 0xA5);
            Buffer* dst = Staged(sentinel);
            // The tile manager moves the copies' offsets into its staging.
            std::vector<vk::BufferImageCopy> tiler_copies = copies;
            tiles->TileImage(image, tiler_copies, dst, 0);
            const std::vector<u8> on_gpu = ReadBack(dst, 0, info->guest_size);
            std::vector<u8> on_cpu = sentinel;
            ASSERT_TRUE(VideoCore::TileManager::TileOnCpu(*info, kCopied, linear, on_cpu))
                << Name(*info);

            // Where the image's texels and where any linear byte land.
            std::vector<u8> texel_mask(linear_size, 0);
            for (const vk::BufferImageCopy& copy : copies) {
                for (u32 z = 0; z < kLayers; ++z) {
                    for (u32 y = 0; y < copy.imageExtent.height; ++y) {
                        const u64 row = copy.bufferOffset +
                                        ((u64{z} * copy.bufferImageHeight + y) *
                                         copy.bufferRowLength) * bytes;
                        std::fill_n(texel_mask.begin() + static_cast<std::ptrdiff_t>(row),
                                    copy.imageExtent.width * bytes, 0xFF);
                    }
                }
            }
            std::vector<u8> texels_at(info->guest_size, 0);
            std::vector<u8> mapped_at(info->guest_size, 0);
            ASSERT_TRUE(VideoCore::TileManager::TileOnCpu(*info, kCopied, texel_mask, texels_at));
            ASSERT_TRUE(VideoCore::TileManager::TileOnCpu(
                *info, kCopied, std::vector<u8>(linear_size, 0xFF), mapped_at));
            u64 texel_bytes = 0;
            u64 wrong = 0;
            for (u64 i = 0; i < info->guest_size; ++i) {
                if (texels_at[i] != 0) {
                    ++texel_bytes;
                    wrong += on_gpu[i] != on_cpu[i];
                } else if (mapped_at[i] == 0) {
                    wrong += on_gpu[i] != 0xA5 || on_cpu[i] != 0xA5;
                }
            }
            EXPECT_EQ(wrong, 0u) << Name(*info);
            EXPECT_EQ(texel_bytes, (u64{kWidth} * kHeight + u64{kWidth / 2} * (kHeight / 2)) *
                                       kLayers * bytes)
                << Name(*info);

            // Round trip on the CPU: the tiled bytes detile into the linear data.
            const auto params = VideoCore::TileManager::CpuTilingOf(*info, kCopied);
            std::vector<u8> back(linear_size, 0);
            ASSERT_TRUE(VideoCore::CpuTiling::Detile(*params, on_cpu, back));
            EXPECT_TRUE(back == linear) << Name(*info);
            ++checked;
        }
    }
    EXPECT_EQ(checked, ConvertedSizesOf(mode));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, TileModeTest, ::testing::Range(0u, 27u), TileModeName);

TEST_F(TileManagerTest, CpuTilingRefusesSpansTooShortAndWritesNothing) {
    const auto info = Describe(TileMode::Thin2DThin, 32, 64, 48, 2, 3);
    ASSERT_TRUE(info);
    const u64 linear_size = LinearBytesOf(*info, info->mip_count);
    ASSERT_NE(linear_size, 0u);
    const std::vector<u8> tiled = Random(info->guest_size, 5);
    std::vector<u8> linear(linear_size, 0x5A);
    const std::span<const u8> short_tiled{tiled.data(), tiled.size() - 1};
    EXPECT_FALSE(VideoCore::TileManager::DetileOnCpu(*info, short_tiled, linear));
    EXPECT_TRUE(std::all_of(linear.begin(), linear.end(), [](u8 b) { return b == 0x5A; }));
    EXPECT_FALSE(VideoCore::TileManager::DetileOnCpu(
        *info, tiled, std::span<u8>{linear.data(), linear.size() - 1}));
    EXPECT_TRUE(std::all_of(linear.begin(), linear.end(), [](u8 b) { return b == 0x5A; }));
    ASSERT_TRUE(VideoCore::TileManager::DetileOnCpu(*info, tiled, linear));

    std::vector<u8> guest(info->guest_size, 0x5A);
    EXPECT_FALSE(VideoCore::TileManager::TileOnCpu(
        *info, info->mip_count, std::span<const u8>{linear.data(), linear.size() - 1}, guest));
    EXPECT_FALSE(VideoCore::TileManager::TileOnCpu(*info, info->mip_count, linear,
                                                   std::span<u8>{guest.data(), guest.size() - 1}));
    EXPECT_TRUE(std::all_of(guest.begin(), guest.end(), [](u8 b) { return b == 0x5A; }));
    // More levels than the image has.
    EXPECT_FALSE(VideoCore::TileManager::TileOnCpu(*info, info->mip_count + 1, linear, guest));
}

TEST(CpuTiling, LevelsWhosePlaneWrapsOrSplitsTooFineAreNotConverted) {
    // A level of 64 KiB x 64 Ki elements wraps a 32-bit plane to 0; its
    // size holds no such plane: its 1024 elements are part of the first row,
    // whose tiles reach far past the 4 KiB given. The conversion says that
    // it did not move them all.
    VideoCore::CpuTiling::Params params{.element_bytes = 4, .micro_mode = 1, .level_count = 1};
    params.levels[0] = {.size = 4096, .pitch = 0x10000, .height = 0x10000, .offset = 0};
    std::vector<u8> tiled(4096, 0x11);
    std::vector<u8> linear(4096, 0x22);
    EXPECT_FALSE(VideoCore::CpuTiling::Detile(params, tiled, linear));
    EXPECT_FALSE(VideoCore::CpuTiling::Tile(params, linear, tiled));
    EXPECT_FALSE(VideoCore::CpuTiling::WholeMicroTiles(params));
    // 4-byte split slices would part a 1 KiB tile into 256 pieces, more than
    // a tile keeps.
    VideoCore::CpuTiling::Params split{.element_bytes = 16,
                                       .micro_mode = 1,
                                       .macro_tiled = true,
                                       .array_mode = 4,
                                       .pipe_config = 12,
                                       .num_banks = 16,
                                       .tile_split_bytes = 4,
                                       .level_count = 1};
    split.levels[0] = {.size = 4096, .pitch = 16, .height = 16, .offset = 0};
    EXPECT_FALSE(VideoCore::CpuTiling::Supported(split));
    EXPECT_FALSE(VideoCore::CpuTiling::Detile(split, tiled, linear));
}

/// `size` pseudo-random bytes followed by `zeros` zero bytes, eight at a
/// time (the tables below fill tens of megabytes).
std::vector<u8> Noise(size_t size, size_t zeros, u64 seed) {
    std::vector<u8> bytes((size + 7) / 8 * 8 + zeros, 0);
    for (size_t i = 0; i < size; i += 8) {
        seed += 0x9E3779B97F4A7C15ull;
        u64 word = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ull;
        word = (word ^ (word >> 27)) * 0x94D049BB133111EBull;
        word ^= word >> 31;
        std::memcpy(&bytes[i], &word, 8);
    }
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(size),
                bytes.end() - static_cast<std::ptrdiff_t>(zeros));
    return bytes;
}

/// Bytes that start on a 64-byte line, as the converters' callers hand them
/// (the 64-byte movers run on such bytes only).
class LineBytes {
public:
    LineBytes(std::span<const u8> bytes, size_t size)
        : lines((size + 63) / 64), size{size} {
        const size_t count = std::min(size, bytes.size());
        if (count != 0) { // an empty level has no line to copy into
            std::memcpy(Data(), bytes.data(), count);
        }
    }
    u8* Data() {
        return lines.empty() ? nullptr : lines.front().bytes;
    }
    std::span<u8> First(size_t count) {
        return {Data(), count};
    }
    bool operator==(const std::vector<u8>& other) {
        return other.size() == size && std::equal(other.begin(), other.end(), Data());
    }

private:
    struct alignas(64) Line {
        u8 bytes[64];
    };
    std::vector<Line> lines;
    size_t size;
};

// Levels that are not whole micro tiles (a colour target whose slice is not
// a whole number of tile rows; a thick level whose slices end inside a thick
// tile): every element moves to and from where the reference addressing puts
// it when the tiled span reaches the level's tiled extent, and a span that
// stops at the level's size (short of its last tile row) is reported as not
// converted. The tiling shaders do not cover these levels.
TEST(CpuTiling, LevelsOfPartialMicroTilesConvertWholeOrSayTheyDidNot) {
    struct Case {
        TileMode mode;
        u32 slices;
    };
    constexpr Case kCases[] = {{TileMode::Thin1DThin, 1},    {TileMode::Depth1DThin, 1},
                               {TileMode::Thin2DThin, 1},    {TileMode::Depth2DThin256, 1},
                               {TileMode::Thick1DThick, 6}, {TileMode::Thin1DThin, 3}};
    constexpr u32 kHeights[] = {1, 2, 7, 9, 15};
    u32 checked = 0;
    for (const Case& c : kCases) {
        for (const u32 bits : {32u, 64u}) {
            for (const u32 height : kHeights) {
                auto info = Describe(c.mode, bits, 64, 8, c.slices, 1);
                ASSERT_TRUE(info);
                const u32 size = 64 * height * c.slices * bits / 8;
                info->mip_layout[0] = {
                    .size = size, .pitch = 64, .height = static_cast<u16>(height), .offset = 0};
                info->guest_size = size;
                const std::string name = fmt::format("{} {} slices, height {}", Name(*info),
                                                     c.slices, height);
                const auto params = VideoCore::TileManager::CpuTilingOf(*info, 1);
                ASSERT_TRUE(params) << name;
                EXPECT_FALSE(VideoCore::CpuTiling::WholeMicroTiles(*params)) << name;
                EXPECT_FALSE(VideoCore::TileManager::ShadersCoverLevels(*info, 1)) << name;
                EXPECT_TRUE(VideoCore::TileManager::PrefersCpu(*info)) << name;
                const u64 extent = VideoCore::CpuTiling::TiledExtent(*params);
                ASSERT_GE(extent, size) << name;
                const gcn::ImageTiling tiling = TilingOf(*info);

                const std::vector<u8> tiled = Noise(extent, 0, checked);
                std::vector<u8> expected(size, 0);
                gcn::DetileLevels(tiling, 1, tiled, expected);
                std::vector<u8> linear(size, 0);
                ASSERT_TRUE(VideoCore::CpuTiling::Detile(*params, tiled, linear)) << name;
                EXPECT_TRUE(linear == expected) << name << " detiled";

                const std::vector<u8> source = Noise(size, 0, ~u64{checked});
                std::vector<u8> reference(extent, 0xA5);
                gcn::TileLevels(tiling, 1, source, reference);
                std::vector<u8> guest(extent, 0xA5);
                ASSERT_TRUE(VideoCore::CpuTiling::Tile(*params, source, guest)) << name;
                EXPECT_TRUE(guest == reference) << name << " tiled";

                if (extent > size) {
                    // Only the level's size: its last tile row is cut off.
                    EXPECT_FALSE(VideoCore::CpuTiling::Detile(
                        *params, std::span<const u8>{tiled.data(), size}, linear))
                        << name;
                    EXPECT_FALSE(VideoCore::CpuTiling::Tile(*params, source,
                                                            std::span<u8>{guest.data(), size}))
                        << name;
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, std::size(kCases) * 2u * std::size(kHeights));
}

TEST(CpuTiling, EveryMoverAndWalkEqualsTheReferenceAddressing) {
    // Every tile mode and element size over shapes whose pitch is padded
    // past the width and whose height is not whole micro tiles, with a
    // second, micro-tiled level and thick layers, against the reference's
    // element-by-element addresses (a bank swizzle turns the banks), with
    // the tiled span ending where the layout does and 64 KiB past it, with
    // the 64-, 32- and 16-byte movers.
    struct Shape {
        u32 width, height, layers, levels;
    };
    constexpr Shape kShapes[] = {{72, 20, 1, 2}, {20, 12, 4, 2}};
    constexpr u64 kSlack = 64 << 10;
    u32 checked = 0;
    for (u32 mode_value = 0; mode_value <= 26; ++mode_value) {
        const auto mode = static_cast<TileMode>(mode_value);
        for (const u32 bits : kElementBits) {
            for (const Shape& shape : kShapes) {
                auto info = Describe(mode, bits, shape.width, shape.height, shape.layers,
                                     shape.levels);
                if (!info || !VideoCore::TileManager::IsTiled(*info)) {
                    continue;
                }
                const auto params = VideoCore::TileManager::CpuTilingOf(*info, info->mip_count);
                if (!params) {
                    continue;
                }
                info->bank_swizzle = 1 + (mode_value + shape.width) % 3;
                auto swizzled = VideoCore::TileManager::CpuTilingOf(*info, info->mip_count);
                ASSERT_TRUE(swizzled);
                const gcn::ImageTiling tiling = TilingOf(*info);
                const u64 linear_size = VideoCore::CpuTiling::LinearBytes(*swizzled);
                ASSERT_EQ(linear_size, gcn::LinearSize(tiling, info->mip_count));
                const std::string name = fmt::format("{} {}x{}x{} {} levels", Name(*info),
                                                     shape.width, shape.height, shape.layers,
                                                     shape.levels);

                const std::vector<u8> noise = Noise(info->guest_size, kSlack, checked);
                LineBytes tiled{noise, noise.size()};
                std::vector<u8> expected(linear_size, 0);
                gcn::DetileLevels(tiling, info->mip_count, noise, expected);
                const std::vector<u8> source_noise = Noise(linear_size, 0, ~u64{checked});
                LineBytes source{source_noise, linear_size};
                std::vector<u8> reference(info->guest_size + kSlack, 0xA5);
                gcn::TileLevels(tiling, info->mip_count, source_noise, reference);
                // The 64- and 32-byte movers where the host has them, and the
                // 16-byte ones (32-bit elements have all three).
                for (const u32 move_bytes : {64u, 32u, 16u}) {
                    if (move_bytes != 64 && bits != 32) {
                        continue;
                    }
                    const u32 had = VideoCore::CpuTiling::LimitMoveBytes(move_bytes);
                    for (const u64 span : {info->guest_size, info->guest_size + kSlack}) {
                        LineBytes linear{{}, linear_size};
                        ASSERT_TRUE(VideoCore::CpuTiling::Detile(*swizzled, tiled.First(span),
                                                                 linear.First(linear_size)))
                            << name;
                        EXPECT_TRUE(linear == expected) << name << " detiled, span " << span
                                                        << ", moves of " << move_bytes;
                        LineBytes guest{std::vector<u8>(info->guest_size + kSlack, 0xA5),
                                        info->guest_size + kSlack};
                        ASSERT_TRUE(VideoCore::CpuTiling::Tile(
                            *swizzled, source.First(linear_size), guest.First(span)))
                            << name;
                        EXPECT_TRUE(guest == reference) << name << " tiled, span " << span
                                                        << ", moves of " << move_bytes;
                    }
                    VideoCore::CpuTiling::LimitMoveBytes(had);
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, (26u * 6u - 1u) * 2u);
}

TEST_F(TileManagerTest, OnlySmallSingleSampleTiledImagesPreferTheCpu) {
    const auto small = Describe(TileMode::Depth2DThin64, 32, 128, 128, 1, 1);
    ASSERT_TRUE(small);
    EXPECT_TRUE(VideoCore::TileManager::PrefersCpu(*small));
    const auto large = Describe(TileMode::Depth2DThin64, 32, 2048, 2048, 1, 1);
    ASSERT_TRUE(large);
    EXPECT_GT(large->guest_size, VideoCore::TileManager::kCpuTilingMaxBytes);
    EXPECT_FALSE(VideoCore::TileManager::PrefersCpu(*large));
    const auto linear = Describe(TileMode::DisplayLinearAligned, 32, 64, 64, 1, 1);
    ASSERT_TRUE(linear);
    EXPECT_FALSE(VideoCore::TileManager::PrefersCpu(*linear));
    // Thick tiles of small elements stay on the GPU; of larger ones not.
    const auto thick_bytes = Describe(TileMode::Thick2DThick, 8, 64, 64, 4, 1);
    ASSERT_TRUE(thick_bytes);
    EXPECT_FALSE(VideoCore::TileManager::PrefersCpu(*thick_bytes));
    const auto thick_words = Describe(TileMode::Thick2DThick, 32, 64, 64, 4, 1);
    ASSERT_TRUE(thick_words);
    EXPECT_TRUE(VideoCore::TileManager::PrefersCpu(*thick_words));
    const auto multisample = Describe(TileMode::Thin2DThin, 32, 64, 64, 1, 1, 4);
    ASSERT_TRUE(multisample);
    EXPECT_FALSE(VideoCore::TileManager::CpuTilingOf(*multisample, 1));
    EXPECT_FALSE(VideoCore::TileManager::PrefersCpu(*multisample));
}

} // namespace
