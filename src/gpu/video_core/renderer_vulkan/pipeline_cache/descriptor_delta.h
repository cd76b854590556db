// The descriptor delta: per bind point, a recorded image of the descriptors
// pushed last, compared with the next push. An identical push is skipped; a
// push in which few descriptors changed (no binding header changed, at most
// three quarters of the descriptors) is cut down to writes of the changed
// ones. It runs only while the skip-cache framework's DESCDELTA cache is
// learning (bursts of 64 calls in 512), shadowing (compares, always pushes)
// or enabled. A slot stays valid only for the tick, descriptor-set epoch and
// layout it was stored with; the framework's invalidation hook clears it.
//
// Also here: the memory of the last pushed push constants, which lets an
// identical push be left out while the framework is on.
//
// Command-processor thread only; the writes' infos must stay valid until the
// compacted writes have been recorded.
#pragma once

#include <array>
#include <span>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

enum class DeltaAction : u8 { Full, Skip, Partial };

struct DeltaOutcome {
    DeltaAction action = DeltaAction::Full;
};

struct DescDeltaSlot {
    static constexpr u32 kMaxWrites = 128;
    static constexpr u32 kMaxDescriptors = 1024;
    static constexpr u32 kBytes = 16384;

    bool valid = false;
    u64 tick = 0;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    u64 set_epoch = 0;
    u32 size = 0;
    u32 total = 0;
    u32 changed = 0;
    bool header_changed = false;
    // Statistics.
    u64 lookups = 0;
    u64 hits = 0;
    u64 skipped = 0;
    u64 partial_candidates = 0;
    u64 compacted_writes = 0;
    u64 compactions_rejected = 0;
    std::array<bool, kMaxWrites> write_changed{};
    std::array<bool, kMaxDescriptors> desc_changed{};
    std::array<u8, kBytes> bytes{};
};

class DescriptorDelta {
public:
    /// The process-wide record; registers its invalidation with the framework.
    static DescriptorDelta& Instance();

    /// True when the push may be left out: the framework is on, the memory is
    /// valid and data, layout, stages and both pipeline-bind epochs are the
    /// ones pushed last (and the mode is not validate-only). Stores the new
    /// values either way.
    bool PushConstantsMatch(const Shader::PushData& data, vk::PipelineLayout layout, u32 stages);

    /// Decides how the writes reach the command buffer and records them.
    DeltaOutcome Compare(bool compute, vk::PipelineLayout layout, u64 tick,
                         std::span<const vk::WriteDescriptorSet> writes);
    /// The writes of the last Partial outcome.
    std::span<const vk::WriteDescriptorSet> Compacted() const {
        return {scratch_.data(), scratch_count_};
    }

    const DescDeltaSlot& Slot(bool compute) const {
        return slots_[compute ? 1 : 0];
    }
    /// Forgets both slots and the push-constant memory.
    void Invalidate();

    u64 PushesSeen() const {
        return pushes_seen_;
    }
    u64 PushesMatched() const {
        return pushes_matched_;
    }

private:
    DescriptorDelta();
    bool UseDelta();
    /// Compares and refreshes the slot's image; the recorded size, 0 when
    /// the list does not fit.
    u32 Walk(DescDeltaSlot& slot, std::span<const vk::WriteDescriptorSet> writes,
             bool& differs);
    /// Writes of the changed descriptors; ~0 when more than 128 are needed.
    u64 Compact(const DescDeltaSlot& slot, std::span<const vk::WriteDescriptorSet> writes);

    std::array<DescDeltaSlot, 2> slots_{};
    std::array<vk::WriteDescriptorSet, DescDeltaSlot::kMaxWrites> scratch_{};
    u32 scratch_count_ = 0;
    // Learning bursts.
    u32 burst_countdown_ = 0;
    u32 burst_calls_ = 0;
    // Push-constant memory.
    Shader::PushData last_push_{};
    VkPipelineLayout last_push_layout_ = VK_NULL_HANDLE;
    u32 last_push_stages_ = 0;
    u64 last_push_epochs_ = 0;
    bool push_valid_ = false;
    u64 pushes_seen_ = 0;
    u64 pushes_matched_ = 0;
};

} // namespace Vulkan
