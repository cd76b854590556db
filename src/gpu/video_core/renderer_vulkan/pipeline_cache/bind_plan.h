// What the rasterizer's resource binding keeps in a pipeline: the
// descriptor writes of its first complete bind (they depend only on the
// shape of the stages' resource lists, so later binds refill the infos the
// writes point at and reuse them), whether they address the infos as one
// list, and the texture lookup hints of its image descriptors. Written by
// the binder on the command-processor thread only.
#pragma once

#include <array>
#include <vector>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct BindPlan {
    enum class State : u8 {
        NotBuilt = 0,
        Built = 1,
        /// The pipeline binds per-level image arrays: never planned.
        Never = 2,
    };
    static constexpr u32 kImageHints = 32;
    static constexpr u16 kNoHint = 0xFFFF;

    State state = State::NotBuilt;
    std::vector<vk::WriteDescriptorSet> writes;
    /// The writes address the buffer infos, then the image infos, as one
    /// list: write w starts at element flat_index[w] of it.
    bool flat = false;
    u32 flat_buffer_count = 0;
    u32 flat_image_count = 0;
    const vk::DescriptorBufferInfo* flat_buffer_infos = nullptr;
    const vk::DescriptorImageInfo* flat_image_infos = nullptr;
    std::array<u8, 64> flat_index{};
    /// One slot per image descriptor in binding order (kNoHint: none yet).
    std::array<u16, kImageHints> image_hints = [] {
        std::array<u16, kImageHints> hints{};
        hints.fill(kNoHint);
        return hints;
    }();
};

} // namespace Vulkan
