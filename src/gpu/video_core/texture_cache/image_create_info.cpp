#include "gpu/video_core/texture_cache/image_create_info.h"

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {

ImageDeviceSupport ImageDeviceSupport::Of(const Vulkan::Instance& instance) {
    return {
        .view_2d_of_3d = instance.Is2dViewOf3dSupported(),
        .block_texel_view = instance.IsBlockTexelViewSupported(),
        .multisample_storage = instance.features.shaderStorageImageMultisample != VK_FALSE,
        .feedback_loop = instance.IsAttachmentFeedbackLoopLayoutSupported(),
    };
}

ImageUse ImageUseFor(const ImageInfo& info, const ImageDeviceSupport& support) {
    using Create = vk::ImageCreateFlagBits;
    using Usage = vk::ImageUsageFlagBits;
    using Feature = vk::FormatFeatureFlagBits2;
    ImageUse use{};
    use.flags = Create::eMutableFormat | Create::eExtendedUsage;
    if (info.type == vk::ImageType::e3D) {
        use.flags |= Create::e2DArrayCompatible;
        if (support.view_2d_of_3d) {
            use.flags |= Create::e2DViewCompatibleEXT;
        }
    }
    if (info.is_block_compressed && support.block_texel_view) {
        use.flags |= Create::eBlockTexelViewCompatible;
    }

    use.usage = Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled;
    if (info.is_block_compressed) {
        use.usage |= Usage::eStorage;
    } else if (info.is_depth) {
        use.usage |= Usage::eDepthStencilAttachment;
    } else {
        use.usage |= Usage::eColorAttachment;
        if (info.sample_count == 1 || support.multisample_storage) {
            use.usage |= Usage::eStorage;
        }
        if (support.feedback_loop) {
            use.usage |= Usage::eAttachmentFeedbackLoopEXT;
        }
    }

    use.format_features = Feature::eSampledImage | Feature::eTransferSrc | Feature::eTransferDst;
    if (use.usage & Usage::eColorAttachment) {
        use.format_features |= Feature::eColorAttachment;
    }
    if (use.usage & Usage::eDepthStencilAttachment) {
        use.format_features |= Feature::eDepthStencilAttachment;
    }

    use.aspect = vk::ImageAspectFlagBits::eColor;
    if (info.is_depth) {
        use.aspect = vk::ImageAspectFlagBits::eDepth;
        if (info.has_stencil) {
            use.aspect |= vk::ImageAspectFlagBits::eStencil;
        }
    }
    return use;
}

} // namespace VideoCore
