// 10,000 draws with unchanged state through the rasterizer per iteration,
// with the skip-cache memos on (KS_SKIPCACHES 2) and off (0), against the
// floor measured in the same run: the bare vkCmdBindVertexBuffers and
// vkCmdDraw pair recorded 10,000 times on the same scheduler's command
// buffer. CPU time of the recording thread; each iteration ends with the
// frame's submission. Report the medians (--benchmark_repetitions).
//
// The draw path takes its pipeline from a pipeline source double holding a
// real pipeline (a full-screen triangle, no fragment stage, no attachments)
// and its caches from the caches double, so only the rasterizer's own work
// per draw is measured.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu_fakes/fake_gpu_caches.h"
#include "support/bench_device.h"

namespace {

constexpr u32 kDraws = 10'000;
constexpr u64 kMirror = 0x40'0000'0000ull;
constexpr u64 kMirrorSize = 0x10000;

constexpr u32 kTriangleVertex[] = {
#include "host_shaders/fs_tri.vert.spv.inc"
};

/// A rasterizer over the caches double, drawing one real pipeline.
class DrawPath {
public:
    DrawPath(Vulkan::Instance& vk, s32 skip_caches)
        : device{vk.GetDevice()}, scheduler{vk}, runtime{vk, scheduler} {
        Core::MemoryManager::gpu_thread_token_ = Core::MemoryManager::CurrentThreadToken();
        using namespace Vulkan::RasterizerRegs;
        regs[CbColorControl] = 1u << 4; // normal drawing
        regs[AmdGpu::Reg::VgtPrimitiveType] = 4; // triangle list
        regs[AmdGpu::Reg::VgtNumIndices] = 3;
        regs[AmdGpu::Reg::VgtNumInstances] = 1;
        MakePipeline();
        auto caches = std::make_unique<ks::test::FakeGpuCaches>(&vk, kMirror, kMirrorSize);
        vertex_buffer = caches->mirror->Handle();
        auto source = std::make_unique<ks::test::FakePipelineSource>();
        source->graphics.handle = pipeline;
        source->has_graphics = true;
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = skip_caches;
        settings.readback_linear = false;
        Vulkan::RasterizerParts parts;
        parts.caches = std::move(caches);
        parts.pipelines = std::move(source);
        parts.settings = settings;
        parts.regs = &regs;
        rasterizer = std::make_unique<Vulkan::Rasterizer>(vk, scheduler, runtime, nullptr,
                                                          std::move(parts));
    }
    ~DrawPath() {
        (void)scheduler.Finish();
        rasterizer.reset();
        device.destroyPipeline(pipeline, nullptr, Vulkan::Dispatcher());
        device.destroyPipelineLayout(layout, nullptr, Vulkan::Dispatcher());
        Core::MemoryManager::gpu_thread_token_ = pthread_t{};
        VideoCore::Skipcache::Framework::Instance().SetMode(VideoCore::Skipcache::Mode::Off);
    }

    void Draws() {
        for (u32 i = 0; i < kDraws; ++i) {
            rasterizer->Draw(false, 0);
        }
    }

    /// One draw through the rasterizer (pipeline, rendering, dynamic
    /// state), then the bare pairs on the same command buffer.
    void FloorPairs() {
        rasterizer->Draw(false, 0);
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        const vk::DeviceSize offset = 0;
        for (u32 i = 1; i < kDraws; ++i) {
            cmdbuf.bindVertexBuffers(0, 1, &vertex_buffer, &offset, Vulkan::Dispatcher());
            cmdbuf.draw(3, 1, 0, 0, Vulkan::Dispatcher());
        }
    }

    void EndFrame() {
        rasterizer->OnSubmit();
        rasterizer->Flush();
    }

private:
    void MakePipeline() {
        const vk::ShaderModuleCreateInfo module_info{.codeSize = sizeof(kTriangleVertex),
                                                     .pCode = kTriangleVertex};
        const vk::ShaderModule module =
            device.createShaderModule(module_info, nullptr, Vulkan::Dispatcher());
        layout = device.createPipelineLayout({}, nullptr, Vulkan::Dispatcher());
        const vk::PipelineShaderStageCreateInfo stage{
            .stage = vk::ShaderStageFlagBits::eVertex, .module = module, .pName = "main"};
        const vk::PipelineVertexInputStateCreateInfo vertex_input{};
        const vk::PipelineInputAssemblyStateCreateInfo assembly{
            .topology = vk::PrimitiveTopology::eTriangleList};
        const vk::PipelineViewportStateCreateInfo viewport{};
        const vk::PipelineRasterizationStateCreateInfo rasterization{.lineWidth = 1.0f};
        const vk::PipelineMultisampleStateCreateInfo multisample{
            .rasterizationSamples = vk::SampleCountFlagBits::e1};
        const vk::PipelineDepthStencilStateCreateInfo depth{};
        const vk::PipelineColorBlendStateCreateInfo blend{};
        // Viewports and scissors come with their counts; the other states
        // the rasterizer sets stay static here (setting them is still valid).
        const std::array dynamic{vk::DynamicState::eViewportWithCount,
                                 vk::DynamicState::eScissorWithCount};
        const vk::PipelineDynamicStateCreateInfo dynamic_info{
            .dynamicStateCount = static_cast<u32>(dynamic.size()),
            .pDynamicStates = dynamic.data()};
        const vk::PipelineRenderingCreateInfo rendering{};
        const vk::GraphicsPipelineCreateInfo info{
            .pNext = &rendering,
            .stageCount = 1,
            .pStages = &stage,
            .pVertexInputState = &vertex_input,
            .pInputAssemblyState = &assembly,
            .pViewportState = &viewport,
            .pRasterizationState = &rasterization,
            .pMultisampleState = &multisample,
            .pDepthStencilState = &depth,
            .pColorBlendState = &blend,
            .pDynamicState = &dynamic_info,
            .layout = layout};
        pipeline = device.createGraphicsPipeline({}, info, nullptr, Vulkan::Dispatcher()).value;
        device.destroyShaderModule(module, nullptr, Vulkan::Dispatcher());
    }

    vk::Device device;
    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    AmdGpu::Regs regs{};
    vk::PipelineLayout layout;
    vk::Pipeline pipeline;
    vk::Buffer vertex_buffer;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

void Report(benchmark::State& state) {
    state.counters["per_draw"] = benchmark::Counter(
        kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Floor_BindVertexBuffersAndDraw(benchmark::State& state) {
    Vulkan::Instance* vk = ks::bench::BenchDevice(state);
    if (vk == nullptr) return;
    DrawPath path{*vk, 2};
    for (auto _ : state) {
        path.FloorPairs();
        path.EndFrame();
    }
    Report(state);
}
BENCHMARK(BM_Floor_BindVertexBuffersAndDraw)->Unit(benchmark::kMillisecond);

void BM_RasterizerDraws(benchmark::State& state) {
    Vulkan::Instance* vk = ks::bench::BenchDevice(state);
    if (vk == nullptr) return;
    DrawPath path{*vk, static_cast<s32>(state.range(0))};
    for (auto _ : state) {
        path.Draws();
        path.EndFrame();
    }
    Report(state);
}
// KS_SKIPCACHES 2 (memos on) and 0 (memos off).
BENCHMARK(BM_RasterizerDraws)->ArgName("skipcaches")->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
