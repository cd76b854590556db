// The records the scheduler keeps per command buffer for dynamic rendering
// and dynamic state. The scheduler owns one of each; a new session raises
// every dynamic-state flag and advances the epoch, because a new command
// buffer inherits no state.
//
// RenderState: the attachments of one dynamic-rendering pass. Callers start
// from a value-initialised state and fill in what they use, so unused fields
// compare equal; colour entries past num_color_attachments are ignored.
//
// DynamicState: one stored value and one dirty flag per dynamic state. The
// setters raise a flag only when the value changes; Commit writes the flagged
// states whose conditions hold and lowers their flags.
#pragma once

#include <array>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

struct RenderingAttachment {
    VkImageView image_view = VK_NULL_HANDLE;
    u32 image_layout = 0;
    VkClearValue clear_value{};
    /// Nonzero: the pass clears the attachment; zero: it loads it.
    u32 clear = 0;

    bool operator==(const RenderingAttachment& other) const;
};

struct RenderState {
    static constexpr u32 kMaxColorAttachments = 8;

    RenderingAttachment color_attachments[kMaxColorAttachments]{};
    struct {
        VkImageView image_view = VK_NULL_HANDLE;
        u32 image_layout = 0;
        /// Depth float and stencil u32 are used; all 16 bytes are compared.
        VkClearValue clear_value{};
    } depth_attachment;
    u8 has_depth_attachment = 0;
    u8 depth_load_op = 0;
    /// The stencil aspect shares the depth attachment's view and layout.
    u8 has_stencil_attachment = 0;
    u8 stencil_load_op = 0;
    u16 width = 0;
    u16 height = 0;
    u16 num_layers = 0;
    u16 num_color_attachments = 0;

    bool operator==(const RenderState& other) const;
};

/// The dynamic states, in the order Commit writes them; the value is the
/// state's bit in DynamicState::dirty.
enum class DynamicFlag : u32 {
    Viewports,
    Scissors,
    DepthTestEnable,
    DepthWriteEnable,
    DepthCompareOp,
    DepthBoundsTestEnable,
    DepthBounds,
    DepthBiasEnable,
    DepthBias,
    StencilTestEnable,
    StencilFrontOps,
    StencilFrontReference,
    StencilFrontWriteMask,
    StencilFrontCompareMask,
    StencilBackOps,
    StencilBackReference,
    StencilBackWriteMask,
    StencilBackCompareMask,
    PrimitiveRestartEnable,
    RasterizerDiscardEnable,
    CullMode,
    FrontFace,
    BlendConstants,
    ColorWriteMasks,
    LineWidth,
    AttachmentFeedbackLoop,
    Count,
};

constexpr u32 FlagBit(DynamicFlag flag) {
    return 1u << static_cast<u32>(flag);
}

/// The three device conditions of Commit.
struct DynamicStateSupport {
    bool depth_bounds = false;
    bool dynamic_color_write_mask = false;
    bool dynamic_feedback_loop = false;

    static DynamicStateSupport Of(const Instance& instance);
};

struct StencilOps {
    u32 fail_op = 0;
    u32 pass_op = 0;
    u32 depth_fail_op = 0;
    u32 compare_op = 0;

    bool operator==(const StencilOps&) const = default;
};

struct DynamicState {
    static constexpr u32 kMaxViewports = 16;
    static constexpr u32 kAllFlags = (1u << static_cast<u32>(DynamicFlag::Count)) - 1;

    /// One flag per dynamic state (bit n is DynamicFlag n).
    u32 dirty = 0;
    /// 1 at construction, one more for every session begun.
    u64 epoch = 1;
    /// Colour-write-mask commits dropped because the device lacks the state.
    u64 color_write_mask_skips = 0;

    std::array<VkViewport, kMaxViewports> viewports{};
    u32 num_viewports = 0;
    std::array<VkRect2D, kMaxViewports> scissors{};
    u32 num_scissors = 0;
    u8 depth_test_enabled = 0;
    u8 depth_write_enabled = 0;
    u32 depth_compare_op = 0;
    u8 depth_bounds_test_enabled = 0;
    float depth_bounds_min = 0.0f;
    float depth_bounds_max = 0.0f;
    u8 depth_bias_enabled = 0;
    float depth_bias_constant = 0.0f;
    float depth_bias_clamp = 0.0f;
    float depth_bias_slope = 0.0f;
    u8 stencil_test_enabled = 0;
    StencilOps stencil_front_ops{};
    u32 stencil_front_reference = 0;
    u32 stencil_front_write_mask = 0;
    u32 stencil_front_compare_mask = 0;
    StencilOps stencil_back_ops{};
    u32 stencil_back_reference = 0;
    u32 stencil_back_write_mask = 0;
    u32 stencil_back_compare_mask = 0;
    u8 primitive_restart_enabled = 0;
    u8 rasterizer_discard_enabled = 0;
    u32 cull_mode = 0;
    u32 front_face = 0;
    std::array<float, 4> blend_constants{};
    std::array<u32, 8> color_write_masks{};
    float line_width = 0.0f;
    u8 feedback_loop_aspects = 0;

    void MarkAllDirty() {
        dirty = kAllFlags;
    }
    bool IsDirty(DynamicFlag flag) const {
        return (dirty & FlagBit(flag)) != 0;
    }

    void SetViewports(const VkViewport* values, u32 count);
    void SetScissors(const VkRect2D* values, u32 count);
    void SetDepthTestEnabled(bool enabled);
    void SetDepthWriteEnabled(bool enabled);
    void SetDepthCompareOp(u32 op);
    void SetDepthBoundsTestEnabled(bool enabled);
    void SetDepthBounds(float min, float max);
    void SetDepthBiasEnabled(bool enabled);
    void SetDepthBias(float constant, float clamp, float slope);
    void SetStencilTestEnabled(bool enabled);
    void SetStencilOps(const StencilOps& front, const StencilOps& back);
    void SetStencilReferences(u32 front, u32 back);
    void SetStencilWriteMasks(u32 front, u32 back);
    void SetStencilCompareMasks(u32 front, u32 back);
    void SetPrimitiveRestartEnabled(bool enabled);
    void SetRasterizerDiscardEnabled(bool enabled);
    void SetCullMode(u32 mode);
    void SetFrontFace(u32 face);
    void SetBlendConstants(const std::array<float, 4>& constants);
    void SetColorWriteMasks(const std::array<u32, 8>& masks);
    void SetLineWidth(float width);
    void SetAttachmentFeedbackLoopEnabled(u8 aspect_mask);

    /// Writes the flagged states whose conditions hold into cmdbuf.
    void Commit(const Instance& instance, vk::CommandBuffer cmdbuf);
    void Commit(const DynamicStateSupport& support, vk::CommandBuffer cmdbuf);
};

} // namespace Vulkan
