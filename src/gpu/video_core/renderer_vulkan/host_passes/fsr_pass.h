// The FSR 1 pass: upscales a frame on compute with EASU (edge-adaptive
// spatial upsampling) and, optionally, RCAS (contrast-adaptive sharpening)
// into images of its own, used round-robin, one slot per prepared frame. It
// only records into the command buffer it is given; when it does not run it
// hands its input back.
#pragma once

#include <vector>

#include <vk_mem_alloc.h>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/texture_cache/image.h"

namespace Vulkan::HostPasses {

class FsrPass {
public:
    struct Settings {
        bool enable = true;           ///< run FSR at all (KS_FSR1)
        bool use_rcas = true;         ///< sharpen after upscaling (KS_RCAS)
        f32 rcas_attenuation = 0.25f; ///< stops: 0 is the sharpest, +1 halves it
    };

    /// The settings from their flag values and the attenuation setting in
    /// thousandths of a stop (KS_RCAS_ATTENUATION).
    static Settings MakeSettings(bool enable, bool use_rcas, s32 attenuation_thousandths);
    /// The settings from the environment (cached flags).
    static Settings SettingsFromEnvironment();

    /// One slot: the EASU result when RCAS follows, and the final image.
    struct Img {
        u8 id = 0;
        bool needs_rebuild = true;
        VideoCore::UniqueImage intermediary_image;
        vk::UniqueImageView intermediary_view;
        VideoCore::UniqueImage output_image;
        vk::UniqueImageView output_view;
    };

    FsrPass() = default;
    ~FsrPass();
    FsrPass(const FsrPass&) = delete;
    FsrPass& operator=(const FsrPass&) = delete;

    /// Builds the sampler, layouts and both pipelines; slot images are made
    /// on first use. Creation failures stop the process.
    void Create(vk::Device device, VmaAllocator allocator, u32 num_images);

    /// Records the pass and returns the view to sample next: the input when
    /// nothing ran (FSR off, the output no larger than the input in both
    /// directions, or an empty size), else the slot's output, left in
    /// SHADER_READ_ONLY_OPTIMAL. The input must be in SHADER_READ_ONLY_OPTIMAL
    /// and readable by compute shaders. `hdr` squares the result (linear
    /// output for an HDR frame).
    vk::ImageView Render(vk::CommandBuffer cmdbuf, vk::ImageView input, vk::Extent2D input_size,
                         vk::Extent2D output_size, Settings settings, bool hdr);

    /// Sets the output size and marks every slot for rebuilding.
    void ResizeAndInvalidate(u32 width, u32 height);

    u32 SlotCount() const {
        return num_images;
    }
    /// Image creations so far (two per rebuilt slot).
    u64 ImagesCreated() const {
        return images_created;
    }

private:
    void CreateImages(Img& slot);

    vk::Device device{};
    u32 num_images = 0;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniquePipeline easu_pipeline;
    vk::UniquePipeline rcas_pipeline;
    vk::Extent2D output_size{0, 0};
    u32 next_slot = 0;
    std::vector<Img> slots;
    VmaAllocator allocator = VK_NULL_HANDLE;
    u64 images_created = 0;
};

} // namespace Vulkan::HostPasses
