// Compute dispatches: the pipeline of the current compute program; for a
// direct dispatch the copy-list replacement, then the compute shortcuts
// (an indirect one only the metadata clear); the resources; the dispatch command; the bindings' clean-up. Indirect
// dispatches read their three workgroup counts from guest memory through
// the buffer cache.

#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcut_ports.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcuts.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/copy_shader_hle.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {
namespace {

/// Vulkan's indirect dispatch arguments: three 32-bit workgroup counts.
constexpr u32 kDispatchIndirectBytes = 12;

const Shader::Info* ComputeStageOf(const ComputePipelineView& view) {
    return view.pipeline != nullptr
               ? view.pipeline->Stages()[static_cast<u32>(Shader::SwStage::Compute)]
               : nullptr;
}

} // namespace

const AmdGpu::ComputeProgram* Rasterizer::CurrentComputeProgram() const {
    if (liverpool == nullptr) {
        return compute_regs;
    }
    return &liverpool->ComputeRegs(static_cast<u32>(std::max(liverpool->CurrentQueue(), 0)));
}

const ComputePipelineView* Rasterizer::PrepareDispatch(bool direct) {
    scheduler.PopPendingOperations();
    const ComputePipelineView* view =
        pipelines != nullptr ? pipelines->GetComputePipeline() : nullptr;
    const AmdGpu::ComputeProgram* cs = CurrentComputeProgram();
    if (view == nullptr || !view->handle || cs == nullptr) {
        return nullptr;
    }
    if (const Shader::Info* info = ComputeStageOf(*view)) {
        ComputeShortcutPorts ports{*caches, runtime, *memory};
        // The registers' workgroup counts are not an indirect dispatch's:
        // only the metadata clear, which does not read them, replaces one.
        const bool replaced = direct ? ExecuteShaderHLE(*info, *cs, ports) ||
                                           TakeComputeShortcut(*info, *cs, ports)
                                     : IsComputeMetaClear(*info, ports);
        if (replaced) {
            return nullptr;
        }
    }
    if (view->pipeline != nullptr && !BindResources(*view->pipeline)) {
        return nullptr;
    }
    return view;
}

void Rasterizer::RecordDispatch(const ComputePipelineView& view) {
    runtime.FlushBarriers();
    scheduler.EndRendering();
    if (view.pipeline != nullptr) {
        PushResources(*view.pipeline);
    }
    scheduler.CommandBuffer().bindPipeline(vk::PipelineBindPoint::eCompute, view.handle,
                                           Dispatcher());
}

bool Rasterizer::WithinDispatchLimits(u32 x, u32 y, u32 z) {
    const u32 counts[] = {x, y, z};
    bool within = true;
    for (u32 axis = 0; axis < 3; ++axis) {
        within &= counts[axis] <= max_dispatch_groups[axis];
    }
    if (!within) {
        CP_LOG_WARNING(Render_Vulkan,
                       "Dispatch of {}x{}x{} workgroups exceeds the device's {}x{}x{}; skipped", x,
                       y, z, max_dispatch_groups[0], max_dispatch_groups[1],
                       max_dispatch_groups[2]);
    }
    return within;
}

void Rasterizer::DispatchDirect() {
    const ComputePipelineView* view = PrepareDispatch(true);
    if (view == nullptr) {
        return;
    }
    const AmdGpu::ComputeProgram& cs = *CurrentComputeProgram();
    if (!WithinDispatchLimits(cs.DimX(), cs.DimY(), cs.DimZ())) {
        ResetBindings(true);
        return;
    }
    RecordDispatch(*view);
    scheduler.CommandBuffer().dispatch(cs.DimX(), cs.DimY(), cs.DimZ(), Dispatcher());
    ResetBindings(true);
    MaybeIntervalFlush(false);
}

void Rasterizer::DispatchIndirect(u64 arg_base, u32 arg_offset, u32 arg_size) {
    // The GPU reads the three counts whatever size the packet names.
    const u64 address = arg_base + arg_offset;
    const u32 size = std::max(arg_size, kDispatchIndirectBytes);
    if (!IsMapped(address, size)) {
        LOG_WARNING(Render_Vulkan,
                    "Indirect dispatch arguments at {:#x} ({:#x} bytes) are not GPU-mapped; "
                    "the dispatch is skipped",
                    address, size);
        return;
    }
    // The counts are the newest writer's: bytes a draw left there land
    // first, before anything of the dispatch is bound.
    caches->LandImagesBeforeRead(address, size);
    const ComputePipelineView* view = PrepareDispatch(false);
    if (view == nullptr) {
        return;
    }
    const auto [buffer, offset] =
        caches->ObtainBufferWithFlags(address, size, VideoCore::ObtainBufferFlags::None);
    if (buffer == nullptr) {
        LOG_WARNING(Render_Vulkan,
                    "Indirect dispatch arguments at {:#x} have no cache buffer; the dispatch is "
                    "skipped",
                    address);
        ResetBindings(true);
        return;
    }
    constexpr auto kArgStages =
        vk::PipelineStageFlagBits2::eDrawIndirect | vk::PipelineStageFlagBits2::eComputeShader;
    constexpr auto kArgAccess =
        vk::AccessFlagBits2::eIndirectCommandRead | vk::AccessFlagBits2::eShaderRead;
    if (runtime.MayNeedBarrier(buffer, false) &&
        runtime.IsBufferAccessedSlow(buffer, offset, size, false, kArgStages, kArgAccess)) {
        barriers_pending = true;
    }
    RecordDispatch(*view);
    scheduler.CommandBuffer().dispatchIndirect(buffer->Handle(), offset, Dispatcher());
    // The arguments are read at the indirect stage, not by the shader.
    runtime.AccessBuffer(buffer, offset, size, vk::PipelineStageFlagBits2::eDrawIndirect,
                         vk::AccessFlagBits2::eIndirectCommandRead);
    ResetBindings(true);
}

} // namespace Vulkan
