// Dynamic-state setters and the commit that writes only what changed.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_render_state.h"

namespace Vulkan {

namespace {

/// Stores value and raises flag when the bytes differ (so NaN equals itself).
template <typename T>
void Update(u32& dirty, T& field, const T& value, DynamicFlag flag) {
    // The comparison works on raw bytes, which is only meaningful for trivially copyable types. It
    // also means that 0.0 and -0.0 count as different and cause a write.
    static_assert(std::is_trivially_copyable_v<T>);
    if (std::memcmp(&field, &value, sizeof(T)) != 0) {
        field = value;
        dirty |= FlagBit(flag);
    }
}

VkBool32 AsBool(u8 value) {
    // VkBool32 may only be 0 or 1, so any non-zero byte is mapped to VK_TRUE.
    return value != 0 ? VK_TRUE : VK_FALSE;
}

} // namespace

DynamicStateSupport DynamicStateSupport::Of(const Instance& instance) {
    // Copies the answers out of the instance, so Commit can also be driven by a support struct
    // filled in by hand.
    return DynamicStateSupport{
        .depth_bounds = instance.IsDepthBoundsSupported(),
        .dynamic_color_write_mask = instance.IsDynamicColorWriteMaskEnabled(),
        .dynamic_feedback_loop = instance.IsAttachmentFeedbackLoopLayoutSupported(),
    };
}

void DynamicState::SetViewports(const VkViewport* values, u32 count) {
    // Clamping keeps the compare and the copy inside the fixed array; entries past the limit are
    // dropped. `values` must hold at least the clamped count.
    count = std::min(count, kMaxViewports);
    // The count is part of the comparison: going from two viewports to one must be written even if
    // the first is unchanged. Old entries beyond the count stay in the array, but Commit passes
    // only the first num_viewports.
    if (count == num_viewports &&
        std::memcmp(viewports.data(), values, count * sizeof(VkViewport)) == 0) {
        return;
    }
    num_viewports = count;
    std::memcpy(viewports.data(), values, count * sizeof(VkViewport));
    dirty |= FlagBit(DynamicFlag::Viewports);
}

// Works like SetViewports but with its own count and flag. Vulkan requires both counts to be equal
// at a draw when both are dynamic, so callers have to keep them in step.
void DynamicState::SetScissors(const VkRect2D* values, u32 count) {
    count = std::min(count, kMaxViewports);
    if (count == num_scissors &&
        std::memcmp(scissors.data(), values, count * sizeof(VkRect2D)) == 0) {
        return;
    }
    num_scissors = count;
    std::memcpy(scissors.data(), values, count * sizeof(VkRect2D));
    dirty |= FlagBit(DynamicFlag::Scissors);
}

void DynamicState::SetDepthTestEnabled(bool enabled) {
    // The explicit u8 converts the bool to the field's type; without it the template argument
    // could not be deduced from both.
    Update<u8>(dirty, depth_test_enabled, enabled, DynamicFlag::DepthTestEnable);
}

void DynamicState::SetDepthWriteEnabled(bool enabled) {
    Update<u8>(dirty, depth_write_enabled, enabled, DynamicFlag::DepthWriteEnable);
}

void DynamicState::SetDepthCompareOp(u32 op) {
    // The operation is held as a plain number and cast to the Vulkan enum only in Commit, so it
    // must already be a valid VkCompareOp value.
    Update(dirty, depth_compare_op, op, DynamicFlag::DepthCompareOp);
}

void DynamicState::SetDepthBoundsTestEnabled(bool enabled) {
    Update<u8>(dirty, depth_bounds_test_enabled, enabled, DynamicFlag::DepthBoundsTestEnable);
}

void DynamicState::SetDepthBounds(float min, float max) {
    // Both limits share one flag because one command sets them together. Changing (0, 1) to (0,
    // 0.5) raises it through the second call alone, and Commit then sends both.
    Update(dirty, depth_bounds_min, min, DynamicFlag::DepthBounds);
    Update(dirty, depth_bounds_max, max, DynamicFlag::DepthBounds);
}

void DynamicState::SetDepthBiasEnabled(bool enabled) {
    Update<u8>(dirty, depth_bias_enabled, enabled, DynamicFlag::DepthBiasEnable);
}

void DynamicState::SetDepthBias(float constant, float clamp, float slope) {
    // Three values, one flag: a change to any of them sends all three again.
    Update(dirty, depth_bias_constant, constant, DynamicFlag::DepthBias);
    Update(dirty, depth_bias_clamp, clamp, DynamicFlag::DepthBias);
    Update(dirty, depth_bias_slope, slope, DynamicFlag::DepthBias);
}

void DynamicState::SetStencilTestEnabled(bool enabled) {
    Update<u8>(dirty, stencil_test_enabled, enabled, DynamicFlag::StencilTestEnable);
}

void DynamicState::SetStencilOps(const StencilOps& front, const StencilOps& back) {
    // Each face has its own flag, so Commit can write just the one that changed, or both at once
    // when they agree. The reference, write mask and compare mask setters below follow the same
    // pattern.
    Update(dirty, stencil_front_ops, front, DynamicFlag::StencilFrontOps);
    Update(dirty, stencil_back_ops, back, DynamicFlag::StencilBackOps);
}

void DynamicState::SetStencilReferences(u32 front, u32 back) {
    Update(dirty, stencil_front_reference, front, DynamicFlag::StencilFrontReference);
    Update(dirty, stencil_back_reference, back, DynamicFlag::StencilBackReference);
}

void DynamicState::SetStencilWriteMasks(u32 front, u32 back) {
    Update(dirty, stencil_front_write_mask, front, DynamicFlag::StencilFrontWriteMask);
    Update(dirty, stencil_back_write_mask, back, DynamicFlag::StencilBackWriteMask);
}

void DynamicState::SetStencilCompareMasks(u32 front, u32 back) {
    Update(dirty, stencil_front_compare_mask, front, DynamicFlag::StencilFrontCompareMask);
    Update(dirty, stencil_back_compare_mask, back, DynamicFlag::StencilBackCompareMask);
}

void DynamicState::SetPrimitiveRestartEnabled(bool enabled) {
    Update<u8>(dirty, primitive_restart_enabled, enabled, DynamicFlag::PrimitiveRestartEnable);
}

void DynamicState::SetRasterizerDiscardEnabled(bool enabled) {
    Update<u8>(dirty, rasterizer_discard_enabled, enabled, DynamicFlag::RasterizerDiscardEnable);
}

void DynamicState::SetCullMode(u32 mode) {
    Update(dirty, cull_mode, mode, DynamicFlag::CullMode);
}

void DynamicState::SetFrontFace(u32 face) {
    Update(dirty, front_face, face, DynamicFlag::FrontFace);
}

void DynamicState::SetBlendConstants(const std::array<float, 4>& constants) {
    Update(dirty, blend_constants, constants, DynamicFlag::BlendConstants);
}

void DynamicState::SetColorWriteMasks(const std::array<u32, 8>& masks) {
    // The eight masks are compared as one block, so a change to one attachment sends the whole
    // array again.
    Update(dirty, color_write_masks, masks, DynamicFlag::ColorWriteMasks);
}

void DynamicState::SetLineWidth(float width) {
    Update(dirty, line_width, width, DynamicFlag::LineWidth);
}

void DynamicState::SetAttachmentFeedbackLoopEnabled(u8 aspect_mask) {
    // Takes a mask of image aspects instead of a bool; 0 turns the feedback loop off for all
    // aspects.
    Update(dirty, feedback_loop_aspects, aspect_mask, DynamicFlag::AttachmentFeedbackLoop);
}

void DynamicState::Commit(const Instance& instance, vk::CommandBuffer cmdbuf) {
    // Asks the instance for its support flags on each call, before the check for a clean state.
    Commit(DynamicStateSupport::Of(instance), cmdbuf);
}

void DynamicState::Commit(const DynamicStateSupport& support, vk::CommandBuffer cmdbuf) {
    // A flag is lowered once its value is dealt with, so repeated commits with no setter in
    // between record nothing new. Dynamic state does not carry over to another command buffer, so
    // the flags have to be raised again when recording moves to a new one.
    if (dirty == 0) {
        return;
    }
    auto& d = Dispatcher();
    // The dispatcher's members are the C entry points, which take the C handle.
    const VkCommandBuffer cmd = static_cast<VkCommandBuffer>(cmdbuf);
    // Lowers the flag when it is raised and the condition holds.
    const auto take = [this](DynamicFlag flag, bool condition = true) {
        // A false condition leaves the flag raised, so the value is not lost: a later Commit
        // writes it once the condition holds.
        if (!condition || !IsDirty(flag)) {
            return false;
        }
        dirty &= ~FlagBit(flag);
        return true;
    };

    if (take(DynamicFlag::Viewports)) {
        d.vkCmdSetViewportWithCount(cmd, num_viewports, viewports.data());
    }
    if (take(DynamicFlag::Scissors)) {
        d.vkCmdSetScissorWithCount(cmd, num_scissors, scissors.data());
    }
    if (take(DynamicFlag::DepthTestEnable)) {
        d.vkCmdSetDepthTestEnable(cmd, AsBool(depth_test_enabled));
    }
    if (take(DynamicFlag::DepthWriteEnable)) {
        d.vkCmdSetDepthWriteEnable(cmd, AsBool(depth_write_enabled));
    }
    // The operation has no effect while the depth test is off, so it waits. Example: set with the
    // test off, it stays pending through that Commit and is written by the first one after the
    // test is enabled.
    if (take(DynamicFlag::DepthCompareOp, depth_test_enabled != 0)) {
        d.vkCmdSetDepthCompareOp(cmd, static_cast<VkCompareOp>(depth_compare_op));
    }
    // Support is checked outside take(), so the flag is lowered even if the device lacks the
    // feature and the change is dropped instead of staying pending.
    if (take(DynamicFlag::DepthBoundsTestEnable) && support.depth_bounds) {
        d.vkCmdSetDepthBoundsTestEnable(cmd, AsBool(depth_bounds_test_enabled));
    }
    // Two different outcomes: with the bounds test off the limits stay pending, while without
    // device support they are dropped.
    if (take(DynamicFlag::DepthBounds, depth_bounds_test_enabled != 0) && support.depth_bounds) {
        d.vkCmdSetDepthBounds(cmd, depth_bounds_min, depth_bounds_max);
    }
    if (take(DynamicFlag::DepthBiasEnable)) {
        d.vkCmdSetDepthBiasEnable(cmd, AsBool(depth_bias_enabled));
    }
    // As with the compare operation, the bias values wait until depth bias is enabled.
    if (take(DynamicFlag::DepthBias, depth_bias_enabled != 0)) {
        d.vkCmdSetDepthBias(cmd, depth_bias_constant, depth_bias_clamp, depth_bias_slope);
    }
    if (take(DynamicFlag::StencilTestEnable)) {
        d.vkCmdSetStencilTestEnable(cmd, AsBool(stencil_test_enabled));
    }
    // With the stencil test off, none of the per-face values are written and their flags stay
    // raised. The first Commit with the test on then catches up on all of them.
    if (stencil_test_enabled != 0) {
        // One command for both faces when both changed to the same value.
        const auto pair = [&](DynamicFlag front_flag, DynamicFlag back_flag, const auto& front,
                              const auto& back, const auto& write) {
            const bool front_dirty = IsDirty(front_flag);
            const bool back_dirty = IsDirty(back_flag);
            // Equal values alone are not enough, since a face that is not dirty needs no write.
            // Example: both references changing to 0x80 give one command; only the front changing
            // to 0x80 gives a front-face command, even if the back already holds 0x80.
            if (front_dirty && back_dirty && front == back) {
                dirty &= ~(FlagBit(front_flag) | FlagBit(back_flag));
                write(VK_STENCIL_FACE_FRONT_AND_BACK, front);
                return;
            }
            if (take(front_flag)) {
                write(VK_STENCIL_FACE_FRONT_BIT, front);
            }
            if (take(back_flag)) {
                write(VK_STENCIL_FACE_BACK_BIT, back);
            }
        };
        // Compares the operations as a whole, so a difference in any one of the four leads to
        // separate commands. The arguments follow Vulkan's order: fail, pass, depth fail, compare.
        pair(DynamicFlag::StencilFrontOps, DynamicFlag::StencilBackOps, stencil_front_ops,
             stencil_back_ops, [&](VkStencilFaceFlags face, const StencilOps& ops) {
                 d.vkCmdSetStencilOp(cmd, face, static_cast<VkStencilOp>(ops.fail_op),
                                     static_cast<VkStencilOp>(ops.pass_op),
                                     static_cast<VkStencilOp>(ops.depth_fail_op),
                                     static_cast<VkCompareOp>(ops.compare_op));
             });
        // The last three pairs are plain numbers and differ only in their flags and the command
        // they record.
        pair(DynamicFlag::StencilFrontReference, DynamicFlag::StencilBackReference,
             stencil_front_reference, stencil_back_reference,
             [&](VkStencilFaceFlags face, u32 value) {
                 d.vkCmdSetStencilReference(cmd, face, value);
             });
        pair(DynamicFlag::StencilFrontWriteMask, DynamicFlag::StencilBackWriteMask,
             stencil_front_write_mask, stencil_back_write_mask,
             [&](VkStencilFaceFlags face, u32 value) {
                 d.vkCmdSetStencilWriteMask(cmd, face, value);
             });
        pair(DynamicFlag::StencilFrontCompareMask, DynamicFlag::StencilBackCompareMask,
             stencil_front_compare_mask, stencil_back_compare_mask,
             [&](VkStencilFaceFlags face, u32 value) {
                 d.vkCmdSetStencilCompareMask(cmd, face, value);
             });
    }
    // From here to the line width, flags are lowered without regard to other state, as these
    // values do not hang on an enable switch kept here.
    if (take(DynamicFlag::PrimitiveRestartEnable)) {
        d.vkCmdSetPrimitiveRestartEnable(cmd, AsBool(primitive_restart_enabled));
    }
    if (take(DynamicFlag::RasterizerDiscardEnable)) {
        d.vkCmdSetRasterizerDiscardEnable(cmd, AsBool(rasterizer_discard_enabled));
    }
    // Vulkan's cull mode is an integer flag type and needs no cast, unlike the front face enum
    // below.
    if (take(DynamicFlag::CullMode)) {
        d.vkCmdSetCullMode(cmd, cull_mode);
    }
    if (take(DynamicFlag::FrontFace)) {
        d.vkCmdSetFrontFace(cmd, static_cast<VkFrontFace>(front_face));
    }
    if (take(DynamicFlag::BlendConstants)) {
        d.vkCmdSetBlendConstants(cmd, blend_constants.data());
    }
    if (take(DynamicFlag::ColorWriteMasks)) {
        // The flag is lowered on either path. With support, all eight masks are sent starting at
        // attachment 0; without it nothing is recorded and the counter notes one skipped change.
        if (support.dynamic_color_write_mask) {
            d.vkCmdSetColorWriteMaskEXT(cmd, 0, static_cast<u32>(color_write_masks.size()),
                                        color_write_masks.data());
        } else {
            ++color_write_mask_skips;
        }
    }
    if (take(DynamicFlag::LineWidth)) {
        d.vkCmdSetLineWidth(cmd, line_width);
    }
    // Support is passed as the condition here, so without it the flag stays raised, unlike the
    // depth bounds case above. The stored aspect mask goes to the command unchanged.
    if (take(DynamicFlag::AttachmentFeedbackLoop, support.dynamic_feedback_loop)) {
        d.vkCmdSetAttachmentFeedbackLoopEnableEXT(cmd, feedback_loop_aspects);
    }
}

} // namespace Vulkan
