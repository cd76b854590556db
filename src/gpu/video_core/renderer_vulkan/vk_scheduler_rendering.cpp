// Dynamic-rendering passes: a pass begins only when the attachments change.
#include <cstring>

#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// Compares the union's raw bytes, whichever member is in use. As floats, 0.0 and -0.0 therefore
// count as different, while a NaN equals itself.
bool SameClearValue(const VkClearValue& a, const VkClearValue& b) {
    return std::memcmp(&a, &b, sizeof(VkClearValue)) == 0;
}

// The C++ wrapper has the same layout as the C union, so the bytes can be read as either; the
// result is a copy.
vk::ClearValue ClearOf(const VkClearValue& value) {
    return *reinterpret_cast<const vk::ClearValue*>(&value);
}

vk::ClearValue DepthStencilClear(float depth, u32 stencil) {
    VkClearValue value{};
    value.depthStencil = {depth, stencil};
    return ClearOf(value);
}

vk::AttachmentLoadOp LoadOp(u32 value) {
    return static_cast<vk::AttachmentLoadOp>(value);
}

} // namespace

bool RenderingAttachment::operator==(const RenderingAttachment& other) const {
    return image_view == other.image_view && image_layout == other.image_layout &&
           SameClearValue(clear_value, other.clear_value) && clear == other.clear;
}

// The depth attachment's own clear flag is left out, since the depth and stencil load ops are
// compared instead.
bool RenderState::operator==(const RenderState& other) const {
    if (width != other.width || height != other.height || num_layers != other.num_layers ||
        num_color_attachments != other.num_color_attachments ||
        has_depth_attachment != other.has_depth_attachment ||
        depth_load_op != other.depth_load_op ||
        has_stencil_attachment != other.has_stencil_attachment ||
        stencil_load_op != other.stencil_load_op ||
        depth_attachment.image_view != other.depth_attachment.image_view ||
        depth_attachment.image_layout != other.depth_attachment.image_layout ||
        !SameClearValue(depth_attachment.clear_value, other.depth_attachment.clear_value)) {
        return false;
    }
    // Color slots past the count are ignored, so stale data there doesn't restart a pass. The
    // clamp keeps the index inside the array.
    const u32 count = std::min<u32>(num_color_attachments, kMaxColorAttachments);
    for (u32 i = 0; i < count; ++i) {
        if (!(color_attachments[i] == other.color_attachments[i])) {
            return false;
        }
    }
    return true;
}

// Keeps the open pass when the state is equal, otherwise ends it and begins another. In the
// statistics, calls minus restarts is the number of calls that joined a running pass, and
// interrupted counts those that found none open.
void Scheduler::BeginRendering(const RenderState& state) {
    ++rpass_stats.calls;
    if (!is_rendering) {
        ++rpass_stats.interrupted;
    }
    if (is_rendering && render_state == state) {
        return;
    }
    ++rpass_stats.restarts;
    // Must come before the new state is stored: passes can't nest, and the old pass has to be
    // closed while the members still describe it.
    EndRendering();
    is_rendering = true;
    render_state = state;
    // Opened before beginRendering, so the start timestamp lies outside the pass. The key is 0
    // until ProfTagCurrentRenderPass sets it. The tag holds the width in the upper 16 bits:
    // 1920x1080 gives 0x07800438.
    if (ZoneProfilingEnabled()) {
        rp_zone =
            ProfOpenZone(GpuProfKind::Gfx, 0, (static_cast<u32>(state.width) << 16) | state.height);
    }

    std::array<vk::RenderingAttachmentInfo, RenderState::kMaxColorAttachments> colors{};
    const u32 num_colors =
        std::min<u32>(state.num_color_attachments, RenderState::kMaxColorAttachments);
    for (u32 i = 0; i < num_colors; ++i) {
        const RenderingAttachment& source = state.color_attachments[i];
        // Contents are stored so that a later pass on the same image can continue with eLoad.
        colors[i] = vk::RenderingAttachmentInfo{
            .imageView = source.image_view,
            .imageLayout = static_cast<vk::ImageLayout>(source.image_layout),
            .loadOp =
                source.clear != 0 ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad,
            .storeOp = vk::AttachmentStoreOp::eStore,
            .clearValue = ClearOf(source.clear_value),
        };
    }
    // Depth and stencil share one view and layout but have their own load ops and clear values, so
    // one can be cleared while the other is loaded.
    const auto& depth_source = state.depth_attachment;
    const vk::RenderingAttachmentInfo depth{
        .imageView = depth_source.image_view,
        .imageLayout = static_cast<vk::ImageLayout>(depth_source.image_layout),
        .loadOp = LoadOp(state.depth_load_op),
        .storeOp = vk::AttachmentStoreOp::eStore,
        .clearValue = DepthStencilClear(depth_source.clear_value.depthStencil.depth, 0),
    };
    const vk::RenderingAttachmentInfo stencil{
        .imageView = depth_source.image_view,
        .imageLayout = static_cast<vk::ImageLayout>(depth_source.image_layout),
        .loadOp = LoadOp(state.stencil_load_op),
        .storeOp = vk::AttachmentStoreOp::eStore,
        .clearValue = DepthStencilClear(0.0f, depth_source.clear_value.depthStencil.stencil),
    };
    // A null pointer tells Vulkan that the attachment is absent. The local structures need to live
    // only until beginRendering returns.
    const vk::RenderingInfo info{
        .renderArea = {.offset = {0, 0}, .extent = {state.width, state.height}},
        .layerCount = state.num_layers,
        .viewMask = 0,
        .colorAttachmentCount = num_colors,
        .pColorAttachments = colors.data(),
        .pDepthAttachment = state.has_depth_attachment != 0 ? &depth : nullptr,
        .pStencilAttachment = state.has_stencil_attachment != 0 ? &stencil : nullptr,
    };
    CommandBuffer().beginRendering(&info, Dispatcher());
}

} // namespace Vulkan
