/*
 * Emits small SPIR-V modules for the compute, vertex, fragment, geometry and tessellation stages,
 * as word vectors that tests validate, inspect or draw with. The compute modules grow out of one
 * skeleton: its constructor declares two storage buffers and opens main, its helpers append loads
 * and stores at the current position, and Finish closes main and assembles. The other builders
 * drive a module of their own through a similar sequence of capabilities, memory model, types,
 * globals, body, entry point and execution modes. Their C++ loops run while the module is built,
 * so they unroll into repeated instructions.
 */
#include "test_shaders.h"

#include <array>

namespace ks::test {

using Shader::Backend::SPIRV::PhiOperand;

// Leaves main open with its entry block started, so a caller can append instructions at once and
// must end with Finish or close the function itself.
ComputeSkeleton::ComputeSkeleton(std::uint32_t version) : m{version} {
    m.AddCapability(spv::Capability::Shader);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    void_type = m.TypeVoid();
    bool_type = m.TypeBool();
    // The names reach the disassembly; a stage test searches it for "OpPhi %u32" and depends on
    // this one.
    u32 = m.Name(m.TypeUInt(32), "u32");
    i32 = m.Name(m.TypeSInt(32), "i32");
    f32 = m.Name(m.TypeFloat(32), "f32");
    u32x3 = m.TypeVector(u32, 3);
    u32_zero = m.Constant(u32, 0u);
    u32_one = m.Constant(u32, 1u);

    // A buffer of unknown length: the runtime array must be the last member of a Block struct, and
    // the stride of 4 bytes packs the u32 elements without gaps.
    const Id words = m.TypeRuntimeArray(u32);
    m.Decorate(words, spv::Decoration::ArrayStride, 4u);
    const Id block = m.TypeStruct(words);
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
    m.MemberName(block, 0, "data");
    const Id block_ptr = m.TypePointer(spv::StorageClass::StorageBuffer, block);
    // Points at a single element, as opposed to block_ptr, which points at the whole buffer; the
    // access chains below return this type.
    u32_storage_ptr = m.TypePointer(spv::StorageClass::StorageBuffer, u32);

    in_var = m.Name(m.AddGlobalVariable(block_ptr, spv::StorageClass::StorageBuffer), "in_words");
    m.Decorate(in_var, spv::Decoration::DescriptorSet, 0u);
    m.Decorate(in_var, spv::Decoration::Binding, 0u);
    // Both buffers share one block type, so the read-only mark goes on the variable and leaves
    // out_var writable.
    m.Decorate(in_var, spv::Decoration::NonWritable);
    out_var = m.Name(m.AddGlobalVariable(block_ptr, spv::StorageClass::StorageBuffer), "out_words");
    m.Decorate(out_var, spv::Decoration::DescriptorSet, 0u);
    m.Decorate(out_var, spv::Decoration::Binding, 1u);

    group_id_var = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, u32x3),
                                       spv::StorageClass::Input);
    m.Decorate(group_id_var, spv::Decoration::BuiltIn, spv::BuiltIn::WorkgroupId);

    main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.Name(main, "main");
    // Kept because a phi in a later block has to name this label as the parent of its entry edge.
    entry_label = m.AddLabel();
    // Loaded in the entry block, which dominates the rest of main, so group_x can be used in any
    // later block of main but not in another function.
    group_x = m.OpCompositeExtract(u32, m.OpLoad(u32x3, group_id_var), 0u);
}

// The chain's first index, the constant 0, selects the struct's member, and the second selects the
// array element. The result is a pointer, and each call emits a new access chain in the current
// block.
Id ComputeSkeleton::InElement(Id index) {
    return m.OpAccessChain(u32_storage_ptr, in_var, u32_zero, index);
}

Id ComputeSkeleton::OutElement(Id index) {
    return m.OpAccessChain(u32_storage_ptr, out_var, u32_zero, index);
}

Id ComputeSkeleton::LoadIn(Id index) {
    return m.OpLoad(u32, InElement(index));
}

void ComputeSkeleton::StoreOut(Id index, Id value) {
    m.OpStore(OutElement(index), value);
}

// Ends the block that is current, so that block must not have its terminator yet, and deferred
// phis must be patched before the call. Call it once; a test that has closed main itself has to
// add the entry point on its own.
std::vector<std::uint32_t> ComputeSkeleton::Finish() {
    m.OpReturn();
    m.OpFunctionEnd();
    const std::array interfaces{in_var, out_var, group_id_var};
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", interfaces);
    // With one invocation per workgroup, the workgroup id alone tells invocations apart, so
    // group_x picks a separate element along the x axis of a dispatch.
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
    return m.Assemble();
}

// Computes out[g] = in[g] + 1 for g = group_x, so an input of 41 gives 42. The addition wraps,
// taking 0xFFFFFFFF to 0.
std::vector<std::uint32_t> BuildComputeModule() {
    ComputeSkeleton s;
    s.StoreOut(s.group_x, s.m.OpIAdd(s.u32, s.LoadIn(s.group_x), s.u32_one));
    return s.Finish();
}

// Needs no vertex buffer: the position is derived from the vertex index, for a draw of three
// vertices.
std::vector<std::uint32_t> BuildVertexModule() {
    Module m{kSpirv15};
    m.AddCapability(spv::Capability::Shader);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_type = m.TypeVoid();
    const Id i32 = m.TypeSInt(32);
    const Id f32 = m.TypeFloat(32);
    const Id f32x4 = m.TypeVector(f32, 4);
    const Id vertex_index = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, i32),
                                                spv::StorageClass::Input);
    m.Decorate(vertex_index, spv::Decoration::BuiltIn, spv::BuiltIn::VertexIndex);
    const Id position = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, f32x4),
                                            spv::StorageClass::Output);
    m.Decorate(position, spv::Decoration::BuiltIn, spv::BuiltIn::Position);

    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    // Vertices 0, 1, 2 at (-1,-1), (3,-1), (-1,3): x = (i & 1) * 4 - 1, y = (i >> 1) * 4 - 1.
    const Id index = m.OpLoad(i32, vertex_index);
    const Id one = m.Constant(i32, 1);
    // The low bit is set for vertex 1 and the shifted value is 1 for vertex 2, so each of these
    // picks out one corner. The integer results are converted because the arithmetic below is in
    // floats.
    const Id fx = m.OpConvertSToF(f32, m.OpBitwiseAnd(i32, index, one));
    const Id fy = m.OpConvertSToF(f32, m.OpShiftRightArithmetic(i32, index, one));
    const Id four = m.Constant(f32, 4.0f);
    const Id minus_one = m.Constant(f32, -1.0f);
    // Computes fx * 4 + (-1): vertex 1 has fx = 1 and lands at x = 3, the others at -1. The long
    // edge from (3,-1) to (-1,3) passes through (1,1), so the triangle covers the whole clip
    // square.
    const Id x = m.OpFma(f32, fx, four, minus_one);
    const Id y = m.OpFma(f32, fy, four, minus_one);
    // With w = 1 the perspective division changes nothing, so the corner values are the final
    // device coordinates.
    m.OpStore(position, m.OpCompositeConstruct(f32x4, x, y, m.Constant(f32, 0.0f), m.Constant(f32, 1.0f)));
    m.OpReturn();
    m.OpFunctionEnd();
    const std::array interfaces{vertex_index, position};
    m.AddEntryPoint(spv::ExecutionModel::Vertex, main, "main", interfaces);
    return m.Assemble();
}

// Writes one constant colour to location 0. With demote_left_half, fragments whose centre lies
// left of x = 8 are demoted first, and their colour write has no effect.
std::vector<std::uint32_t> BuildFragmentModule(float r, float g, float b, float a, bool demote_left_half) {
    Module m{kSpirv15};
    m.AddCapability(spv::Capability::Shader);
    // Extension and capability are declared just for the demoting variant, so the plain one
    // doesn't ask the device for the feature.
    if (demote_left_half) {
        m.AddExtension("SPV_EXT_demote_to_helper_invocation");
        m.AddCapability(spv::Capability::DemoteToHelperInvocation);
    }
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_type = m.TypeVoid();
    const Id bool_type = m.TypeBool();
    const Id f32 = m.TypeFloat(32);
    const Id f32x4 = m.TypeVector(f32, 4);
    const Id color = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, f32x4),
                                         spv::StorageClass::Output);
    m.Decorate(color, spv::Decoration::Location, 0u);
    // Declared in both variants and listed in the interface either way, though just the demoting
    // one loads it.
    const Id frag_coord = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, f32x4),
                                              spv::StorageClass::Input);
    m.Decorate(frag_coord, spv::Decoration::BuiltIn, spv::BuiltIn::FragCoord);

    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    if (demote_left_half) {
        const Id x = m.OpCompositeExtract(f32, m.OpLoad(f32x4, frag_coord), 0u);
        // FragCoord holds pixel centres, so x = 7 arrives as 7.5 and is demoted while x = 8
        // arrives as 8.5 and is kept. The limit 8 is the middle of a target 16 pixels wide.
        const Id left = m.OpFOrdLessThan(bool_type, x, m.Constant(f32, 8.0f));
        const Id then_label = m.OpLabel();
        const Id merge_label = m.OpLabel();
        m.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
        // An if without else: the false edge goes straight to the merge block.
        m.OpBranchConditional(left, then_label, merge_label);
        m.AddLabel(then_label);
        // Demotion does not end the invocation, nor is it a block terminator, so the branch after
        // it is required and a demoted fragment still reaches the store.
        m.OpDemoteToHelperInvocation();
        m.OpBranch(merge_label);
        m.AddLabel(merge_label);
    }
    m.OpStore(color, m.ConstantComposite(f32x4, m.Constant(f32, r), m.Constant(f32, g),
                                         m.Constant(f32, b), m.Constant(f32, a)));
    m.OpReturn();
    m.OpFunctionEnd();
    const std::array interfaces{color, frag_coord};
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", interfaces);
    // Vulkan requires this origin for fragment entry points.
    m.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    return m.Assemble();
}

namespace {
// The per-vertex block {Position, PointSize, ClipDistance[1]} decorated Block.
Id PerVertexBlock(Module& m, Id f32, Id f32x4, Id u32) {
    // The member order matters to the callers: they reach Position with member index 0 in their
    // access chains. The array length has to be a constant id, which is why the u32 type is passed
    // in.
    const Id clip = m.TypeArray(f32, m.Constant(u32, 1u));
    const Id block = m.TypeStruct(f32x4, f32, clip);
    m.Name(block, "gl_PerVertex");
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    m.MemberDecorate(block, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
    m.MemberDecorate(block, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
    m.MemberName(block, 0, "gl_Position");
    return block;
}
} // namespace

// Passes a triangle through unchanged and also sends each position out as a varying at location 0.
std::vector<std::uint32_t> BuildGeometryModule() {
    Module m{kSpirv15};
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Geometry);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_type = m.TypeVoid();
    const Id u32 = m.TypeUInt(32);
    const Id f32 = m.TypeFloat(32);
    const Id f32x4 = m.TypeVector(f32, 4);
    const Id block = PerVertexBlock(m, f32, f32x4, u32);
    // Geometry inputs are arrayed per vertex; the length 3 has to agree with the Triangles
    // execution mode below.
    const Id gl_in = m.AddGlobalVariable(
        m.TypePointer(spv::StorageClass::Input, m.TypeArray(block, m.Constant(u32, 3u))),
        spv::StorageClass::Input);
    m.Name(gl_in, "gl_in");
    const Id out_position = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, f32x4),
                                                spv::StorageClass::Output);
    m.Decorate(out_position, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    const Id attr = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, f32x4),
                                        spv::StorageClass::Output);
    m.Decorate(attr, spv::Decoration::Location, 0u);

    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    const Id in_ptr = m.TypePointer(spv::StorageClass::Input, f32x4);
    // Emits three copies of the load, store and emit sequence with constant indices 0, 1 and 2;
    // the module itself contains no loop.
    for (std::uint32_t v = 0; v < 3; ++v) {
        const Id position = m.OpLoad(f32x4, m.OpAccessChain(in_ptr, gl_in, m.Constant(u32, v), m.Constant(u32, 0u)));
        // OpEmitVertex leaves the output variables undefined, so both outputs are stored again for
        // each vertex.
        m.OpStore(out_position, position);
        m.OpStore(attr, position);
        m.OpEmitVertex();
    }
    m.OpEndPrimitive();
    m.OpReturn();
    m.OpFunctionEnd();
    const std::array interfaces{gl_in, out_position, attr};
    m.AddEntryPoint(spv::ExecutionModel::Geometry, main, "main", interfaces);
    m.AddExecutionMode(main, spv::ExecutionMode::Triangles);
    m.AddExecutionMode(main, spv::ExecutionMode::Invocations, 1u);
    m.AddExecutionMode(main, spv::ExecutionMode::OutputTriangleStrip);
    // An upper limit on the vertices emitted per invocation; it must be raised together with the
    // loop count above.
    m.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, 3u);
    return m.Assemble();
}

// Copies a patch of four vertices in a changed order and sets the tessellation levels to 1, so
// that the quad is not subdivided.
std::vector<std::uint32_t> BuildTessControlModule() {
    Module m{kSpirv15};
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Tessellation);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_type = m.TypeVoid();
    const Id u32 = m.TypeUInt(32);
    const Id i32 = m.TypeSInt(32);
    const Id f32 = m.TypeFloat(32);
    const Id f32x4 = m.TypeVector(f32, 4);
    const Id block = PerVertexBlock(m, f32, f32x4, u32);
    // The array is declared with 32 elements, but the order table only yields indices 0 to 3.
    const Id in_vertices = m.AddGlobalVariable(
        m.TypePointer(spv::StorageClass::Input, m.TypeArray(block, m.Constant(u32, 32u))),
        spv::StorageClass::Input);
    // One element per output vertex, so the length 4 goes with OutputVertices below and with the
    // four table entries.
    const Id out_vertices = m.AddGlobalVariable(
        m.TypePointer(spv::StorageClass::Output, m.TypeArray(block, m.Constant(u32, 4u))),
        spv::StorageClass::Output);
    const Id invocation = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, i32),
                                              spv::StorageClass::Input);
    m.Decorate(invocation, spv::Decoration::BuiltIn, spv::BuiltIn::InvocationId);
    const Id outer = m.AddGlobalVariable(
        m.TypePointer(spv::StorageClass::Output, m.TypeArray(f32, m.Constant(u32, 4u))),
        spv::StorageClass::Output);
    m.Decorate(outer, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelOuter);
    // Tessellation levels belong to the patch as a whole, which the Patch decoration says; without
    // it they would count as per-vertex outputs.
    m.Decorate(outer, spv::Decoration::Patch);
    const Id inner = m.AddGlobalVariable(
        m.TypePointer(spv::StorageClass::Output, m.TypeArray(f32, m.Constant(u32, 2u))),
        spv::StorageClass::Output);
    m.Decorate(inner, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelInner);
    m.Decorate(inner, spv::Decoration::Patch);

    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    // The quad's vertices in the order 1, 2, 0, 3, read through a local table.
    const Id order_type = m.TypeArray(i32, m.Constant(u32, 4u));
    // The table sits in a variable because the index is known only at run time, and an access
    // chain needs a pointer to index dynamically.
    const Id order = m.AddLocalVariable(
        m.TypePointer(spv::StorageClass::Function, order_type), spv::StorageClass::Function,
        m.ConstantComposite(order_type, m.Constant(i32, 1), m.Constant(i32, 2), m.Constant(i32, 0),
                            m.Constant(i32, 3)));
    const Id out_f32 = m.TypePointer(spv::StorageClass::Output, f32);
    const Id one = m.Constant(f32, 1.0f);
    // Each invocation stores the same constant levels, so it doesn't matter which one writes last.
    for (std::uint32_t i = 0; i < 4; ++i) {
        m.OpStore(m.OpAccessChain(out_f32, outer, m.Constant(u32, i)), one);
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
        m.OpStore(m.OpAccessChain(out_f32, inner, m.Constant(u32, i)), one);
    }
    const Id id = m.OpLoad(i32, invocation);
    // Looks up order[id]: invocation 0 copies input vertex 1, invocation 1 copies 2, invocation 2
    // copies 0 and invocation 3 copies 3.
    const Id source = m.OpLoad(i32, m.OpAccessChain(m.TypePointer(spv::StorageClass::Function, i32), order, id));
    const Id position = m.OpLoad(
        f32x4, m.OpAccessChain(m.TypePointer(spv::StorageClass::Input, f32x4), in_vertices, source, m.Constant(i32, 0)));
    // An invocation may write per-vertex outputs only at its own InvocationId, so the reordering
    // is done on the input index and not here.
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::Output, f32x4), out_vertices, id, m.Constant(i32, 0)),
              position);
    m.OpReturn();
    m.OpFunctionEnd();
    const std::array interfaces{in_vertices, out_vertices, invocation, outer, inner};
    m.AddEntryPoint(spv::ExecutionModel::TessellationControl, main, "main", interfaces);
    m.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, 4u);
    return m.Assemble();
}

// Picks one input vertex per tessellated point instead of interpolating, which fits levels of 1,
// where the points are the quad's corners.
std::vector<std::uint32_t> BuildTessEvalModule() {
    Module m{kSpirv15};
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Tessellation);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_type = m.TypeVoid();
    const Id u32 = m.TypeUInt(32);
    const Id i32 = m.TypeSInt(32);
    const Id f32 = m.TypeFloat(32);
    const Id f32x3 = m.TypeVector(f32, 3);
    const Id f32x4 = m.TypeVector(f32, 4);
    const Id block = PerVertexBlock(m, f32, f32x4, u32);
    const Id in_vertices = m.AddGlobalVariable(
        m.TypePointer(spv::StorageClass::Input, m.TypeArray(block, m.Constant(u32, 32u))),
        spv::StorageClass::Input);
    // Unlike the inputs, the output is a single block and not an array, so its access chain has
    // just the member index.
    const Id out_vertex = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, block),
                                              spv::StorageClass::Output);
    const Id tess_coord = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, f32x3),
                                              spv::StorageClass::Input);
    m.Decorate(tess_coord, spv::Decoration::BuiltIn, spv::BuiltIn::TessCoord);

    const Id main = m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    const Id coord = m.OpLoad(f32x3, tess_coord);
    // The conversion truncates towards zero. At the corners u and v are exactly 0 or 1; a
    // coordinate between them would fall to 0.
    const Id u = m.OpConvertFToS(i32, m.OpCompositeExtract(f32, coord, 0u));
    const Id v = m.OpConvertFToS(i32, m.OpCompositeExtract(f32, coord, 1u));
    // Computes v * 2 + u, so the corners (0,0), (1,0), (0,1) and (1,1) read vertices 0, 1, 2 and
    // 3.
    const Id index = m.OpIAdd(i32, m.OpIMul(i32, v, m.Constant(i32, 2)), u);
    const Id position = m.OpLoad(
        f32x4, m.OpAccessChain(m.TypePointer(spv::StorageClass::Input, f32x4), in_vertices, index, m.Constant(i32, 0)));
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::Output, f32x4), out_vertex, m.Constant(i32, 0)),
              position);
    m.OpReturn();
    m.OpFunctionEnd();
    const std::array interfaces{in_vertices, out_vertex, tess_coord};
    m.AddEntryPoint(spv::ExecutionModel::TessellationEvaluation, main, "main", interfaces);
    m.AddExecutionMode(main, spv::ExecutionMode::Quads);
    m.AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
    m.AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
    return m.Assemble();
}

// Sums in[1] to in[n] with n = in[0] and stores the result in out[0]: an input of 3, 5, 6, 7 gives
// 18. With n = 0 the body is skipped and the result is 0.
std::vector<std::uint32_t> BuildLoopSumModule() {
    ComputeSkeleton s;
    Module& m = s.m;
    const Id entry_label = s.entry_label;
    const Id count = s.LoadIn(s.u32_zero);
    const Id header = m.OpLabel();
    const Id body = m.OpLabel();
    const Id continue_label = m.OpLabel();
    const Id merge = m.OpLabel();
    m.OpBranch(header);

    m.AddLabel(header);
    // Incoming edges are recorded against the body; the back edge really
    // leaves from the continue block, which the patch step substitutes.
    const std::array parents{entry_label, body};
    // The phis must open the header block, but next_i and next_sum are made in later blocks.
    // Deferring reserves their place now and fills in the operands at the end.
    const Id i = m.DeferredOpPhi(s.u32, parents);
    const Id sum = m.DeferredOpPhi(s.u32, parents);
    const Id more = m.OpULessThan(s.bool_type, i, count);
    // The merge instruction has to come directly before the header's branch.
    m.OpLoopMerge(merge, continue_label, spv::LoopControlMask::MaskNone);
    m.OpBranchConditional(more, body, merge);

    m.AddLabel(body);
    // The index is i + 1 because element 0 holds the count.
    const Id next_sum = m.OpIAdd(s.u32, sum, s.LoadIn(m.OpIAdd(s.u32, i, s.u32_one)));
    m.OpBranch(continue_label);

    m.AddLabel(continue_label);
    const Id next_i = m.OpIAdd(s.u32, i, s.u32_one);
    m.OpBranch(header);

    m.AddLabel(merge);
    // The header dominates the merge block, so its sum phi can be read here; on exit it holds the
    // total of the finished iterations.
    s.StoreOut(s.u32_zero, sum);

    // Listed in the order in which the phis were created, since the counter below serves as the
    // index.
    const std::array<Id, 2> next_values{next_i, next_sum};
    int phi = -1;
    m.PatchDeferredPhi([&](std::size_t index, Id parent) -> PhiOperand {
        // The callback isn't told which phi it serves, so operand index 0 marks the start of the
        // next one. This relies on phis being visited in creation order, with their operands
        // ascending. The four calls give 0 and next_i for i, then 0 and next_sum for sum.
        if (index == 0) {
            ++phi;
        }
        if (parent == entry_label) {
            return {s.u32_zero, parent};
        }
        // Replaces the recorded parent, body, with the continue block. A phi must name the
        // header's direct predecessors, and body branches to the continue block, not to the
        // header.
        return {next_values[static_cast<std::size_t>(phi)], continue_label};
    });
    return s.Finish();
}

} // namespace ks::test
