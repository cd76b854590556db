// A Vulkan::Pipeline over SPIR-V words the test brings (glslc output) and
// Shader::Info records the test fills by hand: the layout is made from the
// records exactly as the pipeline cache makes it (binding numbers running
// on across the stages in stage order), so the records must describe what
// the words declare.
//
//   Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, 1, 0, user_data};
//   info.RefreshFlatBuf();
//   (void)info.buffers.push_back(guest_buffer);
//   ks::test::FakePipeline pipeline{vk, scheduler, heap, layouts,
//                                   {{Shader::SwStage::Compute, kWords, &info}}};
#pragma once

#include <initializer_list>
#include <span>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"

namespace ks::test {

struct FakeStage {
    Shader::SwStage stage = Shader::SwStage::Compute;
    std::span<const u32> words;
    const Shader::Info* info = nullptr;
};

class FakePipeline final : public Vulkan::Pipeline {
public:
    /// One compute stage, or graphics stages drawing into one `color` target
    /// with dynamic rendering (viewport and scissor dynamic, no vertex input).
    /// Stages without words make a pipeline with a layout and no handle.
    FakePipeline(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 Vulkan::DescriptorHeap& heap, Vulkan::PipelineLayoutCache& layouts,
                 std::initializer_list<FakeStage> stages,
                 vk::Format color = vk::Format::eR8G8B8A8Unorm);
    ~FakePipeline() override;
};

} // namespace ks::test
