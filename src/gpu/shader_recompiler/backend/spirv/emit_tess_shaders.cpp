// The generated tessellation pair: rect and quad lists become quad patches of
// four control points with every level 1.0, and the evaluation shader emits
// the four corners.

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_aux_shaders.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"

namespace Shader::Backend::SPIRV {
namespace {

// Builds a complete SPIR-V module for one of three auxiliary tessellation shaders, selected by
// EmitAuxilaryTessShader. The emitter's constructor derives the attribute locations from the
// fragment shader's inputs and creates the shared types and constants. One Emit method then writes
// the body: DefineEntry must run first, since it declares the variables and opens the function,
// and Finish closes it. The control shaders arrange their output points so that index 2 * v + u is
// the corner at (u, v), which is the formula the evaluation shader uses to pick a point. An
// emitter holds a single module and serves a single Emit call.
constexpr u32 INPUT_PATCH_SIZE = 32;
constexpr u32 PARAM_INDEX_MASK = 0x1F;
constexpr u32 DEFAULT_VALUE_BIT = 1u << 5;
constexpr u32 FLAT_BIT = 1u << 6;

class QuadRectListEmitter : public Module {
public:
    explicit QuadRectListEmitter(const HwFragmentRuntimeInfo& fs_info) : Module{0x00010500} {
        // The table has 32 entries; a larger count from the registers is not trusted.
        const u32 count = std::min<u32>(fs_info.num_inputs, fs_info.inputs.size());
        for (u32 i = 0; i < count; ++i) {
            const u32 entry = fs_info.inputs[i];
            // An entry with the default bit but not the flat bit gets no location. For example
            // 0x23 is skipped, while 0x03 and 0x63 both yield location 3.
            if ((entry & DEFAULT_VALUE_BIT) != 0 && (entry & FLAT_BIT) == 0) {
                continue;
            }
            locations.push_back(entry & PARAM_INDEX_MASK);
        }
        void_id = TypeVoid();
        bool_id = TypeBool();
        f32 = TypeFloat(32);
        u32_id = TypeUInt(32);
        i32 = TypeSInt(32);
        bvec2 = TypeVector(bool_id, 2);
        vec2 = TypeVector(f32, 2);
        vec4 = TypeVector(f32, 4);
        one = Constant(f32, 1.0f);
        minus_one = Constant(f32, -1.0f);
        i32_zero = Constant(i32, 0);
        const Id one_f32_array = TypeArray(f32, Constant(u32_id, 1u));
        // Shared by inputs and outputs. The position has to stay member 0, because the position
        // helpers index the block with i32_zero. The distance members are the reason DefineEntry
        // declares the clip and cull capabilities.
        per_vertex = TypeStruct(vec4, f32, one_f32_array, one_f32_array);
        Decorate(per_vertex, spv::Decoration::Block);
        MemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
        MemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
        MemberDecorate(per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
        MemberDecorate(per_vertex, 3, spv::Decoration::BuiltIn, spv::BuiltIn::CullDistance);
    }

    // Each of the four invocations copies one input vertex to its own output point, with position
    // and attributes taken from the same source.
    void EmitQuadListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        const Id array4 = TypeArray(i32, Constant(u32_id, 4u));
        // Converts the order around the quad's outline into the 2 * v + u grid. Outputs 0 to 3
        // take inputs 1, 2, 0 and 3, so the diagonal pairs 1, 3 and 2, 0 land on outputs 0, 3 and
        // 1, 2, the diagonals of the grid.
        const Id order = ConstantComposite(array4, Constant(i32, 1), Constant(i32, 2),
                                           Constant(i32, 0), Constant(i32, 3));
        // The index is known only at run time, and an access chain needs a variable to index, so
        // the constant table is copied into a local one. Function variables must come before other
        // instructions in the first block, hence its place ahead of StoreLevels.
        const Id order_variable = AddLocalVariable(
            TypePointer(spv::StorageClass::Function, array4), spv::StorageClass::Function, order);
        StoreLevels();
        const Id i = OpLoad(i32, invocation_id);
        const Id source =
            OpLoad(i32, OpAccessChain(TypePointer(spv::StorageClass::Function, i32), order_variable, i));
        OpStore(OutputPosition(i), OpLoad(vec4, InputPosition(source)));
        for (std::size_t a = 0; a < locations.size(); ++a) {
            OpStore(OutputAttribute(a, i), OpLoad(vec4, InputAttribute(a, source)));
        }
        Finish();
    }

    // A rect arrives as three vertices. The shader finds the one at the right angle, sends it to
    // output 0 and the other two to outputs 1 and 2, and computes the missing corner for output 3.
    // The rect must be axis-aligned, with exactly equal coordinates along its sides, since the
    // comparison has no tolerance.
    void EmitRectListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        StoreLevels();
        std::array<Id, 3> p{};
        for (u32 k = 0; k < 3; ++k) {
            p[k] = OpLoad(vec4, InputPosition(Constant(i32, static_cast<s32>(k))));
        }
        const auto xy = [&](Id v) { return OpVectorShuffle(vec2, v, v, 0u, 1u); };
        // Entry k compares vertex k with vertex (k + 1) % 3, separately for x and y.
        const std::array<Id, 3> edge{OpFOrdEqual(bvec2, xy(p[0]), xy(p[1])),
                                     OpFOrdEqual(bvec2, xy(p[1]), xy(p[2])),
                                     OpFOrdEqual(bvec2, xy(p[2]), xy(p[0]))};
        std::array<Id, 3> corner{};
        std::array<Id, 3> weight{};
        for (u32 k = 0; k < 3; ++k) {
            // Vertex k is the corner when it shares one coordinate with the next vertex and the
            // other with the previous one. For (0,0), (1,0), (0,1), vertex 0 shares y with vertex
            // 1 and x with vertex 2, so it is the corner.
            const Id previous = edge[(k + 2) % 3];
            const auto component = [&](Id v, u32 c) { return OpCompositeExtract(bool_id, v, c); };
            corner[k] = OpLogicalOr(
                bool_id, OpLogicalAnd(bool_id, component(edge[k], 0), component(previous, 1)),
                OpLogicalAnd(bool_id, component(edge[k], 1), component(previous, 0)));
            // The missing corner is the sum of the two other vertices minus this one: (1,0) +
            // (0,1) - (0,0) = (1,1).
            weight[k] = OpSelect(f32, corner[k], minus_one, one);
        }
        const Id c = OpSelect(i32, corner[1], Constant(i32, 1),
                              OpSelect(i32, corner[2], Constant(i32, 2), i32_zero));
        const Id i = OpLoad(i32, invocation_id);
        const Id last = OpIEqual(bool_id, i, Constant(i32, 3));
        // Rotates the vertices so that the corner comes first: with c = 1, invocations 0, 1 and 2
        // read inputs 1, 2 and 0. Invocation 3 gets a valid index as well, and its load is
        // discarded by the select.
        const Id source = OpSRem(i32, OpIAdd(i32, c, i), Constant(i32, 3));
        // Works on all four components, so three w values of 1 give 1 again. Attributes go through
        // the same weights as positions, which continues them linearly across the rect.
        const auto fourth = [&](const std::array<Id, 3>& v) {
            const Id tail = OpFAdd(vec4, OpVectorTimesScalar(vec4, v[1], weight[1]),
                                   OpVectorTimesScalar(vec4, v[2], weight[2]));
            return OpFAdd(vec4, OpVectorTimesScalar(vec4, v[0], weight[0]), tail);
        };
        OpStore(OutputPosition(i),
                OpSelect(vec4, last, fourth(p), OpLoad(vec4, InputPosition(source))));
        for (std::size_t a = 0; a < locations.size(); ++a) {
            std::array<Id, 3> values{};
            for (u32 k = 0; k < 3; ++k) {
                values[k] = OpLoad(vec4, InputAttribute(a, Constant(i32, static_cast<s32>(k))));
            }
            OpStore(OutputAttribute(a, i), OpSelect(vec4, last, fourth(values),
                                                   OpLoad(vec4, InputAttribute(a, source))));
        }
        Finish();
    }

    // Relies on the control shader setting all levels to 1.0: the coordinates are then only 0 or
    // 1, and the integer conversion loses nothing. Coordinate (1, 1) selects control point 3.
    void EmitPassthroughTES() {
        DefineEntry(spv::ExecutionModel::TessellationEvaluation);
        const Id coord = OpLoad(TypeVector(f32, 3), tess_coord);
        const Id u = OpConvertFToS(i32, OpCompositeExtract(f32, coord, 0u));
        const Id v = OpConvertFToS(i32, OpCompositeExtract(f32, coord, 1u));
        const Id index = OpIAdd(i32, OpIMul(i32, v, Constant(i32, 2)), u);
        OpStore(OpAccessChain(TypePointer(spv::StorageClass::Output, vec4), output_per_vertex,
                              i32_zero),
                OpLoad(vec4, InputPosition(index)));
        for (std::size_t a = 0; a < locations.size(); ++a) {
            OpStore(output_attributes[a], OpLoad(vec4, InputAttribute(a, index)));
        }
        Finish();
    }

private:
    // Each variable made here or by AddOutput is also recorded in interfaces, which the entry
    // point declaration has to list.
    Id AddInput(Id type) {
        const Id variable =
            AddGlobalVariable(TypePointer(spv::StorageClass::Input, type), spv::StorageClass::Input);
        interfaces.push_back(variable);
        return variable;
    }
    Id AddOutput(Id type) {
        const Id variable = AddGlobalVariable(TypePointer(spv::StorageClass::Output, type),
                                              spv::StorageClass::Output);
        interfaces.push_back(variable);
        return variable;
    }

    // The order matters: inputs and outputs fill interfaces before AddEntryPoint receives it, and
    // the label comes last so that the caller's instructions land in the function's first block.
    void DefineEntry(spv::ExecutionModel model) {
        AddCapability(spv::Capability::Shader);
        AddCapability(spv::Capability::Tessellation);
        AddCapability(spv::Capability::ClipDistance);
        AddCapability(spv::Capability::CullDistance);
        SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
        main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, TypeFunction(void_id));
        if (model == spv::ExecutionModel::TessellationControl) {
            AddExecutionMode(main, spv::ExecutionMode::OutputVertices, 4u);
        } else {
            AddExecutionMode(main, spv::ExecutionMode::Quads);
            AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
        }
        DefineInputs(model);
        DefineOutputs(model);
        AddEntryPoint(model, main, "main", interfaces);
        AddLabel();
    }

    void DefineInputs(spv::ExecutionModel model) {
        if (model == spv::ExecutionModel::TessellationEvaluation) {
            tess_coord = AddInput(TypeVector(f32, 3));
            Decorate(tess_coord, spv::Decoration::BuiltIn, spv::BuiltIn::TessCoord);
        } else {
            invocation_id = AddInput(i32);
            Decorate(invocation_id, spv::Decoration::BuiltIn, spv::BuiltIn::InvocationId);
        }
        // The arrays are declared with 32 vertices, although the shaders read only indices 0 to 3.
        const Id patch_size = Constant(u32_id, INPUT_PATCH_SIZE);
        input_per_vertex = AddInput(TypeArray(per_vertex, patch_size));
        // Attribute variables are pushed in the order of locations, here and in DefineOutputs, so
        // one index a refers to the same location on both sides.
        for (const u32 location : locations) {
            const Id variable = AddInput(TypeArray(vec4, patch_size));
            Decorate(variable, spv::Decoration::Location, location);
            input_attributes.push_back(variable);
        }
    }

    // Control outputs are arrays with one element per control point, while evaluation outputs are
    // plain variables because that stage writes a single vertex.
    void DefineOutputs(spv::ExecutionModel model) {
        const bool control = model == spv::ExecutionModel::TessellationControl;
        const Id four = Constant(u32_id, 4u);
        if (control) {
            output_per_vertex = AddOutput(TypeArray(per_vertex, four));
            tess_level_inner = AddOutput(TypeArray(f32, Constant(u32_id, 2u)));
            Decorate(tess_level_inner, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelInner);
            // The levels belong to the patch as a whole; without this decoration they would count
            // as per-vertex outputs.
            Decorate(tess_level_inner, spv::Decoration::Patch);
            tess_level_outer = AddOutput(TypeArray(f32, four));
            Decorate(tess_level_outer, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelOuter);
            Decorate(tess_level_outer, spv::Decoration::Patch);
        } else {
            output_per_vertex = AddOutput(per_vertex);
        }
        for (const u32 location : locations) {
            const Id variable = AddOutput(control ? TypeArray(vec4, four) : vec4);
            Decorate(variable, spv::Decoration::Location, location);
            output_attributes.push_back(variable);
        }
    }

    // All four invocations write the same constants, so their order does not matter. Only the
    // control stage may call this, as the level variables exist only there.
    void StoreLevels() {
        const Id pointer = TypePointer(spv::StorageClass::Output, f32);
        for (s32 k = 0; k < 4; ++k) {
            OpStore(OpAccessChain(pointer, tess_level_outer, Constant(i32, k)), one);
        }
        for (s32 k = 0; k < 2; ++k) {
            OpStore(OpAccessChain(pointer, tess_level_inner, Constant(i32, k)), one);
        }
    }

    Id InputPosition(Id vertex) {
        return OpAccessChain(TypePointer(spv::StorageClass::Input, vec4), input_per_vertex, vertex,
                             i32_zero);
    }
    // For the control stage only: the evaluation output is not an array and takes just the member
    // index. The same limit holds for OutputAttribute.
    Id OutputPosition(Id vertex) {
        return OpAccessChain(TypePointer(spv::StorageClass::Output, vec4), output_per_vertex,
                             vertex, i32_zero);
    }
    Id InputAttribute(std::size_t a, Id vertex) {
        return OpAccessChain(TypePointer(spv::StorageClass::Input, vec4), input_attributes[a],
                             vertex);
    }
    Id OutputAttribute(std::size_t a, Id vertex) {
        return OpAccessChain(TypePointer(spv::StorageClass::Output, vec4), output_attributes[a],
                             vertex);
    }

    void Finish() {
        OpReturn();
        OpFunctionEnd();
    }

    std::vector<u32> locations;
    Id void_id, bool_id, f32, u32_id, i32, bvec2, vec2, vec4, one, minus_one, i32_zero;
    Id per_vertex, main;
    // invocation_id is set only for a control shader and tess_coord only for an evaluation shader.
    Id invocation_id, tess_coord, input_per_vertex, output_per_vertex;
    Id tess_level_inner, tess_level_outer;
    std::vector<Id> input_attributes;
    std::vector<Id> output_attributes;
    std::vector<Id> interfaces;
};

} // namespace

std::vector<std::uint32_t> EmitAuxilaryTessShader(AuxShaderType type,
                                                  const HwFragmentRuntimeInfo& fs_info) {
    // If no input yields a location, the shader passes on the position alone.
    QuadRectListEmitter emitter{fs_info};
    switch (type) {
    case AuxShaderType::RectListTCS:
        emitter.EmitRectListTCS();
        break;
    case AuxShaderType::QuadListTCS:
        emitter.EmitQuadListTCS();
        break;
    case AuxShaderType::PassthroughTES:
        emitter.EmitPassthroughTES();
        break;
    default:
        throw EmitError(fmt::format("Auxiliary shader type {}", static_cast<u32>(type)));
    }
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
