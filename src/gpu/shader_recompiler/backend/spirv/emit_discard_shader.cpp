// The clip-distance discard fragment shader.

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_aux_shaders.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"

namespace Shader::Backend::SPIRV {

// Builds a whole fragment shader module that demotes a fragment when one of its interpolated clip
// distances is negative. It first scans the output table for clip distances, then declares one
// vec4 input for each location that carries some, and finally emits a compare and a conditional
// demotion per plane. If the table holds no clip distance, the shader simply returns. The result
// is the assembled SPIR-V words.
std::vector<std::uint32_t> EmitDiscardFragmentShader(
    const std::array<std::array<Output, 4>, 3>& outputs) {
    struct Plane {
        u32 component;
        u32 location;
    };
    std::vector<Plane> planes;
    std::vector<u32> locations;
    for (u32 location = 0; location < outputs.size(); ++location) {
        for (u32 component = 0; component < 4; ++component) {
            const Output output = outputs[location][component];
            // The range test relies on the eight clip distance enumerators being consecutive.
            if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
                planes.push_back({component, location});
                // Planes in the same location share one input. Distances in components 0 and 3 of
                // location 1 make two planes but a single entry here.
                if (std::ranges::find(locations, location) == locations.end()) {
                    locations.push_back(location);
                }
            }
        }
    }
    // Eight distances fit in two vec4 locations; a table spreading them wider is rejected.
    if (locations.size() > 2) {
        throw EmitError("more than 2 clip planes locations");
    }

    Module m{0x00010500};
    m.AddCapability(spv::Capability::Shader);
    m.AddExtension("SPV_EXT_demote_to_helper_invocation");
    m.AddCapability(spv::Capability::DemoteToHelperInvocation);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_id = m.TypeVoid();
    const Id bool_id = m.TypeBool();
    const Id f32 = m.TypeFloat(32);
    const Id f32x4 = m.TypeVector(f32, 4);
    const Id zero = m.Constant(f32, 0.0f);
    const Id main = m.OpFunction(void_id, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_id));
    // Collected before the entry point is added, because SPIR-V lists a shader's input variables
    // there.
    std::vector<Id> inputs;
    for (std::size_t k = 0; k < locations.size(); ++k) {
        const Id variable = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, f32x4),
                                                spv::StorageClass::Input);
        m.Decorate(variable, spv::Decoration::Location, locations[k]);
        m.Name(variable, fmt::format("ccdist{}_in", k));
        inputs.push_back(variable);
    }
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", inputs);
    m.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    m.AddLabel();
    // Loaded in the entry block, which dominates the blocks created below, so each plane's test
    // can use these values.
    std::vector<Id> loaded;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        loaded.push_back(m.Name(m.OpLoad(f32x4, inputs[k]), fmt::format("ccdist{}", k)));
    }
    for (const Plane& plane : planes) {
        // The position in locations is also the index into loaded, as both follow the same order.
        // The search cannot fail, since the scan recorded each plane's location.
        const auto k = static_cast<std::size_t>(std::ranges::find(locations, plane.location) -
                                                locations.begin());
        const Id distance = m.Name(m.OpCompositeExtract(f32, loaded[k], plane.component),
                                   fmt::format("plane{}", plane.component + 4 * plane.location));
        // An ordered comparison is false for NaN, so such a fragment is kept, as is one at exactly
        // zero.
        const Id negative = m.OpFOrdLessThan(bool_id, distance, zero);
        const Id demote = m.OpLabel();
        const Id merge = m.OpLabel();
        m.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
        m.OpBranchConditional(negative, demote, merge);
        m.AddLabel(demote);
        m.OpDemoteToHelperInvocation();
        m.OpBranch(merge);
        // The next plane's test continues in this merge block; the last one receives the return.
        m.AddLabel(merge);
    }
    m.OpReturn();
    m.OpFunctionEnd();
    return m.Assemble();
}

} // namespace Shader::Backend::SPIRV
