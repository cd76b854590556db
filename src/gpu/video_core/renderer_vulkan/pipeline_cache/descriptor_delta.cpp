/*
 * Compares the descriptors about to be pushed with a record of the previous ones, kept separately
 * for graphics and compute, so that the caller can skip a push or send a smaller one. Compare
 * drives it: UseDelta decides whether to look at all, FlatCompare or Walk updates the slot and
 * marks what differed, and CompactFlat or Compact builds the reduced list in scratch_.
 * PushConstantsMatch keeps a simpler record for push constants. Records are overwritten while they
 * are compared, so the caller must act on each outcome, or the record stops describing what was
 * pushed.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/descriptor_delta.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "gpu/shim/assert.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

namespace {

using VideoCore::Skipcache::CacheCounters;
using VideoCore::Skipcache::CacheId;
using VideoCore::Skipcache::CacheRecord;
using VideoCore::Skipcache::CacheState;
using VideoCore::Skipcache::Framework;
using VideoCore::Skipcache::Mode;

constexpr u32 kDescDelta = static_cast<u32>(CacheId::DescriptorDelta);
// The record's units in bytes: a write header is four u32 and a descriptor is three u64. A write
// of two descriptors therefore takes 16 + 2 * 24 = 64 bytes in Walk's format.
constexpr u32 kHeaderBytes = 16;
constexpr u32 kDescriptorBytes = 24;

/// A descriptor as three words, padding left out (the rasterizer's arrays
/// need not zero it).
using Descriptor = std::array<u64, 3>;

// Descriptors with fewer than three values are filled up with zeros, so one comparison of 24 bytes
// serves each type. The default branch reads buffer info, which is right because Walk has already
// turned away types above 7.
Descriptor Normalise(const vk::WriteDescriptorSet& write, u32 i) {
    switch (write.descriptorType) {
    case vk::DescriptorType::eSampler:
    case vk::DescriptorType::eCombinedImageSampler:
    case vk::DescriptorType::eSampledImage:
    case vk::DescriptorType::eStorageImage: {
        const VkDescriptorImageInfo& info =
            reinterpret_cast<const VkDescriptorImageInfo*>(write.pImageInfo)[i];
        return {reinterpret_cast<u64>(info.sampler), reinterpret_cast<u64>(info.imageView),
                static_cast<u64>(info.imageLayout)};
    }
    case vk::DescriptorType::eUniformTexelBuffer:
    case vk::DescriptorType::eStorageTexelBuffer:
        return {reinterpret_cast<u64>(static_cast<VkBufferView>(write.pTexelBufferView[i])), 0, 0};
    default: {
        const VkDescriptorBufferInfo& info =
            reinterpret_cast<const VkDescriptorBufferInfo*>(write.pBufferInfo)[i];
        return {reinterpret_cast<u64>(info.buffer), info.offset, info.range};
    }
    }
}

/// Copies `n` descriptors over the recorded ones; bit i of the result: entry
/// i differed.
template <typename Info>
u64 SyncFlat(const Info* source, u8* recorded, u32 n) {
    u64 mask = 0;
    for (u32 i = 0; i < n; ++i) {
        Descriptor d;
        if constexpr (std::is_same_v<Info, vk::DescriptorBufferInfo>) {
            d = {reinterpret_cast<u64>(static_cast<VkBuffer>(source[i].buffer)), source[i].offset,
                 source[i].range};
        } else {
            d = {reinterpret_cast<u64>(static_cast<VkSampler>(source[i].sampler)),
                 reinterpret_cast<u64>(static_cast<VkImageView>(source[i].imageView)),
                 static_cast<u64>(source[i].imageLayout)};
        }
        u8* at = recorded + u64{i} * kDescriptorBytes;
        if (std::memcmp(at, d.data(), kDescriptorBytes) != 0) {
            std::memcpy(at, d.data(), kDescriptorBytes);
            mask |= u64{1} << i;
        }
    }
    return mask;
}

// Gives a reference to a plain u64, so updates through it are not atomic. Index 0 is graphics and
// 1 is compute.
u64& StatOf(bool compute, DeltaStat stat) {
    return Framework::Instance().desc_delta[compute ? 1 : 0].stats[static_cast<u32>(stat)];
}

// Vulkan numbers the sampler, combined, sampled image and storage image types 0 to 3; these are
// the types that use pImageInfo.
bool IsImageType(vk::DescriptorType type) {
    return static_cast<u32>(type) <= 3;
}

// Types whose writes EmitChanged may split into runs. Writes of other types are sent whole as soon
// as one of their descriptors has changed.
bool RunsCompact(vk::DescriptorType type) {
    return type == vk::DescriptorType::eSampler || type == vk::DescriptorType::eUniformBuffer ||
           type == vk::DescriptorType::eStorageBuffer;
}

} // namespace

DescriptorDelta& DescriptorDelta::Instance() {
    static DescriptorDelta delta;
    return delta;
}

// Registers this object's address with the framework. The object is a function-local static, so
// the address stays good until static destruction.
DescriptorDelta::DescriptorDelta() {
    Framework::Instance().AddInvalidationHook(
        [](void* self) { static_cast<DescriptorDelta*>(self)->Invalidate(); }, this);
}

// Only the flags are dropped. The old bytes remain and may still compare equal, but Compare tests
// validity first, so the next bind of each slot counts as cold and goes out whole.
void DescriptorDelta::Invalidate() {
    slots_[0].valid = false;
    slots_[1].valid = false;
    push_valid_ = false;
}

// True means the caller may leave out the push. The new values are recorded before the answer is
// given, so on false the caller has to push them. In ValidateOnly mode a match is counted as a hit
// but still answered with false.
bool DescriptorDelta::PushConstantsMatch(const Shader::PushData& data, vk::PipelineLayout layout,
                                         u32 stages) {
    Framework& framework = Framework::Instance();
    const Mode mode = framework.GetMode();
    if (mode == Mode::Off) {
        // Nothing is recorded while the mode is Off, so an older record must not survive to match
        // once the mode changes back.
        push_valid_ = false;
        return false;
    }
    // The sum of both bind epochs stands for the pair: an advance of either one changes it and
    // ends the match.
    const u64 epochs = framework.pipeline_bind_epoch[0].load(std::memory_order_relaxed) +
                       framework.pipeline_bind_epoch[1].load(std::memory_order_relaxed);
    const VkPipelineLayout raw_layout = layout;
    const bool matched = push_valid_ && std::memcmp(&last_push_, &data, sizeof(data)) == 0 &&
                         last_push_layout_ == raw_layout && last_push_stages_ == stages &&
                         last_push_epochs_ == epochs;
    std::memcpy(&last_push_, &data, sizeof(data));
    last_push_layout_ = raw_layout;
    last_push_stages_ = stages;
    last_push_epochs_ = epochs;
    push_valid_ = true;
    ++framework.push_const_memo.probes;
    framework.push_const_memo.hits += matched ? 1 : 0;
    return matched && mode != Mode::ValidateOnly;
}

// Advances the burst counters while the cache is learning, so it must be called once per bind.
// Learning samples in bursts: 511 calls answer false, then the 512th and the 63 after it answer
// true, giving 64 compared binds in each 575. Consecutive binds are needed because the first one
// of a burst has no valid slot to compare with.
bool DescriptorDelta::UseDelta() {
    Framework& framework = Framework::Instance();
    if (framework.GetMode() == Mode::Off) {
        return false;
    }
    switch (framework.Cache(kDescDelta).state.load(std::memory_order_relaxed)) {
    case CacheState::Shadow:
    case CacheState::Enabled:
        return true;
    case CacheState::Learning:
        if (burst_countdown_ != 0) {
            --burst_countdown_;
            return true;
        }
        if (++burst_calls_ == 512) {
            burst_calls_ = 0;
            burst_countdown_ = 63;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Records the writes as a header followed by its descriptors, write after write, and returns the
// bytes used. It returns 0 when they do not fit or a type is above 7; the slot may then be partly
// overwritten, so Compare marks it invalid. An empty list also gives 0. Positions are compared
// even if a header differs, which is why header_changed rules out a partial push.
u32 DescriptorDelta::Walk(DescDeltaSlot& slot, std::span<const vk::WriteDescriptorSet> writes,
                          bool& differs) {
    u32 cursor = 0;
    u32 index = 0;
    u32 changed = 0;
    bool header_changed = false;
    bool too_large = writes.size() > DescDeltaSlot::kMaxWrites;
    for (size_t w = 0; !too_large && w < writes.size(); ++w) {
        const vk::WriteDescriptorSet& write = writes[w];
        const u32 count = write.descriptorCount;
        // The cursor never passes kBytes, because each earlier write was checked the same way, so
        // the unsigned subtraction cannot wrap. The sums are done in u64 so that a huge count
        // cannot overflow.
        if (static_cast<u32>(write.descriptorType) > 7 ||
            u64{count} * kDescriptorBytes + kHeaderBytes > DescDeltaSlot::kBytes - cursor ||
            u64{index} + count > DescDeltaSlot::kMaxDescriptors) {
            too_large = true;
            break;
        }
        const std::array<u32, 4> header{write.dstBinding, write.dstArrayElement, count,
                                        static_cast<u32>(write.descriptorType)};
        if (std::memcmp(slot.bytes.data() + cursor, header.data(), kHeaderBytes) != 0) {
            header_changed = true;
            std::memcpy(slot.bytes.data() + cursor, header.data(), kHeaderBytes);
        }
        cursor += kHeaderBytes;
        bool any = false;
        for (u32 i = 0; i < count; ++i) {
            const Descriptor d = Normalise(write, i);
            u8* recorded = slot.bytes.data() + cursor;
            const bool diff = std::memcmp(recorded, d.data(), kDescriptorBytes) != 0;
            slot.desc_changed[index] = diff;
            if (diff) {
                std::memcpy(recorded, d.data(), kDescriptorBytes);
                ++changed;
                any = true;
            }
            cursor += kDescriptorBytes;
            ++index;
        }
        slot.write_changed[w] = any;
    }
    slot.total = index;
    slot.changed = changed;
    slot.header_changed = header_changed;
    differs = header_changed || changed != 0;
    return too_large ? 0 : cursor;
}

// Appends to scratch_ one write for each run of changed descriptors. With dstBinding 5 and changes
// 0,1,1,0,1 it emits binding 6 with two descriptors and binding 9 with one. It returns false once
// scratch_ is full, leaving an incomplete list that must not be used.
template <typename Changed>
bool DescriptorDelta::EmitChanged(const vk::WriteDescriptorSet& write, Changed&& changed) {
    auto emit = [&](u32 start, u32 count) {
        if (scratch_count_ == DescDeltaSlot::kMaxWrites) {
            return false;
        }
        vk::WriteDescriptorSet& out = scratch_[scratch_count_++];
        out = vk::WriteDescriptorSet{};
        out.dstSet = write.dstSet;
        // A run of samplers or buffers spans consecutive bindings of one
        // descriptor each: its descriptor i is binding dstBinding + i. (An
        // array element past the binding's own count is no way to reach the
        // next binding: drivers and the validation layer differ on it.)
        out.dstBinding = write.dstBinding + start;
        out.dstArrayElement = write.dstArrayElement;
        out.descriptorCount = count;
        out.descriptorType = write.descriptorType;
        const u32 type = static_cast<u32>(write.descriptorType);
        if (IsImageType(write.descriptorType)) {
            out.pImageInfo = write.pImageInfo + start;
        } else if (type == 4 || type == 5) {
            out.pTexelBufferView = write.pTexelBufferView + start;
        } else {
            out.pBufferInfo = write.pBufferInfo + start;
        }
        return true;
    };
    const u32 count = write.descriptorCount;
    if (!RunsCompact(write.descriptorType)) {
        return emit(0, count);
    }
    u32 i = 0;
    while (i < count) {
        if (!changed(i)) {
            ++i;
            continue;
        }
        u32 end = i;
        while (end < count && changed(end)) {
            ++end;
        }
        if (!emit(i, end - i)) {
            return false;
        }
        i = end;
    }
    return true;
}

// Works on the marks left by Walk, so the slot must have been filled by Walk from these same
// writes. If scratch_ overflows it returns the largest u64, which Compare's size test then rejects
// in favour of a full push.
u64 DescriptorDelta::Compact(const DescDeltaSlot& slot,
                             std::span<const vk::WriteDescriptorSet> writes) {
    scratch_count_ = 0;
    u32 first = 0;
    for (size_t w = 0; w < writes.size(); ++w) {
        const u32 count = writes[w].descriptorCount;
        ASSERT(u64{first} + count <= slot.total);
        if (slot.write_changed[w] &&
            !EmitChanged(writes[w], [&](u32 i) { return slot.desc_changed[first + i]; })) {
            return ~u64{0};
        }
        first += count;
    }
    return scratch_count_;
}

// Works on the bit mask left by FlatCompare, where flat_index gives the first bit of each write.
// With flat_changed 0b10110, first 1 and count 3, the bits are 0b1011 & 0b111 = 0b011, so the
// write's descriptors 0 and 1 changed.
u64 DescriptorDelta::CompactFlat(const DescDeltaSlot& slot, const BindPlan& plan,
                                 std::span<const vk::WriteDescriptorSet> writes) {
    scratch_count_ = 0;
    for (size_t w = 0; w < writes.size(); ++w) {
        const u32 count = writes[w].descriptorCount;
        const u32 first = plan.flat_index[w];
        // Shifting a u64 by 64 is undefined, so counts from 64 up get the full mask. A write that
        // starts beyond bit 63 has no recorded bits and is treated as changed throughout.
        const u64 mask = count >= 64 ? ~u64{0} : (u64{1} << count) - 1;
        const u64 bits = first < 64 ? (slot.flat_changed >> first) & mask : mask;
        if (bits != 0 && !EmitChanged(writes[w], [&](u32 i) { return ((bits >> i) & 1) != 0; })) {
            UNREACHABLE_MSG("Descriptor write list is full");
        }
    }
    return scratch_count_;
}

// Records all buffers and then all images, 24 bytes each, without headers. With three buffers and
// two images, a change in buffer 1 and image 0 gives 0b00010 | 0b01000 = 0b01010, so changed is 2
// and the size is 120. The counts themselves are checked through flat_header in Compare.
u32 DescriptorDelta::FlatCompare(DescDeltaSlot& slot, const BindPlan& plan, bool& differs) {
    const u32 buffers = plan.flat_buffer_count;
    const u32 images = plan.flat_image_count;
    const u64 buffer_mask = SyncFlat(plan.flat_buffer_infos, slot.bytes.data(), buffers);
    const u64 image_mask = SyncFlat(plan.flat_image_infos,
                                    slot.bytes.data() + u64{buffers} * kDescriptorBytes, images);
    slot.flat_changed = buffer_mask | (image_mask << buffers);
    slot.total = buffers + images;
    slot.changed = static_cast<u32>(std::popcount(slot.flat_changed));
    slot.header_changed = false;
    differs = slot.flat_changed != 0;
    return slot.total * kDescriptorBytes;
}

// Adds a push time measured by the caller to the miss side of the cache's cost, the counterpart of
// the probe time that Compare samples.
void DescriptorDelta::NotePushTime(u64 ns) {
    CacheCounters& counters = Framework::Instance().Cache(kDescDelta).counters;
    counters.miss_ns += ns;
    ++counters.miss_samples;
}

// Counts a bind that went through the descriptor heap. Combined image samplers add to the total
// but to neither the image nor the sampler count.
void DescriptorDelta::NoteHeapBind(bool compute, std::span<const vk::WriteDescriptorSet> writes,
                                   u32 push_limit) {
    u64 total = 0;
    u64 images = 0;
    u64 samplers = 0;
    for (const vk::WriteDescriptorSet& write : writes) {
        total += write.descriptorCount;
        if (write.descriptorType == vk::DescriptorType::eSampledImage ||
            write.descriptorType == vk::DescriptorType::eStorageImage) {
            images += write.descriptorCount;
        } else if (write.descriptorType == vk::DescriptorType::eSampler) {
            samplers += write.descriptorCount;
        }
    }
    // Sorts the bind by size; with a push limit of 32, 45 descriptors fall in bucket 2. The bucket
    // is added to HeapSizeBucket, so five consecutive statistics are needed from there on.
    const u32 bucket = total <= push_limit ? 0 : total < 41 ? 1 : total < 49 ? 2 : total < 65 ? 3 : 4;
    ++StatOf(compute, DeltaStat::HeapCommits);
    StatOf(compute, DeltaStat::HeapDescriptors) += total;
    ++Framework::Instance()
          .desc_delta[compute ? 1 : 0]
          .stats[static_cast<u32>(DeltaStat::HeapSizeBucket) + bucket];
    StatOf(compute, DeltaStat::HeapImages) += images;
    StatOf(compute, DeltaStat::HeapSamplers) += samplers;
    VideoCore::g_perf_stats.descriptor_heap_commits.fetch_add(1, std::memory_order_relaxed);
    VideoCore::g_perf_stats.descriptor_heap_descriptors.fetch_add(total,
                                                                  std::memory_order_relaxed);
}

u64 DescriptorDelta::Stat(bool compute, DeltaStat stat) {
    return StatOf(compute, stat);
}

// Compares one bind with its slot and tells the caller whether to skip it, push the reduced list
// in scratch_ or push as usual. The steps depend on their order: the slot's validity is read
// before it is overwritten, classification follows the comparison, and the slot's identity fields
// are updated last because classification still needs the old ones.
DeltaOutcome DescriptorDelta::Compare(bool compute, vk::PipelineLayout layout, u64 tick,
                                      std::span<const vk::WriteDescriptorSet> writes,
                                      const BindPlan& plan, u32 num_buffer_infos,
                                      u32 num_image_infos) {
    DescDeltaSlot& slot = slots_[compute ? 1 : 0];
    if (!UseDelta()) {
        // A plain push replaces what the slot describes.
        slot.valid = false;
        return {};
    }
    Framework& framework = Framework::Instance();
    CacheRecord& cache = framework.Cache(kDescDelta);
    const CacheState state = cache.State();
    ++cache.counters.eligible;
    bool timed = false;
    if (framework.TimingOn()) {
        // Times one bind in 16 while learning and one in 256 otherwise; timing_phase selects which
        // one.
        const u32 bits = state == CacheState::Learning ? 0xF : 0xFF;
        ++cache.timing_counter;
        timed = (cache.timing_counter & bits) == (cache.timing_phase & bits);
    }
    const u64 start = timed ? framework.Now() : 0;

    const bool was_valid = slot.valid;
    const u64 set_epoch =
        framework.descriptor_set_epoch[compute ? 1 : 0].load(std::memory_order_relaxed);
    const VkPipelineLayout raw_layout = layout;
    // The flat arrays describe the plan's own write list, so they may stand in for it only if the
    // caller passed that very list.
    const bool flat_eligible = plan.flat && writes.data() == plan.writes.data() &&
                               writes.size() <= plan.flat_index.size();
    // The caller's counts must equal the plan's. The total stays below kMaxFlat because each
    // descriptor needs its own bit in a single u64 mask.
    const bool flat = flat_eligible && num_buffer_infos == plan.flat_buffer_count &&
                      num_image_infos == plan.flat_image_count &&
                      u64{plan.flat_buffer_count} + plan.flat_image_count < DescDeltaSlot::kMaxFlat;
    bool differs = false;
    u32 size = 0;
    u64 flat_header = 0;
    if (flat) {
        size = FlatCompare(slot, plan, differs);
        // Packs both counts under a marker bit. Walk leaves this value at 0, so a slot recorded in
        // one format never passes for a match in the other, whose bytes are laid out differently.
        flat_header = u64{1} << 63 | u64{plan.flat_buffer_count} << 32 | plan.flat_image_count;
        ++StatOf(compute, DeltaStat::FlatComparisons);
    } else {
        size = Walk(slot, writes, differs);
    }

    // Classification: the first reason that applies.
    ++StatOf(compute, DeltaStat::Attempts);
    StatOf(compute, DeltaStat::FlatEligibleAttempts) += flat_eligible ? 1 : 0;
    bool hit = false;
    bool candidate = false;
    if (size == 0) {
        ++cache.counters.veto[0]; // not recordable
    } else if (!was_valid) {
        ++cache.counters.cold;
    } else if (slot.tick != tick || slot.set_epoch != set_epoch) {
        ++cache.counters.gen[0];
    } else if (slot.layout != raw_layout || slot.flat_header != flat_header) {
        ++cache.counters.gen[1];
    } else if (slot.size != size || differs) {
        ++cache.counters.key;
        // A partial push is considered only if the structure is unchanged and at most three
        // quarters of the descriptors differ: 6 of 8 passes (24 <= 24), 7 of 8 does not (28 > 24).
        candidate = slot.size == size && !slot.header_changed &&
                    u64{slot.changed} * 4 <= u64{slot.total} * 3;
    } else {
        hit = true;
        ++cache.counters.hits;
    }
    if (candidate) {
        ++StatOf(compute, DeltaStat::PartialCandidates);
        StatOf(compute, DeltaStat::CandidateTotals) += slot.total;
        StatOf(compute, DeltaStat::CandidateChanged) += slot.changed;
    }
    ++StatOf(compute, DeltaStat::Lookups);
    StatOf(compute, DeltaStat::Hits) += hit ? 1 : 0;
    if (timed) {
        const u64 elapsed = framework.Now() - start;
        const u64 overhead = framework.TimingOverheadNs();
        // The values are unsigned, so a sample shorter than the timer's own overhead counts as
        // zero instead of wrapping.
        cache.counters.probe_ns += elapsed > overhead ? elapsed - overhead : 0;
        ++cache.counters.probe_samples;
    }

    // Both shortcuts, skipping and partial pushes, depend on this. ShouldVerify is asked only if
    // the state and the mode would already allow one.
    const bool may_skip = state == CacheState::Enabled &&
                          framework.GetMode() != Mode::ValidateOnly &&
                          !framework.ShouldVerify(kDescDelta);
    DeltaOutcome outcome{};
    if (hit) {
        // The slot keeps its contents.
        if (may_skip) {
            VideoCore::g_perf_stats.descriptor_skips.fetch_add(1, std::memory_order_relaxed);
            return {DeltaAction::Skip};
        }
        if (state != CacheState::Learning) {
            framework.RecordVerifyClean(kDescDelta, "descriptor delta");
        }
        return outcome;
    }
    outcome.timed = timed;
    if (candidate && may_skip) {
        const u64 count = flat ? CompactFlat(slot, plan, writes) : Compact(slot, writes);
        // Each two descriptors saved may cost one extra write. With 4 writes and 4 of 10
        // descriptors changed, up to 4 + 6 / 2 = 7 writes are accepted; beyond that the outcome
        // keeps its default action.
        if (count > writes.size() + (slot.total - slot.changed) / 2) {
            ++StatOf(compute, DeltaStat::CompactionsRejected);
        } else {
            StatOf(compute, DeltaStat::CompactedWrites) += count;
            outcome.action = DeltaAction::Partial;
        }
    }
    // The slot already holds the new descriptors, so its identity has to follow even for a partial
    // push, after which the bound state equals the full list. Size 0 means the contents cannot be
    // relied on, and the next bind starts cold.
    if (size != 0) {
        slot.valid = true;
        slot.tick = tick;
        slot.layout = raw_layout;
        slot.flat_header = flat_header;
        slot.set_epoch = set_epoch;
        slot.size = size;
        ++cache.counters.populated;
        cache.verify_next = 1;
    } else {
        slot.valid = false;
    }
    return outcome;
}

} // namespace Vulkan
