// The descriptor delta: per bind point, a recorded image of the descriptors
// pushed last, compared with the next push. An identical push is skipped; a
// push in which few descriptors changed (no binding header changed, at most
// three quarters of the descriptors) is cut down to writes of the changed
// ones. It runs only while the skip-cache framework's DESCDELTA cache is
// learning (bursts of 64 calls in 512), shadowing (compares, always pushes)
// or enabled. A slot stays valid only for the tick, descriptor-set epoch,
// layout and form it was stored with; the framework's invalidation hook
// clears it.
//
// Two forms of comparison: a pipeline whose bind plan is flat (its writes
// address one run of buffer infos and one run of image infos, fewer than 64
// descriptors) compares the two runs directly; any other list is walked
// write by write with its headers.
//
// While the framework times calls, one call in 16 (learning) or 256 is
// timed: its comparison goes to the cache's probe time, the push that
// follows it to the cache's full-path time.
//
// Also here: the memory of the last pushed push constants, which lets an
// identical push be left out while the framework is on, and the statistics
// of heap-way binds. Statistics go to the framework's per-bind-point
// records (DeltaStat order), which the statistics log drains.
//
// Command-processor thread only; the writes' infos must stay valid until the
// compacted writes have been recorded.
#pragma once

#include <array>
#include <span>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/bind_plan.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

enum class DeltaAction : u8 { Full, Skip, Partial };

struct DeltaOutcome {
    DeltaAction action = DeltaAction::Full;
    /// The push that follows is timed: hand its duration to NotePushTime.
    bool timed = false;
};

/// Indices of a bind point's statistics in the framework's record.
enum class DeltaStat : u32 {
    Lookups = 0,
    Hits = 1,
    PartialCandidates = 2,
    FlatComparisons = 3,
    Attempts = 4,
    FlatEligibleAttempts = 5,
    CandidateTotals = 6,
    CandidateChanged = 7,
    CompactionsRejected = 8,
    CompactedWrites = 9,
    HeapCommits = 10,
    HeapDescriptors = 11,
    /// Five buckets of a heap bind's descriptor count: within the push
    /// limit, below 41, below 49, below 65, more.
    HeapSizeBucket = 12,
    HeapImages = 17,
    HeapSamplers = 18,
};

struct DescDeltaSlot {
    static constexpr u32 kMaxWrites = 128;
    static constexpr u32 kMaxDescriptors = 1024;
    static constexpr u32 kBytes = 16384;
    /// A flat comparison handles fewer descriptors than this.
    static constexpr u32 kMaxFlat = 64;

    bool valid = false;
    u64 tick = 0;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    u64 set_epoch = 0;
    u32 size = 0;
    u32 total = 0;
    u32 changed = 0;
    bool header_changed = false;
    /// 0 after a walked comparison; after a flat one bit 63, the buffer count
    /// in bits 32..62 and the image count in bits 0..31.
    u64 flat_header = 0;
    /// Bit i: flat descriptor i differed.
    u64 flat_changed = 0;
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
    /// `plan` is the pipeline's bind plan; its flat form is used when the
    /// writes are the plan's and the info counts are the plan's.
    DeltaOutcome Compare(bool compute, vk::PipelineLayout layout, u64 tick,
                         std::span<const vk::WriteDescriptorSet> writes, const BindPlan& plan,
                         u32 num_buffer_infos, u32 num_image_infos);
    /// Adds a timed push's duration to the DESCDELTA cache's full-path time.
    void NotePushTime(u64 ns);
    /// Statistics of a heap-way bind of `writes`; `push_limit` is the
    /// device's push-descriptor limit.
    void NoteHeapBind(bool compute, std::span<const vk::WriteDescriptorSet> writes,
                      u32 push_limit);
    /// The writes of the last Partial outcome.
    std::span<const vk::WriteDescriptorSet> Compacted() const {
        return {scratch_.data(), scratch_count_};
    }

    const DescDeltaSlot& Slot(bool compute) const {
        return slots_[compute ? 1 : 0];
    }
    /// Forgets both slots and the push-constant memory.
    void Invalidate();

    /// The bind point's statistic in the framework's record.
    static u64 Stat(bool compute, DeltaStat stat);

private:
    DescriptorDelta();
    bool UseDelta();
    /// Compares and refreshes the slot's image; the recorded size, 0 when
    /// the list does not fit.
    u32 Walk(DescDeltaSlot& slot, std::span<const vk::WriteDescriptorSet> writes,
             bool& differs);
    /// The same over the plan's two runs of infos.
    static u32 FlatCompare(DescDeltaSlot& slot, const BindPlan& plan, bool& differs);
    /// Writes of the changed descriptors; ~0 when more than 128 are needed.
    u64 Compact(const DescDeltaSlot& slot, std::span<const vk::WriteDescriptorSet> writes);
    /// Writes of the changed flat descriptors (a plan has fewer than 64 writes).
    u64 CompactFlat(const DescDeltaSlot& slot, const BindPlan& plan,
                    std::span<const vk::WriteDescriptorSet> writes);
    /// Appends writes for the runs of changed descriptors of `write`
    /// (runs for samplers and buffers, whose writes span consecutive
    /// bindings of one descriptor each; the whole write otherwise); false
    /// when the scratch is full.
    template <typename Changed>
    bool EmitChanged(const vk::WriteDescriptorSet& write, Changed&& changed);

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
};

} // namespace Vulkan
