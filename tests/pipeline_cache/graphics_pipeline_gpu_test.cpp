// Graphics pipelines on the test device: a rect list drawn through the
// generated tessellation stages covers its rectangle; a pipeline rebuilt from
// the record a live build filled (as the warm-up does) draws the same.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_pipeline.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "pipeline_device_test.h"

namespace {

// Each of the three lists takes its SPIR-V words from an include file at compile time. SetUp makes
// modules of this one and of the fragment shader for every test; the clip shader is turned into a
// module only by the test that needs it.
const std::vector<u32> kRectVert{
#include "shaders/rect.vert.inc"
};
const std::vector<u32> kSolidFrag{
#include "shaders/solid.frag.inc"
};
const std::vector<u32> kClipVert{
#include "shaders/clip.vert.inc"
};

// Width and height of the target, the viewport and the scissor. At 4 bytes a pixel the readback
// buffer takes 16 * 16 * 4 = 1024 bytes, and the expected rectangle is the middle 8 x 8 of the 256
// pixels.
constexpr u32 kSize = 16;

// Holds what the tests share: two shader modules, the stage slots that point at them, a colour
// target and a buffer to read it back. A test takes RectKey, adjusts it, and passes it with the
// slots to GraphicsPipeline::Create; a test that checks the picture hands the pipeline to Draw and
// the pixels to ExpectRectangle. Slots and key must describe the same stages, index 0 for the
// fragment stage and 3 for the vertex stage, so a test that changes one changes the other.
class GraphicsPipelineTest : public ks::test::PipelineDeviceTest {
protected:
    void SetUp() override {
        PipelineDeviceTest::SetUp();
        // A skip in the base SetUp does not leave this function by itself, so the return keeps the
        // code below from using a device that may not be there.
        if (IsSkipped()) {
            return;
        }
        const vk::Device device = Vk().GetDevice();
        vertex_module = Vulkan::CompileSPV(kRectVert, device);
        fragment_module = Vulkan::CompileSPV(kSolidFrag, device);
        slots.infos[0] = &fragment;
        slots.infos[3] = &vertex;
        slots.modules[0] = fragment_module;
        slots.modules[3] = vertex_module;
        MakeTarget();
    }
    void TearDown() override {
        // GoogleTest runs TearDown after a skipped SetUp too, and without a scheduler there is
        // nothing to release. Otherwise Finish comes first, because Vulkan forbids destroying
        // objects that submitted work still uses.
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            const vk::Device device = Vk().GetDevice();
            // The view goes before its image, and both memory blocks are freed after the image and
            // the buffer bound to them.
            device.destroyImageView(view);
            device.destroyImage(image);
            device.destroyBuffer(readback);
            device.freeMemory(image_memory);
            device.freeMemory(readback_memory);
            device.destroyShaderModule(vertex_module);
            device.destroyShaderModule(fragment_module);
        }
        // Comes last, since the calls above still need the device and the scheduler of the base
        // class.
        PipelineDeviceTest::TearDown();
    }

    // Returns the first memory type that the resource allows (bit i of bits) and that has at least
    // the wanted flags. With bits 0b0110 and no flags the mask test holds for every type, so the
    // answer is 1. When no type matches, the result is 0.
    u32 MemoryType(u32 bits, vk::MemoryPropertyFlags flags) {
        const auto props = Vk().GetPhysicalDevice().getMemoryProperties();
        for (u32 i = 0; i < props.memoryTypeCount; ++i) {
            if ((bits >> i & 1) && (props.memoryTypes[i].propertyFlags & flags) == flags) {
                return i;
            }
        }
        return 0;
    }

    void MakeTarget() {
        const vk::Device device = Vk().GetDevice();
        // Tiling is left at its default, optimal, whose texel layout the host cannot rely on. That
        // is why the image is also a transfer source and its pixels are read through the buffer
        // below.
        image = device.createImage({
            .imageType = vk::ImageType::e2D,
            .format = vk::Format::eR8G8B8A8Unorm,
            .extent = {kSize, kSize, 1},
            .mipLevels = 1,
            .arrayLayers = 1,
            .samples = vk::SampleCountFlagBits::e1,
            .usage = vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc,
        });
        const auto needs = device.getImageMemoryRequirements(image);
        image_memory = device.allocateMemory(
            {.allocationSize = needs.size,
             .memoryTypeIndex = MemoryType(needs.memoryTypeBits, {})});
        device.bindImageMemory(image, image_memory, 0);
        view = device.createImageView({.image = image,
                                       .viewType = vk::ImageViewType::e2D,
                                       .format = vk::Format::eR8G8B8A8Unorm,
                                       .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        readback = device.createBuffer(
            {.size = kSize * kSize * 4, .usage = vk::BufferUsageFlagBits::eTransferDst});
        const auto buffer_needs = device.getBufferMemoryRequirements(readback);
        // Host visible so that Draw can map it, and host coherent so that the mapped range needs
        // no explicit invalidate before it is read.
        readback_memory = device.allocateMemory(
            {.allocationSize = buffer_needs.size,
             .memoryTypeIndex = MemoryType(buffer_needs.memoryTypeBits,
                                           vk::MemoryPropertyFlagBits::eHostVisible |
                                               vk::MemoryPropertyFlagBits::eHostCoherent)});
        device.bindBufferMemory(readback, readback_memory, 0);
    }

    static Vulkan::GraphicsPipelineKey RectKey() {
        Vulkan::GraphicsPipelineKey key;
        // Clearing first gives the fields that are not named here a defined value; the tests then
        // change only what they are about.
        key.Clear();
        // The same two numbers are given to the fragment and vertex Info members below, so key and
        // slots name the same programs.
        key.stage_hashes[0] = 0xF0;
        key.stage_hashes[3] = 0x70;
        key.num_color_attachments = 1;
        key.mrt_mask = 1;
        key.color_targets[0].format = 10;   // 8_8_8_8 unorm
        key.color_targets[0].swizzle = 0x07060504;
        key.write_masks[0] = 0xF;
        key.shader_color_mask = 0xF;
        key.logic_op = 0xCC;
        // One sample throughout, matching the single-sample image that Draw renders into.
        key.num_samples = key.depth_samples = key.color_samples[0] = 1;
        key.raster_state = 17u | (2u << 5) | (1u << 7) | (1u << 9);   // rect list, fill
        return key;
    }

    /// Draws the three corners and returns the target's pixels.
    std::vector<u32> Draw(const Vulkan::GraphicsPipeline& pipeline) {
        // The commands are recorded in the order Vulkan needs: target to attachment layout, clear
        // and draw, target to transfer layout, copy, then the wait before the host reads.
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        // The undefined old layout drops the former contents, so Draw can be called again although
        // the last call left the image in the transfer source layout. Nothing needs to be kept, as
        // the attachment is cleared on load.
        vk::ImageMemoryBarrier to_target{
            .dstAccessMask = vk::AccessFlagBits::eColorAttachmentWrite,
            .oldLayout = vk::ImageLayout::eUndefined,
            .newLayout = vk::ImageLayout::eColorAttachmentOptimal,
            .image = image,
            .subresourceRange = range};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eColorAttachmentOutput, {}, {}, {}, to_target);
        const vk::RenderingAttachmentInfo color{
            .imageView = view,
            .imageLayout = vk::ImageLayout::eColorAttachmentOptimal,
            .loadOp = vk::AttachmentLoadOp::eClear,
            .storeOp = vk::AttachmentStoreOp::eStore,
            .clearValue = vk::ClearValue{vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}}};
        cmd.beginRendering({.renderArea = {{0, 0}, {kSize, kSize}},
                            .layerCount = 1,
                            .colorAttachmentCount = 1,
                            .pColorAttachments = &color});
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
        // Maps -1..1 to 0..16, so a corner at -0.5 lands on (-0.5 + 1) * 8 = 4 and one at 0.5 on
        // 12, the edges that ExpectRectangle looks for.
        const vk::Viewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
        const vk::Rect2D scissor{{0, 0}, {kSize, kSize}};
        // State that a pipeline declares dynamic must be set in the command buffer before the
        // draw. The values switch off depth, stencil, bias, culling and discard, so that only the
        // geometry and the fragment shader decide the pixels.
        cmd.setViewportWithCount(viewport);
        cmd.setScissorWithCount(scissor);
        cmd.setBlendConstants(std::array<float, 4>{1, 1, 1, 1}.data());
        cmd.setDepthTestEnable(false);
        cmd.setDepthWriteEnable(false);
        cmd.setDepthCompareOp(vk::CompareOp::eAlways);
        cmd.setDepthBiasEnable(false);
        cmd.setDepthBias(0, 0, 0);
        cmd.setStencilTestEnable(false);
        cmd.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, 0);
        cmd.setStencilCompareMask(vk::StencilFaceFlagBits::eFrontAndBack, 0);
        cmd.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, 0);
        cmd.setStencilOp(vk::StencilFaceFlagBits::eFrontAndBack, vk::StencilOp::eKeep,
                         vk::StencilOp::eKeep, vk::StencilOp::eKeep, vk::CompareOp::eAlways);
        cmd.setCullMode(vk::CullModeFlagBits::eNone);
        cmd.setFrontFace(vk::FrontFace::eCounterClockwise);
        cmd.setRasterizerDiscardEnable(false);
        cmd.setLineWidth(1.0f);
        cmd.setPrimitiveRestartEnable(false);
        // This and the next two groups of commands depend on optional device features, so each is
        // recorded only where the instance reports support.
        if (Vk().IsDepthBoundsSupported()) {
            cmd.setDepthBoundsTestEnable(false);
            cmd.setDepthBounds(0, 1);
        }
        if (Vk().IsDynamicColorWriteMaskEnabled()) {
            const vk::ColorComponentFlags all = static_cast<vk::ColorComponentFlags>(0xFu);
            cmd.setColorWriteMaskEXT(0, all);
        }
        if (Vk().IsVertexInputDynamicState()) {
            // Empty bindings and attributes: the draw uses no vertex buffer.
            cmd.setVertexInputEXT({}, {});
        }
        // Three vertices are one rect-list primitive. Drawn as a plain triangle they would leave
        // about half of the rectangle empty, which ExpectRectangle would report.
        cmd.draw(3, 1, 0, 0);
        cmd.endRendering();
        // Makes the colour writes visible to the copy and moves the image to the layout that the
        // copy names.
        vk::ImageMemoryBarrier to_copy{
            .srcAccessMask = vk::AccessFlagBits::eColorAttachmentWrite,
            .dstAccessMask = vk::AccessFlagBits::eTransferRead,
            .oldLayout = vk::ImageLayout::eColorAttachmentOptimal,
            .newLayout = vk::ImageLayout::eTransferSrcOptimal,
            .image = image,
            .subresourceRange = range};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eColorAttachmentOutput,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_copy);
        // The row length stays zero, which means tightly packed rows: pixel (x, y) is word y * 16
        // + x of the buffer.
        cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, readback,
                              vk::BufferImageCopy{.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                  .imageExtent = {kSize, kSize, 1}});
        // The copy has to be complete before the buffer is mapped and read.
        EXPECT_TRUE(scheduler->Finish());
        std::vector<u32> pixels(kSize * kSize);
        void* mapped = Vk().GetDevice().mapMemory(readback_memory, 0, kSize * kSize * 4);
        std::memcpy(pixels.data(), mapped, pixels.size() * 4);
        Vk().GetDevice().unmapMemory(readback_memory);
        return pixels;
    }

    static void ExpectRectangle(const std::vector<u32>& pixels) {
        // The rectangle covers pixels 4..11 in both directions.
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
                // Red is the first byte in memory, so opaque red reads as 0xFF0000FF in a
                // little-endian word, and 0 is the clear colour. Pixel (4, 4), word 68, must be
                // red; pixel (12, 4), word 76, is just outside and must be 0.
                EXPECT_EQ(pixels[y * kSize + x], inside ? 0xFF0000FFu : 0u) << x << "," << y;
            }
        }
    }

    Shader::Info vertex{Shader::HwStage::Vertex, Shader::SwStage::Vertex, 0x70, 0, {}};
    Shader::Info fragment{Shader::HwStage::Fragment, Shader::SwStage::Fragment, 0xF0, 0, {}};
    vk::ShaderModule vertex_module;
    vk::ShaderModule fragment_module;
    // Owns nothing: it holds pointers to the two Info members and copies of the module handles.
    // TearDown destroys the modules through their own members, so a test may overwrite the slots
    // without losing a module.
    Vulkan::StageSlots slots;
    vk::Image image;
    vk::DeviceMemory image_memory;
    vk::ImageView view;
    vk::Buffer readback;
    vk::DeviceMemory readback_memory;
};

// Builds live with an empty support record, which Create fills with the generated stages, then
// sends key and record through encoding and decoding and builds again with preloading set. Both
// pipelines must draw the same rectangle.
TEST_F(GraphicsPipelineTest, RectListThroughGeneratedTessellationCoversTheRectangle) {
    const Vulkan::GraphicsPipelineKey key = RectKey();
    Vulkan::GraphicsSerialization support;
    std::string error;
    auto pipeline = Vulkan::GraphicsPipeline::Create(
        Vk(), *scheduler, *heap, *layouts, {.key = &key, .slots = &slots}, support, &error);
    ASSERT_NE(pipeline, nullptr) << error;
    EXPECT_EQ(pipeline->GeneratedStageCount(), 2u);
    EXPECT_FALSE(support.tcs_spirv.empty());
    EXPECT_FALSE(support.tes_spirv.empty());
    EXPECT_EQ(support.multisample.rasterizationSamples, VK_SAMPLE_COUNT_1_BIT);
    ExpectRectangle(Draw(*pipeline));

    // What the warm-up does: the stored record rebuilds the same pipeline.
    const auto record = Vulkan::DecodePipelineRecord(Vulkan::EncodeGraphicsRecord(key, support),
                                                     VK_SAMPLE_COUNT_1_BIT, &error);
    ASSERT_TRUE(record) << error;
    // A copy, because the decoded record is const, while Create takes a support record it can fill
    // and the last check clears a stage in it.
    Vulkan::GraphicsSerialization stored = record->support;
    auto preloaded = Vulkan::GraphicsPipeline::Create(
        Vk(), *scheduler, *heap, *layouts,
        {.key = &record->graphics, .slots = &slots, .preloading = true}, stored, &error);
    ASSERT_NE(preloaded, nullptr) << error;
    ExpectRectangle(Draw(*preloaded));

    // A stored record without its generated stages cannot be preloaded.
    stored.tcs_spirv.clear();
    // Only the control stage was cleared and the evaluation stage is still there: one absent stage
    // is enough for a preloading build to return null instead of generating it anew.
    EXPECT_EQ(Vulkan::GraphicsPipeline::Create(
                  Vk(), *scheduler, *heap, *layouts,
                  {.key = &record->graphics, .slots = &slots, .preloading = true}, stored, &error),
              nullptr);
}

// An unusable key has to come back as a null pipeline with the reason in error, so that the caller
// can carry on; the text must mention the depth format.
TEST_F(GraphicsPipelineTest, UnknownDepthFormatIsRefusedNotFatal) {
    Vulkan::GraphicsPipelineKey key = RectKey();
    key.depth_stencil = 2;   // a Z format without a Vulkan format
    Vulkan::GraphicsSerialization support;
    std::string error;
    EXPECT_EQ(Vulkan::GraphicsPipeline::Create(Vk(), *scheduler, *heap, *layouts,
                                               {.key = &key, .slots = &slots}, support, &error),
              nullptr);
    EXPECT_NE(error.find("depth format"), std::string::npos);
}

// Counts the generated stages when no fragment program is bound: two for the rect list's
// tessellation, and a third, the discard stage, only when clip distances are emulated in a live
// build.
TEST_F(GraphicsPipelineTest, ClipDistancesWithoutAFragmentProgramGetAGeneratedDiscardStage) {
    const vk::ShaderModule clip_module = Vulkan::CompileSPV(kClipVert, Vk().GetDevice());
    // The fragment stage is removed from the slots and, below, from the key, along with the colour
    // attachment it would have written.
    slots.infos[0] = nullptr;
    slots.modules[0] = VK_NULL_HANDLE;
    slots.modules[3] = clip_module;
    Vulkan::GraphicsPipelineKey key = RectKey();
    key.stage_hashes[0] = 0;
    key.mrt_mask = 0;
    key.num_color_attachments = 0;
    Shader::RuntimeInfo fragment_runtime{Shader::SwStage::Fragment, Shader::HwStage::Fragment};
    fragment_runtime.fs.num_inputs = 1; // the generated tessellation passes attribute 0 on
    Shader::RuntimeInfo vertex_runtime{Shader::SwStage::Vertex, Shader::HwStage::Vertex};
    // The vertex shader's first output carries clip distance 0 in its first component and nothing
    // in the other three.
    vertex_runtime.vs.outputs[0] = {Shader::Output::ClipDist0, Shader::Output::None,
                                    Shader::Output::None, Shader::Output::None};
    struct Case {
        const char* what;
        bool emulated;
        bool preloading;
        u32 generated;
    };
    // The order matters. The preloaded case starts from the record left by the live case before
    // it, which has the tessellation stages but no discard stage. Placed right after the emulated
    // case, it would start from a record that already holds one.
    const Case cases[] = {
        {"emulated clip distances", true, false, 3},
        {"clip distances of the device", false, false, 2},
        {"preloaded: never made from a stored record", true, true, 2},
    };
    Vulkan::GraphicsSerialization live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both runtime infos are reused from case to case, so the flags are set anew each time, to
        // zero as well.
        fragment_runtime.fs.flags =
            c.emulated ? Shader::HwFragmentRuntimeInfo::CLIP_DISTANCE_EMULATION : 0;
        Vulkan::GraphicsSerialization support = c.preloading ? live : Vulkan::GraphicsSerialization{};
        std::string error;
        auto pipeline = Vulkan::GraphicsPipeline::Create(
            Vk(), *scheduler, *heap, *layouts,
            {.key = &key,
             .slots = &slots,
             .fragment_runtime = &fragment_runtime,
             .vertex_output_runtime = &vertex_runtime,
             .preloading = c.preloading},
            support, &error);
        ASSERT_NE(pipeline, nullptr) << error;
        EXPECT_EQ(pipeline->GeneratedStageCount(), c.generated);
        // The record must agree with the count: it holds discard code exactly when the third stage
        // was generated.
        EXPECT_EQ(support.discard_spirv.empty(), c.generated == 2);
        if (!c.preloading) {
            live = support;
        }
    }
    EXPECT_TRUE(scheduler->Finish());
    // This module belongs to the test; TearDown destroys only the two that SetUp made.
    Vk().GetDevice().destroyShaderModule(clip_module);
}

} // namespace
