// The layout changes of a frame image outside the passes that draw into it.
#pragma once

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

enum class FrameBarriers {
    /// Contents about to be replaced: UNDEFINED -> COLOR_ATTACHMENT_OPTIMAL.
    UndefinedToAttachment,
    /// After a clear: COLOR_ATTACHMENT_OPTIMAL -> GENERAL, readable by shaders.
    AttachmentToGeneral,
    /// Orders a re-presentation after earlier writes, layout kept.
    GeneralToGeneral,
    /// Contents about to be copied in: UNDEFINED -> TRANSFER_DST_OPTIMAL.
    UndefinedToCopyTarget,
    /// After a copy: TRANSFER_DST_OPTIMAL -> GENERAL, readable by shaders.
    CopyTargetToGeneral,
};

/// The barrier of `kind` for the frame image.
vk::ImageMemoryBarrier2 MakeFrameBarrier(vk::Image image, FrameBarriers kind);
void RecordFrameBarrier(vk::CommandBuffer cmdbuf, vk::Image image, FrameBarriers kind);

} // namespace Vulkan
