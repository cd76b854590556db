#include "gpu/video_core/renderer_vulkan/pipeline_cache/descriptor_delta.h"

#include <cstring>

#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

namespace {

using VideoCore::Skipcache::CacheId;
using VideoCore::Skipcache::CacheState;
using VideoCore::Skipcache::Framework;
using VideoCore::Skipcache::Mode;

constexpr u32 kDescDelta = static_cast<u32>(CacheId::DescriptorDelta);
constexpr u32 kHeaderBytes = 16;
constexpr u32 kDescriptorBytes = 24;

/// A descriptor as three words, padding left out (the rasterizer's arrays
/// need not zero it).
using Descriptor = std::array<u64, 3>;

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

bool RunsCompact(vk::DescriptorType type) {
    return type == vk::DescriptorType::eSampler || type == vk::DescriptorType::eUniformBuffer ||
           type == vk::DescriptorType::eStorageBuffer;
}

} // namespace

DescriptorDelta& DescriptorDelta::Instance() {
    static DescriptorDelta delta;
    return delta;
}

DescriptorDelta::DescriptorDelta() {
    Framework::Instance().AddInvalidationHook(
        [](void* self) { static_cast<DescriptorDelta*>(self)->Invalidate(); }, this);
}

void DescriptorDelta::Invalidate() {
    slots_[0].valid = false;
    slots_[1].valid = false;
    push_valid_ = false;
}

bool DescriptorDelta::PushConstantsMatch(const Shader::PushData& data, vk::PipelineLayout layout,
                                         u32 stages) {
    Framework& framework = Framework::Instance();
    const Mode mode = framework.GetMode();
    if (mode == Mode::Off) {
        push_valid_ = false;
        return false;
    }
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
    ++pushes_seen_;
    pushes_matched_ += matched ? 1 : 0;
    return matched && mode != Mode::ValidateOnly;
}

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

u64 DescriptorDelta::Compact(const DescDeltaSlot& slot,
                             std::span<const vk::WriteDescriptorSet> writes) {
    scratch_count_ = 0;
    u32 first = 0;
    auto emit = [this](const vk::WriteDescriptorSet& src, u32 start, u32 count) {
        if (scratch_count_ == DescDeltaSlot::kMaxWrites) {
            return false;
        }
        vk::WriteDescriptorSet& out = scratch_[scratch_count_++];
        out = vk::WriteDescriptorSet{};
        out.dstSet = src.dstSet;
        out.dstBinding = src.dstBinding;
        out.dstArrayElement = src.dstArrayElement + start;
        out.descriptorCount = count;
        out.descriptorType = src.descriptorType;
        if (src.pImageInfo && static_cast<u32>(src.descriptorType) <= 3) {
            out.pImageInfo = src.pImageInfo + start;
        } else if (src.pTexelBufferView && static_cast<u32>(src.descriptorType) <= 5 &&
                   static_cast<u32>(src.descriptorType) >= 4) {
            out.pTexelBufferView = src.pTexelBufferView + start;
        } else {
            out.pBufferInfo = src.pBufferInfo + start;
        }
        return true;
    };
    for (size_t w = 0; w < writes.size(); ++w) {
        const vk::WriteDescriptorSet& write = writes[w];
        const u32 count = write.descriptorCount;
        if (slot.write_changed[w]) {
            if (!RunsCompact(write.descriptorType)) {
                if (!emit(write, 0, count)) {
                    return ~u64{0};
                }
            } else {
                u32 i = 0;
                while (i < count) {
                    if (!slot.desc_changed[first + i]) {
                        ++i;
                        continue;
                    }
                    u32 end = i;
                    while (end < count && slot.desc_changed[first + end]) {
                        ++end;
                    }
                    if (!emit(write, i, end - i)) {
                        return ~u64{0};
                    }
                    i = end;
                }
            }
        }
        first += count;
    }
    return scratch_count_;
}

DeltaOutcome DescriptorDelta::Compare(bool compute, vk::PipelineLayout layout, u64 tick,
                                      std::span<const vk::WriteDescriptorSet> writes) {
    DescDeltaSlot& slot = slots_[compute ? 1 : 0];
    if (!UseDelta()) {
        slot.valid = false;
        return {};
    }
    Framework& framework = Framework::Instance();
    auto& cache = framework.Cache(kDescDelta);
    ++cache.counters.eligible;
    const bool was_valid = slot.valid;
    const u64 set_epoch =
        framework.descriptor_set_epoch[compute ? 1 : 0].load(std::memory_order_relaxed);
    const VkPipelineLayout raw_layout = layout;
    bool differs = false;
    const u32 size = Walk(slot, writes, differs);

    // Classification: the first reason that applies.
    bool hit = false;
    bool candidate = false;
    ++slot.lookups;
    if (size == 0) {
        ++cache.counters.veto[0]; // nothing to bind
    } else if (!was_valid) {
        ++cache.counters.cold;
    } else if (slot.tick != tick || slot.set_epoch != set_epoch) {
        ++cache.counters.gen[0];
    } else if (slot.layout != raw_layout) {
        ++cache.counters.gen[1];
    } else if (slot.size != size || differs) {
        ++cache.counters.key;
        candidate = size == slot.size && !slot.header_changed &&
                    u64{slot.changed} * 4 <= u64{slot.total} * 3;
    } else {
        hit = true;
        ++slot.hits;
        ++cache.counters.hits;
    }

    const CacheState state = cache.state.load(std::memory_order_relaxed);
    const bool may_skip = state == CacheState::Enabled &&
                          framework.GetMode() != Mode::ValidateOnly &&
                          !framework.ShouldVerify(kDescDelta);
    DeltaOutcome outcome{};
    if (hit) {
        if (may_skip) {
            ++slot.skipped;
            return {DeltaAction::Skip};
        }
        if (state != CacheState::Learning) {
            framework.RecordVerifyClean(kDescDelta, "descriptor delta");
        }
    } else if (candidate) {
        ++slot.partial_candidates;
        if (may_skip) {
            const u64 count = Compact(slot, writes);
            if (count > writes.size() + (slot.total - slot.changed) / 2) {
                ++slot.compactions_rejected;
            } else {
                slot.compacted_writes += count;
                outcome.action = DeltaAction::Partial;
            }
        }
    }
    if (size != 0) {
        slot.valid = true;
        slot.tick = tick;
        slot.layout = raw_layout;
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
