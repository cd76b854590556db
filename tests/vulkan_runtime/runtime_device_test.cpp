// The transfer runtime on the test device with synchronization validation:
// one buffer and one image go through compute write, transfer read, fragment
// read and transfer write; each step records exactly the expected batched
// barrier, the submission ends with the end-of-submission barrier, and the
// layer reports no hazard.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/texture_cache/image.h"
#include "vk_recorder/vk_recorder.h"
#include "vulkan_instance/color_pipeline.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

// Drives four GPU steps through the tracker and compares the barriers they record as text. A step
// first calls Transit for its images, then Prepare to check its buffers and flush one batched
// barrier, then records its command, then calls Record so that later steps know what to wait for.
// The tracker state in the runtime is what links the steps, so their order decides the expected
// source masks. A submit hook on the scheduler closes the tracked work when the command buffer is
// flushed. The text helpers at the top build the strings that the recorder's output must equal.
const bool kSyncValidation = (ks::test::RequestSynchronizationValidation(), true);

constexpr u32 kWriteComp[] = {
#include "shaders/write.comp.inc"
};
constexpr u32 kFullVert[] = {
#include "shaders/full.vert.inc"
};
constexpr u32 kReadFrag[] = {
#include "shaders/read.frag.inc"
};

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;
using VideoCore::Buffer;

// Also the size of the image: 16 x 16 texels of 4 bytes are 1024 bytes. The readback buffer of 2 *
// kBytes relies on this to hold one copy of each.
constexpr u64 kBytes = 1024;
constexpr u32 kSide = 16;

// Goes through the C mask type to a plain integer that fmt can print in hex. It has to be 64 bits
// wide: the copy stage, for one, is 0x100000000 and would be lost in a u32.
u64 Bits(vk::PipelineStageFlags2 flags) {
    return static_cast<u64>(static_cast<VkPipelineStageFlags2>(flags));
}
u64 Bits(vk::AccessFlags2 flags) {
    return static_cast<u64>(static_cast<VkAccessFlags2>(flags));
}

/// One dependency as the recorder prints it, built from the parts.
struct Masks {
    vk::PipelineStageFlags2 src_stage;
    vk::AccessFlags2 src_access;
    vk::PipelineStageFlags2 dst_stage;
    vk::AccessFlags2 dst_access;
};
// Source comes first, then destination, each as stage:access. A compute write followed by a copy
// read gives "0x800:0x40>0x100000000:0x800".
std::string Text(const Masks& m) {
    return fmt::format("{:#x}:{:#x}>{:#x}:{:#x}", Bits(m.src_stage), Bits(m.src_access),
                       Bits(m.dst_stage), Bits(m.dst_access));
}
// The doubled braces are fmt escapes for literal ones, so the whole data buffer prints as
// "buf{0+1024 ...}".
std::string Buf(u64 offset, u64 size, const Masks& m) {
    return fmt::format("buf{{{}+{} {}}}", offset, size, Text(m));
}
// Layouts print as their Vulkan numbers: undefined to general is "img{0>1 ...}".
std::string Img(Layout from, Layout to, const Masks& m) {
    return fmt::format("img{{{}>{} {}}}", static_cast<int>(from), static_cast<int>(to), Text(m));
}
std::string Mem(const Masks& m) {
    return fmt::format("mem{{{}}}", Text(m));
}
// The result is compared as one string, so the order of the parts matters. Buffers stand before
// images in the expectations, although the steps call Transit before they check their buffers.
std::string Barrier(const std::vector<std::string>& parts) {
    return fmt::format("vkCmdPipelineBarrier2({})", fmt::join(parts, " "));
}

class RuntimeDeviceTest : public ks::test::VulkanInstanceTest {
protected:
    // Builds things in order of dependency: the runtime and the descriptor heap need the
    // scheduler, and the pipelines need the layout cache. If the base class skips the test,
    // nothing is created and scheduler stays null, which TearDown relies on.
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The value is true by construction. What counts is its initializer, which runs during
        // static initialization and so makes the validation request before a test body or fixture
        // starts.
        ASSERT_TRUE(kSyncValidation);
        const vk::Device device = Vk().GetDevice();
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        // Gives the runtime its chance to record the closing barrier while a submission is being
        // prepared. The hook captures this and uses runtime, so the runtime has to outlive the
        // last submission.
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) {
            runtime->FlushOnSubmit();
        });
        heap = std::make_unique<Vulkan::DescriptorHeap>(Vk(), scheduler->MasterSemaphore(),
                                                        Vulkan::DescriptorHeapSizes);
        layouts = std::make_unique<Vulkan::PipelineLayoutCache>(Vk());

        data =
            std::make_unique<Buffer>(Vk(), 0, kBytes, VideoCore::MemoryType::DeviceLocal, "data");
        // Twice the data size because TransferRead puts the buffer copy in the first half and the
        // image copy in the second.
        readback = std::make_unique<Buffer>(Vk(), 0, 2 * kBytes, VideoCore::MemoryType::HostCached,
                                            "readback");
        const VideoCore::ImageInfo info{
            .format = vk::Format::eR8G8B8A8Unorm, .width = kSide, .height = kSide};
        image = std::make_unique<VideoCore::Image>(Vk(), info);
        target = std::make_unique<VideoCore::Image>(Vk(), info);
        image_view = MakeView(*image);
        target_view = MakeView(*target);
        const vk::SamplerCreateInfo sampler_info{};
        ASSERT_EQ(device.createSampler(&sampler_info, nullptr, &sampler, Vulkan::Dispatcher()),
                  vk::Result::eSuccess);
        MakeComputePipeline();
        MakeGraphicsPipeline();
    }

    void TearDown() override {
        if (scheduler) {
            // Has to come first: it submits open work, which still calls the hook and thus the
            // runtime, and waits for the GPU, so nothing destroyed below is in use.
            EXPECT_TRUE(scheduler->Finish());
            const vk::Device device = Vk().GetDevice();
            heap.reset();
            // Destroying a null handle is a no-op in Vulkan, so this also works when an assertion
            // ended SetUp before the pipelines or views were made.
            for (vk::Pipeline pipeline : {compute, graphics}) {
                device.destroyPipeline(pipeline, nullptr, Vulkan::Dispatcher());
            }
            for (vk::ImageView view : {image_view, target_view}) {
                device.destroyImageView(view, nullptr, Vulkan::Dispatcher());
            }
            device.destroySampler(sampler, nullptr, Vulkan::Dispatcher());
            layouts.reset();
            image.reset();
            target.reset();
            data.reset();
            readback.reset();
            runtime.reset();
            // Goes last because the runtime was built on a reference to it and the heap on its
            // semaphore.
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }

    // Covers the single mip level and layer in the format of the image. The caller owns the view,
    // and TearDown destroys it by hand.
    vk::ImageView MakeView(const VideoCore::Image& of) {
        const vk::ImageViewCreateInfo info{
            .image = of.backing->image.image,
            .viewType = vk::ImageViewType::e2D,
            .format = of.info.format,
            .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
        };
        vk::ImageView view;
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(Vk().GetDevice().createImageView(&info, nullptr, &view, Vulkan::Dispatcher()),
                  vk::Result::eSuccess);
        return view;
    }

    void MakeComputePipeline() {
        // The binding numbers and types must agree with the compute shader and with the writes in
        // ComputeWrite.
        const vk::DescriptorSetLayoutBinding bindings[] = {
            {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        };
        compute_layouts = layouts->Acquire(bindings, {}, {vk::ShaderStageFlagBits::eCompute, 0, 16},
                                           "runtime test compute");
        const vk::Device device = Vk().GetDevice();
        const vk::ShaderModule module = Vulkan::CompileSPV(kWriteComp, device);
        const vk::ComputePipelineCreateInfo info{
            .stage = {.stage = vk::ShaderStageFlagBits::eCompute,
                      .module = module,
                      .pName = "main"},
            .layout = compute_layouts.pipeline_layout,
        };
        ASSERT_EQ(
            device.createComputePipelines({}, 1, &info, nullptr, &compute, Vulkan::Dispatcher()),
            vk::Result::eSuccess);
        // A shader module is needed only while the pipeline is being created, so it can go at
        // once.
        device.destroyShaderModule(module, nullptr, Vulkan::Dispatcher());
    }

    void MakeGraphicsPipeline() {
        const auto fragment = vk::ShaderStageFlagBits::eFragment;
        // The image and the sampler are separate descriptors here, which is why FragmentRead
        // writes three bindings rather than two.
        const vk::DescriptorSetLayoutBinding bindings[] = {
            {0, vk::DescriptorType::eStorageBuffer, 1, fragment},
            {1, vk::DescriptorType::eSampledImage, 1, fragment},
            {2, vk::DescriptorType::eSampler, 1, fragment},
        };
        graphics_layouts =
            layouts->Acquire(bindings, {}, {fragment, 0, 16}, "runtime test graphics");
        // The format has to match the view that FragmentRead renders into; both use R8G8B8A8
        // unorm.
        graphics = ks::test::MakeColorPipeline(Vk().GetDevice(), kFullVert, kReadFrag,
                                               graphics_layouts.pipeline_layout,
                                               vk::Format::eR8G8B8A8Unorm,
                                               {.extent = {kSide, kSide}});
    }

    /// The calling order of every user: checks, flush, command, accesses.
    struct Use {
        Buffer* buffer;
        u64 offset;
        u64 size;
        // Read by Prepare alone; Record hands over just the stages and the access mask, so the two
        // must agree with this flag.
        bool is_write;
        vk::PipelineStageFlags2 stages;
        vk::AccessFlags2 access;
    };
    // MayNeedBarrier is the quick filter and the slow call does the exact range check. Flushing
    // once after the loop puts these buffers and the images of earlier Transit calls into one
    // vkCmdPipelineBarrier2. It must run before the step's command, or the command would not be
    // covered.
    void Prepare(std::initializer_list<Use> uses) {
        for (const Use& use : uses) {
            if (runtime->MayNeedBarrier(use.buffer, use.is_write)) {
                runtime->IsBufferAccessedSlow(use.buffer, use.offset, use.size, use.is_write,
                                              use.stages, use.access);
            }
        }
        // Nothing queued (here or by a Transit) makes this a no-op.
        runtime->FlushBarriers();
    }
    // Runs after the command. Calling it before Prepare would make a step's own access look like
    // an earlier one to wait for.
    void Record(std::initializer_list<Use> uses) {
        for (const Use& use : uses) {
            runtime->AccessBuffer(use.buffer, use.offset, use.size, use.stages, use.access);
        }
    }

    // As the first step it finds the buffer untracked, so only the image needs a barrier. Images
    // have no Record call: the stage and access given to Transit become the source of their next
    // transition.
    void ComputeWrite() {
        const Use use{data.get(), 0, kBytes, true, Stage::eComputeShader, Access::eShaderWrite};
        runtime->Transit(image.get(), Layout::eGeneral, Stage::eComputeShader, Access::eShaderWrite,
                         std::nullopt);
        Prepare({use});
        const vk::DescriptorSet set = heap->Commit(compute_layouts.set_layout);
        const vk::DescriptorBufferInfo buffer_info{data->Handle(), 0, kBytes};
        // A storage image descriptor has to name the layout the image is in at execution, which is
        // the one Transit just asked for.
        const vk::DescriptorImageInfo image_info{{}, image_view, Layout::eGeneral};
        const vk::WriteDescriptorSet writes[] = {
            {.dstSet = set,
             .dstBinding = 0,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eStorageBuffer,
             .pBufferInfo = &buffer_info},
            {.dstSet = set,
             .dstBinding = 1,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eStorageImage,
             .pImageInfo = &image_info},
        };
        Vk().GetDevice().updateDescriptorSets(2, writes, 0, nullptr, Vulkan::Dispatcher());
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, compute, Vulkan::Dispatcher());
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, compute_layouts.pipeline_layout, 0,
                               1, &set, 0, nullptr, Vulkan::Dispatcher());
        // 1024 bytes are 256 words of 4 bytes; divided by 64 that makes 4 groups.
        cmd.dispatch(kBytes / 4 / 64, 1, 1, Vulkan::Dispatcher());
        Record({use});
    }

    // Reads both resources into separate halves of the readback buffer. The two copies write
    // ranges that do not overlap, so no barrier is needed between them.
    void TransferRead() {
        const Use source{data.get(), 0, kBytes, false, Stage::eCopy, Access::eTransferRead};
        // This write is not read again in the submission, so it stays pending and shows up as the
        // eCopy part of the closing barrier.
        const Use dest{readback.get(), 0, 2 * kBytes, true, Stage::eCopy, Access::eTransferWrite};
        runtime->Transit(image.get(), Layout::eTransferSrcOptimal, Stage::eCopy,
                         Access::eTransferRead, std::nullopt);
        Prepare({source, dest});
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const vk::BufferCopy copy{0, 0, kBytes};
        cmd.copyBuffer(data->Handle(), readback->Handle(), 1, &copy, Vulkan::Dispatcher());
        // The row length and image height are left at zero, which means tightly packed rows: the
        // image fills bytes 1024 to 2047, exactly the rest of the buffer.
        const vk::BufferImageCopy image_copy{
            .bufferOffset = kBytes,
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .imageExtent = {kSide, kSide, 1},
        };
        cmd.copyImageToBuffer(image->backing->image.image, Layout::eTransferSrcOptimal,
                              readback->Handle(), 1, &image_copy, Vulkan::Dispatcher());
        Record({source, dest});
    }

    // Both images are transitioned and the barrier is flushed before BeginRendering, because
    // layout changes like these cannot be recorded inside a rendering pass.
    void FragmentRead() {
        const Use use{data.get(), 0, kBytes, false, Stage::eFragmentShader, Access::eShaderRead};
        runtime->Transit(image.get(), Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                         Access::eShaderRead, std::nullopt);
        runtime->Transit(target.get(), Layout::eColorAttachmentOptimal,
                         Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite,
                         std::nullopt);
        Prepare({use});
        const vk::DescriptorSet set = heap->Commit(graphics_layouts.set_layout);
        const vk::DescriptorBufferInfo buffer_info{data->Handle(), 0, kBytes};
        const vk::DescriptorImageInfo image_info{{}, image_view, Layout::eShaderReadOnlyOptimal};
        // A sampler descriptor uses just the sampler member, so the view and the layout stay
        // empty; for the sampled image above it is the other way round.
        const vk::DescriptorImageInfo sampler_info{sampler, {}, {}};
        const vk::WriteDescriptorSet writes[] = {
            {.dstSet = set,
             .dstBinding = 0,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eStorageBuffer,
             .pBufferInfo = &buffer_info},
            {.dstSet = set,
             .dstBinding = 1,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eSampledImage,
             .pImageInfo = &image_info},
            {.dstSet = set,
             .dstBinding = 2,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eSampler,
             .pImageInfo = &sampler_info},
        };
        Vk().GetDevice().updateDescriptorSets(3, writes, 0, nullptr, Vulkan::Dispatcher());
        Vulkan::RenderState pass{};
        pass.color_attachments[0].image_view = target_view;
        pass.color_attachments[0].image_layout =
            static_cast<u32>(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        pass.color_attachments[0].clear = 1;
        pass.num_color_attachments = 1;
        pass.width = kSide;
        pass.height = kSide;
        pass.num_layers = 1;
        // The pass is left open on purpose of the sequence: the barrier of TransferWrite is what
        // makes it end.
        scheduler->BeginRendering(pass);
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, graphics, Vulkan::Dispatcher());
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, graphics_layouts.pipeline_layout,
                               0, 1, &set, 0, nullptr, Vulkan::Dispatcher());
        // One triangle, with no vertex buffer bound.
        cmd.draw(3, 1, 0, 0, Vulkan::Dispatcher());
        Record({use});
    }

    void TransferWrite() {
        // eAllTransfer instead of eCopy, since the step fills and clears, and neither is a copy
        // command.
        const Use use{data.get(), 0, kBytes, true, Stage::eAllTransfer, Access::eTransferWrite};
        runtime->Transit(image.get(), Layout::eTransferDstOptimal, Stage::eAllTransfer,
                         Access::eTransferWrite, std::nullopt);
        Prepare({use});
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        cmd.fillBuffer(data->Handle(), 0, kBytes, 0x5a5a5a5a, Vulkan::Dispatcher());
        const vk::ClearColorValue zero{std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}};
        const vk::ImageSubresourceRange all{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        cmd.clearColorImage(image->backing->image.image, Layout::eTransferDstOptimal, &zero, 1,
                            &all, Vulkan::Dispatcher());
        Record({use});
    }

    // Null after a skipped SetUp; TearDown tests it to decide whether there is anything to
    // release.
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    std::unique_ptr<Vulkan::PipelineLayoutCache> layouts;
    std::unique_ptr<Buffer> data;
    std::unique_ptr<Buffer> readback;
    std::unique_ptr<VideoCore::Image> image;
    std::unique_ptr<VideoCore::Image> target;
    // Plain handles without an owner, so TearDown has to destroy the views, the sampler and the
    // pipelines explicitly.
    vk::ImageView image_view;
    vk::ImageView target_view;
    vk::Sampler sampler;
    // Obtained from the layout cache and not destroyed by hand.
    Vulkan::PipelineLayoutCache::Layouts compute_layouts;
    Vulkan::PipelineLayoutCache::Layouts graphics_layouts;
    vk::Pipeline compute;
    vk::Pipeline graphics;
};

// Each Take returns what was recorded since the one before, so every expectation covers a single
// step. The source masks build on the previous steps, so reordering the calls changes the expected
// text.
TEST_F(RuntimeDeviceTest, EachUseRecordsExactlyItsBarriers) {
    ks::test::VkRecorder recorder{{"vkCmdPipelineBarrier2", "vkCmdEndRendering"}};
    const auto all = Stage::eAllCommands;
    const vk::AccessFlags2 none{};

    ComputeWrite();
    EXPECT_THAT(recorder.Take(),
                ::testing::ElementsAre(
                    Barrier({Img(Layout::eUndefined, Layout::eGeneral,
                                 {all, none, Stage::eComputeShader, Access::eShaderWrite})})));

    // The buffer and the image both wait for the compute write. The readback buffer is missing
    // from the barrier because this is its first use.
    TransferRead();
    EXPECT_THAT(recorder.Take(),
                ::testing::ElementsAre(Barrier({Buf(0, kBytes,
                                                    {Stage::eComputeShader, Access::eShaderWrite,
                                                     Stage::eCopy, Access::eTransferRead}),
                                                Img(Layout::eGeneral, Layout::eTransferSrcOptimal,
                                                    {Stage::eComputeShader, Access::eShaderWrite,
                                                     Stage::eCopy, Access::eTransferRead})})));

    // The buffer still waits for the compute write and not for the copy: two reads need no
    // ordering, but the earlier barrier made the write visible to the copy stage alone. The image
    // does wait for the copy, because changing its layout counts as a write.
    FragmentRead();
    EXPECT_THAT(
        recorder.Take(),
        ::testing::ElementsAre(Barrier(
            {Buf(0, kBytes,
                 {Stage::eComputeShader, Access::eShaderWrite, Stage::eFragmentShader,
                  Access::eShaderRead}),
             Img(Layout::eTransferSrcOptimal, Layout::eShaderReadOnlyOptimal,
                 {Stage::eCopy, Access::eTransferRead, Stage::eFragmentShader,
                  Access::eShaderRead}),
             Img(Layout::eUndefined, Layout::eColorAttachmentOptimal,
                 {all, none, Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite})})));

    // The write waits for the compute write and, execution only, for both
    // reads: one merged barrier; the pass ends first.
    TransferWrite();
    // For the buffer the stages add up to 0x800 | 0x100000000 | 0x80 = 0x100000880, while the
    // access stays at the shader write, since reads have nothing to make available. The image
    // names just the fragment read; its earlier uses are already chained through the previous
    // transitions.
    EXPECT_THAT(
        recorder.Take(),
        ::testing::ElementsAre(
            "vkCmdEndRendering()",
            Barrier({Buf(0, kBytes,
                         {Stage::eComputeShader | Stage::eCopy | Stage::eFragmentShader,
                          Access::eShaderWrite, Stage::eAllTransfer, Access::eTransferWrite}),
                     Img(Layout::eShaderReadOnlyOptimal, Layout::eTransferDstOptimal,
                         {Stage::eFragmentShader, Access::eShaderRead, Stage::eAllTransfer,
                          Access::eTransferWrite})})));

    // Read before the flush, which advances it.
    const u64 epoch = runtime->tracker_epoch;
    scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
    // The pending buffer writes are the fill at eAllTransfer and the readback copy at eCopy. They
    // merge into one global barrier towards all commands, so the next submission needs no
    // knowledge of single buffers. The color attachment write adds no bits to the expected mask.
    EXPECT_THAT(recorder.Take(),
                ::testing::ElementsAre(
                    Barrier({Mem({Stage::eAllTransfer | Stage::eCopy, Access::eTransferWrite, all,
                                  Access::eMemoryRead | Access::eMemoryWrite})})));
    // The epoch advances by exactly one and the buffer is no longer found, so tracking starts
    // empty in the next submission.
    EXPECT_EQ(runtime->tracker_epoch, epoch + 1);
    EXPECT_EQ(runtime->FindResource(data.get()), nullptr);
}

// Repeats the steps so that later frames start from used resources: the image arrives in the
// transfer destination layout, and the buffers depend on the closing barrier of the frame before,
// as their tracking was dropped. The loop compares no barriers; it is there to run under the
// validation layer.
TEST_F(RuntimeDeviceTest, FramesOfWorkRaiseNoHazard) {
    for (int frame = 0; frame < 3; ++frame) {
        ComputeWrite();
        TransferRead();
        FragmentRead();
        TransferWrite();
        scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
    }
    // A submission without tracked work ends without a barrier.
    ks::test::VkRecorder recorder{"vkCmdPipelineBarrier2"};
    // The recorder is created after the loop and so sees this flush alone. The submit hook still
    // runs, but every access was already closed by the last frame's flush.
    scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
    EXPECT_THAT(recorder.Take(), ::testing::IsEmpty());
}

} // namespace
