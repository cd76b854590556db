// Image views on the test device: one view per description and backing, the
// depth and stencil aspects chosen by the view format, view types of arrayed
// multisample images, swizzle translation, and the barrier state's fold back
// to whole-image tracking.
#include <memory>

#include <gtest/gtest.h>

#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/image_view.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::ImageView;
using VideoCore::ImageViewInfo;
using F = vk::Format;
using AmdGpu::CompSwizzle;
using AmdGpu::ImageType;

// Owns the images and the slot vector their views live in. A test makes its images through
// MakeImage, and TearDown releases everything in dependency order.
class ImageViewTest : public ks::test::VulkanInstanceTest {
protected:
    void TearDown() override {
        // Views go before their images, as Vulkan requires an image to outlive the use of its
        // views. The loop covers each backing rather than just the current one, because every
        // backing keeps its own view ids. The base teardown runs last, since the images were
        // created from its Vk().
        for (auto& image : images) {
            for (auto& backing : image->backing_images) {
                for (const auto id : backing.view_ids) {
                    slots.Erase(id);
                }
            }
        }
        images.clear();
        VulkanInstanceTest::TearDown();
    }
    // Each image sits in its own heap allocation, so a returned reference stays valid when a later
    // call grows the vector. view_slots has to be set before the first FindView, which stores the
    // new view in those slots.
    Image& MakeImage(const ImageInfo& info) {
        Image& image = *images.emplace_back(std::make_unique<Image>(Vk(), info));
        image.view_slots = &slots;
        return image;
    }

    Common::SlotVector<ImageView> slots{256};
    std::vector<std::unique_ptr<Image>> images;
};

TEST_F(ImageViewTest, EqualDescriptionsShareOneView) {
    Image& image = MakeImage({.format = F::eR8G8B8A8Unorm, .width = 16, .height = 16,
                              .mip_count = 4, .layer_count = 2});
    ImageViewInfo info{};
    info.range = {.base_level = 0, .base_layer = 0, .level_count = 4, .layer_count = 1};
    const vk::ImageView first = image.FindViewHandle(info);
    // The second lookup must return the existing handle and leave the backing with one view.
    EXPECT_EQ(image.FindViewHandle(info), first);
    EXPECT_EQ(image.backing->views.size(), 1u);

    // Only the minimum LOD differs: a second view.
    ImageViewInfo lod = info;
    lod.min_lod = 0x180;
    ImageView& second = image.FindView(lod);
    EXPECT_NE(second.image_view, first);
    EXPECT_EQ(image.backing->views.size(), 2u);
    // Compares addresses, not just handles: a repeated lookup returns the same ImageView object.
    EXPECT_EQ(&image.FindView(lod), &second);

    ImageViewInfo array = info;
    array.type = ImageType::Color2DArray;
    array.range.layer_count = 2;
    image.FindViewHandle(array);
    EXPECT_EQ(image.backing->views.size(), 3u);
    // One slot per distinct description: the base view, the one with another minimum LOD and the
    // two-layer array. The repeated lookups took no slot.
    EXPECT_EQ(slots.Size(), 3u);
}

// Vulkan lets a depth/stencil image be viewed only in its own format. The requested format
// therefore just selects the aspect, and the view keeps eD32SfloatS8Uint even when R32 or R8 was
// asked for.
TEST_F(ImageViewTest, DepthStencilAspectFollowsTheViewFormat) {
    Image& image = MakeImage({.format = F::eD32SfloatS8Uint, .width = 8, .height = 8,
                              .is_depth = true, .has_stencil = true});
    struct Case {
        F view_format;
        vk::ImageAspectFlags aspect;
    } const cases[] = {
        {F::eR32Sfloat, vk::ImageAspectFlagBits::eDepth},
        {F::eD32Sfloat, vk::ImageAspectFlagBits::eDepth},
        {F::eR8Uint, vk::ImageAspectFlagBits::eStencil},
        {F::eS8Uint, vk::ImageAspectFlagBits::eStencil},
    };
    for (const Case& c : cases) {
        ImageViewInfo info{};
        info.format = c.view_format;
        const ImageView& view = image.FindView(info);
        EXPECT_EQ(view.aspect, c.aspect) << Vulkan::FormatName(c.view_format);
        EXPECT_EQ(view.format, F::eD32SfloatS8Uint) << Vulkan::FormatName(c.view_format);
    }
}

// Vulkan has no separate view types for multisampled images, so the array type must become a 2D
// array view and the single type a 2D view. The second view takes base layer 2, the last of the
// three.
TEST_F(ImageViewTest, ArrayedMultisampleViewsAreTwoDimensionalArrays) {
    Image& image = MakeImage({.format = F::eR8G8B8A8Unorm, .width = 8, .height = 8,
                              .layer_count = 3, .sample_count = 4});
    ImageViewInfo info{};
    info.type = ImageType::Color2DMsaaArray;
    info.range.layer_count = 3;
    EXPECT_TRUE(image.FindViewHandle(info));
    ImageViewInfo single{};
    single.type = ImageType::Color2DMsaa;
    single.range.base_layer = 2;
    EXPECT_TRUE(image.FindViewHandle(single));
}

// An image without a usable format still gets a nonzero uid of its own, so it can be told apart
// from others, but it has no backing. Code that reaches through backing must expect null here.
TEST_F(ImageViewTest, UndefinedFormatMakesNoVulkanImage) {
    Image& a = MakeImage({.format = F::eUndefined});
    Image& b = MakeImage({.format = F::eUndefined});
    EXPECT_TRUE(a.backing_images.empty());
    EXPECT_EQ(a.backing, nullptr);
    EXPECT_NE(a.uid, 0u);
    EXPECT_NE(a.uid, b.uid);
}

TEST_F(ImageViewTest, BackingsTakeWhatTheDeviceOffers) {
    // Sample counts the device lacks fall back to the next lower one it has.
    Image& msaa = MakeImage({.format = F::eR8G8B8A8Unorm, .width = 8, .height = 8,
                             .sample_count = 8});
    const auto samples = msaa.backing->image.create_info.samples;
    EXPECT_TRUE(msaa.supported_samples & samples);
    // Sample count bits equal their counts, so doubling steps through the higher ones. If 4 was
    // chosen for the requested 8, only 8 is tested and must be unsupported; if 8 was chosen, the
    // loop starts at 16 and does not run.
    for (u32 count = static_cast<u32>(samples) * 2; count <= 8; count *= 2) {
        EXPECT_FALSE(msaa.supported_samples & static_cast<vk::SampleCountFlagBits>(count));
    }

    // Volumes can be viewed as 2D arrays; the usage is the one the rules chose.
    Image& volume = MakeImage({.format = F::eR8G8B8A8Unorm, .type = vk::ImageType::e3D,
                               .width = 8, .height = 8, .depth = 4});
    const vk::ImageCreateInfo& create = volume.backing->image.create_info;
    EXPECT_TRUE(create.flags & vk::ImageCreateFlagBits::e2DArrayCompatible);
    // The usage stored in the image must match what the Vulkan image was created with, as later
    // decisions that read it would otherwise allow uses the image lacks.
    EXPECT_EQ(create.usage, volume.usage);
    EXPECT_EQ(create.extent.depth, 4u);

    // Block-compressed data is sampled and copied, never drawn into.
    Image& compressed = MakeImage({.format = F::eBc1RgbaUnormBlock, .width = 16, .height = 16,
                                   .is_block_compressed = true, .element_bits = 64});
    EXPECT_TRUE(compressed.backing);
    EXPECT_FALSE(compressed.usage & vk::ImageUsageFlagBits::eColorAttachment);
}

TEST(ImageViewSwizzle, GuestSelectorsBecomeVulkanSwizzles) {
    using S = vk::ComponentSwizzle;
    const AmdGpu::CompMapping identity{CompSwizzle::Red, CompSwizzle::Green, CompSwizzle::Blue,
                                       CompSwizzle::Alpha};
    // A full identity mapping equals the default ComponentMapping, whose members are eIdentity. In
    // bgr1 below, Green in its own place is still written out as eG.
    EXPECT_EQ(VideoCore::ToComponentMapping(identity), vk::ComponentMapping{});
    const AmdGpu::CompMapping bgr1{CompSwizzle::Blue, CompSwizzle::Green, CompSwizzle::Red,
                                   CompSwizzle::One};
    EXPECT_EQ(VideoCore::ToComponentMapping(bgr1), (vk::ComponentMapping{S::eB, S::eG, S::eR, S::eOne}));
    const AmdGpu::CompMapping zero_alpha{CompSwizzle::Zero, CompSwizzle::Alpha, CompSwizzle::Zero,
                                         CompSwizzle::Red};
    EXPECT_EQ(VideoCore::ToComponentMapping(zero_alpha),
              (vk::ComponentMapping{S::eZero, S::eA, S::eZero, S::eR}));
    // Selector value 3 names no component or constant, and one such selector is enough to make the
    // whole mapping invalid.
    const AmdGpu::CompMapping invalid{static_cast<CompSwizzle>(3), CompSwizzle::Green,
                                      CompSwizzle::Blue, CompSwizzle::Alpha};
    EXPECT_FALSE(VideoCore::IsValidMapping(invalid));
    EXPECT_TRUE(VideoCore::IsValidMapping(bgr1));
}

// Runs without a device: the image has an empty Vulkan handle, and only the tracked state and the
// recorded barriers are examined. The calls build on each other, so their order matters.
TEST(ImageBarrierFoldBack, AgreeingSubresourcesReturnToWholeImageTracking) {
    using Access = vk::AccessFlagBits2;
    using Stage = vk::PipelineStageFlagBits2;
    using L = vk::ImageLayout;
    Image image{ImageInfo{.mip_count = 2, .layer_count = 1}};
    image.AddBacking(VideoCore::UniqueImage{}, 1);
    Image::Barriers barriers;
    // Binding memos compare the image-state generation: barriers move it.
    auto& generation = VideoCore::Skipcache::Framework::Instance().image_state_generation;
    // The generation belongs to a shared instance that other tests may have moved, so it is
    // compared with a value read here and not with a fixed number.
    const u64 initial = generation.load();
    image.GetBarriersSlow(barriers, L::eShaderReadOnlyOptimal, Access::eShaderRead,
                          Stage::eFragmentShader);
    // Barriers accumulate in one list over the whole test, so each size below is a running total.
    // This first barrier covers both levels at once.
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_GT(generation.load(), initial);

    // Level 1 alone goes to another state: per-subresource tracking, one differs.
    const VideoCore::SubresourceRange level1{1, 0, 1, 1};
    image.GetBarriersSlow(barriers, L::eTransferSrcOptimal, Access::eTransferRead, Stage::eCopy,
                          level1);
    EXPECT_EQ(barriers.size(), 2u);
    EXPECT_FALSE(image.backing->subresource_states.empty());
    // The whole-image state already holds the newest request, transfer source, so the one
    // subresource that differs is level 0, still in the shader read layout.
    EXPECT_EQ(image.backing->divergent_count, 1u);
    EXPECT_EQ(image.backing->state.layout, L::eTransferSrcOptimal);

    // Level 0 joins it: nothing differs any more.
    image.GetBarriersSlow(barriers, L::eTransferSrcOptimal, Access::eTransferRead, Stage::eCopy,
                          VideoCore::SubresourceRange{0, 0, 1, 1});
    EXPECT_EQ(barriers.size(), 3u);
    // The count reaches zero, but the per-subresource list is not expected to be empty yet;
    // folding is left to the next request.
    EXPECT_EQ(image.backing->divergent_count, 0u);

    // The next request folds back and finds nothing to do.
    const u64 stamp = image.backing_stamp;
    const u64 settled = generation.load();
    image.GetBarriersSlow(barriers, L::eTransferSrcOptimal, Access::eTransferRead, Stage::eCopy);
    EXPECT_EQ(barriers.size(), 3u);
    // With no barrier recorded the generation stays put, so memos that compare it remain valid.
    EXPECT_EQ(generation.load(), settled);
    EXPECT_TRUE(image.backing->subresource_states.empty());
    // The backing stamp moves even without a barrier, because folding changed how the state is
    // stored.
    EXPECT_GT(image.backing_stamp, stamp);
    // The request that found nothing to do is remembered against the current state stamp; a later
    // state change that moves the stamp ends the match.
    EXPECT_EQ(image.backing->noop_stamp, image.backing->state_stamp);
}

} // namespace
