// Finds the graphics pipeline of the current register state through three
// fast paths of growing cost: the previous key when no register changed
// since (stamp reuse), the previous pipeline when the rebuilt key equals the
// previous one (same key), and the key map. A key not in the map has its
// pipeline built by the caller's function and joins the map for good; a key
// whose build was refused joins the refused keys, and later draws with it
// are skipped without building (until a stage of it is retired).
//
//   GraphicsLookup<GraphicsPipeline> lookup{features, stages, build, config};
//   const GraphicsPipeline* p = lookup.Get(params, regs, register_stamp, epoch);
//   if (!p) ...   // the state cannot be drawn: skip the draw
//
// Command-processor thread only.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct Info;
namespace Gcn {
struct FetchShaderData;
}
} // namespace Shader

namespace Vulkan {

/// Infos and modules of the stages a key was built from, by logical stage.
struct StageSlots {
    std::array<const Shader::Info*, Shader::NUM_SW_STAGES> infos{};
    std::array<VkShaderModule, Shader::NUM_SW_STAGES> modules{};
    /// The vertex stage's fetch description (null: none known) and run-time
    /// record (its step rates; null: both 1).
    const Shader::Gcn::FetchShaderData* vertex_fetch = nullptr;
    const Shader::RuntimeInfo* vertex_runtime = nullptr;
};

/// One stage's program as the program cache resolves it.
class StageSource {
public:
    virtual ~StageSource() = default;
    /// The stage hash; nothing (reason in `error`) when the stage cannot be
    /// read, translated or compiled.
    virtual std::optional<u64> Resolve(Shader::HwStage hw, Shader::SwStage sw,
                                       Shader::Backend::Bindings& bindings, std::string* error) = 0;
    virtual const Shader::Info* StageInfo(Shader::SwStage sw) const = 0;
    virtual VkShaderModule StageModule(Shader::SwStage sw) const = 0;
    /// The stage's run-time record of its last lookup, when kept.
    virtual const Shader::RuntimeInfo* StageRuntime(Shader::SwStage) const {
        return nullptr;
    }
    /// Before the stages of a draw are resolved, with the key's register
    /// half filled (the fragment stage's record carries the colour targets).
    virtual void BeginStages(const GraphicsPipelineKey&) {}
    /// The fetch description of the vertex stage's selected permutation as
    /// its last lookup left it; null when it has none.
    virtual const Shader::Gcn::FetchShaderData* VertexFetch() const {
        return nullptr;
    }
};

/// Stage hashes, mrt_mask, the attachment count and, without dynamic vertex
/// input, the vertex formats of the key; false when a stage the state needs
/// is missing, unsupported or fails, or the vertex stage fetches more than
/// 32 attributes. With an accumulator, every changed hash ORs (old XOR new)
/// into it: zero after the call means no stage hash changed.
bool RefreshGraphicsStages(const AmdGpu::Regs& regs, const KeyDeviceFeatures& features,
                           StageSource& source, GraphicsPipelineKey& key, StageSlots& slots,
                           u64* accumulator = nullptr);

struct LookupConfig {
    /// Reuse the previous key while the register stamp is unchanged; the
    /// reused key's stage hashes are then compared through the accumulator.
    bool stamp_reuse = false;
    /// Rebuild every reused key and compare it with the previous one.
    bool validate = false;
};

struct KeyReuseCounters {
    u64 requests = 0;
    u64 hits = 0;
    u64 rebuilds = 0;
    u64 misses = 0;
    u64 mismatches = 0;
    /// Reuse tests decided by the stage-hash accumulator.
    u64 hdiff = 0;
    u64 samekey = 0;
    u64 map_hits = 0;
    u64 created = 0;
    /// Every draw that found no pipeline (refused keys and stages included).
    u64 failed = 0;
    /// Keys whose build was refused for good (each once).
    u64 refused = 0;
    u64 nonfull = 0;
};

struct GraphicsKeyHash {
    size_t operator()(const GraphicsPipelineKey& key) const {
        return HashKey(key);
    }
};

template <class Pipeline>
class GraphicsLookup {
public:
    /// Builds the pipeline of a new key; null when it cannot be built (the
    /// draw is skipped, nothing joins the map and the key is refused from
    /// then on, unless the function called RefusalMayPass while it ran).
    using BuildFn = std::function<std::unique_ptr<Pipeline>(const GraphicsPipelineKey& key, u64 hash,
                                                            const StageSlots& slots)>;
    using Map = tsl::robin_map<GraphicsPipelineKey, std::unique_ptr<Pipeline>, GraphicsKeyHash>;
    using KeySet = tsl::robin_set<GraphicsPipelineKey, GraphicsKeyHash>;
    /// Refused keys kept at most; past that a refused key is built again.
    static constexpr size_t kMaxRefusedKeys = 4096;

    GraphicsLookup(const KeyDeviceFeatures& features, StageSource& source, BuildFn build,
                   LookupConfig config = {})
        : features_{features}, source_{source}, build_{std::move(build)}, config_{config} {
        key_.Clear();
        previous_key_.Clear();
    }

    const Pipeline* Get(const DrawIndirectParams& params, const AmdGpu::Regs& regs, u64 stamp,
                        u64 epoch) {
        ++counters_.requests;
        const bool same_params = params.Packed() == previous_params_;
        previous_params_ = params.Packed();
        if (config_.stamp_reuse && same_params && ReuseKey(regs, stamp, epoch)) {
            return previous_;
        }
        if (!RefreshKey(regs)) {
            ++counters_.failed;
            return nullptr;
        }
        if (previous_ && epoch == previous_epoch_ && key_ == previous_key_) {
            previous_stamp_ = stamp;
            key_valid_ = true;
            ++counters_.samekey;
            return previous_;
        }
        const u64 hash = HashKey(key_);
        auto it = map_.find(key_, hash);
        if (it == map_.end()) {
            if (refused_.find(key_, hash) != refused_.end()) {
                ++counters_.failed;
                return nullptr;
            }
            LOG_INFO(Render_Vulkan, "Compiling graphics pipeline {:#x}", hash);
            refusal_may_pass_ = false;
            std::unique_ptr<Pipeline> built = build_(key_, hash, slots_);
            if (!built) {
                ++counters_.failed;
                if (!refusal_may_pass_ && refused_.size() < kMaxRefusedKeys) {
                    ++counters_.refused;
                    refused_.insert(key_);
                }
                return nullptr;
            }
            for (u32 i = 0; i < key_.num_color_attachments && i < 8; ++i) {
                if (key_.write_masks[i] != 0xF) {
                    ++counters_.nonfull;
                    break;
                }
            }
            ++counters_.created;
            it = map_.insert({key_, std::move(built)}).first;
        } else {
            ++counters_.map_hits;
        }
        previous_key_ = key_;
        previous_ = it->second.get();
        previous_epoch_ = epoch;
        previous_stamp_ = stamp;
        key_valid_ = true;
        return previous_;
    }

    /// Adds a pipeline built elsewhere (the warm-up); false when the key is
    /// already present (the pipeline is dropped).
    bool Insert(const GraphicsPipelineKey& key, std::unique_ptr<Pipeline> pipeline) {
        return map_.insert({key, std::move(pipeline)}).second;
    }
    bool Contains(const GraphicsPipelineKey& key) const {
        return map_.find(key) != map_.end();
    }
    /// Called by the build function when its failure may not come again
    /// (the device ran out of memory): the key is built again on its next
    /// draw instead of being refused from then on.
    void RefusalMayPass() {
        refusal_may_pass_ = true;
    }
    /// Whether the key's build was refused.
    bool Refused(const GraphicsPipelineKey& key) const {
        return refused_.find(key) != refused_.end();
    }
    /// Drops every pipeline built from a stage hash (a replaced shader), and
    /// forgets the refused keys with that stage (they are built again).
    u32 Retire(u64 stage_hash) {
        const auto uses = [stage_hash](const GraphicsPipelineKey& key) {
            return std::find(key.stage_hashes.begin(), key.stage_hashes.end(), stage_hash) !=
                   key.stage_hashes.end();
        };
        for (auto it = refused_.begin(); it != refused_.end();) {
            it = uses(*it) ? refused_.erase(it) : std::next(it);
        }
        u32 dropped = 0;
        for (auto it = map_.begin(); it != map_.end();) {
            const auto& hashes = it->first.stage_hashes;
            if (std::find(hashes.begin(), hashes.end(), stage_hash) != hashes.end()) {
                if (it->second.get() == previous_) {
                    previous_ = nullptr;
                }
                it = map_.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        return dropped;
    }

    const GraphicsPipelineKey& Key() const {
        return key_;
    }
    const StageSlots& Slots() const {
        return slots_;
    }
    const KeyReuseCounters& Counters() const {
        return counters_;
    }
    /// For the statistics lines, which reset what they print.
    KeyReuseCounters& MutableCounters() {
        return counters_;
    }
    const LookupConfig& Config() const {
        return config_;
    }
    KeyReuseCounters DrainCounters() {
        KeyReuseCounters out = counters_;
        counters_ = {};
        return out;
    }
    size_t Size() const {
        return map_.size();
    }
    const Map& Pipelines() const {
        return map_;
    }

private:
    bool RefreshKey(const AmdGpu::Regs& regs) {
        key_.Clear();
        key_valid_ = false;
        std::string error;
        if (!FillKeyFromRegisters(regs, features_, key_, &error)) {
            LOG_ERROR_ONCE(Render_Vulkan, "Skipping draw: {}", error);
            return false;
        }
        if (!RefreshGraphicsStages(regs, features_, source_, key_, slots_)) {
            return false;
        }
        FinishColorTargets(regs, features_, key_);
        return true;
    }

    bool ReuseKey(const AmdGpu::Regs& regs, u64 stamp, u64 epoch) {
        if (!previous_ || epoch != previous_epoch_ || stamp != previous_stamp_) {
            ++counters_.misses;
            return false;
        }
        if (!key_valid_) {
            key_ = previous_key_;
            key_valid_ = true;
        }
        // The key buffer holds the previous key, so the accumulator collects
        // exactly what changed since it.
        u64 accumulator = 0;
        const bool refreshed =
            RefreshGraphicsStages(regs, features_, source_, key_, slots_, &accumulator);
        ++counters_.hdiff;
        if (!refreshed || accumulator != 0 || key_.mrt_mask != previous_key_.mrt_mask ||
            key_.num_color_attachments != previous_key_.num_color_attachments) {
            key_valid_ = false;
            ++counters_.rebuilds;
            return false;
        }
        ++counters_.hits;
        if (!config_.validate) {
            return true;
        }
        if (RefreshKey(regs) && key_ == previous_key_) {
            key_valid_ = true;
            return true;
        }
        ++counters_.mismatches;
        LOG_ERROR(Render_Vulkan,
                  "stamp-reused graphics key differs from a full refresh at stamp {}", stamp);
        return false;
    }

    KeyDeviceFeatures features_;
    StageSource& source_;
    BuildFn build_;
    LookupConfig config_;
    GraphicsPipelineKey key_;
    GraphicsPipelineKey previous_key_;
    bool key_valid_ = false;
    StageSlots slots_{};
    const Pipeline* previous_ = nullptr;
    u64 previous_epoch_ = 0;
    u64 previous_stamp_ = 0;
    u64 previous_params_ = 0;
    Map map_;
    KeySet refused_;
    bool refusal_may_pass_ = false;
    KeyReuseCounters counters_{};
};

} // namespace Vulkan
