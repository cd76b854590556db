// The draw and dispatch commands, kept minimal: the pipeline of the
// register state (the draw is dropped without one), the render targets,
// the dynamic state and the command itself, then the bindings' clean-up and
// the interval policy. Resource binding and vertex input are not recorded
// here yet; the fixed-function passes the guest issues as draws are.
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

/// CB_COLOR_CONTROL.MODE values of the passes issued as draws.
constexpr u32 kModeEliminateFastClear = 2;
constexpr u32 kModeResolve = 3;
constexpr u32 kModeFmaskDecompress = 5;

} // namespace

void Rasterizer::Draw(bool is_indexed, u32) {
    const AmdGpu::Regs& r = *regs;
    const u32 mode = (r[RasterizerRegs::CbColorControl] >> 4) & 7;
    if (mode == kModeEliminateFastClear || mode == kModeFmaskDecompress) {
        EliminateFastClear();
        return;
    }
    if (mode == kModeResolve) {
        Resolve();
        return;
    }
    const u32 render_control = r[RasterizerRegs::DbRenderControl];
    if ((render_control & (1u << 6)) != 0 || (render_control & (1u << 7)) != 0) {
        // DEPTH_COPY / STENCIL_COPY: a depth-to-depth copy pass.
        DepthStencilCopy((render_control >> 6) & 1, (render_control >> 7) & 1);
        return;
    }
    const GraphicsPipelineView* pipeline =
        pipelines != nullptr ? pipelines->GetGraphicsPipeline({}) : nullptr;
    if (pipeline == nullptr) {
        return;
    }
    ++VideoCore::Skipcache::Framework::Instance().total_draws;
    PrepareRenderState(*pipeline);
    const RenderState& state = BeginRendering(*pipeline);
    runtime.FlushBarriers();
    UpdateDynamicState(*pipeline, is_indexed);
    scheduler.BeginRendering(state);
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    if (pipeline->handle) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline->handle, Dispatcher());
        const u32 vertices = r[AmdGpu::Reg::VgtNumIndices];
        const u32 instances = std::max(r[AmdGpu::Reg::VgtNumInstances], 1u);
        cmdbuf.draw(vertices, instances, 0, 0, Dispatcher());
    }
    ResetBindings(false);
    MaybeIntervalFlush(false);
}

void Rasterizer::DrawIndirect(bool, u64, u32, u32, u32, u64, u32, u32) {
    // Indirect arguments come with vertex and index binding.
}

void Rasterizer::ResetBindings(bool is_compute) {
    if (VideoCore::TextureCache* textures = caches->Textures()) {
        for (const s32 index : bound_images) {
            const Common::SlotId id{static_cast<u32>(index)};
            if (textures->IsImageLive(id)) {
                VideoCore::Image& image = textures->GetImage(id);
                textures->TouchImage(image);
                image.bind_flags = 0;
            }
        }
    }
    bound_images.clear();
    const vk::PipelineStageFlags2 stage = is_compute
                                              ? vk::PipelineStageFlagBits2::eComputeShader
                                              : vk::PipelineStageFlagBits2::eAllGraphics;
    for (const PendingBufferAccess& access : pending_buffer_accesses) {
        runtime.AccessBuffer(access.buffer, access.offset, access.size, stage, access.access);
    }
    pending_buffer_accesses.clear();
    barriers_pending = false;
}

} // namespace Vulkan
