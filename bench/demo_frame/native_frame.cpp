// demo_frame_native <frames> [expected.ppm]: the frame title's scene
// (tests/support/dump/guest/frame_scene.h) drawn natively: a compute
// dispatch writes the quad's colour buffer, a render pass clears an sRGB
// target of the display buffers' size and draws the textured,
// vertex-coloured quad with GLSL equivalents of the title's shaders, and the
// target is copied into the swapchain of an SDL3 window of the same size
// with the runtime's own swapchain code (same present mode). With a path, the
// first frame's target is written there as a binary PPM: the image the
// title's frames must show. Prints
// "native: <n> frames, mean flip-to-flip <t> us". With --clear-draw the
// target is cleared as the title clears it, by a draw over the whole target
// (a full-screen triangle whose fragment shader writes the clear colour),
// instead of by the render pass's clear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/shim/window/window_sdl.h"
#include "gpu/video_core/renderer_vulkan/host_passes/push_layouts.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/renderer_vulkan/vk_swapchain.h"
#include "gpu/video_core/texture_cache/image.h"
#include "presenter_harness.h"
#include "vk_frames/vk_frames.h"
#include "vulkan_instance/color_pipeline.h"

extern "C" {
#include "guest/frame_scene.h"
}

namespace {

using Vulkan::Check;
using Vulkan::Dispatcher;

constexpr u32 kWidth = FRAME_SCENE_WIDTH;
constexpr u32 kHeight = FRAME_SCENE_HEIGHT;
// Drawing to this sRGB format encodes the shaders' linear output on write, and each texel lies in
// memory as blue, green, red, alpha. WritePpm relies on that byte order, and both graphics
// pipelines and the target's view must be made with this same format.
constexpr vk::Format kTargetFormat = vk::Format::eB8G8R8A8Srgb;

constexpr u32 kColoursComp[] = {
#include "colours.comp.spv.inc"
};
constexpr u32 kQuadVert[] = {
#include "quad.vert.spv.inc"
};
constexpr u32 kQuadFrag[] = {
#include "quad.frag.spv.inc"
};
constexpr u32 kClearVert[] = {
#include "clear.vert.spv.inc"
};
constexpr u32 kClearFrag[] = {
#include "clear.frag.spv.inc"
};

/// A buffer in host-visible memory, mapped while it lives.
struct MappedBuffer {
    // Kept for the destructor, so the allocator has to outlive the buffer.
    VmaAllocator allocator = nullptr;
    vk::Buffer buffer;
    VmaAllocation allocation = nullptr;
    // The mapping lasts as long as the allocation. Callers write and read through this pointer
    // without map or unmap calls.
    void* data = nullptr;

    // VMA picks the memory type from the flags: random host access asks for memory that the CPU
    // can read as well as write, which the read-back buffer needs, and the mapped bit has the
    // pointer ready as soon as the buffer exists.
    MappedBuffer(VmaAllocator allocator_, vk::DeviceSize size, vk::BufferUsageFlags usage)
        : allocator(allocator_) {
        const vk::BufferCreateInfo info{.size = size, .usage = usage};
        VmaAllocationCreateInfo alloc{};
        alloc.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
        alloc.usage = VMA_MEMORY_USAGE_AUTO;
        VkBuffer made = VK_NULL_HANDLE;
        VmaAllocationInfo out{};
        // The C++ structure converts to a reference to the C one without a copy, so `info` must
        // stay alive until the call below returns.
        const VkBufferCreateInfo& raw_info = info;
        Check(static_cast<vk::Result>(vmaCreateBuffer(allocator, &raw_info, &alloc, &made, &allocation, &out)),
              "create a buffer");
        buffer = made;
        data = out.pMappedData;
    }
    // Frees the buffer and its memory together, which also ends the mapping. The GPU must be done
    // with the buffer by then: Run waits for the scheduler before it returns from the frame loop
    // or after it.
    ~MappedBuffer() {
        vmaDestroyBuffer(allocator, buffer, allocation);
    }
    // A copy would hold the same handles, and the second destructor would free them again.
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
};

// The view covers one mip level and one layer, which is all that Run's images have. The caller
// owns it and must destroy it before the image goes.
vk::ImageView MakeView(vk::Device device, vk::Image image, vk::Format format) {
    vk::ImageView view;
    const vk::ImageViewCreateInfo info{
        .image = image,
        .viewType = vk::ImageViewType::e2D,
        .format = format,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
    };
    Check(device.createImageView(&info, nullptr, &view, Dispatcher()), "create an image view");
    return view;
}

/// Push-descriptor layouts of `count` bindings of one type (the host passes'
/// maker; its push-constant range is unused here).
Vulkan::HostPasses::PushLayouts MakeLayouts(vk::Device device, vk::DescriptorType type, u32 count,
                                            vk::ShaderStageFlags stages, const char* name) {
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // Bindings are numbered from 0 without gaps, one descriptor in each: a count of 2 gives
    // bindings 0 and 1, the numbers that the descriptor writes in Run use as dstBinding.
    for (u32 i = 0; i < count; ++i) bindings.push_back({i, type, 1, stages});
    return Vulkan::HostPasses::MakePushLayouts(device, bindings, stages, 4, name);
}

// Builds the pipeline that fills the colour buffer. The caller destroys the returned handle.
vk::Pipeline MakeComputePipeline(vk::Device device, vk::PipelineLayout layout) {
    const vk::ShaderModule module = Vulkan::CompileSPV(kColoursComp, device);
    const vk::ComputePipelineCreateInfo info{
        .stage = {.stage = vk::ShaderStageFlagBits::eCompute, .module = module, .pName = "main"},
        .layout = layout,
    };
    vk::Pipeline pipeline;
    Check(device.createComputePipelines({}, 1, &info, nullptr, &pipeline, Dispatcher()),
          "create the colour pipeline");
    // The module is needed just while the pipeline is being created, so it can go before the
    // pipeline is first used.
    device.destroyShaderModule(module, nullptr, Dispatcher());
    return pipeline;
}

vk::Pipeline MakeQuadPipeline(vk::Device device, vk::PipelineLayout layout) {
    // Two separate streams, one step of 16 bytes per vertex in each: four 32-bit floats. Binding 0
    // feeds shader location 0 and binding 1 feeds location 1, so the order of the buffers bound
    // before the draw must match.
    const vk::VertexInputBindingDescription bindings[] = {{0, 16, vk::VertexInputRate::eVertex},
                                                          {1, 16, vk::VertexInputRate::eVertex}};
    const vk::VertexInputAttributeDescription attributes[] = {
        {0, 0, vk::Format::eR32G32B32A32Sfloat, 0}, {1, 1, vk::Format::eR32G32B32A32Sfloat, 0}};
    vk::Pipeline pipeline;
    Check(ks::test::CreateColorPipeline(device, kQuadVert, kQuadFrag, layout, kTargetFormat,
                                        {.extent = {kWidth, kHeight},
                                         .vertex_bindings = bindings,
                                         .vertex_attributes = attributes},
                                        &pipeline),
          "create the quad pipeline");
    return pipeline;
}

// No vertex bindings are given: the draw of three vertices reads no buffer, and the vertex shader
// has to make the triangle's corners itself. The layout must carry the 16 bytes of push constants
// that hold the colour.
vk::Pipeline MakeClearPipeline(vk::Device device, vk::PipelineLayout layout) {
    vk::Pipeline pipeline;
    Check(ks::test::CreateColorPipeline(device, kClearVert, kClearFrag, layout, kTargetFormat,
                                        {.extent = {kWidth, kHeight}}, &pipeline),
          "create the clear pipeline");
    return pipeline;
}

// Records a global memory barrier: it names no buffer or image, so it covers all memory touched by
// the given stages and accesses, but it cannot change an image's layout. Layout changes go through
// ks::test::Transition instead.
void Barrier(vk::CommandBuffer cmd, vk::PipelineStageFlags2 from, vk::AccessFlags2 from_access,
             vk::PipelineStageFlags2 to, vk::AccessFlags2 to_access) {
    const vk::MemoryBarrier2 barrier{.srcStageMask = from, .srcAccessMask = from_access,
                                     .dstStageMask = to, .dstAccessMask = to_access};
    cmd.pipelineBarrier2(vk::DependencyInfo{.memoryBarrierCount = 1, .pMemoryBarriers = &barrier},
                         Dispatcher());
}

// Writes the pixels row by row without padding, as the read-back copy laid them out. If the path
// cannot be opened, the stream is in a failed state, the writes do nothing and the result is
// false.
bool WritePpm(const std::string& path, const u8* bgra) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
    for (u32 i = 0; i < kWidth * kHeight; ++i) {
        // Swaps blue and red and drops alpha, since a P6 file holds red, green, blue: the bytes
        // 10, 20, 30, 255 become 30, 20, 10.
        const char rgb[3] = {char(bgra[i * 4 + 2]), char(bgra[i * 4 + 1]), char(bgra[i * 4])};
        out.write(rgb, 3);
    }
    return bool(out);
}

// Needs at least 2 frames, because the mean is taken over the gaps between them; main checks this.
// Returns 0, or 1 when the expected image cannot be written. Locals are destroyed in reverse
// order, so the buffers and images declared below go before the instance that owns their
// allocator.
int Run(u32 frames, const char* expected_path, bool clear_draw) {
    ks::test::HarnessWindow window{kWidth, kHeight};
    Frontend::WindowSDL& sdl = window.Window();
    Vulkan::Instance instance{sdl.GetWindowInfo(), -1, false, false};
    Vulkan::Scheduler scheduler{instance};
    Vulkan::Swapchain swapchain{instance, sdl.GetWindowInfo(), kWidth, kHeight};
    const vk::Device device = instance.GetDevice();
    const VmaAllocator allocator = instance.GetAllocator();

    using Usage = vk::BufferUsageFlagBits;
    // Used in two ways each frame: the compute shader gets it as a storage buffer, and the quad's
    // draw reads it as vertex stream 0.
    MappedBuffer vertices{allocator, sizeof(frame_quad_vertices), Usage::eStorageBuffer | Usage::eVertexBuffer};
    std::memcpy(vertices.data, frame_quad_vertices, sizeof(frame_quad_vertices));
    // Filled by the compute dispatch and not by the CPU: 16 bytes per vertex, the stride of vertex
    // stream 1.
    MappedBuffer colours{allocator, FRAME_QUAD_VERTICES * 16, Usage::eStorageBuffer | Usage::eVertexBuffer};
    constexpr u32 kTexels = FRAME_TEXTURE_SIZE * FRAME_TEXTURE_SIZE;
    MappedBuffer staging{allocator, kTexels * 4, Usage::eTransferSrc};
    // Texels are stored row after row with no padding, so texel (2, 1) is at index
    // FRAME_TEXTURE_SIZE + 2. The upload's copy region depends on this, as it gives no row length.
    for (u32 y = 0; y < FRAME_TEXTURE_SIZE; ++y)
        for (u32 x = 0; x < FRAME_TEXTURE_SIZE; ++x)
            static_cast<u32*>(staging.data)[y * FRAME_TEXTURE_SIZE + x] = frame_texel(x, y);
    // Room for one frame at 4 bytes per pixel. It is made in every run but filled just when an
    // output path was given.
    MappedBuffer readback{allocator, kWidth * kHeight * 4, Usage::eTransferDst};

    VideoCore::UniqueImage texture{device, allocator};
    texture.Create(vk::ImageCreateInfo{
        .imageType = vk::ImageType::e2D,
        .format = vk::Format::eR8G8B8A8Unorm,
        .extent = {FRAME_TEXTURE_SIZE, FRAME_TEXTURE_SIZE, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst,
    });
    VideoCore::UniqueImage target{device, allocator};
    target.Create(vk::ImageCreateInfo{
        .imageType = vk::ImageType::e2D,
        .format = kTargetFormat,
        .extent = {kWidth, kHeight, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .usage = vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc,
    });
    const vk::ImageView texture_view = MakeView(device, texture.image, vk::Format::eR8G8B8A8Unorm);
    const vk::ImageView target_view = MakeView(device, target.image, kTargetFormat);
    vk::Sampler sampler;
    // Nearest filtering returns single texels without blending, and clamping repeats the edge
    // texel for coordinates outside 0 to 1, so the quad shows the texture's exact values.
    const vk::SamplerCreateInfo sampler_info{
        .magFilter = vk::Filter::eNearest,
        .minFilter = vk::Filter::eNearest,
        .mipmapMode = vk::SamplerMipmapMode::eNearest,
        .addressModeU = vk::SamplerAddressMode::eClampToEdge,
        .addressModeV = vk::SamplerAddressMode::eClampToEdge,
        .addressModeW = vk::SamplerAddressMode::eClampToEdge,
    };
    Check(device.createSampler(&sampler_info, nullptr, &sampler, Dispatcher()), "create the sampler");

    const auto compute_layouts = MakeLayouts(device, vk::DescriptorType::eStorageBuffer, 2,
                                             vk::ShaderStageFlagBits::eCompute, "demo colours");
    const auto quad_layouts = MakeLayouts(device, vk::DescriptorType::eCombinedImageSampler, 1,
                                          vk::ShaderStageFlagBits::eFragment, "demo quad");
    const vk::Pipeline compute = MakeComputePipeline(device, *compute_layouts.pipeline_layout);
    const vk::Pipeline quad = MakeQuadPipeline(device, *quad_layouts.pipeline_layout);
    // The clear shader takes no descriptors, just 16 bytes of push constants: the four floats of
    // clear_colour. The layout is made in either mode, the pipeline below just for the clear by
    // draw.
    const auto clear_layouts = Vulkan::HostPasses::MakePushLayouts(
        device, {}, vk::ShaderStageFlagBits::eFragment, 16, "demo clear");
    // Stays a null handle without the flag, so its use in the loop and its destruction at the end
    // are under the same condition.
    const vk::Pipeline clear_pipeline =
        clear_draw ? MakeClearPipeline(device, *clear_layouts.pipeline_layout) : vk::Pipeline{};

    {
        // One-off work before the timed frames: the texture is uploaded and both images are
        // brought into the layouts that the loop expects. The wait at the end of this block keeps
        // it out of the first frame's submission.
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        ks::test::Transition(cmd, texture.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        // With row length and image height left at zero, the buffer is read as tightly packed
        // rows, as the staging loop wrote them.
        const vk::BufferImageCopy region{
            .imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
            .imageExtent = {FRAME_TEXTURE_SIZE, FRAME_TEXTURE_SIZE, 1},
        };
        cmd.copyBufferToImage(staging.buffer, texture.image, vk::ImageLayout::eTransferDstOptimal, 1, &region,
                              Dispatcher());
        ks::test::Transition(cmd, texture.image, vk::ImageLayout::eTransferDstOptimal,
                             vk::ImageLayout::eShaderReadOnlyOptimal);
        // The loop starts each frame by moving the target out of the transfer-source layout and
        // ends by putting it back. Setting it here lets the first frame take the same path as the
        // later ones.
        ks::test::Transition(cmd, target.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferSrcOptimal);
        (void)scheduler.Finish();
    }

    // The descriptor writes below keep pointers into this array, and they are pushed again in each
    // frame, so it must live as long as the loop. Index 0 is the vertex data, index 1 the colours.
    const vk::DescriptorBufferInfo buffer_infos[2] = {{vertices.buffer, 0, VK_WHOLE_SIZE},
                                                      {colours.buffer, 0, VK_WHOLE_SIZE}};
    const vk::WriteDescriptorSet compute_writes[2] = {
        {.dstBinding = 0, .descriptorCount = 1, .descriptorType = vk::DescriptorType::eStorageBuffer,
         .pBufferInfo = &buffer_infos[0]},
        {.dstBinding = 1, .descriptorCount = 1, .descriptorType = vk::DescriptorType::eStorageBuffer,
         .pBufferInfo = &buffer_infos[1]},
    };
    // The layout named here must be the one the upload left the texture in.
    const vk::DescriptorImageInfo image_info{sampler, texture_view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet quad_write{.dstBinding = 0,
                                            .descriptorCount = 1,
                                            .descriptorType = vk::DescriptorType::eCombinedImageSampler,
                                            .pImageInfo = &image_info};
    const std::array<float, 4> clear_colour{FRAME_CLEAR_R, FRAME_CLEAR_G, FRAME_CLEAR_B, FRAME_CLEAR_A};
    const vk::ClearValue clear{vk::ClearColorValue{clear_colour}};
    // When the clear is done by a draw, the old contents are loaded and then painted over, and
    // clearValue is ignored. Otherwise the pass itself clears to that value. Either way the result
    // must be stored, because the target is copied after the pass.
    const vk::RenderingAttachmentInfo attachment{
        .imageView = target_view,
        .imageLayout = vk::ImageLayout::eColorAttachmentOptimal,
        .loadOp = clear_draw ? vk::AttachmentLoadOp::eLoad : vk::AttachmentLoadOp::eClear,
        .storeOp = vk::AttachmentStoreOp::eStore,
        .clearValue = clear,
    };
    const vk::RenderingInfo rendering{.renderArea = {{0, 0}, {kWidth, kHeight}},
                                      .layerCount = 1,
                                      .colorAttachmentCount = 1,
                                      .pColorAttachments = &attachment};
    const vk::ImageCopy copy{.srcSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                             .dstSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                             .extent = {kWidth, kHeight, 1}};

    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    // Both are taken after a present, so start-up is not in the mean: `first` stays at frame 0
    // while `last` moves on with each frame.
    std::chrono::steady_clock::time_point first, last;
    // The counter moves at the end of the body, not here, so that a pass that just recreated the
    // swapchain is not counted as a frame.
    for (u32 frame = 0; frame < frames;) {
        if (!swapchain.AcquireNextImage()) {
            // The scheduler's static submit mutex is held while the swapchain is replaced, which
            // keeps out other threads that take it to submit.
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            swapchain.Recreate(kWidth, kHeight);
            continue;
        }
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, compute, Dispatcher());
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *compute_layouts.pipeline_layout, 0, 2,
                                 compute_writes, Dispatcher());
        cmd.dispatch(1, 1, 1, Dispatcher());
        // Makes the colours written by the dispatch visible to the vertex fetch. Without it the
        // quad could be drawn with old or half-written colours. It is recorded before the render
        // pass begins, where such a barrier is allowed.
        Barrier(cmd, Stage::eComputeShader, Access::eShaderStorageWrite, Stage::eVertexAttributeInput,
                Access::eVertexAttributeRead);
        ks::test::Transition(cmd, target.image, vk::ImageLayout::eTransferSrcOptimal,
                             vk::ImageLayout::eColorAttachmentOptimal);
        cmd.beginRendering(rendering, Dispatcher());
        // Comes before the quad in the same pass: draws take effect in order, so the quad ends up
        // on top of the clear colour.
        if (clear_draw) {
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, clear_pipeline, Dispatcher());
            cmd.pushConstants(*clear_layouts.pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0,
                              sizeof(clear_colour), clear_colour.data(), Dispatcher());
            cmd.draw(3, 1, 0, 0, Dispatcher());
        }
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, quad, Dispatcher());
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *quad_layouts.pipeline_layout, 0, 1,
                                 &quad_write, Dispatcher());
        // The position in this array is the binding number: 0 for the vertex data, 1 for the
        // colours, as MakeQuadPipeline declares them.
        const vk::Buffer streams[2] = {vertices.buffer, colours.buffer};
        const vk::DeviceSize offsets[2] = {0, 0};
        cmd.bindVertexBuffers(0, 2, streams, offsets, Dispatcher());
        cmd.draw(FRAME_QUAD_VERTICES, 1, 0, 0, Dispatcher());
        cmd.endRendering(Dispatcher());
        // Serves the copy to the window and the optional read-back below, and leaves the target in
        // the layout from which the next frame starts.
        ks::test::Transition(cmd, target.image, vk::ImageLayout::eColorAttachmentOptimal,
                             vk::ImageLayout::eTransferSrcOptimal);
        // Starting from the undefined layout lets the driver drop the image's old contents. That
        // is fine here because the copy overwrites the full extent.
        ks::test::Transition(cmd, swapchain.Image(), vk::ImageLayout::eUndefined,
                             vk::ImageLayout::eTransferDstOptimal);
        // The swapchain's format is the unnormalised twin of the target's:
        // the bytes move as they are, as the presenter's copy does.
        cmd.copyImage(target.image, vk::ImageLayout::eTransferSrcOptimal, swapchain.Image(),
                      vk::ImageLayout::eTransferDstOptimal, 1, &copy, Dispatcher());
        ks::test::Transition(cmd, swapchain.Image(), vk::ImageLayout::eTransferDstOptimal,
                             vk::ImageLayout::ePresentSrcKHR);
        // Recorded into the first frame's own command buffer, before it is submitted. It reads the
        // target and not the swapchain image, which has already been moved to the present layout.
        if (frame == 0 && expected_path != nullptr) {
            const vk::BufferImageCopy region{.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                             .imageExtent = {kWidth, kHeight, 1}};
            cmd.copyImageToBuffer(target.image, vk::ImageLayout::eTransferSrcOptimal, readback.buffer, 1, &region,
                                  Dispatcher());
        }
        ks::test::SubmitAndPresent(scheduler, swapchain, kWidth, kHeight);
        // Time at which the submit and present call returned on the CPU, not the moment the image
        // reached the screen.
        last = std::chrono::steady_clock::now();
        if (frame == 0) {
            first = last;
            std::fputs("native: first frame presented\n", stderr); // unbuffered: seen as it happens
            if (expected_path != nullptr) {
                (void)scheduler.Finish();
                // The Finish above must come first, so that the copy is complete. The invalidate
                // then makes the CPU see the GPU's writes if the memory is cached but not
                // coherent; without it old bytes could end up in the file.
                vmaInvalidateAllocation(allocator, readback.allocation, 0, VK_WHOLE_SIZE);
                if (!WritePpm(expected_path, static_cast<const u8*>(readback.data))) {
                    std::fprintf(stderr, "cannot write %s\n", expected_path);
                    return 1;
                }
            }
        }
        ++frame;
    }
    (void)scheduler.Finish();
    // n frames have n - 1 gaps between presents: 600 frames that span 1,000,000 us give 1000000 /
    // 599 = 1669, rounded down. With a single frame this would divide by zero.
    const auto mean =
        std::chrono::duration_cast<std::chrono::microseconds>(last - first).count() / (frames - 1);
    // The benchmark finds its number by matching "mean flip-to-flip <digits> us" in this output,
    // so a change of wording here would make it treat the run as failed.
    std::printf("native: %u frames, mean flip-to-flip %lld us\n", frames, static_cast<long long>(mean));

    // These are plain handles that must be released by hand. It happens after the last Finish,
    // when no submitted frame still uses them, and the views go before the images they look at.
    device.destroyPipeline(compute, nullptr, Dispatcher());
    device.destroyPipeline(quad, nullptr, Dispatcher());
    if (clear_draw) device.destroyPipeline(clear_pipeline, nullptr, Dispatcher());
    device.destroySampler(sampler, nullptr, Dispatcher());
    device.destroyImageView(texture_view, nullptr, Dispatcher());
    device.destroyImageView(target_view, nullptr, Dispatcher());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    // The flag may stand anywhere. It is taken out of the list so that what remains is positional:
    // "--clear-draw 600 out.ppm" leaves "600" and "out.ppm".
    const auto flag = std::find_if(args.begin(), args.end(),
                                   [](const char* arg) { return std::strcmp(arg, "--clear-draw") == 0; });
    const bool clear_draw = flag != args.end();
    if (clear_draw) args.erase(flag);
    // Text that does not start with a number gives 0, which the range check below turns into the
    // usage message.
    const long frames = !args.empty() ? std::strtol(args[0], nullptr, 10) : 0;
    // The lower bound guarantees a gap to measure, and the upper bound keeps the value well within
    // the u32 it is cast to. An unknown option counts as a positional argument here.
    if (args.empty() || args.size() > 2 || frames < 2 || frames > 100000) {
        std::fprintf(stderr, "Usage: %s <frames, 2 or more> [expected.ppm] [--clear-draw]\n", argv[0]);
        return 1;
    }
    return Run(static_cast<u32>(frames), args.size() == 2 ? args[1] : nullptr, clear_draw);
}
