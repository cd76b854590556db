// The rasterizer's PipelineSource over the real caches: the program cache
// (translation and compilation through ShaderCompiler, modules made on the
// device), the stages it resolves from the register file, and the pipeline
// cache with its store and warm-up. Stages the warm-up reads back are
// installed in the program cache, so their first live lookup compiles
// nothing, and the preloaded pipelines use the programs' Infos.
//
// With a cache folder the pipeline cache (the driver's cache file, the
// store's checks and the warm-up) is built on its own thread while the rest
// of the runtime starts; the first call that needs it waits for it. The
// start-up path then carries none of the store's reads nor its pipelines,
// where a start with an empty store only makes what its first frame needs.
//
//   PipelineCacheSource source{instance, scheduler, inputs};   // warm-up begins
//   const GraphicsPipelineView* view = source.GetGraphicsPipeline(params);
//
// Command-processor thread only (built on the renderer's thread); the
// warm-up thread touches the program and pipeline caches only before the
// first call that waits for it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/amdgpu/state_stamp.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/pipeline_source.h"

namespace Vulkan {

class ProgramCache;
class ProgramStages;
class ShaderCompiler;

struct PipelineSourceInputs {
    /// The register file draws are looked up from.
    const AmdGpu::Regs* regs = nullptr;
    /// The command processor's change detector; null (or detection off):
    /// every draw rebuilds its key.
    const AmdGpu::GfxStateStamp* stamp = nullptr;
    /// The compute registers of the queue being run; empty: no dispatches.
    std::function<const AmdGpu::ComputeProgram*()> compute{};
    /// Guest memory for programs, descriptors and fetch subroutines.
    const Shader::GuestMemoryReader* memory = nullptr;
    /// Dumps and patch files live under it; empty: none.
    std::filesystem::path shader_dir{};
    bool dump_shaders = false;
    /// Cache folder, serial, store switch and host profile.
    PipelineCacheOptions cache{};
    /// Run on the warm-up thread before the pipeline cache is built (tests
    /// hold the warm-up there to see that the start does not wait for it).
    std::function<void()> before_warm_up{};
};

class PipelineCacheSource final : public PipelineSource {
public:
    PipelineCacheSource(const Instance& instance, Scheduler& scheduler, PipelineSourceInputs inputs);
    ~PipelineCacheSource() override;
    PipelineCacheSource(const PipelineCacheSource&) = delete;
    PipelineCacheSource& operator=(const PipelineCacheSource&) = delete;

    const GraphicsPipelineView* GetGraphicsPipeline(const DrawIndirectParams& params) override;
    const ComputePipelineView* GetComputePipeline() override;
    void SaveVkPipelineCache() override;
    u32 CreatedSinceSave() const override;
    void DumpSkipCacheStats(u64 color_mask_emits_skipped) override;

    /// These three wait for the warm-up.
    PipelineCache& Pipelines() {
        return Cache();
    }
    ProgramCache& Programs() {
        Cache();
        return *programs_;
    }
    /// Permutations the warm-up installed in the program cache.
    u32 InstalledStages() {
        Cache();
        return installed_;
    }

private:
    /// The pipeline cache once the warm-up thread has built it.
    PipelineCache& Cache();

    u64 RegisterStamp();
    VkShaderModule MakeModule(std::span<const u32> words, std::string* error);
    void FillView(const GraphicsPipeline& pipeline);

    const Instance& instance_;
    PipelineSourceInputs inputs_;
    /// Modules the compiler made, destroyed after the pipelines.
    std::vector<VkShaderModule> modules_;
    std::unique_ptr<ShaderCompiler> compiler_;
    std::unique_ptr<ProgramCache> programs_;
    std::unique_ptr<ProgramStages> stages_;
    std::unique_ptr<PipelineCache> cache_;
    /// Builds cache_ (joined by Cache()); not joinable without a cache folder.
    std::thread warm_up_;
    u32 installed_ = 0;
    /// Without a change detector, a new stamp per draw.
    u64 own_stamp_ = 0;

    const GraphicsPipeline* view_of_ = nullptr;
    u64 view_generation_ = 0;
    GraphicsPipelineView view_{};
    ComputePipelineView compute_view_{};
};

} // namespace Vulkan
