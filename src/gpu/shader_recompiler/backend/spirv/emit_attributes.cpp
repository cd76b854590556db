// Reads and writes of the stage's inputs, outputs, built-ins, tessellation
// control points and per-patch values, and geometry emission.

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/shader_recompiler/workgroup_layout.h"

namespace Shader::Backend::SPIRV {
namespace {

// Colour-target word bit: min/max blending squares the colour first.
constexpr u32 COLOR_SQUARED = 1u << 17;

Id U32Constant(EmitContext& ctx, u32 value) {
    return ctx.Constant(ctx.U32[1], value);
}

// The attribute names the variable in the message, and `what` is the leading verb phrase, as in
// "Read" or "Read U32". A null Id means the context holds no such variable, so emission stops here
// and no instruction ever refers to id 0. The variable comes back unchanged, which lets callers
// nest the check inside the expression that uses it.
Id Require(Id variable, IR::Attribute attribute, const char* what) {
    if (!variable) {
        throw EmitError(fmt::format("{} attribute {}", what, attribute));
    }
    return variable;
}

/// f32 component `component` of an f32 vector input.
Id InputComponent(EmitContext& ctx, Id variable, u32 component) {
    return ctx.OpLoad(ctx.F32[1],
                      ctx.OpAccessChain(ctx.input_f32, variable, U32Constant(ctx, component)));
}

// The result is an f32 whatever the slot's declared type, because the IR carries parameters as
// floats. `vertex` matters for per-vertex slots and is ignored for interpolated ones.
Id ReadParam(EmitContext& ctx, u32 index, u32 component, const IR::Value& vertex) {
    const EmitContext::AttributeSlot& slot = ctx.input_attributes[index];
    if (!slot.id) {
        throw EmitError(fmt::format("Read of undeclared input Param{}", index));
    }
    // Slots can be narrower than four components. With a component_count of 2, components 0 and 1
    // pass and 2 throws, so no access chain or extract goes past the declared vector.
    if (component >= slot.component_count) {
        throw EmitError(fmt::format("Read of component {} of Param{}", component, index));
    }
    Id value{};
    // These slots already had their whole vectors loaded, one for each vertex, so the component is
    // extracted from a value and no pointer is formed. The vertex picks an element of a C++ array
    // while the shader is being emitted, so it has to be an immediate from 0 to 2 and cannot be a
    // value computed by the shader.
    if (slot.per_vertex_loaded) {
        if (!vertex.IsImmediate() || vertex.U32() > 2) {
            throw EmitError("Per-vertex input read at a vertex that is not 0, 1 or 2");
        }
        value = ctx.OpCompositeExtract(slot.component_type, slot.vertex_values[vertex.U32()],
                                       component);
    } else {
        // Per-vertex slots are arrays over the primitive's vertices, except
        // fragment inputs on devices that cannot address single vertices.
        const bool arrayed =
            slot.is_per_vertex &&
            (ctx.stage == SwStage::Geometry || (ctx.profile.supports_fragment_shader_barycentric &&
                                                !ctx.profile.supports_amd_shader_explicit_vertex_parameter));
        // Both forms end at a single component and so share one pointer type. The arrayed form
        // puts the vertex index first, and that index may be a runtime value here, unlike in the
        // branch above.
        const Id pointer =
            arrayed ? ctx.OpAccessChain(slot.pointer_type, slot.id, ctx.Def(vertex),
                                        U32Constant(ctx, component))
                    : ctx.OpAccessChain(slot.pointer_type, slot.id, U32Constant(ctx, component));
        value = ctx.OpLoad(slot.component_type, pointer);
    }
    // A bitcast keeps the bit pattern. The integer 1 becomes the float with bits 0x00000001, not
    // 1.0, and later integer uses can recover it exactly.
    return slot.is_integer ? ctx.OpBitcast(ctx.F32[1], value) : value;
}

/// The output pointer of a colour or parameter slot.
Id SlotPointer(EmitContext& ctx, const EmitContext::AttributeSlot& slot, u32 component) {
    // A one-component slot is a plain scalar variable, and an access chain would have nothing to
    // index in it.
    if (slot.component_count == 1) {
        return slot.id;
    }
    return ctx.OpAccessChain(slot.pointer_type, slot.id, U32Constant(ctx, component));
}

// The reverse of the bitcast that ends ReadParam: the IR hands over an f32, and an integer slot
// needs its own component type with the same bits. OpStore requires the value's type to match the
// pointer's.
Id SlotValue(EmitContext& ctx, const EmitContext::AttributeSlot& slot, Id value) {
    return slot.is_integer ? ctx.OpBitcast(slot.component_type, value) : value;
}

// Serves built-ins that are vectors or arrays. The caller passes the pointer type because it must
// match the element: f32 for positions and distances, u32 for the sample mask.
Id OutputComponent(EmitContext& ctx, Id variable, Id pointer_type, u32 component) {
    return ctx.OpAccessChain(pointer_type, variable, U32Constant(ctx, component));
}

} // namespace

// Reads one f32 component of an input. Parameters are handled first because ReadParam checks the
// component against the slot's own size; the built-ins share the limit of four components below.
// `vertex` is used for parameters and for Position0, and the other built-ins ignore it.
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attribute, u32 component,
                    const IR::Value& vertex) {
    // Parameters are numbered consecutively from Param0, so the difference is the slot index:
    // Param3 reads input_attributes[3].
    if (IR::IsParam(attribute)) {
        return ReadParam(ctx, static_cast<u32>(attribute) - static_cast<u32>(IR::Attribute::Param0),
                         component, vertex);
    }
    // When a device offers both extensions the AMD one wins, so `khr` is true just when the AMD
    // one is absent. The two lay out their components differently: component 0 reads element 0
    // with AMD and element 1 with KHR. ReadParam applies the same precedence when it decides
    // whether a fragment input is arrayed.
    const bool amd = ctx.profile.supports_amd_shader_explicit_vertex_parameter;
    const bool khr = ctx.profile.supports_fragment_shader_barycentric && !amd;
    // The three-component barycentric built-ins carry the first vertex's
    // weight in front of the two that the hardware passes.
    const u32 bary_component = khr ? component + 1 : component;
    if (component > 3) {
        throw EmitError(fmt::format("Read of component {} of {}", component, attribute));
    }
    switch (attribute) {
    case IR::Attribute::Position0: {
        if (ctx.stage != SwStage::Geometry || !ctx.gl_in) {
            throw EmitError("Position read outside a geometry shader");
        }
        // The chain walks gl_in[vertex], then member 0 of that block, which is the position, then
        // the component. The vertex may be a runtime value.
        const Id pointer = ctx.OpAccessChain(ctx.input_f32, ctx.gl_in, ctx.Def(vertex),
                                             ctx.u32_zero_value, U32Constant(ctx, component));
        return ctx.OpLoad(ctx.F32[1], pointer);
    }
    case IR::Attribute::FragCoord:
        return InputComponent(ctx, Require(ctx.frag_coord, attribute, "Read"), component);
    case IR::Attribute::BaryCoordNoPersp:
        return InputComponent(ctx, Require(ctx.bary_coord_nopersp, attribute, "Read"),
                              bary_component);
    case IR::Attribute::BaryCoordNoPerspSample:
        return InputComponent(ctx, Require(ctx.bary_coord_nopersp_sample, attribute, "Read"),
                              bary_component);
    case IR::Attribute::BaryCoordSmooth:
        return InputComponent(ctx, Require(ctx.bary_coord_smooth, attribute, "Read"),
                              bary_component);
    // With AMD the variable already holds the centroid value and is loaded like the others.
    // Otherwise the variable is interpolated at the centroid explicitly, which yields the whole
    // three-component vector, and the wanted weight is extracted afterwards.
    case IR::Attribute::BaryCoordSmoothCentroid: {
        const Id variable = Require(ctx.bary_coord_smooth_centroid, attribute, "Read");
        if (amd) {
            return InputComponent(ctx, variable, component);
        }
        return ctx.OpCompositeExtract(ctx.F32[1], ctx.OpInterpolateAtCentroid(ctx.F32[3], variable),
                                      bary_component);
    }
    case IR::Attribute::BaryCoordSmoothSample: {
        const Id variable = Require(ctx.bary_coord_smooth_sample, attribute, "Read");
        if (amd) {
            return InputComponent(ctx, variable, component);
        }
        // The explicit interpolation needs the sample number, so this path also depends on the
        // sample index input being declared. If it is missing, the error still names the
        // barycentric attribute that was asked for.
        const Id sample = ctx.OpLoad(ctx.U32[1], Require(ctx.sample_index, attribute, "Read"));
        return ctx.OpCompositeExtract(
            ctx.F32[1], ctx.OpInterpolateAtSample(ctx.F32[3], variable, sample), bary_component);
    }
    // The pull model is three values: the two barycentrics each divided by w, then 1/w itself. Any
    // component above 2 is refused before a variable is touched.
    case IR::Attribute::BaryCoordPullModel: {
        if (component > 2) {
            throw EmitError(fmt::format("Invalid BaryCoordPullModel component {}", component));
        }
        const Id variable = Require(ctx.bary_coord_pull_model, attribute, "Read");
        if (amd) {
            return InputComponent(ctx, variable, component);
        }
        // FragCoord.w holds 1/w in Vulkan, so it is the third component as it stands, and
        // multiplying by it performs the division for the other two. For weights (0.5, 0.3, 0.2)
        // and FragCoord.w of 0.5, components 0, 1 and 2 give 0.15, 0.1 and 0.5. This path
        // therefore needs the fragment coordinate declared as well.
        const Id w = InputComponent(ctx, Require(ctx.frag_coord, attribute, "Read"), 3);
        if (component == 2) {
            return w;
        }
        return ctx.OpFMul(ctx.F32[1], InputComponent(ctx, variable, component + 1), w);
    }
    // U and V are separate attributes, so each fixes its own element of the tessellation
    // coordinate and the component argument is not used.
    case IR::Attribute::TessellationEvaluationPointU:
        return InputComponent(ctx, Require(ctx.tess_coord, attribute, "Read"), 0);
    case IR::Attribute::TessellationEvaluationPointV:
        return InputComponent(ctx, Require(ctx.tess_coord, attribute, "Read"), 1);
    default:
        throw EmitError(fmt::format("Read attribute {}", attribute));
    }
}

// Boolean built-ins exist once per invocation, so any vertex other than 0 is an error in the
// caller and is refused, not ignored.
Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attribute, u32 vertex) {
    if (vertex != 0) {
        throw EmitError(fmt::format("U1 attribute {} read at vertex {}", attribute, vertex));
    }
    switch (attribute) {
    case IR::Attribute::IsHelperInvocation:
        return ctx.OpLoad(ctx.U1[1], Require(ctx.is_helper_invocation, attribute, "Read"));
    case IR::Attribute::IsFrontFace:
        return ctx.OpLoad(ctx.U1[1], Require(ctx.front_facing, attribute, "Read"));
    default:
        throw EmitError(fmt::format("Unsupported U1 attribute {}", attribute));
    }
}

Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attribute, u32 component) {
    // For inputs declared as a single u32; the component argument plays no part in these.
    const auto load = [&](Id variable) {
        return ctx.OpLoad(ctx.U32[1], Require(variable, attribute, "Read U32"));
    };
    // For inputs that are vectors or arrays. The index is a constant known during emission, so it
    // is checked against `count` here and an access chain past the end is never produced.
    const auto element = [&](Id variable, u32 index, u32 count) {
        if (index >= count) {
            throw EmitError(fmt::format("Read U32 attribute {} component {}", attribute, index));
        }
        const Id pointer = ctx.OpAccessChain(
            ctx.input_u32, Require(variable, attribute, "Read U32"), U32Constant(ctx, index));
        return ctx.OpLoad(ctx.U32[1], pointer);
    };
    switch (attribute) {
    case IR::Attribute::RenderTargetIndex:
        return load(ctx.layer_input);
    case IR::Attribute::VertexId:
        return load(ctx.vertex_index);
    case IR::Attribute::PrimitiveId:
        return load(ctx.primitive_id);
    case IR::Attribute::InstanceId:
        return load(ctx.instance_index);
    case IR::Attribute::SampleIndex:
        return load(ctx.sample_index);
    case IR::Attribute::WorkgroupId:
        return element(ctx.workgroup_id, component, 3);
    // This Id is already a value and not a pointer to an input variable, so it is returned without
    // a load.
    case IR::Attribute::WorkgroupIndex:
        return Require(ctx.workgroup_index, attribute, "Read U32");
    case IR::Attribute::LocalInvocationId:
        // The local id built-in would describe the flattened row, not the guest's group shape, so
        // the guest's x, y and z are rebuilt from the linear index.
        if (RunsAsOneRow(ctx.runtime_info, ctx.profile)) {
            // The group runs as one row: x, y and z from the index.
            if (component >= 3) {
                throw EmitError(fmt::format("Read U32 attribute {} component {}", attribute,
                                            component));
            }
            const auto& size = ctx.runtime_info.cs.workgroup_size;
            // `below` is the number of invocations that pass before this coordinate advances by
            // one. For a group of 8 by 4 by 2 it is 1, 8 and 32, so index 45 gives x = 45 % 8 = 5,
            // y = (45 / 8) % 4 = 1 and z = (45 / 32) % 2 = 1, and 5 + 1 * 8 + 1 * 32 is 45 again.
            const u32 below = component == 0 ? 1 : component == 1 ? size[0] : size[0] * size[1];
            const Id index = load(ctx.local_invocation_index);
            const Id row = ctx.OpUDiv(ctx.U32[1], index, U32Constant(ctx, below));
            return ctx.OpUMod(ctx.U32[1], row, U32Constant(ctx, size[component]));
        }
        return element(ctx.local_invocation_id, component, 3);
    case IR::Attribute::LocalInvocationIndex:
        return load(ctx.local_invocation_index);
    case IR::Attribute::InvocationId:
        return load(ctx.invocation_id);
    case IR::Attribute::PatchVertices:
        return load(ctx.patch_vertices);
    case IR::Attribute::PackedHullInvocationInfo:
        if (ctx.stage != SwStage::TessellationControl) {
            throw EmitError("Hull invocation info read outside a tessellation control shader");
        }
        // A pass-through hull shader gets a constant zero, so the invocation id need not be
        // declared for it.
        if (ctx.runtime_info.hs_info.IsPassThrough()) {
            return ctx.u32_zero_value;
        }
        // The invocation id sits from bit 8 upwards and the low eight bits are zero: invocation 3
        // reads as 0x300.
        return ctx.OpShiftLeftLogical(ctx.U32[1], load(ctx.invocation_id), U32Constant(ctx, 8));
    // The sample mask built-in is an array of words. The first one is read whatever component was
    // requested.
    case IR::Attribute::SampleMask:
        return element(ctx.sample_mask_input, 0, 1);
    // The mask spans four 32-bit words, with component 0 covering the lowest subgroup invocations.
    case IR::Attribute::SubgroupLtMask:
        return element(ctx.subgroup_mask_lt, component, 4);
    case IR::Attribute::BaseVertex:
        return load(ctx.base_vertex);
    case IR::Attribute::BaseInstance:
        return load(ctx.base_instance);
    default:
        throw EmitError(fmt::format("Read U32 attribute {}", attribute));
    }
}

// Stores one component of an output. Colour targets are tried first, then parameters, then the
// built-ins. The value arrives as an f32 and is reinterpreted where the output is an integer. A
// store has no result, so the returned Id is empty.
Id EmitSetAttribute(EmitContext& ctx, IR::Attribute attribute, Id value, u32 component) {
    if (component > 3) {
        throw EmitError(fmt::format("Write of component {} of {}", component, attribute));
    }
    const u32 number = static_cast<u32>(attribute);
    // Colour targets occupy the lowest attribute numbers, starting at 0, so the number is used
    // directly as the index of both the output slot and the runtime colour buffer.
    if (number < EmitContext::NUM_COLOR_OUTPUTS) {
        const EmitContext::AttributeSlot& slot = ctx.color_outputs[number];
        if (!slot.id) {
            throw EmitError(fmt::format("Write attribute {} that is not declared", attribute));
        }
        const auto& target = ctx.runtime_info.fs.color_buffers[number];
        // The three bytes join into one word, lowest byte first, so bit 17 is bit 1 of the third
        // byte: bytes 0x00, 0x00, 0x02 give 0x20000, which is COLOR_SQUARED.
        const u32 word = u32{target[0]} | (u32{target[1]} << 8) | (u32{target[2]} << 16);
        // Red, green and blue are squared while component 3, the alpha, is written as it is. The
        // multiplication has to come before SlotValue, which may turn the value into an integer
        // type.
        if (component < 3 && (word & COLOR_SQUARED) != 0) {
            value = ctx.OpFMul(ctx.F32[1], value, value);
        }
        ctx.OpStore(SlotPointer(ctx, slot, component), SlotValue(ctx, slot, value));
        return {};
    }
    if (IR::IsParam(attribute)) {
        const u32 param = number - static_cast<u32>(IR::Attribute::Param0);
        // A shader on the local hardware stage writes to one array indexed by parameter and then
        // component, not to separate output slots. All elements there are f32, so no bitcast is
        // needed.
        if (ctx.hw_stage == HwStage::Local) {
            const Id pointer =
                ctx.OpAccessChain(ctx.output_f32, Require(ctx.out_attrs, attribute, "Write"),
                                  U32Constant(ctx, param), U32Constant(ctx, component));
            ctx.OpStore(pointer, value);
            return {};
        }
        const EmitContext::AttributeSlot& slot = ctx.output_attributes[param];
        if (!slot.id) {
            throw EmitError(fmt::format("Write attribute {} that is not declared", attribute));
        }
        ctx.OpStore(SlotPointer(ctx, slot, component), SlotValue(ctx, slot, value));
        return {};
    }
    switch (attribute) {
    case IR::Attribute::Depth:
        ctx.OpStore(Require(ctx.frag_depth, attribute, "Write"), value);
        break;
    case IR::Attribute::Position0:
        ctx.OpStore(OutputComponent(ctx, Require(ctx.output_position, attribute, "Write"),
                                    ctx.output_f32, component),
                    value);
        break;
    // The component is the index into the distance array, as it is for CullDistance below.
    case IR::Attribute::ClipDistance:
        ctx.OpStore(OutputComponent(ctx, Require(ctx.clip_distances, attribute, "Write"),
                                    ctx.output_f32, component),
                    value);
        break;
    case IR::Attribute::CullDistance:
        ctx.OpStore(OutputComponent(ctx, Require(ctx.cull_distances, attribute, "Write"),
                                    ctx.output_f32, component),
                    value);
        break;
    // The layer number travels as the raw bits of an f32, so it is reinterpreted and not
    // converted; a numeric conversion would turn the bits of layer 1 into 0. The viewport index is
    // treated the same way.
    case IR::Attribute::RenderTargetIndex:
        ctx.OpStore(Require(ctx.output_layer, attribute, "Write"),
                    ctx.OpBitcast(ctx.U32[1], value));
        break;
    case IR::Attribute::ViewportIndex:
        ctx.OpStore(Require(ctx.output_viewport_index, attribute, "Write"),
                    ctx.OpBitcast(ctx.U32[1], value));
        break;
    case IR::Attribute::PointSize:
        ctx.OpStore(Require(ctx.output_point_size, attribute, "Write"), value);
        break;
    case IR::Attribute::StencilRef:
        // Dropped when the device cannot export stencil references.
        if (ctx.frag_stencil_ref) {
            ctx.OpStore(ctx.frag_stencil_ref, ctx.OpBitcast(ctx.S32[1], value));
        }
        break;
    // The output mask is an array too, so element 0 is addressed through a u32 pointer and the
    // component argument is ignored.
    case IR::Attribute::SampleMask:
        ctx.OpStore(OutputComponent(ctx, Require(ctx.sample_mask_output, attribute, "Write"),
                                    ctx.output_u32, 0),
                    ctx.OpBitcast(ctx.U32[1], value));
        break;
    default:
        throw EmitError(fmt::format("Write attribute {}", attribute));
    }
    return {};
}

// Reads one component of a generic per-patch vector. Tessellation levels are not generic patches,
// so reading one back throws.
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch) {
    if (!IR::IsGeneric(patch)) {
        throw EmitError(fmt::format("Patch {} is not a per-patch component", patch));
    }
    const u32 index = IR::GenericPatchIndex(patch);
    // The range test has to come first, since it guards the array lookup that follows it.
    if (index >= EmitContext::NUM_PATCH_VARIABLES || !ctx.patch_variables[index]) {
        throw EmitError(fmt::format("Patch variable {} out of range or undeclared ({} variables)",
                                    index, EmitContext::NUM_PATCH_VARIABLES));
    }
    // The hull shader reads its own outputs back.
    const Id pointer_type =
        ctx.stage == SwStage::TessellationControl ? ctx.output_f32 : ctx.input_f32;
    const Id pointer = ctx.OpAccessChain(pointer_type, ctx.patch_variables[index],
                                         U32Constant(ctx, IR::GenericPatchElement(patch)));
    return ctx.OpLoad(ctx.F32[1], pointer);
}

// Accepts generic patches and, unlike EmitGetPatch, tessellation levels. Both cases merely choose
// a pointer, and one store at the end serves them.
Id EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value) {
    Id pointer{};
    if (IR::IsGeneric(patch)) {
        const u32 index = IR::GenericPatchIndex(patch);
        if (index >= EmitContext::NUM_PATCH_VARIABLES || !ctx.patch_variables[index]) {
            throw EmitError(fmt::format("Patch {} out of range or undeclared", patch));
        }
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.patch_variables[index],
                                    U32Constant(ctx, IR::GenericPatchElement(patch)));
    } else {
        // Non-generic patch numbers 0 to 3 are the outer levels and the ones from 4 on are the
        // inner levels. Patch 2 writes outer[2], while patch 5 writes inner[5 - 4], that is
        // inner[1].
        const u32 level = static_cast<u32>(patch);
        const bool outer = level < 4;
        const Id variable = outer ? ctx.output_tess_level_outer : ctx.output_tess_level_inner;
        if (!variable) {
            throw EmitError(fmt::format("Patch {} written without its tessellation levels", patch));
        }
        pointer = ctx.OpAccessChain(ctx.output_f32, variable,
                                    U32Constant(ctx, outer ? level : level - 4));
    }
    ctx.OpStore(pointer, value);
    return {};
}

// The array is indexed by control point, then attribute, then component. All three are Ids whose
// values may be known only when the shader runs, so no range check is possible here.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attribute_index, Id component) {
    if (!ctx.in_attrs) {
        throw EmitError("Control-point input read without inputs");
    }
    return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.input_f32, ctx.in_attrs, vertex,
                                                    attribute_index, component));
}

// Reads any control point's output, not just that of the current invocation. It goes through the
// output pointer type because `out_attrs` is an output variable, even though it is being read.
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attribute_index, Id component) {
    if (!ctx.out_attrs || ctx.stage != SwStage::TessellationControl) {
        throw EmitError("Control-point output read without outputs");
    }
    return ctx.OpLoad(ctx.F32[1], ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs, vertex,
                                                    attribute_index, component));
}

Id EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attribute_index, Id component) {
    if (!ctx.out_attrs || !ctx.invocation_id || ctx.stage != SwStage::TessellationControl) {
        throw EmitError("Control-point output written without outputs");
    }
    // An invocation of a control shader may write just its own control point, so the vertex index
    // is the invocation id and callers cannot choose it. That is why this method takes no vertex,
    // unlike the read above.
    const Id invocation = ctx.OpLoad(ctx.U32[1], ctx.invocation_id);
    ctx.OpStore(
        ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs, invocation, attribute_index, component),
        value);
    return {};
}

// The vertex takes whatever the outputs hold at this point, so their stores must be emitted before
// it. Output values are undefined after the instruction, and each following vertex has to write
// them again.
Id EmitEmitVertex(EmitContext& ctx) {
    if (ctx.stage != SwStage::Geometry) {
        throw EmitError("EmitVertex outside a geometry shader");
    }
    ctx.OpEmitVertex();
    return {};
}

// Ends the current output strip, so the next emitted vertex starts a new one.
Id EmitEmitPrimitive(EmitContext& ctx) {
    if (ctx.stage != SwStage::Geometry) {
        throw EmitError("EmitPrimitive outside a geometry shader");
    }
    ctx.OpEndPrimitive();
    return {};
}

} // namespace Shader::Backend::SPIRV
