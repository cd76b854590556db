/*
 * Builds and records the image barriers that move a frame between drawing, copying and being read.
 * One barrier is filled in for the first kind, and the other kinds overwrite just the fields in
 * which they differ. A field a case does not mention therefore keeps the value from the
 * initialiser.
 */
#include "gpu/video_core/renderer_vulkan/presenter/frame_barrier.h"

namespace Vulkan {

vk::ImageMemoryBarrier2 MakeFrameBarrier(vk::Image image, FrameBarriers kind) {
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    // These values are also the base for the other cases, so changing one here changes each case
    // that leaves it alone.
    vk::ImageMemoryBarrier2 barrier{
        .srcStageMask = Stage::eColorAttachmentOutput,
        .srcAccessMask = Access::eColorAttachmentRead,
        .dstStageMask = Stage::eColorAttachmentOutput,
        .dstAccessMask = Access::eColorAttachmentWrite,
        .oldLayout = vk::ImageLayout::eUndefined,
        .newLayout = vk::ImageLayout::eColorAttachmentOptimal,
        .image = image,
        .subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS},
    };
    switch (kind) {
    case FrameBarriers::UndefinedToAttachment:
        break;
    case FrameBarriers::AttachmentToGeneral:
        barrier.srcAccessMask = Access::eColorAttachmentWrite;
        barrier.dstStageMask = Stage::eFragmentShader;
        barrier.dstAccessMask = Access::eShaderRead;
        barrier.oldLayout = vk::ImageLayout::eColorAttachmentOptimal;
        barrier.newLayout = vk::ImageLayout::eGeneral;
        break;
    // Both layouts are set because the base's UNDEFINED old layout would let the driver discard
    // the picture.
    case FrameBarriers::GeneralToGeneral:
        barrier.oldLayout = vk::ImageLayout::eGeneral;
        barrier.newLayout = vk::ImageLayout::eGeneral;
        break;
    // The old layout stays UNDEFINED, as the copy replaces the contents. The source stages cover
    // an earlier use as an attachment or in a copy.
    case FrameBarriers::UndefinedToCopyTarget:
        barrier.srcStageMask = Stage::eColorAttachmentOutput | Stage::eCopy;
        barrier.srcAccessMask = Access::eColorAttachmentRead | Access::eTransferRead;
        barrier.dstStageMask = Stage::eCopy;
        barrier.dstAccessMask = Access::eTransferWrite;
        barrier.newLayout = vk::ImageLayout::eTransferDstOptimal;
        break;
    // Makes the copy's writes visible to fragment shader reads.
    case FrameBarriers::CopyTargetToGeneral:
        barrier.srcStageMask = Stage::eCopy;
        barrier.srcAccessMask = Access::eTransferWrite;
        barrier.dstStageMask = Stage::eFragmentShader;
        barrier.dstAccessMask = Access::eShaderRead;
        barrier.oldLayout = vk::ImageLayout::eTransferDstOptimal;
        barrier.newLayout = vk::ImageLayout::eGeneral;
        break;
    }
    return barrier;
}

void RecordFrameBarrier(vk::CommandBuffer cmdbuf, vk::Image image, FrameBarriers kind) {
    const vk::ImageMemoryBarrier2 barrier = MakeFrameBarrier(image, kind);
    // The dependency only points at the local barrier, which has to live until the call below has
    // recorded it.
    const vk::DependencyInfo dependency{.imageMemoryBarrierCount = 1,
                                        .pImageMemoryBarriers = &barrier};
    cmdbuf.pipelineBarrier2(&dependency, Dispatcher());
}

} // namespace Vulkan
