// The emission driver: context, one entry function, labels for every block,
// the structured walk over the syntax list, entry point and capabilities,
// then the phis, then the words.

#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_dispatch.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_float_controls.h"
#include "gpu/shader_recompiler/fault_injection.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/shader_recompiler/workgroup_layout.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Shader::Backend::SPIRV {
namespace {

// Drives the translation of one program into SPIR-V words through a single EmitContext that the
// functions here share. EmitSPIRV first stores a label id in the definition slot of each block,
// which lets WalkSyntaxList branch to blocks it has not opened yet. The walk emits the bodies and
// records in label_map the label under which each block ended. Entry point, capabilities and float
// controls follow, and PatchPhiNodes comes last before assembly, because it needs the finished
// label_map and the definitions of values emitted after the phis that use them.
Id LabelOf(const IR::Block* block) {
    return Id{block->Definition()};
}

/// The blocks a path from the entry (the first block of the list) reaches.
std::unordered_set<const IR::Block*> LiveBlocks(const IR::Program& program) {
    std::unordered_set<const IR::Block*> live;
    std::vector<const IR::Block*> pending;
    // Only the first Block node seeds the search; a list without one gives an empty set.
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        if (node.type == IR::AbstractSyntaxNode::Type::Block) {
            pending.push_back(node.data.block);
            live.insert(node.data.block);
            break;
        }
    }
    while (!pending.empty()) {
        const IR::Block* block = pending.back();
        pending.pop_back();
        for (const IR::Block* successor : block->ImmSuccessors()) {
            // The result set doubles as the visited mark. A block is queued only when its
            // insertion is new, so the back edge of a loop does not keep the search running.
            if (live.insert(successor).second) {
                pending.push_back(successor);
            }
        }
    }
    return live;
}

/// Emits one instruction. An EmitError already says what cannot be emitted;
/// any other failure it meets (a failed check under the compile's check
/// scope, a library exception) becomes one EmitError naming the instruction
/// and the guest code it came from.
void EmitInstNamed(EmitContext& ctx, const IR::Block& block, IR::Inst& inst) {
    try {
        // Inside the try, so that an exception raised here is sorted by the same handlers as one
        // from EmitInst.
        InjectFault(CompileStep::Emit);
        EmitInst(ctx, &inst);
    } catch (const std::bad_alloc&) {
        // Passed on untouched, since building a message would allocate again. This handler has to
        // stand before the one for std::exception, the base class of bad_alloc.
        throw;
    } catch (const EmitError&) {
        throw;
    } catch (const std::exception& error) {
        std::string message = error.what();
        // Keeps the report on one line whatever the inner message looks like.
        std::ranges::replace(message, '\n', ' ');
        // The translation's control-flow graph is gone by now: only the
        // block's own record of its guest address is left to name.
        const std::optional<u32> address = block.GuestAddress();
        // For a block at guest address 0x40 the text reads as the opcode followed by "in the block
        // at 0x40"; without a recorded address the opcode stands alone.
        const std::string where =
            address ? fmt::format("{} in the block at {:#x}", inst.GetOpcode(), *address)
                    : fmt::format("{}", inst.GetOpcode());
        const std::string named = fmt::format("{} cannot be emitted: {}", where, message);
        // The handler caught a base reference, so the dynamic type is tested here to rethrow the
        // same kind of exception with the longer text.
        if (dynamic_cast<const Common::CheckFailed*>(&error) != nullptr) {
            throw Common::CheckFailed{named}; // still a failed check for its callers
        }
        throw EmitError(named);
    }
}

/// Whether a phi of `block` takes a value from `parent`.
bool PhiReadsFrom(const IR::Block* block, const IR::Block* parent) {
    for (const IR::Inst& inst : block->Instructions()) {
        // Relies on the phis standing at the head of the block: the first other instruction ends
        // the scan.
        if (!inst.IsPhi()) {
            break;
        }
        for (size_t i = 0; i < inst.NumArgs(); ++i) {
            if (inst.PhiBlock(i) == parent) {
                return true;
            }
        }
    }
    return false;
}

// Turns the flat syntax list into structured control flow. For Block A, If, Block B, EndIf, Block
// C, with C the merge block, A ends in a selection merge and a conditional branch to B or C, EndIf
// makes B branch to C, and C is opened with nothing left to close. The nodes must come in that
// nesting order, because each control node writes its terminator into whichever block is open.
void WalkSyntaxList(EmitContext& ctx, const IR::Program& program) {
    const std::unordered_set<const IR::Block*> live = LiveBlocks(program);
    // The last block opened that still lacks a terminator, or null.
    const IR::Block* open_block = nullptr;
    // Set once the first block of the list has received the definitions that belong at the start
    // of the function.
    bool entry_open = false;
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        // Each node takes over the open block and clears it, and only a Block node sets it again.
        // A Return inside an If therefore leaves null for the EndIf, which then adds no second
        // terminator.
        const IR::Block* preceding = open_block;
        open_block = nullptr;
        switch (node.type) {
        case IR::AbstractSyntaxNode::Type::Block: {
            IR::Block* block = node.data.block;
            if (preceding != nullptr) {
                // Code after a return that nothing reaches falls through to the
                // next block of the list, which inside a loop may be the continue
                // target: that edge leaves from outside the loop construct (no
                // path from the loop header dominates it) and the module is
                // invalid. Such a block ends the path instead, unless a phi of
                // the next block still names it as a parent.
                if (!live.contains(preceding) && !PhiReadsFrom(block, preceding)) {
                    ctx.OpUnreachable();
                } else {
                    ctx.OpBranch(LabelOf(block));
                }
            }
            ctx.current_label = ctx.AddLabel(LabelOf(block));
            // What these calls emit goes into the entry block, after its label and before its
            // first instruction, so it dominates the blocks that follow.
            if (!entry_open) {
                if (ctx.hw_stage == HwStage::Fragment) {
                    ctx.DefineAmdPerVertexAttribs();
                }
                ctx.DefineWorkgroupIndex();
                ctx.DefineBufferOffsets();
                entry_open = true;
            }
            for (IR::Inst& inst : block->Instructions()) {
                EmitInstNamed(ctx, *block, inst);
            }
            // Recorded after the instructions, because emitting one may have moved current_label
            // on to a new label. A phi must name the label that really branches to it, which is
            // then not the one the block started with.
            ctx.label_map[block->Definition()] = ctx.current_label;
            open_block = block;
            break;
        }
        case IR::AbstractSyntaxNode::Type::If:
            // SPIR-V requires the merge instruction directly before the branch, so nothing may be
            // emitted between the two. There is no else arm: a false condition goes straight to
            // the merge block.
            ctx.OpSelectionMerge(LabelOf(node.data.if_node.merge), spv::SelectionControlMask::MaskNone);
            ctx.OpBranchConditional(ctx.Def(node.data.if_node.cond), LabelOf(node.data.if_node.body),
                                    LabelOf(node.data.if_node.merge));
            break;
        case IR::AbstractSyntaxNode::Type::EndIf:
            // Null when the body already ended itself, for example with a return; a second
            // terminator would be invalid.
            if (preceding != nullptr) {
                ctx.OpBranch(LabelOf(node.data.end_if.merge));
            }
            break;
        case IR::AbstractSyntaxNode::Type::Loop:
            // Closes the loop header. The merge instruction names the exit and the continue
            // target, and the header then enters the body unconditionally; the exit tests come
            // from Break and Repeat nodes.
            ctx.OpLoopMerge(LabelOf(node.data.loop.merge), LabelOf(node.data.loop.continue_block),
                            spv::LoopControlMask::MaskNone);
            ctx.OpBranch(LabelOf(node.data.loop.body));
            break;
        case IR::AbstractSyntaxNode::Type::Repeat:
            // The back edge: a true condition returns to the header, a false one leaves through
            // the merge block.
            ctx.OpBranchConditional(ctx.Def(node.data.repeat.cond),
                                    LabelOf(node.data.repeat.loop_header),
                                    LabelOf(node.data.repeat.merge));
            break;
        case IR::AbstractSyntaxNode::Type::Break:
            // Needs no selection merge of its own, because one of its targets is the merge block
            // of the enclosing loop. True leaves the loop and false goes on at the skip block.
            ctx.OpBranchConditional(ctx.Def(node.data.break_node.cond),
                                    LabelOf(node.data.break_node.merge),
                                    LabelOf(node.data.break_node.skip));
            break;
        case IR::AbstractSyntaxNode::Type::Return:
            ctx.OpReturn();
            break;
        case IR::AbstractSyntaxNode::Type::Unreachable:
            ctx.OpUnreachable();
            break;
        }
    }
}

// Several values share a mode because a geometry shader sees assembled primitives: 2 and 3 both
// give lines, and 4, 6 and 17 all give triangles. Any value not listed throws instead of falling
// back to a default.
spv::ExecutionMode InputPrimitive(AmdGpu::PrimitiveType type) {
    switch (static_cast<u32>(type)) {
    case 1:
        return spv::ExecutionMode::InputPoints;
    case 2:
    case 3:
        return spv::ExecutionMode::InputLines;
    case 4:
    case 6:
    case 17:
        return spv::ExecutionMode::Triangles;
    case 10:
        return spv::ExecutionMode::InputLinesAdjacency;
    case 12:
        return spv::ExecutionMode::InputTrianglesAdjacency;
    default:
        throw EmitError(fmt::format("Unknown input primitive type {}", static_cast<u32>(type)));
    }
}

// SPIR-V has just these three output modes for geometry shaders, and lines and triangles exist
// only as strips.
spv::ExecutionMode OutputPrimitive(u32 type) {
    switch (type) {
    case 0:
        return spv::ExecutionMode::OutputPoints;
    case 1:
        return spv::ExecutionMode::OutputLineStrip;
    case 2:
        return spv::ExecutionMode::OutputTriangleStrip;
    default:
        throw EmitError(fmt::format("Unknown output primitive type {}", type));
    }
}

spv::ExecutionMode TessellationPrimitive(TessellationType type) {
    switch (type) {
    case TessellationType::Isoline:
        return spv::ExecutionMode::Isolines;
    case TessellationType::Triangle:
        return spv::ExecutionMode::Triangles;
    case TessellationType::Quad:
        return spv::ExecutionMode::Quads;
    }
    // Reached by a value outside the three enumerators, which the switch lets through because it
    // has no default.
    throw EmitError(fmt::format("Tessellation primitive {}", static_cast<u32>(type)));
}

// Values 0, 2 and 3 have a direct counterpart. Value 1 is approximated with a warning, so the
// shader still compiles, and anything above 3 throws.
spv::ExecutionMode TessellationSpacing(u32 partitioning) {
    switch (partitioning) {
    case 0:
        return spv::ExecutionMode::SpacingEqual;
    case 1:
        LOG_WARNING(Render_Vulkan,
                    "Tessellation partitioning Pow2 has no Vulkan equivalent, falling back to "
                    "SpacingEqual");
        return spv::ExecutionMode::SpacingEqual;
    case 2:
        return spv::ExecutionMode::SpacingFractionalOdd;
    case 3:
        return spv::ExecutionMode::SpacingFractionalEven;
    default:
        throw EmitError(fmt::format("Tessellation spacing {}", partitioning));
    }
}

// Chooses the execution model from the software stage, adds the modes that model requires, and
// declares the entry point last. Records that no valid module can express end in an EmitError,
// which abandons the whole context, so modes added before the throw do not matter.
void DefineEntryPoint(EmitContext& ctx, Id main) {
    const RuntimeInfo& runtime = ctx.runtime_info;
    spv::ExecutionModel model{};
    switch (ctx.stage) {
    case SwStage::Fragment: {
        model = spv::ExecutionModel::Fragment;
        ctx.AddExecutionMode(main, ctx.profile.lower_left_origin_mode
                                       ? spv::ExecutionMode::OriginLowerLeft
                                       : spv::ExecutionMode::OriginUpperLeft);
        if (ctx.info.has_discard) {
            ctx.AddCapability(spv::Capability::DemoteToHelperInvocation);
        }
        // Depth is a scalar, so only bit 0 of its store mask counts: a mask of 2 does not declare
        // DepthReplacing.
        const bool exports_depth =
            (ctx.info.stores[static_cast<u32>(IR::Attribute::Depth)] & 1) != 0;
        if (exports_depth) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::DepthReplacing);
        }
        const bool early_tests = runtime.fs.DepthBeforeShader();
        if (early_tests) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::EarlyFragmentTests);
        }
        // Early tests cannot take the depth the shader writes.
        if (exports_depth && early_tests) {
            throw EmitError("DEPTH_BEFORE_SHADER enabled with depth exporting shader");
        }
        break;
    }
    case SwStage::TessellationControl:
        model = spv::ExecutionModel::TessellationControl;
        // OutputVertices must be at least 1, so a count that was never set is reported here.
        if (ctx.output_control_points == 0) {
            throw EmitError("Tessellation control shader without output control points");
        }
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices, ctx.output_control_points);
        break;
    case SwStage::TessellationEval:
        model = spv::ExecutionModel::TessellationEvaluation;
        ctx.AddExecutionMode(main, TessellationPrimitive(runtime.ds_info.tess_type));
        ctx.AddExecutionMode(main, TessellationSpacing(runtime.ds_info.tess_partitioning));
        // Topology 3 selects counter-clockwise order; all other values give clockwise.
        ctx.AddExecutionMode(main, runtime.ds_info.tess_topology == 3
                                       ? spv::ExecutionMode::VertexOrderCcw
                                       : spv::ExecutionMode::VertexOrderCw);
        break;
    case SwStage::Vertex:
        model = spv::ExecutionModel::Vertex;
        break;
    case SwStage::Geometry:
        model = spv::ExecutionModel::Geometry;
        ctx.AddExecutionMode(main, InputPrimitive(runtime.gs.in_primitive));
        ctx.AddExecutionMode(main, OutputPrimitive(runtime.gs.out_primitive[0]));
        ctx.AddExecutionMode(main, spv::ExecutionMode::OutputVertices,
                             runtime.gs.output_vertices);
        // SPIR-V wants at least one invocation, so a count of 0 is raised to 1.
        ctx.AddExecutionMode(main, spv::ExecutionMode::Invocations,
                             std::max(runtime.gs.num_invocations, 1u));
        break;
    case SwStage::Compute: {
        model = spv::ExecutionModel::GLCompute;
        const auto& size = runtime.cs.workgroup_size;
        // Checked on the guest size, before the host size is derived from it, since a zero
        // dimension is not valid for LocalSize.
        if (size[0] == 0 || size[1] == 0 || size[2] == 0) {
            throw EmitError(fmt::format("Workgroup size {}x{}x{}", size[0], size[1], size[2]));
        }
        const std::array<u64, 3> host = HostWorkgroupSize(runtime, ctx.profile);
        // The host size is held in 64 bits. An x beyond 4294967295 throws here, where the cast
        // below would silently wrap it; the message still gives the guest size.
        if (host[0] > std::numeric_limits<u32>::max()) {
            throw EmitError(fmt::format("Workgroup size {}x{}x{}", size[0], size[1], size[2]));
        }
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, static_cast<u32>(host[0]),
                             static_cast<u32>(host[1]), static_cast<u32>(host[2]));
        break;
    }
    default:
        // The switch tests the software stage, but the number reported is the hardware stage.
        throw EmitError(fmt::format("Stage {}", static_cast<u32>(ctx.hw_stage)));
    }
    ctx.AddEntryPoint(model, main, "main", ctx.interfaces);
}

// True when any component of the attribute is touched, unlike the tests on bit 0 used for depth
// and stencil.
bool Any(const std::array<u8, Info::NUM_ATTRIBUTES>& masks, IR::Attribute attribute) {
    return masks[static_cast<u32>(attribute)] != 0;
}

// Derives capabilities and extensions from three sources: what the shader uses (info), what the
// device offers (profile) and which variables the context holds. A feature the device lacks is
// handled in one of two ways: for most the capability is left out, while 64-bit atomics throw.
void SetupCapabilities(EmitContext& ctx) {
    const Info& info = ctx.info;
    const Profile& profile = ctx.profile;
    const SwStage stage = ctx.stage;
    const bool fragment = ctx.hw_stage == HwStage::Fragment;
    // Declared for each module whether used or not, so a device has to support all eight to accept
    // any shader from here.
    for (const spv::Capability capability :
         {spv::Capability::Image1D, spv::Capability::Sampled1D, spv::Capability::ImageQuery,
          spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::StorageBuffer8BitAccess, spv::Capability::StorageBuffer16BitAccess}) {
        ctx.AddCapability(capability);
    }
    if (info.uses_fp16) {
        ctx.AddCapability(spv::Capability::Float16);
    }
    if (info.uses_fp64) {
        ctx.AddCapability(spv::Capability::Float64);
    }
    // The format-less capabilities allow access to storage images declared with an unknown format.
    // The one for reads depends on the write flag too.
    if (info.has_image_write) {
        ctx.AddCapability(spv::Capability::StorageImageExtendedFormats);
        ctx.AddCapability(spv::Capability::StorageImageReadWithoutFormat);
        ctx.AddCapability(spv::Capability::StorageImageWriteWithoutFormat);
        if (profile.supports_image_load_store_lod) {
            ctx.AddCapability(spv::Capability::ImageReadWriteLodAMD);
            ctx.AddExtension("SPV_AMD_shader_image_load_store_lod");
        }
    }
    if (info.has_image_gather) {
        ctx.AddCapability(spv::Capability::ImageGatherExtended);
    }
    // Each use is paired with its own support flag. A shader with buffer min/max on a device that
    // offers only the image form gets no capability here, and no error either.
    if ((info.uses_image_atomic_float_min_max && profile.supports_image_fp32_atomic_min_max) ||
        (info.uses_buffer_atomic_float_min_max && profile.supports_buffer_fp32_atomic_min_max)) {
        ctx.AddCapability(spv::Capability::AtomicFloat32MinMaxEXT);
        ctx.AddExtension("SPV_EXT_shader_atomic_float_min_max");
    }
    // The base capability for the quad, shuffle and ballot groups below. A context that holds
    // subgroup_mask_lt asks for it, and for ballot, even if the shader has no lane operations.
    if (info.uses_lane_id || info.uses_group_quad || info.uses_group_shuffle ||
        info.uses_group_lane_ops || ctx.subgroup_mask_lt) {
        ctx.AddCapability(spv::Capability::GroupNonUniform);
    }
    if (info.uses_group_quad) {
        ctx.AddCapability(spv::Capability::GroupNonUniformQuad);
    }
    if (info.uses_group_shuffle) {
        ctx.AddCapability(spv::Capability::GroupNonUniformShuffle);
    }
    if (info.uses_group_lane_ops || ctx.subgroup_mask_lt) {
        ctx.AddCapability(spv::Capability::GroupNonUniformBallot);
    }
    if (info.uses_clock) {
        if (profile.supports_shader_clock) {
            ctx.AddCapability(spv::Capability::ShaderClockKHR);
            ctx.AddExtension("SPV_KHR_shader_clock");
        } else {
            // Every such shader says so: its clock reads all give 1.
            LOG_WARNING(Render_Recompiler,
                        "Shader requires support for ShaderClockKHR capability that your Vulkan "
                        "instance does not advertise. Results may vary");
        }
    }
    if (stage == SwStage::Geometry) {
        ctx.AddCapability(spv::Capability::Geometry);
    }
    if (stage == SwStage::Vertex) {
        ctx.AddCapability(spv::Capability::DrawParameters);
        ctx.AddExtension("SPV_KHR_shader_draw_parameters");
    }
    // The AMD extension wins when both are supported, and the KHR path is only its fallback. A
    // fragment shader on a device with neither gets none of these declarations.
    if (fragment && profile.supports_amd_shader_explicit_vertex_parameter) {
        ctx.AddExtension("SPV_AMD_shader_explicit_vertex_parameter");
    } else if (fragment && profile.supports_fragment_shader_barycentric) {
        ctx.AddCapability(spv::Capability::FragmentBarycentricKHR);
        ctx.AddCapability(spv::Capability::InterpolationFunction);
        ctx.AddExtension("SPV_KHR_fragment_shader_barycentric");
    }
    // Any one of three signs is enough: a sample index variable, one of the two masked input_addr
    // bits, or an input whose sampling is neither 0 nor 5. For example, a single input with
    // sampling 2 adds the capability.
    if (fragment && (ctx.sample_index || (ctx.runtime_info.fs.input_addr & 0x11) != 0 ||
                     std::any_of(info.input_interpolation.begin(), info.input_interpolation.end(),
                                 [](const InterpolationInfo& i) {
                                     return i.sampling != 0 && i.sampling != 5;
                                 }))) {
        ctx.AddCapability(spv::Capability::SampleRateShading);
    }
    // Reading the layer in a fragment shader needs the Geometry capability even when the pipeline
    // has no geometry shader.
    if (fragment && Any(info.loads, IR::Attribute::RenderTargetIndex)) {
        ctx.AddCapability(spv::Capability::Geometry);
    }
    if (fragment && (info.stores[static_cast<u32>(IR::Attribute::StencilRef)] & 1) != 0 &&
        profile.supports_shader_stencil_export) {
        ctx.AddCapability(spv::Capability::StencilExportEXT);
        ctx.AddExtension("SPV_EXT_shader_stencil_export");
    }
    if (stage == SwStage::TessellationControl || stage == SwStage::TessellationEval) {
        ctx.AddCapability(spv::Capability::Tessellation);
    }
    // Stages ahead of geometry need a capability of their own to write the layer or the viewport
    // index. In a geometry shader the layer is covered by Geometry, and the viewport index needs
    // MultiViewport.
    const bool before_geometry = stage == SwStage::Vertex ||
                                 stage == SwStage::TessellationControl ||
                                 stage == SwStage::TessellationEval;
    if (before_geometry && Any(info.stores, IR::Attribute::RenderTargetIndex)) {
        ctx.AddCapability(spv::Capability::ShaderLayer);
    }
    if (before_geometry && Any(info.stores, IR::Attribute::ViewportIndex)) {
        ctx.AddCapability(spv::Capability::ShaderViewportIndex);
    }
    if (stage == SwStage::Geometry && Any(info.stores, IR::Attribute::ViewportIndex)) {
        ctx.AddCapability(spv::Capability::MultiViewport);
    }
    // The distance built-ins cannot be declared without their capabilities.
    if (ctx.clip_distances || ctx.gl_in) {
        ctx.AddCapability(spv::Capability::ClipDistance);
    }
    if (ctx.cull_distances) {
        ctx.AddCapability(spv::Capability::CullDistance);
    }
    if (info.uses_dma) {
        ctx.AddCapability(spv::Capability::PhysicalStorageBufferAddresses);
        ctx.AddExtension("SPV_KHR_physical_storage_buffer");
    }
    if (ctx.shared_views_wrapped) {
        ctx.AddCapability(spv::Capability::WorkgroupMemoryExplicitLayoutKHR);
        ctx.AddCapability(spv::Capability::WorkgroupMemoryExplicitLayout16BitAccessKHR);
        ctx.AddExtension("SPV_KHR_workgroup_memory_explicit_layout");
    }
    // No substitute is chosen for 64-bit atomics, so missing support stops the emission. Buffer
    // and shared memory are checked separately, and both checks precede the common capability.
    if (info.uses_buffer_int64_atomics && !profile.supports_buffer_int64_atomics) {
        throw EmitError("Shader requires support for atomic Int64 buffer operations that your "
                        "Vulkan instance does not advertise");
    }
    if (info.uses_shared_int64_atomics && !profile.supports_shared_int64_atomics) {
        throw EmitError("Shader requires support for atomic Int64 shared memory operations that "
                        "your Vulkan instance does not advertise");
    }
    if (info.uses_buffer_int64_atomics || info.uses_shared_int64_atomics) {
        ctx.AddCapability(spv::Capability::Int64Atomics);
    }
}

// Fills in the operands of the phis that were emitted incomplete. The callback receives only an
// operand index and a parent, not the phi itself, so a cursor over program.blocks finds the
// matching instruction. This works only while the phis are completed in the order in which the
// blocks list them.
void PatchPhiNodes(const IR::Program& program, EmitContext& ctx) {
    auto block = program.blocks.begin();
    if (block == program.blocks.end()) {
        return;
    }
    auto inst = (*block)->begin();
    // Keeps the first call from stepping past the very first instruction, which may itself be a
    // phi.
    bool first = true;
    ctx.PatchDeferredPhi([&](std::size_t operand, Id parent) -> PhiOperand {
        // Operand 0 marks the start of the next phi. For two phis with two operands each the calls
        // run 0, 1, 0, 1, and the cursor moves only on the second 0.
        if (operand == 0) {
            if (!first) {
                ++inst;
            }
            first = false;
            // Skips other instructions and crosses into later blocks, including empty ones. The
            // end test comes first, so the end iterator is not dereferenced.
            while (inst == (*block)->end() || inst->GetOpcode() != IR::Opcode::Phi) {
                if (inst != (*block)->end()) {
                    ++inst;
                    continue;
                }
                if (++block == program.blocks.end()) {
                    throw EmitError("Phi without an instruction to complete it from");
                }
                inst = (*block)->begin();
            }
        }
        // The parent arrives as the label id reserved for the block and is replaced by the label
        // the block ended under. A block that is absent from the syntax list has no entry, and a
        // phi naming it cannot be completed.
        const auto end_label = ctx.label_map.find(parent.value);
        if (end_label == ctx.label_map.end()) {
            throw EmitError("Phi names a block that was never emitted");
        }
        // Def is asked only now, so a value carried around a loop, emitted after the phi, already
        // has its id.
        return PhiOperand{ctx.Def(inst->Arg(operand)), end_label->second};
    });
}

} // namespace

std::vector<std::uint32_t> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                                     const IR::Program& program, Bindings& bindings) {
    return EmitSPIRV(profile, runtime_info, program, bindings, nullptr, nullptr);
}

std::vector<std::uint32_t> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                                     const IR::Program& program, Bindings& bindings,
                                     const Gcn::FetchShaderData* fetch,
                                     const GuestMemoryReader* memory) {
    EmitContext ctx{profile, runtime_info, program.info, bindings, {fetch, memory}};
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.TypeFunction(ctx.void_id));
    ctx.Name(main, "main");
    // Only ids are made here; the walk places each label with AddLabel. The program is const, yet
    // its blocks are written, so two emissions of the same program must not overlap in time.
    for (IR::Block* block : program.blocks) {
        block->SetDefinition(ctx.OpLabel().value);
    }
    WalkSyntaxList(ctx, program);
    ctx.OpFunctionEnd();
    DefineEntryPoint(ctx, main);
    SetupCapabilities(ctx);
    SetupFloatControls(ctx, main);
    PatchPhiNodes(program, ctx);
    return ctx.Assemble();
}

} // namespace Shader::Backend::SPIRV
