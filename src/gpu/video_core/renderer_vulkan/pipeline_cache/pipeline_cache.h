// Vulkan::PipelineCache: the object the rasterizer asks for the pipeline of a
// dispatch. It owns the descriptor heap and layout cache all pipelines share,
// the driver's pipeline cache (loaded from and saved to its file), the
// persistent shader store with its warm-up, and the pipeline maps.
//
//   PipelineCache cache{instance, scheduler, stages, options};   // warm-up runs here
//   const ComputePipeline* p = cache.GetComputePipeline();
//   if (!p) ...            // the dispatch cannot be made: skip it
//
// Command-processor thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <tsl/robin_map.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/compute_pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_store.h"

namespace Vulkan {

class Instance;
class Scheduler;
class DescriptorHeap;
class PipelineLayoutCache;

struct PipelineCacheOptions {
    /// The user folder's cache directory; empty: no files at all.
    std::filesystem::path cache_folder;
    /// The game's serial (checked before it becomes a path component).
    std::string serial;
    /// KS_PIPELINE_CACHE: the persistent store and its warm-up.
    bool store_enabled = true;
    /// The host profile, compared whole with the stored one.
    Shader::Profile profile{};
    /// Hands a stage read back by the warm-up to the program cache; returns
    /// the Info pipelines built on it are to use (the program's, bound to
    /// each draw), or null to keep the stage's own.
    std::function<const Shader::Info*(const Shader::Info& info,
                                      const Shader::StageSpecialization& spec, u32 permutation,
                                      VkShaderModule module)>
        install_stage{};
};

/// KS_PIPELINE_CACHE, else DH_PIPELINE_CACHE, as a flag (on when it begins
/// with '1', 't' or 'y'); on when both are unset. Read on each call.
bool PipelineStoreSetting();

struct PipelineCacheCounters {
    u64 compute_requests = 0;
    u64 compute_created = 0;
    /// Every dispatch that found no pipeline.
    u64 compute_failed = 0;
    u64 graphics_created = 0;
    u32 created_since_save = 0;
};

class PipelineCache final : public WarmUpSink {
public:
    PipelineCache(const Instance& instance, Scheduler& scheduler, StageSource& stages,
                  const PipelineCacheOptions& options);
    ~PipelineCache() override;
    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    /// The pipeline of the current compute program; null when the program
    /// cannot be resolved (a refused stage is remembered by the program
    /// cache) or the driver refused its pipeline (tried again next time).
    const ComputePipeline* GetComputePipeline();

    /// The pipeline of the current graphics state; null when the state
    /// cannot be drawn (the draw is skipped).
    const GraphicsPipeline* GetGraphicsPipeline(const DrawIndirectParams& params,
                                                const AmdGpu::Regs& regs, u64 register_stamp);
    const GraphicsLookup<GraphicsPipeline>& Graphics() const {
        return *graphics_;
    }
    GraphicsLookup<GraphicsPipeline>& Graphics() {
        return *graphics_;
    }
    /// Whether colour write masks are dynamic state (else baked per pipeline).
    bool DynamicColorWriteMasks() const;

    /// How the pipelines bind: layout shapes, pipelines on the heap way,
    /// pipelines with image arrays, all pipelines.
    struct BindingShapes {
        u64 layouts = 0;
        u64 heap = 0;
        u64 arrays = 0;
        u64 pipelines = 0;
    };
    BindingShapes Shapes() const;

    /// Writes the driver's cache data to its file (more than its header only).
    void SaveVkPipelineCache();

    /// Drops every pipeline built on `module` (a replaced shader) and
    /// forgets the refused keys built on it; returns how many pipelines went.
    u32 RetireModule(VkShaderModule module);
    /// Advances whenever pipelines were dropped (pointers may be reused).
    u64 RetireGeneration() const {
        return retire_generation_;
    }

    const WarmUpResult& Preloaded() const {
        return preloaded_;
    }
    const PipelineCacheCounters& Counters() const {
        return counters_;
    }
    size_t ComputePipelineCount() const {
        return compute_pipelines_.size();
    }
    const std::filesystem::path& VkCachePath() const {
        return vk_cache_path_;
    }
    ShaderStore& Store() {
        return store_;
    }
    DescriptorHeap& Heap() {
        return *desc_heap_;
    }

    // WarmUpSink
    bool LoadCompute(const ComputePipelineKey& key, StoredStage stage, bool& duplicate) override;
    bool LoadGraphics(const PipelineRecord& record,
                      std::array<std::optional<StoredStage>, Shader::NUM_SW_STAGES> stages,
                      bool& duplicate) override;

private:
    struct PreloadedStage {
        StoredStage stage;
        vk::ShaderModule module;
        /// The Info pipelines use: the program cache's once installed, else
        /// the stage's own.
        const Shader::Info* info = nullptr;
        bool installed = false;
    };
    /// The module of a stage hash made once, however many pipelines use it;
    /// null when its SPIR-V is refused (the stage is translated again).
    PreloadedStage* Preload(u64 stage_hash, StoredStage stage);
    /// Hands a stage to the program cache once a pipeline was built on it,
    /// and points that pipeline at the program's Info. A stage whose every
    /// pipeline failed is never installed: its shader is translated again.
    void Install(PreloadedStage& preloaded, Shader::SwStage sw, Pipeline& pipeline);
    /// Remembers which stage hashes a pipeline's modules carry.
    void NoteModules(const std::array<u64, Shader::NUM_SW_STAGES>& hashes,
                     const std::array<VkShaderModule, Shader::NUM_SW_STAGES>& modules);

    const Instance& instance_;
    Scheduler& scheduler_;
    StageSource& stages_;
    std::unique_ptr<DescriptorHeap> desc_heap_;
    std::unique_ptr<PipelineLayoutCache> layout_cache_;
    vk::PipelineCache vk_cache_;
    std::filesystem::path vk_cache_path_;
    ShaderStore store_;
    /// Shaders read back by the warm-up, owned here.
    std::vector<std::unique_ptr<PreloadedStage>> preloaded_stages_;
    tsl::robin_map<u64, PreloadedStage*> preloaded_by_hash_;
    PipelineCacheOptions options_;
    /// The stage hashes each module was used under, filled as pipelines are made.
    tsl::robin_map<VkShaderModule, std::vector<u64>> module_hashes_;
    u64 retire_generation_ = 0;
    tsl::robin_map<u64, std::unique_ptr<ComputePipeline>> compute_pipelines_;
    std::unique_ptr<GraphicsLookup<GraphicsPipeline>> graphics_;
    WarmUpResult preloaded_{};
    PipelineCacheCounters counters_{};
};

} // namespace Vulkan
