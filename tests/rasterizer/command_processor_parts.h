// A command processor for end-to-end tests, and the rasterizer parts whose
// pipelines come from its registers: the PM4 a test submits runs through the
// real packet walk into the rasterizer built from these parts (or the two
// built together, CommandProcessorRasterizer).
#pragma once

#include <algorithm>
#include <memory>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache_source.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "pm4/pm4_builder.h"

namespace ks::test {

/// Starts a command processor that neither reserves a core nor spins, and
/// fills `parts.pipelines` with a pipeline source over its registers that
/// reads shader code through `memory`.
inline std::unique_ptr<AmdGpu::Liverpool> StartCommandProcessor(Vulkan::Instance& vk,
                                                                Vulkan::Scheduler& scheduler,
                                                                const Shader::GuestMemoryReader& memory,
                                                                Vulkan::RasterizerParts& parts) {
    AmdGpu::Liverpool::Settings settings;
    settings.core_reserve = false;
    settings.cp_spin_us = 0;
    auto gpu = std::make_unique<AmdGpu::Liverpool>(settings);

    Vulkan::PipelineSourceInputs inputs;
    inputs.regs = &gpu->regs;
    inputs.memory = &memory;
    inputs.stamp = &gpu->state_stamp;
    AmdGpu::Liverpool* cp = gpu.get();
    inputs.compute = [cp]() -> const AmdGpu::ComputeProgram* {
        return &cp->ComputeRegs(static_cast<u32>(std::max(cp->CurrentQueue(), 0)));
    };
    inputs.cache.profile = Vulkan::HostProfile(vk, 16);
    parts.pipelines = std::make_unique<Vulkan::PipelineCacheSource>(vk, scheduler, std::move(inputs));
    return gpu;
}

/// A command processor and the rasterizer over it, its pipelines from the
/// processor's registers through `memory`. Once it runs, the processor's
/// thread owns the caches and the calling thread is a game thread: its
/// stores into watched pages trap.
struct CommandProcessorRasterizer {
    CommandProcessorRasterizer(Vulkan::Instance& vk, Vulkan::Scheduler& scheduler,
                               Vulkan::Runtime& runtime,
                               const Shader::GuestMemoryReader& memory,
                               const Vulkan::RasterizerSettings& settings) {
        Vulkan::RasterizerParts parts;
        gpu = StartCommandProcessor(vk, scheduler, memory, parts);
        parts.settings = settings;
        rasterizer = std::make_unique<Vulkan::Rasterizer>(vk, scheduler, runtime, gpu.get(),
                                                          std::move(parts));
        gpu->SendCommand<true>([] {
            Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        });
    }
    /// Waits for the processor; the calling thread takes the caches back.
    ~CommandProcessorRasterizer() {
        gpu->WaitGpuIdle();
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
    }
    CommandProcessorRasterizer(const CommandProcessorRasterizer&) = delete;
    CommandProcessorRasterizer& operator=(const CommandProcessorRasterizer&) = delete;

    /// Submits the draw-engine stream and waits until the processor is idle.
    void Run(const Pm4Builder& dcb) {
        gpu->SubmitGfx(dcb.Span(), AmdGpu::CommandSpan{});
        gpu->WaitGpuIdle();
    }

    std::unique_ptr<AmdGpu::Liverpool> gpu;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

} // namespace ks::test
