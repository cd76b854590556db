// VideoCore::BlitHelper: copies Vulkan cannot do with a copy command, done by
// drawing one full-screen triangle. CopyBetweenMsImages renders a single- or
// multisample colour image into a colour image of another sample count;
// ReinterpretColorAsMsDepth renders a colour image into a multisample depth
// image, sample i taking component i of the texel. Records into the
// scheduler's current command buffer on the command-processor thread.
#pragma once

#include <utility>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BlitHelper {
public:
    struct MsPipelineKey {
        u32 num_samples = 1;
        vk::Format format = vk::Format::eUndefined;
        bool src_msaa = false;
        bool operator==(const MsPipelineKey&) const = default;
    };

    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    ~BlitHelper();
    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    /// The source must be in SHADER_READ_ONLY_OPTIMAL, the destination in
    /// DEPTH_STENCIL_ATTACHMENT_OPTIMAL.
    void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples, vk::Format src_format,
                                   vk::Format dst_format, vk::Image src, vk::Image dst);
    /// The source must be in SHADER_READ_ONLY_OPTIMAL, the destination in
    /// COLOR_ATTACHMENT_OPTIMAL.
    void CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format format,
                             bool src_msaa, vk::Image src, vk::Image dst);

    /// Pipelines made so far (one per key).
    size_t PipelineCount() const {
        return color_to_ms_depth_pipelines.size() + ms_copy_pipelines.size();
    }

private:
    using PipelineList = std::vector<std::pair<MsPipelineKey, vk::Pipeline>>;

    vk::Pipeline CreatePipeline(const MsPipelineKey& key, bool to_depth);
    vk::Pipeline FindOrCreate(PipelineList& list, const MsPipelineKey& key, bool to_depth);
    vk::ImageView MakeView(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                           vk::ImageUsageFlags usage);
    void Draw(u32 width, u32 height, vk::ImageView src_view, vk::Pipeline pipeline,
              const vk::RenderingInfo& rendering);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::DescriptorSetLayout texture_set_layout;
    vk::PipelineLayout single_texture_layout;
    vk::ShaderModule fs_tri_vert;
    vk::ShaderModule color_to_ms_depth_frag;
    vk::ShaderModule ms_image_blit_msaa_frag;
    vk::ShaderModule ms_image_blit_frag;
    PipelineList color_to_ms_depth_pipelines;
    PipelineList ms_copy_pipelines;
};

/// The sample-count flag of 1, 2, 4, 8 or 16 ("Unknown samples count = {}").
vk::SampleCountFlagBits ToSampleCount(u32 num_samples);

} // namespace VideoCore
