/*
 * Records one or two compute dispatches that upscale a view into images owned by the pass. Create
 * must come first: it builds the sampler, the layouts and both pipelines, but leaves the slots
 * without images. Render then takes the next slot, rebuilds its images if they are marked stale,
 * and runs EASU, followed by RCAS if that is enabled. Barriers around the dispatches move the slot
 * images between the general and the read-only layout. Both shaders share one pipeline layout and
 * one push block, so a single dispatch helper serves them.
 */
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_pass.h"

#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_constants.h"
#include "gpu/video_core/renderer_vulkan/host_passes/host_marker.h"
#include "gpu/video_core/renderer_vulkan/host_passes/owned_handle.h"
#include "gpu/video_core/renderer_vulkan/host_passes/push_layouts.h"
#include "gpu/video_core/renderer_vulkan/vk_check.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan::HostPasses {

namespace {

constexpr u32 FSR_EASU_COMP[] = {
#include "host_shaders/fsr_easu.comp.spv.inc"
};
constexpr u32 FSR_RCAS_COMP[] = {
#include "host_shaders/fsr_rcas.comp.spv.inc"
};

constexpr vk::Format kSlotFormat = vk::Format::eR16G16B16A16Sfloat;
// One mip and one layer, matching the images made in CreateImages; barriers and views both use it.
constexpr vk::ImageSubresourceRange kColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Equal queue family indices mean that no ownership transfer takes place, so the barrier only
// orders accesses and changes the layout.
vk::ImageMemoryBarrier2 SlotBarrier(vk::Image image, Stage src_stage, vk::AccessFlags2 src_access,
                                    Stage dst_stage, vk::AccessFlags2 dst_access, Layout from,
                                    Layout to) {
    return vk::ImageMemoryBarrier2{
        .srcStageMask = src_stage,
        .srcAccessMask = src_access,
        .dstStageMask = dst_stage,
        .dstAccessMask = dst_access,
        .oldLayout = from,
        .newLayout = to,
        .srcQueueFamilyIndex = 0,
        .dstQueueFamilyIndex = 0,
        .image = image,
        .subresourceRange = kColorRange,
    };
}

// The barriers are read while the command is recorded, so callers may pass locals.
void RecordBarriers(vk::CommandBuffer cmdbuf, std::span<const vk::ImageMemoryBarrier2> barriers) {
    cmdbuf.pipelineBarrier2(
        vk::DependencyInfo{.imageMemoryBarrierCount = static_cast<u32>(barriers.size()),
                           .pImageMemoryBarriers = barriers.data()},
        Dispatcher());
}

// Builds one compute pipeline and returns it as an owning handle. The shader module is needed only
// during creation, so it is destroyed before the result is checked and is released whichever way
// creation went.
vk::UniquePipeline MakeComputePipeline(vk::Device device, vk::PipelineLayout layout,
                                       std::span<const u32> code, const char* module_name,
                                       const char* failure, const char* pipeline_name) {
    const vk::ShaderModule module = CompileSPV(code, device);
    ASSERT(module);
    SetObjectName(device, module, module_name);
    const vk::ComputePipelineCreateInfo info{
        .stage = {.stage = vk::ShaderStageFlagBits::eCompute, .module = module, .pName = "main"},
        .layout = layout,
    };
    vk::Pipeline pipeline;
    const vk::Result result =
        device.createComputePipelines({}, 1, &info, nullptr, &pipeline, Dispatcher());
    device.destroyShaderModule(module, nullptr, Dispatcher());
    Check(result, failure);
    SetObjectName(device, pipeline, pipeline_name);
    return Own(device, pipeline);
}

} // namespace

// The integer setting becomes stops: 250 gives 0.25, which FsrRcasConstants turns into a sharpness
// of about 0.84.
FsrPass::Settings FsrPass::MakeSettings(bool enable, bool use_rcas,
                                        s32 attenuation_thousandths) {
    return Settings{.enable = enable,
                    .use_rcas = use_rcas,
                    .rcas_attenuation = static_cast<f32>(attenuation_thousandths) / 1000.0f};
}

FsrPass::Settings FsrPass::SettingsFromEnvironment() {
    const auto& settings = EmulatorSettingsImpl::GetInstance();
    return MakeSettings(settings.IsFsrEnabled(), settings.IsRcasEnabled(),
                        settings.GetRcasAttenuation());
}

// Nothing here waits for the GPU, so command buffers that use the slots or pipelines must have
// finished, and the device must still exist.
FsrPass::~FsrPass() {
    // Slot views and images first, then the pipelines, the layout, the
    // sampler and the set layout.
    slots.clear();
    easu_pipeline.reset();
    rcas_pipeline.reset();
    pipeline_layout.reset();
    sampler.reset();
    descriptor_set_layout.reset();
}

// Makes everything that does not depend on the output size. Slot images have to wait for Render,
// the first place where that size is known.
void FsrPass::Create(vk::Device device_, VmaAllocator allocator_, u32 num_images_) {
    device = device_;
    allocator = allocator_;
    num_images = num_images_;

    const vk::SamplerCreateInfo sampler_info{
        .magFilter = vk::Filter::eLinear,
        .minFilter = vk::Filter::eLinear,
        .mipmapMode = vk::SamplerMipmapMode::eNearest,
        .addressModeU = vk::SamplerAddressMode::eClampToEdge,
        .addressModeV = vk::SamplerAddressMode::eClampToEdge,
        .addressModeW = vk::SamplerAddressMode::eClampToEdge,
        .mipLodBias = 0.0f,
        .anisotropyEnable = false,
        .maxAnisotropy = 1.0f,
        .compareEnable = false,
        .minLod = -1000.0f,
        .maxLod = 1000.0f,
        .borderColor = vk::BorderColor::eFloatTransparentBlack,
        .unnormalizedCoordinates = false,
    };
    vk::Sampler made_sampler;
    Check(device.createSampler(&sampler_info, nullptr, &made_sampler, Dispatcher()),
          "create upscaling sampler");
    sampler = Own(device, made_sampler);

    // The set layout embeds the sampler as immutable, so the sampler has to be made before the
    // layout and must outlive its use. Binding numbers and types here must match the writes in
    // Render.
    const vk::DescriptorSetLayoutBinding bindings[] = {
        {.binding = 0,
         .descriptorType = vk::DescriptorType::eSampledImage,
         .descriptorCount = 1,
         .stageFlags = vk::ShaderStageFlagBits::eCompute},
        {.binding = 1,
         .descriptorType = vk::DescriptorType::eStorageImage,
         .descriptorCount = 1,
         .stageFlags = vk::ShaderStageFlagBits::eCompute},
        {.binding = 2,
         .descriptorType = vk::DescriptorType::eSampler,
         .descriptorCount = 1,
         .stageFlags = vk::ShaderStageFlagBits::eCompute,
         .pImmutableSamplers = &made_sampler},
    };
    // The push range covers the whole FsrConstants block for the compute stage, the same size and
    // stage that Render pushes.
    PushLayouts layouts = MakePushLayouts(device, bindings, vk::ShaderStageFlagBits::eCompute,
                                          sizeof(FsrConstants), "fsr");
    descriptor_set_layout = std::move(layouts.set_layout);
    pipeline_layout = std::move(layouts.pipeline_layout);
    const vk::PipelineLayout layout = *pipeline_layout;

    // Both pipelines use the same layout, which lets Render push identical bindings and constants
    // to either one.
    easu_pipeline = MakeComputePipeline(device, layout, FSR_EASU_COMP, "fsr.comp [EASU]",
                                        "fsp easu compute pipelines", "fsr easu pipeline");
    rcas_pipeline = MakeComputePipeline(device, layout, FSR_RCAS_COMP, "fsr.comp [RCAS]",
                                        "fsp rcas compute pipelines", "fsr rcas pipeline");

    // Clearing first drops the images of an earlier Create, so every slot starts out empty and
    // marked for rebuilding.
    slots.clear();
    slots.resize(num_images);
    for (u32 i = 0; i < num_images; ++i) {
        slots[i].id = static_cast<u8>(i);
        slots[i].needs_rebuild = true;
    }
}

// Nothing is destroyed here. Each slot keeps its old images until Render reaches it, so a size
// change does not pull images away from work recorded with the other slots.
void FsrPass::ResizeAndInvalidate(u32 width, u32 height) {
    output_size = vk::Extent2D{width, height};
    for (Img& slot : slots) {
        slot.needs_rebuild = true;
    }
}

// Replaces both images and views of a slot at the current output_size. The old ones are destroyed
// at once, so the GPU must be done with the slot's previous use.
void FsrPass::CreateImages(Img& slot) {
    slot.needs_rebuild = false;
    // Views go before the images they refer to.
    slot.intermediary_view.reset();
    slot.output_view.reset();
    slot.intermediary_image.Destroy();
    slot.output_image.Destroy();

    vk::ImageCreateInfo info{
        .imageType = vk::ImageType::e2D,
        .format = kSlotFormat,
        .extent = {output_size.width, output_size.height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = vk::SampleCountFlagBits::e1,
        .tiling = vk::ImageTiling::eOptimal,
        .usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage,
        .sharingMode = vk::SharingMode::eExclusive,
        .initialLayout = vk::ImageLayout::eUndefined,
    };
    slot.intermediary_image = VideoCore::UniqueImage(device, allocator);
    slot.intermediary_image.Create(info);
    SetObjectName(device, slot.intermediary_image.image, "FSR Intermediary Image #{}", slot.id);
    // The output image is the one handed out of the pass, so it can also be a transfer source and
    // a colour attachment. The intermediary is only written by EASU and sampled by RCAS.
    info.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                 vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eColorAttachment;
    slot.output_image = VideoCore::UniqueImage(device, allocator);
    slot.output_image.Create(info);
    SetObjectName(device, slot.output_image.image, "FSR Output Image #{}", slot.id);
    // With three slots, one size change adds six once each slot has come round again.
    images_created += 2;

    vk::ImageViewCreateInfo view_info{
        .image = slot.intermediary_image.image,
        .viewType = vk::ImageViewType::e2D,
        .format = kSlotFormat,
        .subresourceRange = kColorRange,
    };
    // This local is reused for the second view, which works because Own has taken over the first
    // handle by then.
    vk::ImageView view;
    Check(device.createImageView(&view_info, nullptr, &view, Dispatcher()),
          "create fsr intermediary image view");
    slot.intermediary_view = Own(device, view);
    SetObjectName(device, view, "FSR Intermediary ImageView #{}", slot.id);
    view_info.image = slot.output_image.image;
    Check(device.createImageView(&view_info, nullptr, &view, Dispatcher()),
          "create fsr output image view");
    slot.output_view = Own(device, view);
    SetObjectName(device, view, "FSR Output ImageView #{}", slot.id);
}

// Chooses a slot, then records entry barrier, EASU, optional middle barriers and RCAS, and exit
// barrier. The order matters: each dispatch expects its source in the read-only layout and its
// target in the general layout.
vk::ImageView FsrPass::Render(vk::CommandBuffer cmdbuf, vk::ImageView input,
                              vk::Extent2D input_size, vk::Extent2D requested_size,
                              Settings settings, bool hdr) {
    auto& debug_state = VideoCore::DebugStateInstance();
    // One growing direction is enough: 1920x1080 to 1920x1200 runs the pass, while equal sizes do
    // not.
    const bool grows = input_size.width < requested_size.width ||
                       input_size.height < requested_size.height;
    // An empty size would make a 0x0 image or an empty dispatch: nothing runs.
    const bool empty = input_size.width == 0 || input_size.height == 0 ||
                       requested_size.width == 0 || requested_size.height == 0;
    if (!settings.enable || !grows || empty || slots.empty()) {
        debug_state.fsr_active.store(false, std::memory_order_relaxed);
        return input;
    }
    debug_state.fsr_active.store(true, std::memory_order_relaxed);

    // This comes before the slot is picked, so the slot used below already sees the new size and
    // is rebuilt in this same call.
    if (output_size != requested_size) {
        ResizeAndInvalidate(requested_size.width, requested_size.height);
    }
    Img& slot = slots[next_slot];
    // Wraps round at the slot count: with three slots the order is 0, 1, 2, 0. A slot is therefore
    // reused after num_images recorded passes, and the caller must not have more of them in
    // flight.
    next_slot = next_slot + 1 == num_images ? 0 : next_slot + 1;
    if (slot.needs_rebuild) {
        CreateImages(slot);
    }

    // Lives to the end of the function, so the label also covers the exit barrier.
    const HostMarker marker{cmdbuf, "Host/FSR"};
    // One group per 16x16 block of output, rounded up so that a partial block at the edge is still
    // covered: 1920x1080 gives 120 by 68 groups.
    const u32 groups_x = (output_size.width + 15) / 16;
    const u32 groups_y = (output_size.height + 15) / 16;
    auto& skipcache = VideoCore::Skipcache::Framework::Instance();

    // Without RCAS there is no second step, so EASU writes straight to the output image and the
    // intermediary stays untouched.
    const vk::Image easu_target =
        settings.use_rcas ? slot.intermediary_image.image : slot.output_image.image;
    const vk::ImageView easu_view =
        settings.use_rcas ? *slot.intermediary_view : *slot.output_view;
    // The undefined old layout discards previous contents, so the same barrier suits a new image
    // and a reused one. That loses nothing, since EASU writes the image afresh.
    const vk::ImageMemoryBarrier2 entry =
        SlotBarrier(easu_target, Stage::eComputeShader, Access::eShaderRead,
                    Stage::eComputeShader, Access::eShaderWrite, Layout::eUndefined,
                    Layout::eGeneral);
    RecordBarriers(cmdbuf, {&entry, 1});

    // Records one full-size dispatch. Bindings and constants are pushed into the command buffer at
    // recording time, so the locals they come from may go out of scope and no descriptor pool is
    // needed.
    const auto dispatch = [&](vk::Pipeline pipeline, vk::ImageView source, vk::ImageView target,
                              const FsrConstants& constants) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline, Dispatcher());
        // The rasterizer binds its own compute pipeline and resources anew.
        skipcache.NoteForeignBind(VideoCore::Skipcache::BindPoint::Compute);
        const vk::DescriptorImageInfo source_info{.imageView = source,
                                                  .imageLayout = Layout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo target_info{.imageView = target,
                                                  .imageLayout = Layout::eGeneral};
        // Binding 2 has an immutable sampler, so Vulkan takes the sampler from the set layout and
        // ignores this info; the write still has to be pushed.
        const vk::DescriptorImageInfo sampler_info{.sampler = *sampler};
        const vk::WriteDescriptorSet writes[] = {
            {.dstBinding = 0,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eSampledImage,
             .pImageInfo = &source_info},
            {.dstBinding = 1,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eStorageImage,
             .pImageInfo = &target_info},
            {.dstBinding = 2,
             .descriptorCount = 1,
             .descriptorType = vk::DescriptorType::eSampler,
             .pImageInfo = &sampler_info},
        };
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, 3,
                                    writes, Dispatcher());
        cmdbuf.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0,
                             sizeof(FsrConstants), &constants, Dispatcher());
        cmdbuf.dispatch(groups_x, groups_y, 1, Dispatcher());
    };

    FsrConstants easu = FsrEasuConstants(input_size.width, input_size.height, output_size.width,
                                         output_size.height);
    // Only the last shader to run may square the colour. If EASU squared it as well while RCAS
    // follows, an HDR frame would be squared twice.
    easu.sample[0] = !settings.use_rcas && hdr ? 1 : 0;
    dispatch(*easu_pipeline, input, easu_view, easu);

    if (settings.use_rcas) {
        // RCAS must see the finished EASU result, so the first barrier makes those writes visible
        // and switches the intermediary to the layout it is sampled in. The second readies the
        // output image for writing and drops its old contents.
        const vk::ImageMemoryBarrier2 middle[] = {
            SlotBarrier(slot.intermediary_image.image, Stage::eComputeShader,
                        Access::eShaderStorageWrite, Stage::eComputeShader, Access::eShaderRead,
                        Layout::eGeneral, Layout::eShaderReadOnlyOptimal),
            SlotBarrier(slot.output_image.image, Stage::eTopOfPipe, {}, Stage::eComputeShader,
                        Access::eShaderStorageWrite, Layout::eUndefined, Layout::eGeneral),
        };
        RecordBarriers(cmdbuf, middle);
        FsrConstants rcas = FsrRcasConstants(settings.rcas_attenuation);
        rcas.sample[0] = hdr ? 1 : 0;
        dispatch(*rcas_pipeline, *slot.intermediary_view, *slot.output_view, rcas);
    }

    // Any later stage may read the result, hence the wide destination stage. The output image is
    // in the general layout here on both paths, whether EASU or RCAS wrote it last.
    const vk::ImageMemoryBarrier2 exit =
        SlotBarrier(slot.output_image.image, Stage::eComputeShader, Access::eShaderStorageWrite,
                    Stage::eAllCommands, Access::eShaderRead, Layout::eGeneral,
                    Layout::eShaderReadOnlyOptimal);
    RecordBarriers(cmdbuf, {&exit, 1});
    // The slot keeps ownership of the view. It is destroyed when the slot is rebuilt, and its
    // image is overwritten when the slot comes round again.
    return *slot.output_view;
}

} // namespace Vulkan::HostPasses
