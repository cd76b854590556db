// The post-processing pass: draws a sampled image over a whole frame image
// with one full-screen triangle, converting colour on the way (an sRGB-shaped
// encode with a gamma, an optional decode of sRGB values held in a linear
// format, HDR frames unchanged). It only records into the command buffer it
// is given.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
struct Frame;
}

namespace Vulkan::HostPasses {

class PostProcessingPass {
public:
    /// The fragment shader's push constants, pushed unchanged.
    struct Settings {
        f32 gamma = 1.0f;   ///< 1.0 is the standard sRGB encode
        u32 hdr = 0;        ///< non-zero: the sampled colour passes unchanged
        u32 srgb_input = 0; ///< non-zero: the input holds sRGB values and is decoded first
    };
    static_assert(sizeof(Settings) == 12);

    /// Builds the pipeline for colour attachments of `output_format`. Creation
    /// failures stop the process.
    void Create(vk::Device device, vk::Format output_format);

    /// Draws `input` (in SHADER_READ_ONLY_OPTIMAL, readable by fragment
    /// shaders) stretched over the whole frame. The frame image must be in
    /// COLOR_ATTACHMENT_OPTIMAL with no rendering open; it ends in GENERAL.
    /// The input size is not used: the whole input is sampled.
    void Render(vk::CommandBuffer cmdbuf, vk::ImageView input, vk::Extent2D input_size,
                const Frame& frame, const Settings& settings);

private:
    vk::UniquePipeline pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout descriptor_set_layout;
    vk::UniqueSampler sampler;
};

} // namespace Vulkan::HostPasses
