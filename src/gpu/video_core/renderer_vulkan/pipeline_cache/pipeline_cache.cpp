#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"

#include <cstring>

#include "common/env_setting.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vk_cache_file.h"
#include "gpu/video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {

bool PipelineStoreSetting() {
    const char* value = ks::env_setting("KS_PIPELINE_CACHE");
    if (value == nullptr) {
        return true;
    }
    return !(std::strcmp(value, "0") == 0 || std::strcmp(value, "false") == 0 ||
             std::strcmp(value, "off") == 0);
}

namespace {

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

} // namespace

PipelineCache::PipelineCache(const Instance& instance, Scheduler& scheduler, StageSource& stages,
                             const PipelineCacheOptions& options)
    : instance_{instance}, scheduler_{scheduler}, stages_{stages},
      desc_heap_{std::make_unique<DescriptorHeap>(instance, scheduler.MasterSemaphore(),
                                                  DescriptorHeapSizes)},
      layout_cache_{std::make_unique<PipelineLayoutCache>(instance)} {
    const DeviceCapabilities& caps = instance.Capabilities();
    const KeyDeviceFeatures features{
        .tessellation = instance.IsTessellationSupported(),
        .geometry = instance.IsGeometryStageSupported(),
        .vertex_input_dynamic = instance.IsVertexInputDynamicState(),
        .amd_mixed_attachment_samples = caps.amd_mixed_attachment_samples,
        .nv_framebuffer_mixed_samples = caps.nv_framebuffer_mixed_samples,
    };
    graphics_ = std::make_unique<GraphicsLookup<GraphicsPipeline>>(
        features, stages,
        [this](const GraphicsPipelineKey& key, u64 hash, const StageSlots& slots) {
            GraphicsSerialization support;
            std::string error;
            auto pipeline = GraphicsPipeline::Create(
                instance_, scheduler_, *desc_heap_, *layout_cache_,
                {.key = &key,
                 .slots = &slots,
                 .fragment_runtime = stages_.StageRuntime(Shader::SwStage::Fragment),
                 .pipeline_cache = vk_cache_},
                support, &error);
            if (!pipeline) {
                LOG_ERROR(Render_Vulkan, "Skipping draw: {}", error);
                return pipeline;
            }
            store_.RegisterGraphicsPipeline(key, hash, support);
            ++counters_.graphics_created;
            ++counters_.created_since_save;
            return pipeline;
        },
        LookupConfig{.stamp_reuse = features.vertex_input_dynamic});

    const VkPhysicalDeviceProperties props = instance.GetPhysicalDevice().getProperties(Dispatcher());
    vk_cache_path_ = VkCacheFilePath(options.cache_folder, options.serial);
    vk_cache_ = CreateVkCache(instance.GetDevice(), LoadVkCacheFile(vk_cache_path_, props));

    if (options.store_enabled) {
        const VkSampleCountFlags samples = static_cast<VkSampleCountFlags>(
            instance.GetColorSampleCounts() & instance.GetDepthSampleCounts());
        const auto opened = store_.Open(options.cache_folder / SafeGameSerial(options.serial),
                                        options.profile, samples);
        if (opened == ShaderStore::OpenResult::Compatible) {
            preloaded_ = store_.WarmUp(*this);
        }
    }
    SaveVkPipelineCache();
}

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
    if (!vk_cache_) {
        return;
    }
    if (SaveVkCacheFile(vk_cache_path_, DriverCacheData(instance_.GetDevice(), vk_cache_))) {
        counters_.created_since_save = 0;
    }
}

const ComputePipeline* PipelineCache::GetComputePipeline() {
    ++counters_.compute_requests;
    Shader::Backend::Bindings bindings{};
    std::string error;
    const std::optional<u64> hash =
        stages_.Resolve(Shader::HwStage::Compute, Shader::SwStage::Compute, bindings, &error);
    if (!hash) {
        ++counters_.compute_failed;
        LOG_ERROR(Render_Vulkan, "Skipping dispatch: {}", error);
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
    auto pipeline = std::make_unique<ComputePipeline>(instance_, scheduler_, *desc_heap_,
                                                      *layout_cache_, vk_cache_, key, *info,
                                                      vk::ShaderModule{module});
    store_.RegisterComputePipeline(key);
    ++counters_.compute_created;
    ++counters_.created_since_save;
    return compute_pipelines_.emplace(*hash, std::move(pipeline)).first->second.get();
}

bool PipelineCache::LoadCompute(const ComputePipelineKey& key, StoredStage stage,
                                bool& duplicate) {
    duplicate = compute_pipelines_.contains(key.program_hash);
    if (duplicate) {
        return false;
    }
    auto preloaded = std::make_unique<PreloadedStage>();
    preloaded->module = CompileSPV(stage.spirv, instance_.GetDevice());
    if (!preloaded->module) {
        return false;
    }
    preloaded->stage = std::move(stage);
    compute_pipelines_.emplace(
        key.program_hash,
        std::make_unique<ComputePipeline>(instance_, scheduler_, *desc_heap_, *layout_cache_,
                                          vk_cache_, key, *preloaded->stage.info,
                                          preloaded->module));
    preloaded_stages_.push_back(std::move(preloaded));
    return true;
}

const GraphicsPipeline* PipelineCache::GetGraphicsPipeline(const DrawIndirectParams& params,
                                                           const AmdGpu::Regs& regs,
                                                           u64 register_stamp) {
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
    bool ok = true;
    for (u32 i = 0; i < Shader::NUM_SW_STAGES && ok; ++i) {
        if (!stored[i]) {
            continue;
        }
        auto preloaded = std::make_unique<PreloadedStage>();
        preloaded->module = CompileSPV(stored[i]->spirv, instance_.GetDevice());
        preloaded->stage = std::move(*stored[i]);
        slots.infos[i] = preloaded->stage.info.get();
        slots.modules[i] = preloaded->module;
        preloaded_stages_.push_back(std::move(preloaded));
    }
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
    return graphics_->Insert(record.graphics, std::move(pipeline));
}

} // namespace Vulkan
