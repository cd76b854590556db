/*
 * Keeps one set of runtime inputs that Resolve hands to the program cache. BeginDraw or
 * BeginDispatch must run before stages are resolved, and the registers they are given must stay
 * alive, as only pointers are kept. BeginStages then adds the key's colour targets.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/program_stages.h"

#include <cstring>

namespace Vulkan {

// BeginStages copies the targets as raw bytes, so both arrays must have the same size.
static_assert(sizeof(RuntimeInputs::color_buffers) == sizeof(GraphicsPipelineKey::color_targets));

ProgramStages::ProgramStages(ProgramCache& programs, const Shader::GuestMemoryReader& memory,
                             bool supports_depth_clip_control, bool clip_distance_via_attribute)
    : programs_{programs} {
    inputs_.memory = &memory;
    inputs_.supports_depth_clip_control = supports_depth_clip_control;
    inputs_.clip_distance_via_attribute = clip_distance_via_attribute;
}

void ProgramStages::BeginDraw(const AmdGpu::Regs& regs, const DrawIndirectParams& params) {
    inputs_.regs = &regs;
    // Cleared so that an earlier dispatch's compute registers do not reach this draw.
    inputs_.compute = nullptr;
    inputs_.hull = nullptr;
    inputs_.base_vertex_location = params.base_vertex_location;
    inputs_.start_instance_location = static_cast<u16>(params.start_instance_location);
    inputs_.indirect_draw = params.is_indirect;
}

void ProgramStages::BeginDispatch(const AmdGpu::Regs& regs, const AmdGpu::ComputeProgram& compute) {
    inputs_.regs = &regs;
    inputs_.compute = &compute;
    inputs_.hull = nullptr;
}

void ProgramStages::BeginStages(const GraphicsPipelineKey& key) {
    std::memcpy(inputs_.color_buffers.data(), key.color_targets.data(),
                sizeof(inputs_.color_buffers));
}

// Also null when the selected index lies past the permutation list. Otherwise the pointer refers
// to the cached permutation, not to a copy.
const Shader::Gcn::FetchShaderData* ProgramStages::VertexFetch() const {
    const VertexProgramRecord& vertex = programs_.VertexProgram();
    if (vertex.program == nullptr || !vertex.program->info.has_fetch_shader ||
        vertex.index >= vertex.program->permutations.size()) {
        return nullptr;
    }
    return &vertex.program->permutations[vertex.index].spec.fetch;
}

} // namespace Vulkan
