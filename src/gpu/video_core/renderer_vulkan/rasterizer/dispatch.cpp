// Compute dispatches: the pipeline of the current compute program, its
// resources and the dispatch command.
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"

namespace Vulkan {

void Rasterizer::DispatchDirect() {
    const ComputePipelineView* pipeline =
        pipelines != nullptr ? pipelines->GetComputePipeline() : nullptr;
    if (pipeline == nullptr || !pipeline->handle || liverpool == nullptr) {
        return;
    }
    scheduler.EndRendering();
    runtime.FlushBarriers();
    const AmdGpu::ComputeProgram& cs = liverpool->ComputeRegs(
        static_cast<u32>(std::max(liverpool->CurrentQueue(), 0)));
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline->handle, Dispatcher());
    cmdbuf.dispatch(cs.DimX(), cs.DimY(), cs.DimZ(), Dispatcher());
    ResetBindings(true);
    MaybeIntervalFlush(false);
}

void Rasterizer::DispatchIndirect(u64, u32, u32) {
    // Indirect arguments come with resource binding.
}

} // namespace Vulkan
