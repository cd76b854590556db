/*
 * Finds or builds the pipeline for each draw and dispatch, fills itself from the shader store at
 * start, and drops pipelines when a shader module is retired. Compute pipelines sit in a map keyed
 * by program hash, while graphics ones live in a lookup object that calls back into this class to
 * build a missing one. Every build shares the same descriptor heap, layout cache and driver cache.
 * NoteModules records which stage hashes each module served, and RetireModule depends on that
 * record to find what to drop. Pipelines built while running are also registered with the store,
 * from where LoadCompute and LoadGraphics can rebuild them.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"

#include <algorithm>

#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vk_cache_file.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

bool PipelineStoreSetting() {
    return EmulatorSettingsImpl::Flag("KS_PIPELINE_CACHE", "DH_PIPELINE_CACHE", true);
}

namespace {

// The driver may refuse saved data, so a failure is tried once more with an empty cache. When
// there was no data the retry would be the same call, so the assertion is reached directly.
vk::PipelineCache CreateVkCache(vk::Device device, std::span<const u8> data) {
    vk::PipelineCache cache;
    vk::PipelineCacheCreateInfo info{.initialDataSize = data.size(), .pInitialData = data.data()};
    vk::Result result = device.createPipelineCache(&info, nullptr, &cache, Dispatcher());
    if (result != vk::Result::eSuccess && !data.empty()) {
        LOG_WARNING(Render_Vulkan, "Failed to load cached pipeline data ({}), creating clean cache",
                    ResultName(result));
        info = vk::PipelineCacheCreateInfo{};
        result = device.createPipelineCache(&info, nullptr, &cache, Dispatcher());
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline cache: {}",
               ResultName(result));
    return cache;
}

/// The data formats whose sRGB targets the device renders into another
/// format (their unorm twin), one bit each.
u64 SrgbTargetsHeldInTwins(const Instance& instance) {
    u64 bits = 0;
    constexpr u32 srgb = static_cast<u32>(AmdGpu::NumberFormat::Srgb);
    // Data format 0 is left out, and 63 is the last that fits a bit of the 64-bit mask.
    for (u32 data = 1; data < 64; ++data) {
        const vk::Format format =
            LiverpoolToVK::surface_format_table[data * AmdGpu::NUM_NUMBER_FORMATS + srgb];
        if (format == vk::Format::eUndefined) {
            continue;
        }
        const vk::Format held =
            instance.GetSupportedFormat(format, vk::FormatFeatureFlagBits2::eColorAttachment);
        // An undefined result means there is no substitute either, so it sets no bit. If format 10
        // is held in another format, bit 0x400 is set.
        if (held != format && held != vk::Format::eUndefined) {
            bits |= u64{1} << data;
        }
    }
    return bits;
}

} // namespace

// The order of the steps matters. The build callback reads vk_cache_ only when it runs, so the
// lookup may be made first, but both must exist before the store warms up through this object.
PipelineCache::PipelineCache(const Instance& instance, Scheduler& scheduler, StageSource& stages,
                             const PipelineCacheOptions& options)
    : instance_{instance}, scheduler_{scheduler}, stages_{stages},
      desc_heap_{std::make_unique<DescriptorHeap>(instance, scheduler.MasterSemaphore(),
                                                  DescriptorHeapSizes)},
      layout_cache_{std::make_unique<PipelineLayoutCache>(instance)}, options_{options} {
    const DeviceCapabilities& caps = instance.Capabilities();
    const KeyDeviceFeatures features{
        .tessellation = instance.IsTessellationSupported(),
        .geometry = instance.IsGeometryStageSupported(),
        .vertex_input_dynamic = instance.IsVertexInputDynamicState(),
        .amd_mixed_attachment_samples = caps.amd_mixed_attachment_samples,
        .nv_framebuffer_mixed_samples = caps.nv_framebuffer_mixed_samples,
        .srgb_targets_encoded_by_shader = SrgbTargetsHeldInTwins(instance),
    };
    graphics_ = std::make_unique<GraphicsLookup<GraphicsPipeline>>(
        features, stages,
        [this](const GraphicsPipelineKey& key, u64 hash, const StageSlots& slots) {
            GraphicsSerialization support;
            std::string error;
            bool device_failed = false;
            // The stage slot holds a pointer, so this is true when an evaluation shader is
            // present. That shader then supplies the vertex output runtime in place of the vertex
            // shader.
            const bool tessellated = slots.infos[static_cast<u32>(Shader::SwStage::TessellationEval)];
            auto pipeline = GraphicsPipeline::Create(
                instance_, scheduler_, *desc_heap_, *layout_cache_,
                {.key = &key,
                 .slots = &slots,
                 .fragment_runtime = stages_.StageRuntime(Shader::SwStage::Fragment),
                 .vertex_output_runtime = stages_.StageRuntime(
                     tessellated ? Shader::SwStage::TessellationEval : Shader::SwStage::Vertex),
                 .pipeline_cache = vk_cache_},
                support, &error, &device_failed);
            if (!pipeline) {
                LOG_ERROR_ONCE(Render_Vulkan, "Skipping draw: {}", error);
                // A device failure need not repeat, unlike a refusal that follows from the key, so
                // the lookup is told about it.
                if (device_failed) {
                    graphics_->RefusalMayPass();
                }
                // The refused key is forgotten with a replaced stage of it.
                NoteModules(key.stage_hashes, slots.modules);
                return pipeline;
            }
            NoteModules(key.stage_hashes, slots.modules);
            // The discard stage is not kept: a preload could not rebuild it.
            if (support.discard_spirv.empty()) {
                store_.RegisterGraphicsPipeline(key, hash, support);
            }
            // The second counter goes back to zero after each successful save of the driver cache.
            ++counters_.graphics_created;
            ++counters_.created_since_save;
            return pipeline;
        },
        LookupConfig{.stamp_reuse = features.vertex_input_dynamic});

    const VkPhysicalDeviceProperties props = instance.GetPhysicalDevice().getProperties(Dispatcher());
    // Without a cache folder nothing is read or written (no game runs).
    const bool with_files = !options.cache_folder.empty();
    // An empty path is also what makes SaveVkPipelineCache do nothing later.
    vk_cache_path_ = with_files ? VkCacheFilePath(options.cache_folder, options.serial)
                                : std::filesystem::path{};
    vk_cache_ = CreateVkCache(instance.GetDevice(), with_files
                                                        ? LoadVkCacheFile(vk_cache_path_, props)
                                                        : std::vector<u8>{});

    if (options.store_enabled && with_files) {
        // Only counts that work for both colour and depth are passed on: a colour mask of 0xF and
        // a depth mask of 0x5 give 0x5, that is 1 and 4 samples.
        const VkSampleCountFlags samples = static_cast<VkSampleCountFlags>(
            instance.GetColorSampleCounts() & instance.GetDepthSampleCounts());
        const auto opened = store_.Open(options.cache_folder / SafeGameSerial(options.serial),
                                        options.profile, samples);
        // Any other result leaves nothing to preload, and pipelines are then built as draws ask
        // for them.
        if (opened == ShaderStore::OpenResult::Compatible) {
            preloaded_ = store_.WarmUp(*this);
        }
    }
    // Saving at once keeps what the driver compiled during the warm-up even if the destructor is
    // not reached.
    SaveVkPipelineCache();
}

// The driver cache is saved while it still exists. Pipelines go before the layout cache and
// descriptor heap, since they hold references to both. The modules destroyed here are those made
// by Preload; the ones from the stage source are not touched.
PipelineCache::~PipelineCache() {
    SaveVkPipelineCache();
    store_.Close();
    compute_pipelines_.clear();
    graphics_.reset();
    const vk::Device device = instance_.GetDevice();
    for (const auto& preloaded : preloaded_stages_) {
        device.destroyShaderModule(preloaded->module, nullptr, Dispatcher());
    }
    device.destroyPipelineCache(vk_cache_, nullptr, Dispatcher());
    layout_cache_.reset();
    desc_heap_.reset();
}

void PipelineCache::SaveVkPipelineCache() {
    if (!vk_cache_ || vk_cache_path_.empty()) {
        return;
    }
    // If the write fails the counter keeps its value, so the unsaved pipelines still show.
    if (SaveVkCacheFile(vk_cache_path_, DriverCacheData(instance_.GetDevice(), vk_cache_))) {
        counters_.created_since_save = 0;
    }
}

bool PipelineCache::DynamicColorWriteMasks() const {
    return instance_.IsDynamicColorWriteMaskEnabled();
}

// Walks all pipelines on each call. Those without push descriptors are counted under `heap`.
PipelineCache::BindingShapes PipelineCache::Shapes() const {
    BindingShapes shapes;
    shapes.layouts = layout_cache_->Size();
    const auto count = [&shapes](const Pipeline& pipeline) {
        ++shapes.pipelines;
        shapes.heap += pipeline.UsesPushDescriptors() ? 0 : 1;
        shapes.arrays += pipeline.UsesImageArrays() ? 1 : 0;
    };
    for (const auto& [hash, pipeline] : compute_pipelines_) {
        count(*pipeline);
    }
    for (const auto& [key, pipeline] : graphics_->Pipelines()) {
        count(*pipeline);
    }
    return shapes;
}

// Resolve must run first, because StageInfo and StageModule are then asked for the stage it
// resolved. The returned pointer stays valid until RetireModule drops the pipeline or the cache is
// destroyed; null means the dispatch is skipped.
const ComputePipeline* PipelineCache::GetComputePipeline() {
    ++counters_.compute_requests;
    Shader::Backend::Bindings bindings{};
    std::string error;
    const std::optional<u64> hash =
        stages_.Resolve(Shader::HwStage::Compute, Shader::SwStage::Compute, bindings, &error);
    if (!hash) {
        ++counters_.compute_failed;
        LOG_ERROR_ONCE(Render_Vulkan, "Skipping dispatch: {}", error);
        return nullptr;
    }
    auto it = compute_pipelines_.find(*hash);
    if (it != compute_pipelines_.end()) {
        return it->second.get();
    }
    const Shader::Info* info = stages_.StageInfo(Shader::SwStage::Compute);
    const VkShaderModule module = stages_.StageModule(Shader::SwStage::Compute);
    if (!info || !module) {
        ++counters_.compute_failed;
        return nullptr;
    }
    LOG_INFO(Render_Vulkan, "Compiling compute pipeline {:#x}", *hash);
    const ComputePipelineKey key{*hash};
    auto pipeline =
        ComputePipeline::Create(instance_, scheduler_, *desc_heap_, *layout_cache_, vk_cache_, key,
                                *info, vk::ShaderModule{module}, &error);
    std::array<u64, Shader::NUM_SW_STAGES> hashes{};
    std::array<VkShaderModule, Shader::NUM_SW_STAGES> modules{};
    hashes[static_cast<u32>(Shader::SwStage::Compute)] = *hash;
    modules[static_cast<u32>(Shader::SwStage::Compute)] = module;
    // Noted before the result is checked. After a failed build the hash simply matches nothing
    // when the module is retired.
    NoteModules(hashes, modules);
    if (!pipeline) {
        // Only the driver refuses here, most likely for lack of memory: the
        // next dispatch tries again (its stage's own refusals are remembered
        // by the program cache).
        ++counters_.compute_failed;
        LOG_ERROR_ONCE(Render_Vulkan, "Skipping dispatch: {}", error);
        return nullptr;
    }
    store_.RegisterComputePipeline(key);
    ++counters_.compute_created;
    ++counters_.created_since_save;
    // The earlier search missed, so this insertion takes place and hands back the new entry.
    return compute_pipelines_.emplace(*hash, std::move(pipeline)).first->second.get();
}

// Stored pipelines often share a stage, so one hash gets one module. On a repeat the passed stage
// is discarded and the first copy is returned.
PipelineCache::PreloadedStage* PipelineCache::Preload(u64 stage_hash, StoredStage stage) {
    if (const auto it = preloaded_by_hash_.find(stage_hash); it != preloaded_by_hash_.end()) {
        return it->second;
    }
    std::string error;
    const vk::ShaderModule module = MakeShaderModule(stage.spirv, instance_.GetDevice(), &error);
    // A failure is not remembered, so the next pipeline that names this hash tries again.
    if (!module) {
        LOG_WARNING(Render_Vulkan, "Dropped stored shader {:#x}: {}; it is translated again",
                    stage_hash, error);
        return nullptr;
    }
    // The vector owns the object and the map keeps a bare pointer to it. Allocating each one
    // separately keeps that pointer valid when the vector grows.
    auto preloaded = std::make_unique<PreloadedStage>();
    preloaded->module = module;
    preloaded->stage = std::move(stage);
    // Taken from the moved-to stage, since the parameter no longer owns the Info at this point.
    preloaded->info = preloaded->stage.info.get();
    PreloadedStage* kept = preloaded.get();
    preloaded_by_hash_.emplace(stage_hash, kept);
    preloaded_stages_.push_back(std::move(preloaded));
    return kept;
}

// Runs only after the pipeline was created. The callback is called at most once per stage, and
// later pipelines with that stage reuse the Info it returned.
void PipelineCache::Install(PreloadedStage& preloaded, Shader::SwStage sw, Pipeline& pipeline) {
    if (!preloaded.installed && options_.install_stage) {
        const StoredStage& stored = preloaded.stage;
        const Shader::Info* installed =
            options_.install_stage(*stored.info, stored.spec, static_cast<u32>(stored.permutation),
                                   preloaded.module);
        // A null answer keeps the stored Info, which lives as long as the preloaded stage.
        preloaded.info = installed != nullptr ? installed : preloaded.info;
    }
    preloaded.installed = true;
    pipeline.UseStageInfo(sw, preloaded.info);
}

// One module can serve several hashes, so each module has a list, and the search keeps a hash from
// entering twice. Slots without a module or hash are stages the pipeline does not have.
void PipelineCache::NoteModules(const std::array<u64, Shader::NUM_SW_STAGES>& hashes,
                                const std::array<VkShaderModule, Shader::NUM_SW_STAGES>& modules) {
    for (u32 i = 0; i < Shader::NUM_SW_STAGES; ++i) {
        if (modules[i] == VK_NULL_HANDLE || hashes[i] == 0) {
            continue;
        }
        std::vector<u64>& known = module_hashes_[modules[i]];
        if (std::find(known.begin(), known.end(), hashes[i]) == known.end()) {
            known.push_back(hashes[i]);
        }
    }
}

// Returns how many pipelines were dropped. If the lookup reports 2 for the first hash and a
// compute pipeline goes with the second, the result is 3. Pointers to those pipelines handed out
// earlier are no longer valid.
u32 PipelineCache::RetireModule(VkShaderModule module) {
    const auto it = module_hashes_.find(module);
    if (it == module_hashes_.end()) {
        // An unknown module leaves the generation as it is.
        return 0;
    }
    u32 dropped = 0;
    for (const u64 hash : it->second) {
        dropped += graphics_->Retire(hash);
        dropped += static_cast<u32>(compute_pipelines_.erase(hash));
    }
    module_hashes_.erase(it);
    // Advances for every known module, even when no pipeline was dropped.
    ++retire_generation_;
    return dropped;
}

// False has two meanings, and `duplicate` separates them: true means the pipeline is already here,
// false means it could not be built. Preloaded pipelines do not raise the created counters and are
// not registered with the store again.
bool PipelineCache::LoadCompute(const ComputePipelineKey& key, StoredStage stage,
                                bool& duplicate) {
    duplicate = compute_pipelines_.contains(key.program_hash);
    if (duplicate) {
        return false;
    }
    PreloadedStage* preloaded = Preload(key.program_hash, std::move(stage));
    if (preloaded == nullptr) {
        return false;
    }
    std::string error;
    auto pipeline =
        ComputePipeline::Create(instance_, scheduler_, *desc_heap_, *layout_cache_, vk_cache_, key,
                                *preloaded->info, preloaded->module, &error);
    // The module stays with the preloaded stages, for other pipelines and for the destructor to
    // free.
    if (!pipeline) {
        LOG_WARNING(Render_Vulkan, "Skipping preload of a pipeline: {}", error);
        return false;
    }
    // Must come before the insertion below, which moves the pipeline away.
    Install(*preloaded, Shader::SwStage::Compute, *pipeline);
    compute_pipelines_.emplace(key.program_hash, std::move(pipeline));
    std::array<u64, Shader::NUM_SW_STAGES> hashes{};
    std::array<VkShaderModule, Shader::NUM_SW_STAGES> modules{};
    hashes[static_cast<u32>(Shader::SwStage::Compute)] = key.program_hash;
    modules[static_cast<u32>(Shader::SwStage::Compute)] = preloaded->module;
    NoteModules(hashes, modules);
    return true;
}

const GraphicsPipeline* PipelineCache::GetGraphicsPipeline(const DrawIndirectParams& params,
                                                           const AmdGpu::Regs& regs,
                                                           u64 register_stamp) {
    // The epoch is read afresh on each call and passed on with the register stamp.
    const u64 epoch = VideoCore::Skipcache::Framework::Instance().pipeline_epoch.load(
        std::memory_order_relaxed);
    return graphics_->Get(params, regs, register_stamp, epoch);
}

bool PipelineCache::LoadGraphics(const PipelineRecord& record,
                                 std::array<std::optional<StoredStage>, Shader::NUM_SW_STAGES> stored,
                                 bool& duplicate) {
    duplicate = graphics_->Contains(record.graphics);
    if (duplicate) {
        return false;
    }
    StageSlots slots;
    std::array<PreloadedStage*, Shader::NUM_SW_STAGES> preloaded_stages{};
    for (u32 i = 0; i < Shader::NUM_SW_STAGES; ++i) {
        // A stage without a stored record leaves its slot null.
        if (!stored[i]) {
            continue;
        }
        PreloadedStage* preloaded =
            Preload(record.graphics.stage_hashes[i], std::move(*stored[i]));
        // One missing stage gives up the whole pipeline, but stages loaded before it stay
        // available to other records.
        if (preloaded == nullptr) {
            return false;
        }
        preloaded_stages[i] = preloaded;
        slots.infos[i] = preloaded->info;
        slots.modules[i] = preloaded->module;
        if (i == static_cast<u32>(Shader::SwStage::Vertex) && preloaded->stage.spec.has_fetch) {
            // Points into the preloaded stage, which lives until the cache is destroyed, so it
            // stays valid after this call.
            slots.vertex_fetch = &preloaded->stage.spec.fetch;
        }
    }
    // Create takes this argument by mutable reference and the record is const, so it works on a
    // copy.
    GraphicsSerialization support = record.support;
    std::string error;
    auto pipeline = GraphicsPipeline::Create(
        instance_, scheduler_, *desc_heap_, *layout_cache_,
        {.key = &record.graphics, .slots = &slots, .pipeline_cache = vk_cache_, .preloading = true},
        support, &error);
    if (!pipeline) {
        LOG_WARNING(Render_Vulkan, "Skipping preload of a pipeline: {}", error);
        return false;
    }
    // A second loop, because stages are installed only once the pipeline that uses them exists.
    for (u32 i = 0; i < Shader::NUM_SW_STAGES; ++i) {
        if (preloaded_stages[i] != nullptr) {
            Install(*preloaded_stages[i], static_cast<Shader::SwStage>(i), *pipeline);
        }
    }
    NoteModules(record.graphics.stage_hashes, slots.modules);
    return graphics_->Insert(record.graphics, std::move(pipeline));
}

} // namespace Vulkan
