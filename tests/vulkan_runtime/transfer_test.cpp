// The transfer runtime on the test device with synchronization validation:
// bytes through uploads, image copies and downloads come back bit-exact for a
// table of formats; layer coercion between arrays and 3D images; colour to
// depth through staging; resolves, clears and sample-count backings; the
// generation counters bumped when an image becomes GPU-current.
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/image.h"
#include "vk_recorder/vk_recorder.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

// Runs Vulkan::Runtime on a real device and judges it by the bytes that come back. The fixture
// gives each test its own scheduler and runtime; a test stages bytes in a host buffer, records
// work on images and reads results back only after the scheduler has finished. Where the choice of
// command matters, a recorder lists the Vulkan calls made, and captured stderr shows the warnings.
// The two plain TEST tables check size and layer arithmetic without the fixture. Synchronization
// validation is requested by this constant's initializer, ahead of the fixture's device use.
const bool kSyncValidation = (ks::test::RequestSynchronizationValidation(), true);

using VideoCore::Buffer;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;
using F = vk::Format;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The factor 131 is odd, so the 256 bytes of a block are all different, and i >> 8 shifts each
// following block by one so that swapped blocks show up. With seed 1, byte 0 is 17, byte 1 is 148
// and byte 256 is 18 rather than 17 again.
std::vector<u8> Pattern(size_t size, u32 seed) {
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<u8>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

// Row length and image height stay zero, which Vulkan reads as tightly packed to the image extent.
// The region starts at layer 0 and texel 0 of the level. Mind the order of the trailing arguments:
// layers, then level, then buffer offset.
vk::BufferImageCopy Region(u32 width, u32 height, u32 depth = 1, u32 layers = 1, u32 level = 0,
                           u64 offset = 0,
                           vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    return vk::BufferImageCopy{
        .bufferOffset = offset,
        .imageSubresource = {aspect, level, 0, layers},
        .imageExtent = {width, height, depth},
    };
}

class TransferTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked again
        // here before Vk() is used.
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(kSyncValidation);
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        // The hook reaches the runtime through this fixture, so a submit needs a live runtime.
        // TearDown therefore finishes the scheduler first and resets the runtime afterwards.
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
    }
    void TearDown() override {
        // The scheduler is null when SetUp stopped early on a skipped test, and then there is
        // nothing to finish or free.
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            // The blits' views go once the GPU passed them.
            scheduler->DrainPendingOperations();
            // Images and buffers may be destroyed only now, after Finish, because recorded
            // commands refer to them. The runtime was built on a reference to the scheduler, so it
            // goes before the scheduler.
            images.clear();
            buffers.clear();
            runtime.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }

    // The fixture owns the image and the caller gets a plain pointer, valid until TearDown. The
    // vector holds unique_ptrs, so its growth does not move images handed out earlier.
    Image* MakeImage(const ImageInfo& info) {
        return images.emplace_back(std::make_unique<Image>(Vk(), info)).get();
    }
    Buffer* MakeBuffer(u64 size, MemoryType type) {
        return buffers.emplace_back(std::make_unique<Buffer>(Vk(), 0, size, type, "test"))
            .get();
    }
    /// A host buffer holding the bytes.
    Buffer* Staged(const std::vector<u8>& bytes) {
        Buffer* buffer = MakeBuffer(bytes.size(), MemoryType::HostUncached);
        std::memcpy(buffer->Mapped().data(), bytes.data(), bytes.size());
        // The CPU writes are flushed before a GPU command reads them, as host memory that is not
        // coherent requires.
        buffer->Flush(0, bytes.size());
        return buffer;
    }
    // Nothing here waits for the GPU. The staging buffer stays in the fixture's list until
    // TearDown, so it outlives the copy that reads it.
    void Upload(Image* image, const std::vector<u8>& bytes, const vk::BufferImageCopy& region) {
        runtime->UploadImage(image, Staged(bytes), std::span{&region, 1});
    }
    /// Downloads the regions and waits for the bytes.
    std::vector<u8> Download(Image* image, std::span<const vk::BufferImageCopy> regions,
                             u64 size) {
        Buffer* buffer = MakeBuffer(size, MemoryType::HostCached);
        runtime->DownloadImage(image, buffer, regions);
        // The order matters: the GPU must have finished writing before the range is invalidated,
        // and the range must be invalidated before the CPU reads it. The check is an EXPECT
        // because a gtest ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(scheduler->Finish());
        buffer->Invalidate(0, size);
        const auto mapped = buffer->Mapped();
        return {mapped.begin(), mapped.begin() + static_cast<std::ptrdiff_t>(size)};
    }
    std::vector<u8> Download(Image* image, const vk::BufferImageCopy& region, u64 size) {
        return Download(image, std::span{&region, 1}, size);
    }

    // Members are destroyed in reverse order of declaration, so buffers and images would also go
    // before the runtime, and the runtime before the scheduler, without the explicit resets.
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::vector<std::unique_ptr<Image>> images;
    std::vector<std::unique_ptr<Buffer>> buffers;
};

// The expected size runs from the first byte of the region to the last one used, so the final row
// counts only its own width and not the padding behind it. The buffer offset is not added: the 4x4
// R32 region at offset 100 gives 16 * 4 = 64. Formats without a known block size give 0.
TEST(BufferImageCopySize, BlocksRowsAndSlices) {
    struct Case {
        const char* what;
        vk::BufferImageCopy region;
        vk::Format format;
        u32 size;
    };
    // Sets the buffer layout in texels, with 0 meaning tightly packed.
    auto with = [](vk::BufferImageCopy region, u32 row, u32 height) {
        region.bufferRowLength = row;
        region.bufferImageHeight = height;
        return region;
    };
    // BC1 has 4x4 blocks of 8 bytes. At row length 128 a row holds 32 blocks, so 64x64 takes (15 *
    // 32 + 16) * 8 = 3968. With image height 8 and two slices, the last row is preceded by 8 + 3 =
    // 11 rows of 4 texels, so (11 * 4 + 4) * 4 = 192.
    const Case cases[] = {
        {"bc1 64x64", Region(64, 64), F::eBc1RgbaUnormBlock, 2048},
        {"bc1 row 128", with(Region(64, 64), 128, 0), F::eBc1RgbaUnormBlock, 3968},
        {"rgba8 16x16", Region(16, 16), F::eR8G8B8A8Unorm, 1024},
        {"rgba8 row 32", with(Region(16, 16), 32, 0), F::eR8G8B8A8Unorm, 4 * (16 + 32 * 15)},
        {"rgba8 3 layers", Region(4, 4, 1, 3), F::eR8G8B8A8Unorm, 192},
        {"rgba8 image height 8 and 2 slices", with(Region(4, 4, 2), 0, 8), F::eR8G8B8A8Unorm,
         4 * (4 + 4 * (4 + 8 - 1))},
        {"offset counts", Region(4, 4, 1, 1, 0, 100), F::eR32Sfloat, 64},
        {"d32", Region(8, 8), F::eD32Sfloat, 256},
        // Whole rows of blocks count by the row length's full blocks.
        {"bc7 partial block", Region(5, 5), F::eBc7UnormBlock, 16 * (2 + 1 * 1)},
        {"undefined", Region(16, 16), F::eUndefined, 0},
        {"unnamed value", Region(16, 16), static_cast<vk::Format>(0x3b9aca00), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::BufferImageCopySize(c.region, c.format), c.size) << c.what;
    }
}

// The result is the pair of source and destination layer counts. Two arrays both get the smaller
// count. Between an array and a 3D image, the 3D side gets 1 and the array side gets the copy
// depth, even if the array has fewer layers: 2 destination layers with depth 4 give {1, 4}.
// Between 3D images both counts are 1.
TEST(SanitizeCopyLayers, CoercionTable) {
    const auto info = [](vk::ImageType type, u16 layers) {
        return ImageInfo{.type = type, .layer_count = layers};
    };
    constexpr auto k2D = vk::ImageType::e2D;
    constexpr auto k3D = vk::ImageType::e3D;
    struct Case {
        ImageInfo src;
        ImageInfo dst;
        u32 depth;
        std::pair<u32, u32> layers;
        const char* warning;
    };
    const Case cases[] = {
        {info(k2D, 4), info(k2D, 4), 1, {4, 4}, nullptr},
        {info(k2D, 6), info(k2D, 4), 1,
         {4, 4}, "Coercing copy source layers 6 and destination layers 4 to minimum."},
        {info(k2D, 8), info(k3D, 1), 8, {8, 1}, nullptr},
        {info(k2D, 8), info(k3D, 1), 4,
         {4, 1}, "Coercing copy 2D source layers 8 to 3D destination depth 4"},
        {info(k3D, 1), info(k2D, 2), 4,
         {1, 4}, "Coercing copy 2D destination layers 2 to 3D source depth 4"},
        {info(k3D, 3), info(k3D, 1), 1, {1, 1}, "Coercing copy 3D source layers 3 to 1."},
        {info(k3D, 1), info(k3D, 5), 1, {1, 1}, "Coercing copy 3D destination layers 5 to 1."},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const auto layers = Vulkan::SanitizeCopyLayers(c.src, c.dst, c.depth);
        // The capture is closed inside each iteration because gtest allows only one stderr capture
        // at a time. A null warning means the call must print nothing at all.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(layers, c.layers);
        if (c.warning != nullptr) {
            EXPECT_THAT(log, HasSubstr(c.warning));
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// Each format goes from buffer to image a, to image b and back to a buffer, so an error in any of
// the three steps breaks the comparison.
TEST_F(TransferTest, BytesSurviveUploadCopyAndDownload) {
    struct Case {
        vk::Format format;
        u32 width;
        u32 height;
    };
    const Case cases[] = {
        {F::eR8G8B8A8Unorm, 16, 16},        {F::eR32Sfloat, 8, 4},
        {F::eR16G16B16A16Sfloat, 8, 8},     {F::eR5G6B5UnormPack16, 6, 10},
        {F::eA2B10G10R10UnormPack32, 4, 4}, {F::eBc1RgbaUnormBlock, 64, 64},
        {F::eBc3UnormBlock, 16, 8},
    };
    u32 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(Vulkan::FormatName(c.format));
        const ImageInfo info{.format = c.format, .width = c.width, .height = c.height};
        Image* a = MakeImage(info);
        Image* b = MakeImage(info);
        const vk::BufferImageCopy region = Region(c.width, c.height);
        const u32 size = Vulkan::BufferImageCopySize(region, c.format);
        // The size comes from the function tested above, which covers block formats too: BC3 at
        // 16x8 is 4x2 blocks of 16 bytes, 128 in all. A new seed per case keeps bytes left over
        // from an earlier case from matching.
        const std::vector<u8> bytes = Pattern(size, seed++);
        Upload(a, bytes, region);
        runtime->CopyImage(a, b);
        EXPECT_EQ(Download(b, region, size), bytes);
    }
}

// Level 1 of the 16x16 image is 8x8, the size of the source's only level, so the 256 bytes fit it
// exactly. The destination starts as CpuDirty and must end with GpuModified alone, so the copy has
// to clear the old flag as well as set the new one.
TEST_F(TransferTest, CopyMipFillsOneLevelOfTheDestination) {
    Image* small = MakeImage({.format = F::eR8G8B8A8Unorm, .width = 8, .height = 8});
    Image* large =
        MakeImage({.format = F::eR8G8B8A8Unorm, .width = 16, .height = 16, .mip_count = 2});
    const std::vector<u8> bytes = Pattern(8 * 8 * 4, 7);
    Upload(small, bytes, Region(8, 8));
    small->flags = VideoCore::GpuModified;
    large->flags = VideoCore::CpuDirty;
    runtime->CopyMip(small, large, 1, 0);
    EXPECT_EQ(large->flags, VideoCore::GpuModified);
    EXPECT_EQ(Download(large, Region(8, 8, 1, 1, 1), bytes.size()), bytes);
}

// Layers stay at 8 on every level while the volume's depth halves. Level 0 pairs 8 layers with
// depth 8 and needs no warning; level 1 pairs 8 layers with depth 4 and is coerced.
TEST_F(TransferTest, ArrayLayersBecomeDepthSlicesLevelByLevel) {
    constexpr u32 kSide = 4;
    Image* array = MakeImage({.format = F::eR8G8B8A8Unorm,
                              .width = kSide,
                              .height = kSide,
                              .mip_count = 2,
                              .layer_count = 8});
    Image* volume = MakeImage({.format = F::eR8G8B8A8Unorm,
                               .type = vk::ImageType::e3D,
                               .width = kSide,
                               .height = kSide,
                               .depth = 8,
                               .mip_count = 2});
    const std::vector<u8> bytes = Pattern(kSide * kSide * 4 * 8, 3);
    // Only level 0 is filled, so only level 0 is compared later. Layers and depth slices are
    // packed alike in the buffer, 64 bytes each, which lets the same 512 bytes serve for both
    // images.
    Upload(array, bytes, Region(kSide, kSide, 1, 8));
    ::testing::internal::CaptureStderr();
    runtime->CopyImage(array, volume);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Coercing copy 2D source layers 8 to 3D destination depth 4"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("destination depth 8")));
    EXPECT_EQ(Download(volume, Region(kSide, kSide, 8), bytes.size()), bytes);

    // Two 2D arrays of 6 and 4 layers: 4 per level, one warning per level.
    Image* six = MakeImage(
        {.format = F::eR8G8B8A8Unorm, .width = 4, .height = 4, .mip_count = 2, .layer_count = 6});
    Image* four = MakeImage(
        {.format = F::eR8G8B8A8Unorm, .width = 4, .height = 4, .mip_count = 2, .layer_count = 4});
    ks::test::VkRecorder recorder{"vkCmdCopyImage"};
    ::testing::internal::CaptureStderr();
    runtime->CopyImage(six, four);
    const std::string min_log = ::testing::internal::GetCapturedStderr();
    size_t warnings = 0;
    // Searching on from at + 1 counts each occurrence once, since a plain substring match could
    // not tell one warning from two.
    for (size_t at = min_log.find("to minimum."); at != std::string::npos;
         at = min_log.find("to minimum.", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 2u);
    // One command for both levels.
    EXPECT_EQ(recorder.Take().size(), 1u);
}

TEST_F(TransferTest, ColorToDepthGoesThroughStaging) {
    constexpr u32 kSide = 8;
    Image* color = MakeImage({.format = F::eR32Sfloat, .width = kSide, .height = kSide});
    Image* depth = MakeImage(
        {.format = F::eD32Sfloat, .width = kSide, .height = kSide, .is_depth = true});
    std::vector<float> values(kSide * kSide);
    // The values run from 0 to 63/64. They are exact in a float and lie within 0 to 1, the range
    // Vulkan asks of depth data copied from a buffer; the arbitrary bytes of Pattern would not
    // keep to it.
    for (u32 i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i) / 64.0f;
    }
    std::vector<u8> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    Upload(color, bytes, Region(kSide, kSide));
    {
        // Direct image copies are watched too, so the exact list proves that none was used. The
        // recorder's scope ends before the download below, which does its own copy to a buffer.
        ks::test::VkRecorder recorder{
            {"vkCmdCopyImage", "vkCmdCopyImageToBuffer", "vkCmdCopyBufferToImage"}};
        runtime->CopyColorAndDepth(color, depth);
        EXPECT_THAT(recorder.Take(),
                    ElementsAre(HasSubstr("vkCmdCopyImageToBuffer"),
                                HasSubstr("vkCmdCopyBufferToImage")));
    }
    EXPECT_EQ(Download(depth, Region(kSide, kSide, 1, 1, 0, 0, vk::ImageAspectFlagBits::eDepth),
                       bytes.size()),
              bytes);

    // A multisample source is not copied.
    Image* multisample = MakeImage(
        {.format = F::eR32Sfloat, .width = kSide, .height = kSide, .sample_count = 4});
    // Barriers and draws are on the list as well, so an empty result means the refused copy
    // recorded none of these, not even a layout transition. The recorder starts after the
    // multisample image is made.
    ks::test::VkRecorder recorder{{"vkCmdCopyImage", "vkCmdCopyImageToBuffer",
                                   "vkCmdCopyBufferToImage", "vkCmdPipelineBarrier2",
                                   "vkCmdDraw"}};
    ::testing::internal::CaptureStderr();
    runtime->CopyColorAndDepth(multisample, depth);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Unimplemented depth overlap copy"));
    EXPECT_THAT(recorder.Take(), ::testing::IsEmpty());
}

TEST_F(TransferTest, ResolvesAverageSamplesAndCopySingleSampleSources) {
    constexpr u32 kSide = 8;
    Image* multisample = MakeImage(
        {.format = F::eR8G8B8A8Unorm, .width = kSide, .height = kSide, .sample_count = 4});
    Image* resolved = MakeImage({.format = F::eR8G8B8A8Unorm, .width = kSide, .height = kSide});
    const VideoCore::SubresourceRange whole{};
    vk::ClearValue value{};
    // All four samples of a pixel get the same colour, so their average is that colour and the
    // result can be compared exactly.
    value.color.float32 = std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f};
    runtime->ClearImage(multisample, whole, value);
    {
        ks::test::VkRecorder recorder{{"vkCmdResolveImage", "vkCmdCopyImage"}};
        runtime->ResolveImage(multisample, resolved, whole, whole);
        EXPECT_THAT(recorder.Take(), ElementsAre(HasSubstr("vkCmdResolveImage")));
    }
    std::vector<u8> green(kSide * kSide * 4);
    for (size_t i = 0; i < green.size(); i += 4) {
        green[i + 1] = 0xFF;
        green[i + 3] = 0xFF;
    }
    EXPECT_EQ(Download(resolved, Region(kSide, kSide), green.size()), green);
    EXPECT_TRUE(resolved->IsGpuCurrent());

    // A larger single-sample source: a copy of the common area.
    Image* single = MakeImage({.format = F::eR8G8B8A8Unorm, .width = 16, .height = 16});
    const std::vector<u8> bytes = Pattern(16 * 16 * 4, 9);
    Upload(single, bytes, Region(16, 16));
    {
        // Vulkan's resolve command needs a multisampled source, so for a single-sample one the
        // runtime must choose a plain copy.
        ks::test::VkRecorder recorder{{"vkCmdResolveImage", "vkCmdCopyImage"}};
        runtime->ResolveImage(single, resolved, whole, whole);
        EXPECT_THAT(recorder.Take(), ElementsAre(HasSubstr("vkCmdCopyImage")));
    }
    std::vector<u8> corner;
    // Builds the expected top left 8x8 corner. Source rows are 16 * 4 = 64 bytes apart and the
    // first 32 bytes of each are kept, so row 1 covers bytes 64 to 95.
    for (u32 row = 0; row < kSide; ++row) {
        const auto begin = bytes.begin() + row * 16 * 4;
        corner.insert(corner.end(), begin, begin + kSide * 4);
    }
    EXPECT_EQ(Download(resolved, Region(kSide, kSide), corner.size()), corner);
}

TEST_F(TransferTest, ClearTouchesOnlyItsRange) {
    Image* image = MakeImage(
        {.format = F::eR8G8B8A8Unorm, .width = 8, .height = 8, .mip_count = 3, .layer_count = 4});
    image->flags = VideoCore::CpuDirty | VideoCore::MaybeCpuDirty;
    vk::ClearValue zero{};
    runtime->ClearImage(image, {.base_level = 0, .base_layer = 0, .level_count = 3, .layer_count = 4},
                        zero);
    vk::ClearValue white{};
    white.color.float32 = std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
    // Covers levels 1 and 2 of layer 3 only. The zero clear before it gives every other
    // subresource a known value, so a clear that spills over shows up as 0xFF.
    runtime->ClearImage(image, {.base_level = 1, .base_layer = 3, .level_count = 2, .layer_count = 1},
                        white);
    EXPECT_TRUE(image->IsGpuCurrent());
    // Levels 8x8, 4x4, 2x2, each with 4 layers, one after the other.
    std::vector<vk::BufferImageCopy> regions;
    u64 offset = 0;
    for (u32 level = 0; level < 3; ++level) {
        const u32 side = 8 >> level;
        regions.push_back(Region(side, side, 1, 4, level, offset));
        // The levels take 1024, 256 and 64 bytes, so the regions start at 0, 1024 and 1280 and the
        // buffer needs 1344.
        offset += u64{side} * side * 4 * 4;
    }
    const std::vector<u8> bytes = Download(image, regions, offset);
    offset = 0;
    for (u32 level = 0; level < 3; ++level) {
        // One layer takes 256, 64 or 16 bytes by level. The walk follows the same level and layer
        // order as the regions above, so offset stays in step with the download.
        const u32 layer_bytes = (8 >> level) * (8 >> level) * 4;
        for (u32 layer = 0; layer < 4; ++layer) {
            const u8 expected = level >= 1 && layer == 3 ? 0xFF : 0x00;
            const bool all = std::all_of(bytes.begin() + offset,
                                         bytes.begin() + offset + layer_bytes,
                                         [&](u8 b) { return b == expected; });
            EXPECT_TRUE(all) << "level " << level << " layer " << layer;
            offset += layer_bytes;
        }
    }
}

TEST_F(TransferTest, SampleBackingsAreMadeOnceAndCarryContents) {
    constexpr u32 kSide = 8;
    Image* image = MakeImage({.format = F::eR8G8B8A8Unorm, .width = kSide, .height = kSide});
    Image* resolved = MakeImage({.format = F::eR8G8B8A8Unorm, .width = kSide, .height = kSide});
    const std::vector<u8> bytes = Pattern(kSide * kSide * 4, 5);
    Upload(image, bytes, Region(kSide, kSide));
    ks::test::VkRecorder recorder{"vkCmdDraw"};
    // The image already has one sample, so asking for one draws nothing even with the last
    // argument true. Take empties the recorder, so each check sees only the calls since the one
    // before.
    runtime->SetBackingSamples(image, 1, true);
    EXPECT_THAT(recorder.Take(), ::testing::IsEmpty());
    // The switch to four samples adds a second backing and fills it with a single draw of three
    // vertices. The resolve below then gives back the uploaded bytes, which shows that the draw
    // carried the contents over.
    runtime->SetBackingSamples(image, 4, true);
    EXPECT_THAT(recorder.Take(), ElementsAre("vkCmdDraw(3, 1, 0, 0)"));
    EXPECT_EQ(image->backing_images.size(), 2u);
    EXPECT_EQ(image->backing_samples, 4u);
    const VideoCore::SubresourceRange whole{};
    runtime->ResolveImage(image, resolved, whole, whole);
    EXPECT_EQ(Download(resolved, Region(kSide, kSide), bytes.size()), bytes);

    // With false as the last argument the switch back copies nothing. The single-sample backing
    // was kept and still holds the upload, so the download matches.
    runtime->SetBackingSamples(image, 1, false);
    EXPECT_THAT(recorder.Take(), ::testing::IsEmpty());
    EXPECT_EQ(image->backing_images.size(), 2u);
    EXPECT_EQ(image->backing_samples, 1u);
    EXPECT_EQ(Download(image, Region(kSide, kSide), bytes.size()), bytes);
    // Returning to four samples draws the contents again but reuses the backing made earlier, so
    // the count stays at two.
    runtime->SetBackingSamples(image, 4, true);
    EXPECT_THAT(recorder.Take(), ElementsAre("vkCmdDraw(3, 1, 0, 0)"));
    EXPECT_EQ(image->backing_images.size(), 2u);
}

TEST_F(TransferTest, GenerationCountersOfTheCoveredPagesAndRegions) {
    std::vector<u32> pages(1024);
    std::vector<u32> regions(256);
    // Later FinishImageGpuUpdate calls write straight into these vectors, so they must not be
    // resized during the test.
    runtime->SetGenerationCounters(pages.data(), regions.data());
    // The range ends at 0x401FF000. Shifted right by 18 bits, its first and last bytes give pages
    // 0xFFF and 0x1007, which wrap modulo 1024; shifted by 25 bits they give regions 0x1F and
    // 0x20. The address is chosen so that both the wrap and a region boundary are crossed.
    Image image{ImageInfo{.guest_address = 0x3FFFF000, .guest_size = 2u << 20}};
    image.flags = VideoCore::GpuModified | VideoCore::CpuDirty;
    runtime->FinishImageGpuUpdate(&image, VideoCore::GpuModified, true);
    EXPECT_EQ(image.flags, VideoCore::GpuModified);
    // Pages 0xFFF..0x1007 land on slots 1023 and 0..7; regions 0x1F and 0x20.
    std::vector<u32> expected_pages(1024);
    expected_pages[1023] = 1;
    std::fill_n(expected_pages.begin(), 8, 1);
    std::vector<u32> expected_regions(256);
    expected_regions[0x1F] = expected_regions[0x20] = 1;
    EXPECT_EQ(pages, expected_pages);
    EXPECT_EQ(regions, expected_regions);
    // The image is already GPU-current after the first call, so a second one must leave the
    // counters alone.
    runtime->FinishImageGpuUpdate(&image, VideoCore::GpuModified, true);
    EXPECT_EQ(pages, expected_pages);

    // With guest address 0 and a false last argument the flags still change, but no counter moves;
    // otherwise page 0 would be bumped.
    Image unplaced{ImageInfo{.guest_address = 0, .guest_size = 4096}};
    unplaced.flags = VideoCore::CpuDirty;
    runtime->FinishImageGpuUpdate(&unplaced, VideoCore::GpuModified, false);
    EXPECT_EQ(unplaced.flags, VideoCore::GpuModified);
    EXPECT_EQ(pages, expected_pages);
}

} // namespace
