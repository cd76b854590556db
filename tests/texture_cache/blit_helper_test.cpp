// The blit helper on the test device with synchronization validation: a
// single-sample image copied into a 4-sample one fills every sample, and an
// RGBA32F image reinterpreted as a 4-sample D32 image gives sample i the
// texel's component i. Samples are read back by a compute shader that
// fetches each one; pipelines are made once per key.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/blit_helper.h"
#include "gpu/video_core/texture_cache/image.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

// The request is made while the file's globals are initialized, before a test here can run SetUp.
// The comma gives the call a value to store.
const bool kSyncValidation = (ks::test::RequestSynchronizationValidation(), true);

// Shader words built into the test; ReadSamples makes its module from them.
constexpr u32 kReadSamples[] = {
#include "shaders/read_samples.comp.inc"
};

using VideoCore::Buffer;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;
using F = vk::Format;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Width and height of the images here, so 16 pixels each. The upload region, the dispatch and the
// size of the read-back buffer all follow from it.
constexpr u32 kSide = 4;

// Holds the scheduler, the runtime and the blit helper for one test, with the images and buffers
// it makes. A test makes images, uploads texels, moves both images to the layouts the blit needs,
// blits, and calls ReadSamples, which waits for the recorded work and returns the result to the
// CPU.
class BlitHelperTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one must leave by
        // itself. The scheduler then stays null, which TearDown checks.
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(kSyncValidation);
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        // The hook uses the runtime at every submit, so it is set once the runtime exists, and the
        // runtime must outlive the last submit.
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
        blit = std::make_unique<VideoCore::BlitHelper>(Vk(), *scheduler);
    }
    void TearDown() override {
        if (scheduler) {
            // Finishing comes first: it may still submit, which calls the hook, and the GPU must
            // be done with the images, buffers and pipelines before they are destroyed. The
            // scheduler goes last because the runtime and the blit helper were built on it.
            EXPECT_TRUE(scheduler->Finish());
            scheduler->DrainPendingOperations();
            blit.reset();
            images.clear();
            buffers.clear();
            runtime.reset();
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }

    // The fixture keeps ownership. The pointer stays valid when the vector grows, since only the
    // unique_ptr moves, and ends with TearDown.
    Image* MakeImage(const ImageInfo& info) {
        return images.emplace_back(std::make_unique<Image>(Vk(), info)).get();
    }
    // Expects four floats for each of the 16 texels, 256 bytes in all. The staging buffer is kept
    // in `buffers` because the GPU copies from it after this method has returned.
    void UploadFloats(Image* image, const std::vector<float>& values) {
        Buffer* staged = buffers
                             .emplace_back(std::make_unique<Buffer>(
                                 Vk(), 0, values.size() * 4, MemoryType::HostUncached, "up"))
                             .get();
        std::memcpy(staged->Mapped().data(), values.data(), values.size() * 4);
        staged->Flush(0, values.size() * 4);
        // The row length and image height are left at zero, which in Vulkan means tightly packed
        // rows.
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .imageExtent = {kSide, kSide, 1}};
        runtime->UploadImage(image, staged, std::span{&region, 1});
    }
    void Transit(Image* image, Layout layout, vk::PipelineStageFlags2 stages,
                 vk::AccessFlags2 access) {
        runtime->Transit(image, layout, stages, access, std::nullopt);
        // Flushed at once so that the barrier stands before commands recorded straight into the
        // command buffer, such as the dispatch in ReadSamples.
        runtime->FlushBarriers();
    }

    /// The four samples of every pixel (vec4 each), read by a compute shader.
    std::vector<float> ReadSamples(Image* image, F view_format, vk::ImageAspectFlags aspect) {
        // The image is left in this layout, so a test that draws into it again must first move it
        // back to an attachment layout.
        Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eComputeShader,
                Access::eShaderSampledRead);
        const vk::Device device = Vk().GetDevice();
        const auto& d = Vulkan::Dispatcher();
        const vk::ImageViewCreateInfo view_info{.image = image->backing->image.image,
                                                .viewType = vk::ImageViewType::e2D,
                                                .format = view_format,
                                                .subresourceRange = {aspect, 0, 1, 0, 1}};
        const vk::ImageView view = device.createImageView(view_info, nullptr, d);
        // The binding numbers and types must agree with the shader: the image at 0, the output
        // buffer at 1.
        const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
            {0, vk::DescriptorType::eSampledImage, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        }};
        // With push descriptors the set is written into the command buffer below, so no descriptor
        // pool or set has to be allocated and kept.
        const vk::DescriptorSetLayout set_layout = device.createDescriptorSetLayout(
            {.flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
             .bindingCount = 2,
             .pBindings = bindings.data()},
            nullptr, d);
        const vk::PipelineLayout layout =
            device.createPipelineLayout({.setLayoutCount = 1, .pSetLayouts = &set_layout}, nullptr, d);
        const vk::ShaderModule module = Vulkan::CompileSPV(kReadSamples, device);
        const vk::ComputePipelineCreateInfo pipeline_info{
            .stage = {.stage = vk::ShaderStageFlagBits::eCompute, .module = module, .pName = "main"},
            .layout = layout};
        vk::Pipeline pipeline;
        EXPECT_EQ(device.createComputePipelines({}, 1, &pipeline_info, nullptr, &pipeline, d),
                  vk::Result::eSuccess);
        // 16 pixels of 4 samples with 16 bytes each make 1024 bytes, or 256 floats. Component c of
        // a sample is at (pixel * 4 + sample) * 4 + c: pixel 5, sample 2, component 1 is float 89.
        const u64 size = u64{kSide} * kSide * 4 * 16;
        Buffer* out = buffers
                          .emplace_back(std::make_unique<Buffer>(Vk(), 0, size,
                                                                 MemoryType::HostCached, "samples"))
                          .get();
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline, d);
        const vk::DescriptorImageInfo image_info{.imageView = view,
                                                 .imageLayout = Layout::eShaderReadOnlyOptimal};
        const vk::DescriptorBufferInfo buffer_info{out->Handle(), 0, size};
        const std::array<vk::WriteDescriptorSet, 2> writes{{
            {.dstBinding = 0,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eSampledImage,
             .pImageInfo = &image_info},
            {.dstBinding = 1,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eStorageBuffer,
             .pBufferInfo = &buffer_info},
        }};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, 2, writes.data(), d);
        cmdbuf.dispatch(kSide, kSide, 1, d);
        runtime->AccessBuffer(out, 0, size, Stage::eComputeShader, Access::eShaderWrite);
        // Waits for the GPU: until then the buffer may not hold the samples, and the pipeline,
        // layouts and view below are still in use.
        EXPECT_TRUE(scheduler->Finish());
        // The memory is cached by the host, so stale cache lines are dropped before the CPU reads
        // what the shader wrote.
        out->Invalidate(0, size);
        std::vector<float> values(size / 4);
        std::memcpy(values.data(), out->Mapped().data(), size);
        device.destroyPipeline(pipeline, nullptr, d);
        device.destroyShaderModule(module, nullptr, d);
        device.destroyPipelineLayout(layout, nullptr, d);
        device.destroyDescriptorSetLayout(set_layout, nullptr, d);
        device.destroyImageView(view, nullptr, d);
        return values;
    }

    // Null when the test was skipped.
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::BlitHelper> blit;
    std::vector<std::unique_ptr<Image>> images;
    std::vector<std::unique_ptr<Buffer>> buffers;
};

// Index of the graphics entry in the skipcache's epoch arrays.
constexpr auto kGraphics = static_cast<u32>(VideoCore::Skipcache::BindPoint::Graphics);

// Component c of texel t is (c + 1) / 8 + t / 64: index 6 is texel 1, component 2, so 3/8 + 1/64 =
// 0.390625. The four components of a texel differ, so a swapped one shows. All values are
// multiples of 1/64, exact in a float, and lie between 0.125 and 0.734375, so they also serve as
// depths.
std::vector<float> Texels() {
    std::vector<float> values(kSide * kSide * 4);
    for (u32 i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i % 4 + 1) / 8.0f + static_cast<float>(i / 4) / 64.0f;
    }
    return values;
}

// Blits one source twice into a 4-sample image, then that image into another 4-sample one, and
// follows the pipeline count along the way.
TEST_F(BlitHelperTest, SingleSampleCopyFillsEverySample) {
    Image* src = MakeImage({.format = F::eR32G32B32A32Sfloat, .width = kSide, .height = kSide});
    Image* dst = MakeImage(
        {.format = F::eR32G32B32A32Sfloat, .width = kSide, .height = kSide, .sample_count = 4});
    const std::vector<float> texels = Texels();
    UploadFloats(src, texels);
    Transit(src, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, Access::eShaderSampledRead);
    Transit(dst, Layout::eColorAttachmentOptimal, Stage::eColorAttachmentOutput,
            Access::eColorAttachmentWrite);
    auto& skipcache = VideoCore::Skipcache::Framework::Instance();
    // Taken before the blit, because the checks below ask only that the epochs have risen, not for
    // fixed values.
    const u64 pipeline_epoch = skipcache.pipeline_bind_epoch[kGraphics].load();
    const u64 descriptor_epoch = skipcache.descriptor_set_epoch[kGraphics].load();
    // The flag tells whether the source is multisampled: false here, true for the 4-sample source
    // further down.
    blit->CopyBetweenMsImages(kSide, kSide, 4, F::eR32G32B32A32Sfloat, false,
                              src->backing->image.image, dst->backing->image.image);
    // The blit bound its own pipeline and set: the next draw must bind again.
    EXPECT_GT(skipcache.pipeline_bind_epoch[kGraphics].load(), pipeline_epoch);
    EXPECT_GT(skipcache.descriptor_set_epoch[kGraphics].load(), descriptor_epoch);
    const std::vector<float> samples =
        ReadSamples(dst, F::eR32G32B32A32Sfloat, vk::ImageAspectFlagBits::eColor);
    for (u32 pixel = 0; pixel < kSide * kSide; ++pixel) {
        for (u32 sample = 0; sample < 4; ++sample) {
            for (u32 c = 0; c < 4; ++c) {
                // Exact equality holds because the texel's floats are copied, not filtered or
                // averaged.
                EXPECT_EQ(samples[(pixel * 4 + sample) * 4 + c], texels[pixel * 4 + c])
                    << "pixel " << pixel << " sample " << sample << " component " << c;
            }
        }
    }
    // The same key reuses its pipeline; a multisample source makes a second one.
    Transit(dst, Layout::eColorAttachmentOptimal, Stage::eColorAttachmentOutput,
            Access::eColorAttachmentWrite);
    // Same arguments as the first blit, so the count must still be 1 after two calls.
    blit->CopyBetweenMsImages(kSide, kSide, 4, F::eR32G32B32A32Sfloat, false,
                              src->backing->image.image, dst->backing->image.image);
    EXPECT_EQ(blit->PipelineCount(), 1u);

    // 4 samples into 4 samples: each sample copied.
    Image* copy = MakeImage(
        {.format = F::eR32G32B32A32Sfloat, .width = kSide, .height = kSide, .sample_count = 4});
    // The second blit left this image as a colour attachment; now it is the source and must be
    // readable in the fragment shader.
    Transit(dst, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, Access::eShaderSampledRead);
    Transit(copy, Layout::eColorAttachmentOptimal, Stage::eColorAttachmentOutput,
            Access::eColorAttachmentWrite);
    blit->CopyBetweenMsImages(kSide, kSide, 4, F::eR32G32B32A32Sfloat, true,
                              dst->backing->image.image, copy->backing->image.image);
    // Only the multisample flag differs from the earlier calls, so it must be part of the pipeline
    // key.
    EXPECT_EQ(blit->PipelineCount(), 2u);
    // `samples` was read after the first blit, but the second wrote the same texels again, so it
    // still describes the source.
    EXPECT_EQ(ReadSamples(copy, F::eR32G32B32A32Sfloat, vk::ImageAspectFlagBits::eColor), samples);
}

// Spreads the four colour components of each texel over the four depth samples of the same pixel.
TEST_F(BlitHelperTest, ColorComponentsBecomeDepthSamples) {
    Image* src = MakeImage({.format = F::eR32G32B32A32Sfloat, .width = kSide, .height = kSide});
    Image* dst = MakeImage({.format = F::eD32Sfloat,
                            .width = kSide,
                            .height = kSide,
                            .sample_count = 4,
                            .is_depth = true});
    const std::vector<float> texels = Texels();
    UploadFloats(src, texels);
    Transit(src, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, Access::eShaderSampledRead);
    // Depth can be read and written in the early or the late fragment tests, so the barrier names
    // both stages.
    Transit(dst, Layout::eDepthStencilAttachmentOptimal,
            Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
            Access::eDepthStencilAttachmentWrite | Access::eDepthStencilAttachmentRead);
    blit->ReinterpretColorAsMsDepth(kSide, kSide, 4, F::eR32G32B32A32Sfloat, F::eD32Sfloat,
                                    src->backing->image.image, dst->backing->image.image);
    const std::vector<float> samples =
        ReadSamples(dst, F::eD32Sfloat, vk::ImageAspectFlagBits::eDepth);
    for (u32 pixel = 0; pixel < kSide * kSide; ++pixel) {
        for (u32 sample = 0; sample < 4; ++sample) {
            // A depth fetch gives its value in the first component, so only every fourth float is
            // compared. Pixel 2, sample 3 is float 44 and must equal texels[11], which is 4/8 +
            // 2/64 = 0.53125.
            EXPECT_EQ(samples[(pixel * 4 + sample) * 4], texels[pixel * 4 + sample])
                << "pixel " << pixel << " sample " << sample;
        }
    }
    // SetUp makes a new helper for each test, so the count starts from zero here.
    EXPECT_EQ(blit->PipelineCount(), 1u);
}

} // namespace
