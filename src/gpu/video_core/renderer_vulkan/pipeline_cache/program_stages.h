// The stages of a draw or dispatch as the program cache resolves them from
// the register file: the pipeline lookups' StageSource over ProgramCache.
// Each lookup is told first what it is for (BeginDraw with the draw's
// parameters, BeginDispatch with the compute registers of the queue being
// run); the fragment stage's record gets the colour targets of the key.
//
// Command-processor thread only.
#pragma once

#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"

namespace Vulkan {

class ProgramStages final : public StageSource {
public:
    ProgramStages(ProgramCache& programs, const Shader::GuestMemoryReader& memory,
                  bool supports_depth_clip_control, bool clip_distance_via_attribute = false);

    void BeginDraw(const AmdGpu::Regs& regs, const DrawIndirectParams& params);
    void BeginDispatch(const AmdGpu::Regs& regs, const AmdGpu::ComputeProgram& compute);

    std::optional<u64> Resolve(Shader::HwStage hw, Shader::SwStage sw,
                               Shader::Backend::Bindings& bindings, std::string* error) override {
        return programs_.GetStageFromRegisters(hw, sw, inputs_, bindings, error);
    }
    const Shader::Info* StageInfo(Shader::SwStage sw) const override {
        return programs_.StageInfo(sw);
    }
    VkShaderModule StageModule(Shader::SwStage sw) const override {
        return programs_.StageModule(sw);
    }
    const Shader::RuntimeInfo* StageRuntime(Shader::SwStage sw) const override {
        return &programs_.StageRuntime(sw);
    }
    void BeginStages(const GraphicsPipelineKey& key) override;
    /// The fetch description of the vertex program's selected permutation;
    /// null when the program fetches no vertices.
    const Shader::Gcn::FetchShaderData* VertexFetch() const override;

private:
    ProgramCache& programs_;
    RuntimeInputs inputs_{};
};

} // namespace Vulkan
