/*
 * Builds the chain from guest shader code to pipelines and answers draw and dispatch lookups from
 * it. The shader compiler feeds the program cache, which feeds the stage resolver, which the
 * pipeline cache reads; callbacks run the other way to store new shaders and to drop pipelines
 * whose module was replaced. A lookup first joins the warm-up thread if it is still joinable, then
 * gives the resolver the current registers, asks the pipeline cache, and returns a view held in
 * this object. Failed lookups return null. Teardown runs against the order of construction.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache_source.h"

#include <algorithm>
#include <chrono>

#include "gpu/common/thread.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/cache_statistics.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/program_stages.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vertex_inputs.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

// The callbacks and the warm-up thread keep `this`, and the thread also keeps references to
// `instance` and `scheduler`, so all three must outlive the thread.
PipelineCacheSource::PipelineCacheSource(const Instance& instance, Scheduler& scheduler,
                                         PipelineSourceInputs inputs)
    : instance_{instance}, inputs_{std::move(inputs)} {
    // Both pointers are dereferenced later without a check. The stamp and the compute callback may
    // be missing, and are tested where they are used.
    ASSERT_MSG(inputs_.regs != nullptr && inputs_.memory != nullptr,
               "The pipeline source needs the register file and guest memory");
    compiler_ = std::make_unique<ShaderCompiler>(ShaderCompiler::Config{
        .profile = inputs_.cache.profile,
        .limits = DeviceStageLimits(instance),
        .shader_dir = inputs_.shader_dir,
        .dump = inputs_.dump_shaders,
        .make_module = [this](std::span<const u32> words,
                              std::string* error) { return MakeModule(words, error); },
        .on_spirv =
            [this](std::span<const u32> words, u64 hash, u32 permutation) {
                // `cache_` is assigned only after the PipelineCache constructor returns, so it is
                // still null while the warm-up runs inside that constructor. The test makes the
                // callback do nothing until then.
                if (cache_) {
                    cache_->Store().RegisterShaderBinary(words, hash, permutation);
                }
            },
    });
    programs_ = std::make_unique<ProgramCache>(*inputs_.memory, compiler_->AsCompileFn());
    programs_->SetPermutationSink([this](const Shader::Info& info,
                                         const Shader::StageSpecialization& spec, u64 stage_hash,
                                         u32 permutation) {
        if (cache_) {
            cache_->Store().RegisterShaderMeta(info, spec, stage_hash, permutation);
        }
    });
    // The replaced module stays alive until the end: pipelines recorded
    // with it may still be in flight.
    programs_->SetModuleRetireHook([this](VkShaderModule old) {
        // Retiring also advances the retire generation when pipelines go, which makes the next
        // graphics lookup refill its view.
        if (cache_) {
            cache_->RetireModule(old);
        }
    });
    stages_ = std::make_unique<ProgramStages>(*programs_, *inputs_.memory,
                                              instance.IsDepthClipControlSupported(),
                                              inputs_.cache.profile.clip_distance_via_attribute);
    PipelineCacheOptions options = inputs_.cache;
    options.install_stage = [this](const Shader::Info& info,
                                   const Shader::StageSpecialization& spec, u32 permutation,
                                   VkShaderModule module) -> const Shader::Info* {
        const Shader::Info* installed =
            programs_->InstallPermutation(info, spec, permutation, module);
        // With a cache folder this runs on the warm-up thread. The plain counter needs no lock
        // because `InstalledStages()` reads it only after the join. A null result is not counted,
        // and the pipeline keeps the stage's own Info.
        installed_ += installed != nullptr ? 1 : 0;
        return installed;
    };
    if (options.cache_folder.empty()) {
        // No files: nothing to read, nothing to wait for.
        cache_ = std::make_unique<PipelineCache>(instance, scheduler, *stages_, options);
        return;
    }
    warm_up_ = std::thread{[this, &instance, &scheduler, options = std::move(options)] {
        Common::SetCurrentThreadName("Mirrowen:WarmUp");
        if (inputs_.before_warm_up) {
            inputs_.before_warm_up();
        }
        const auto begin = std::chrono::steady_clock::now();
        cache_ = std::make_unique<PipelineCache>(instance, scheduler, *stages_, options);
        LOG_INFO(Render_Vulkan, "Pipeline cache ready after {:.1f} ms beside the start-up ({} pipelines preloaded)",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count(),
                 cache_->Preloaded().loaded);
    }};
}

PipelineCache& PipelineCacheSource::Cache() {
    // A thread stays joinable after its function has ended, until it is joined. The first call
    // therefore joins and sees everything the thread wrote; later calls only pay for this test.
    if (warm_up_.joinable()) {
        const auto begin = std::chrono::steady_clock::now();
        warm_up_.join();
        LOG_INFO(Render_Vulkan, "First pipeline lookup waited {:.1f} ms for the pipeline cache",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    return *cache_;
}

PipelineCacheSource::~PipelineCacheSource() {
    // Joins the thread before any member goes: it uses the program cache and stages, and
    // destroying a joinable `std::thread` ends the process.
    Cache();
    // Pipelines (and the modules the warm-up made) first, then what they
    // were built from.
    cache_.reset();
    stages_.reset();
    programs_.reset();
    compiler_.reset();
    const vk::Device device = instance_.GetDevice();
    for (const VkShaderModule module : modules_) {
        device.destroyShaderModule(module, nullptr, Dispatcher());
    }
}

VkShaderModule PipelineCacheSource::MakeModule(std::span<const u32> words, std::string* error) {
    const vk::ShaderModule module = MakeShaderModule(words, instance_.GetDevice(), error);
    if (!module) {
        return VK_NULL_HANDLE;
    }
    // Only modules that were really made are recorded, so the destructor has no null handles to
    // destroy.
    modules_.push_back(module);
    return module;
}

u64 PipelineCacheSource::RegisterStamp() {
    // An unchanged generation lets consecutive draws share a stamp. Without a detector the stamps
    // count down from the top: the first is 2^64 - 2, the next 2^64 - 3.
    if (inputs_.stamp != nullptr && inputs_.stamp->enabled) {
        return inputs_.stamp->generation;
    }
    // Never the same twice: the previous key is never reused unchecked.
    return ~u64{0} - ++own_stamp_;
}

const GraphicsPipelineView* PipelineCacheSource::GetGraphicsPipeline(
    const DrawIndirectParams& params) {
    PipelineCache& cache = Cache();
    // The pipeline cache pulls its stages from `stages_`, so the draw's registers must be set
    // there before the lookup.
    stages_->BeginDraw(*inputs_.regs, params);
    const GraphicsPipeline* pipeline =
        cache.GetGraphicsPipeline(params, *inputs_.regs, RegisterStamp());
    if (pipeline == nullptr) {
        return nullptr;
    }
    // The address alone does not identify a pipeline, since a new one may be allocated where a
    // dropped one was; the generation tells them apart. The returned view is overwritten when
    // another pipeline is looked up, so callers should not keep it across draws.
    if (pipeline != view_of_ || cache.RetireGeneration() != view_generation_) {
        FillView(*pipeline);
    }
    return &view_;
}

void PipelineCacheSource::FillView(const GraphicsPipeline& pipeline) {
    view_of_ = &pipeline;
    view_generation_ = cache_->RetireGeneration();
    const GraphicsPipelineKey& key = pipeline.Key();
    // Starts from defaults so that nothing from the previous pipeline remains, such as a program
    // hash when neither stage below is present.
    view_ = GraphicsPipelineView{};
    view_.handle = pipeline.Handle();
    view_.pipeline = &pipeline;
    const auto& stages = pipeline.Stages();
    // The fragment program names the pipeline; the vertex program does so only when there is no
    // fragment stage.
    for (const Shader::SwStage stage : {Shader::SwStage::Fragment, Shader::SwStage::Vertex}) {
        if (const Shader::Info* info = stages[static_cast<u32>(stage)]) {
            view_.program_hash = info->pgm_hash;
            break;
        }
    }
    const u32 count = std::min<u32>(key.num_color_attachments, GraphicsPipelineKey::kMaxColorTargets);
    // Keeps the mask bits of attached targets only. With two attachments, (1 << 2) - 1 is 0b11, so
    // an `mrt_mask` of 0b1011 becomes 0b11; with none the result is 0.
    view_.color_target_mask = key.mrt_mask & ((1u << count) - 1);
    for (u32 i = 0; i < GraphicsPipelineKey::kMaxColorTargets; ++i) {
        view_.color_samples[i] = key.color_samples[i];
        view_.color_write_masks[i] = vk::ColorComponentFlags{key.write_masks[i] & 0xF};
    }
    // The fetch description the pipeline was built with, and the vertex
    // and instance offset slots it names.
    DescribeVertexFetch(pipeline, view_);
}

const ComputePipelineView* PipelineCacheSource::GetComputePipeline() {
    const AmdGpu::ComputeProgram* compute = inputs_.compute ? inputs_.compute() : nullptr;
    // Tested before `Cache()`, so a call without compute registers does not wait for the warm-up.
    if (compute == nullptr) {
        return nullptr;
    }
    PipelineCache& cache = Cache();
    stages_->BeginDispatch(*inputs_.regs, *compute);
    const ComputePipeline* pipeline = cache.GetComputePipeline();
    if (pipeline == nullptr) {
        return nullptr;
    }
    // Rebuilt on each call, so unlike the graphics view it needs no generation check.
    compute_view_ = ComputePipelineView{.handle = pipeline->Handle(), .pipeline = pipeline};
    return &compute_view_;
}

void PipelineCacheSource::SaveVkPipelineCache() {
    Cache().SaveVkPipelineCache();
}

u32 PipelineCacheSource::CreatedSinceSave() const {
    // Every pipeline the command processor makes waits for the warm-up
    // first: while it runs, none was made (the frame tick does not wait).
    if (warm_up_.joinable()) {
        // `cache_` may be being written by the other thread here, so it is not read until a lookup
        // has joined that thread.
        return 0;
    }
    return cache_->Counters().created_since_save;
}

void PipelineCacheSource::DumpSkipCacheStats(u64 color_mask_emits_skipped) {
    for (const std::string& line : SkipCacheLines(Cache(), *programs_, color_mask_emits_skipped)) {
        LOG_INFO(Render_Vulkan, "{}", line);
    }
}

} // namespace Vulkan
