// The stage half of the emit context: built-in inputs and outputs, the
// interpolated fragment inputs, vertex attributes, the tessellation and
// geometry arrays, per-patch variables and the prologue definitions.

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/guest_memory_reader.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/shader_recompiler/workgroup_layout.h"
#include "gpu/video_core/amdgpu/pixel_format.h"
#include "gpu/video_core/amdgpu/resource.h"

namespace Shader::Backend::SPIRV {
namespace {

// Declares the variables through which a shader stage exchanges data with the pipeline, and keeps
// their ids in the context for the instruction emitters. DefineInputs and DefineOutputs branch on
// the stage, and the helpers consult the load and store masks in Info, the runtime info and the
// device profile to decide what is needed. Locations are an agreement between stages, so the
// offsets for clip distances and patch variables have to match on both sides.
// DefineAmdPerVertexAttribs and DefineWorkgroupIndex emit instructions instead of declarations and
// need the inputs declared first and a function body open.
u8 Loads(const Info& info, IR::Attribute attribute) {
    return info.loads[static_cast<u32>(attribute)];
}
// The result is a bit mask of written components. Callers compare it with zero if any component
// counts, or test bit 0 if only the first matters.
u8 Stores(const Info& info, IR::Attribute attribute) {
    return info.stores[static_cast<u32>(attribute)];
}

// Fragment input record bits.
constexpr u16 INPUT_SLOT_MASK = 0x1F;
// On its own this bit means that no variable is declared for the input; see SkippedInput.
constexpr u16 INPUT_DEFAULT_VALUE = 1u << 5;
constexpr u16 INPUT_FLAT = 1u << 6;
// Interpolation qualifiers of the Info's record.
constexpr u8 QUALIFIER_SMOOTH = 1;
// The shader wants the values of the three corners separately. How that is declared depends on the
// device, see DefineInterpolatedInputs.
constexpr u8 QUALIFIER_PER_VERTEX = 3;
constexpr u8 QUALIFIER_FLAT = 4;
// Compared with the sampling field, not with the mode. Zero there means no extra qualifier, and
// other nonzero values select per-sample interpolation.
constexpr u8 SAMPLING_CENTROID = 5;
// Fragment flag-word bit: blending uses the second colour output.
constexpr u32 DUAL_SOURCE_BLENDING = 1u << 17;

// True only for a default-value input that is not flat: 0x20 is skipped, while 0x60 has both bits
// set and is declared like other inputs.
bool SkippedInput(u16 record) {
    return (record & INPUT_DEFAULT_VALUE) != 0 && (record & INPUT_FLAT) == 0;
}

// Rounds up to whole 16-byte vectors: 16 bytes give 1, 20 bytes give (20 + 15) / 16 = 2, and 0
// stays 0, which callers take as "nothing to declare".
u32 Vec4Count(u32 stride_bytes) {
    return (stride_bytes + 15) / 16;
}

/// The number format a colour target or vertex attribute is accessed with.
AmdGpu::NumberFormat EffectiveNumberFormat(u32 data_format, u32 number_format) {
    // The masks limit the fields to 4 and 6 bits before they are combined into a table index.
    return static_cast<AmdGpu::NumberFormat>(
        AmdGpu::detail::kRemapNumberFormatLut[(number_format & 0xF) * AmdGpu::NUM_DATA_FORMATS +
                                              (data_format & 0x3F)]);
}

// Gives the number of vertices one geometry invocation receives, which sizes gl_in and the
// attribute arrays. Those arrays need an exact length, so an unlisted type is an error instead of
// a guess.
u32 InputPrimitiveVertices(AmdGpu::PrimitiveType type) {
    switch (static_cast<u32>(type)) {
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    case 4:
    case 6:
    case 17:
        return 3;
    case 10:
        return 4;
    case 12:
        return 6;
    default:
        throw EmitError(fmt::format("Unknown input primitive type {}", static_cast<u32>(type)));
    }
}

} // namespace

// Every variable of this half, and the image and sampler variables too, is created here. The
// caller passes the plain type and the pointer type is derived from it. Without a built-in, the
// caller must add a Location, or a binding and descriptor set, itself.
Id EmitContext::DefineVariable(Id type, std::optional<spv::BuiltIn> builtin,
                               spv::StorageClass storage, Id initializer) {
    const Id variable = AddGlobalVariable(TypePointer(storage, type), storage, initializer);
    if (builtin) {
        Decorate(variable, spv::Decoration::BuiltIn, *builtin);
    }
    // The interface list has to name the variables the entry point uses; a global variable created
    // without this step would be missing from it.
    interfaces.push_back(variable);
    return variable;
}

// Declares a four-component vector at the given location, however many components the shader
// touches, and describes it in a slot. The component type should be one of the scalars U32[1],
// S32[1] or F32[1], because the slot's pointer type is chosen by comparing with them.
EmitContext::AttributeSlot EmitContext::DefineAttribute(Id component_type,
                                                        spv::StorageClass storage, u32 location,
                                                        std::string_view name) {
    const Id vector = TypeVector(component_type, 4);
    const Id variable = Name(DefineVariable(vector, std::nullopt, storage), name);
    Decorate(variable, spv::Decoration::Location, location);
    const bool input = storage == spv::StorageClass::Input;
    AttributeSlot slot{};
    slot.id = variable;
    slot.component_type = component_type;
    slot.component_count = 4;
    if (component_type == U32[1]) {
        // The pointer type addresses one component, not the vector, since attributes are read and
        // written per component. It must carry the same storage class as the variable.
        slot.pointer_type = input ? input_u32 : output_u32;
        slot.is_integer = true;
    } else if (component_type == S32[1]) {
        slot.pointer_type = input ? input_s32 : output_s32;
        slot.is_integer = true;
    } else {
        // Whatever is neither U32[1] nor S32[1] ends up here; is_integer stays false from the
        // value initialization above.
        slot.pointer_type = input ? input_f32 : output_f32;
    }
    return slot;
}

// Declares the inputs common to several stages, then those of the current stage.
// DefineWorkgroupIndex and DefineAmdPerVertexAttribs read ids set here, so this has to come before
// them.
void EmitContext::DefineInputs() {
    if (info.uses_lane_id) {
        subgroup_local_invocation_id =
            Name(DefineVariable(U32[1], spv::BuiltIn::SubgroupLocalInvocationId,
                                spv::StorageClass::Input),
                 "subgroup_local_invocation_id");
        // Integer inputs are flat, except where flat is not allowed: vertex inputs.
        if (stage != SwStage::Vertex) {
            Decorate(subgroup_local_invocation_id, spv::Decoration::Flat);
        }
    }
    // The mask is a four-word vector, and reading any of its components requires the whole
    // variable.
    if (Loads(info, IR::Attribute::SubgroupLtMask) != 0) {
        subgroup_mask_lt =
            Name(DefineVariable(U32[4], spv::BuiltIn::SubgroupLtMask, spv::StorageClass::Input),
                 "subgroup_mask_lt");
        if (stage != SwStage::Vertex) {
            // Follows the same rule as the lane id above.
            Decorate(subgroup_mask_lt, spv::Decoration::Flat);
        }
    }
    switch (stage) {
    case SwStage::Fragment:
        DefineFragmentInputs();
        break;
    case SwStage::Vertex:
        DefineVertexInputs();
        break;
    case SwStage::Geometry:
        DefineGeometryInputs();
        break;
    case SwStage::TessellationControl:
        invocation_id =
            Name(DefineVariable(U32[1], spv::BuiltIn::InvocationId, spv::StorageClass::Input),
                 "invocation_id");
        patch_vertices =
            Name(DefineVariable(U32[1], spv::BuiltIn::PatchVertices, spv::StorageClass::Input),
                 "patch_vertices");
        primitive_id =
            Name(DefineVariable(U32[1], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input),
                 "primitive_id");
        // The control stage reads the control points written by the stage before it, so the input
        // stride applies here.
        DefineTessInputs(runtime_info.hs_info.input_cp_stride);
        break;
    case SwStage::TessellationEval: {
        tess_coord = Name(DefineVariable(F32[3], spv::BuiltIn::TessCoord, spv::StorageClass::Input),
                          "tess_coord");
        primitive_id =
            Name(DefineVariable(U32[1], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input),
                 "primitive_id");
        // The evaluation stage reads what the control stage wrote, so the layout follows the
        // output stride and not the input stride.
        DefineTessInputs(runtime_info.ds_info.output_cp_stride);
        // Patch variables start right behind the control point vectors, just as DefineOutputs
        // places them for the control stage. With a stride of 48 bytes there are 3 vectors, and
        // patch_in0 gets location 3.
        DefinePatchVariables(Vec4Count(runtime_info.ds_info.output_cp_stride),
                             spv::StorageClass::Input, "patch_in{}");
        break;
    }
    case SwStage::Compute:
        DefineComputeInputs();
        break;
    }
}

// Built-ins are declared only if the shader loads them, because declaring some of them can change
// how the fragment stage runs. The barycentrics follow, and the interpolated inputs come last.
void EmitContext::DefineFragmentInputs() {
    const bool amd_vertex_parameter = profile.supports_amd_shader_explicit_vertex_parameter;
    const bool barycentric = profile.supports_fragment_shader_barycentric;
    // Pull-model barycentrics also bring in the fragment coordinate on devices without the AMD
    // built-ins, even if the shader does not read it directly.
    if (Loads(info, IR::Attribute::FragCoord) != 0 ||
        (Loads(info, IR::Attribute::BaryCoordPullModel) != 0 && !amd_vertex_parameter)) {
        frag_coord = Name(DefineVariable(F32[4], spv::BuiltIn::FragCoord, spv::StorageClass::Input),
                          "frag_coord");
    }
    if ((Loads(info, IR::Attribute::IsFrontFace) & 1) != 0) {
        front_facing =
            Name(DefineVariable(U1[1], spv::BuiltIn::FrontFacing, spv::StorageClass::Input),
                 "front_facing");
    }
    if (Loads(info, IR::Attribute::RenderTargetIndex) != 0) {
        layer_input =
            Name(DefineVariable(U32[1], spv::BuiltIn::Layer, spv::StorageClass::Input), "layer");
        // Integer fragment inputs cannot be interpolated, so they must be flat.
        Decorate(layer_input, spv::Decoration::Flat);
    }
    // A lambda because two places need the variable: a direct read of the sample index, and the
    // per-sample barycentrics further down.
    const auto define_sample_id = [this] {
        sample_index =
            Name(DefineVariable(U32[1], spv::BuiltIn::SampleId, spv::StorageClass::Input),
                 "sample_index");
        Decorate(sample_index, spv::Decoration::Flat);
    };
    if ((Loads(info, IR::Attribute::SampleIndex) & 1) != 0) {
        define_sample_id();
    }
    if ((Loads(info, IR::Attribute::IsHelperInvocation) & 1) != 0) {
        is_helper_invocation =
            Name(DefineVariable(U1[1], spv::BuiltIn::HelperInvocation, spv::StorageClass::Input),
                 "is_helper_invocation");
    }
    if ((Loads(info, IR::Attribute::SampleMask) & 1) != 0) {
        // SPIR-V defines the sample mask as an array of 32-bit words, hence an array of length one
        // instead of a scalar.
        sample_mask_input = Name(DefineVariable(TypeArray(U32[1], u32_one_value),
                                                spv::BuiltIn::SampleMask, spv::StorageClass::Input),
                                 "sample_mask");
    }

    // Barycentrics: AMD built-ins of their own, or the shared KHR ones.
    Id shared_smooth{};
    // An empty Id means not declared yet, which is what the lambda below tests.
    Id shared_nopersp{};
    // Creates the variable on first use and hands back the same id afterwards. An entry point may
    // not have two input variables with the same built-in, yet several guest barycentrics map to
    // one KHR built-in.
    const auto khr = [&](Id& shared, spv::BuiltIn builtin, const char* name) {
        if (!shared) {
            shared = Name(DefineVariable(F32[3], builtin, spv::StorageClass::Input), name);
        }
        return shared;
    };
    // One row per guest barycentric: the context member that receives the id, the AMD built-in
    // with its width, and which of the two KHR variables stands in for it.
    struct Bary {
        IR::Attribute attribute;
        Id* member;
        // The pull-model built-in has three components, the other AMD ones have two. The KHR
        // variables are three wide in either case.
        u32 amd_components;
        spv::BuiltIn amd_builtin;
        bool smooth;
    };
    // The member pointers refer to fields of this context, so the loop fills those fields through
    // the table.
    const std::array barys{
        Bary{IR::Attribute::BaryCoordSmooth, &bary_coord_smooth, 2,
             spv::BuiltIn::BaryCoordSmoothAMD, true},
        Bary{IR::Attribute::BaryCoordPullModel, &bary_coord_pull_model, 3,
             spv::BuiltIn::BaryCoordPullModelAMD, true},
        Bary{IR::Attribute::BaryCoordSmoothCentroid, &bary_coord_smooth_centroid, 2,
             spv::BuiltIn::BaryCoordSmoothCentroidAMD, true},
        Bary{IR::Attribute::BaryCoordSmoothSample, &bary_coord_smooth_sample, 2,
             spv::BuiltIn::BaryCoordSmoothSampleAMD, true},
        Bary{IR::Attribute::BaryCoordNoPersp, &bary_coord_nopersp, 2,
             spv::BuiltIn::BaryCoordNoPerspAMD, false},
        Bary{IR::Attribute::BaryCoordNoPerspSample, &bary_coord_nopersp_sample, 2,
             spv::BuiltIn::BaryCoordNoPerspSampleAMD, false},
    };
    for (const Bary& bary : barys) {
        if (Loads(info, bary.attribute) == 0) {
            continue;
        }
        // The AMD built-ins win if both extensions are present, as they distinguish centroid,
        // sample and center positions. With neither extension, the member is left untouched.
        if (amd_vertex_parameter) {
            *bary.member = Name(DefineVariable(F32[bary.amd_components], bary.amd_builtin,
                                               spv::StorageClass::Input),
                                IR::NameOf(bary.attribute));
        } else if (barycentric) {
            *bary.member =
                bary.smooth
                    ? khr(shared_smooth, spv::BuiltIn::BaryCoordKHR, "bary_coord")
                    : khr(shared_nopersp, spv::BuiltIn::BaryCoordNoPerspKHR, "bary_coord_nopersp");
            // The shared KHR variable is not bound to a sample position, so the sample index is
            // declared along with it. The test on sample_index avoids a second SampleId variable
            // if the shader already reads the index.
            if (bary.attribute == IR::Attribute::BaryCoordSmoothSample && !sample_index) {
                define_sample_id();
            }
        }
    }
    DefineInterpolatedInputs();
}

// Declares one input per guest interpolant, with location and qualifiers, and stores it under the
// interpolant's index. That index and the location are independent: the record names the location,
// and emulated clip distances move it by one.
void EmitContext::DefineInterpolatedInputs() {
    const HwFragmentRuntimeInfo& fs = runtime_info.fs;
    const bool clip_shift = (fs.flags & HwFragmentRuntimeInfo::CLIP_DISTANCE_EMULATION) != 0;
    // With emulated clip distances the last counted input is the distance vector, not a guest
    // interpolant. If num_inputs is 5, inputs 0 to 3 are handled in the loop and slot 4 takes the
    // distances. The test for zero keeps the unsigned count from wrapping.
    u32 count = fs.num_inputs;
    if (clip_shift && count > 0) {
        --count;
    }
    // Three-element input arrays are used only with the KHR extension. If the AMD one is present
    // it takes precedence, and the corners are fetched by DefineAmdPerVertexAttribs instead.
    const bool per_vertex_arrays =
        profile.supports_fragment_shader_barycentric && !profile.supports_amd_shader_explicit_vertex_parameter;
    for (u32 i = 0; i < count; ++i) {
        // Both fs.num_inputs and the slot array are bounded separately, so the index is checked
        // before it is used.
        if (i >= NUM_ATTRIBUTE_SLOTS) {
            throw EmitError(fmt::format("Overflow on register arithmetic: fragment input {}", i));
        }
        const u16 record = fs.inputs[i];
        // The slot keeps its empty id, so a reader can tell that there is no variable behind it.
        if (SkippedInput(record)) {
            continue;
        }
        // The low five bits name the producer's parameter. The record 0x43 selects slot 3, giving
        // location 3, or 4 if location 0 is taken by the clip distances. DefineOutputs shifts the
        // vertex side in the same way.
        const u32 location = (record & INPUT_SLOT_MASK) + (clip_shift ? 1 : 0);
        const InterpolationInfo interpolation = info.input_interpolation[i];
        const bool per_vertex = interpolation.mode == QUALIFIER_PER_VERTEX;
        AttributeSlot slot{};
        if (per_vertex && per_vertex_arrays) {
            // One vec4 for each corner of the triangle. The array is addressed by vertex first and
            // then by component, so the slot's pointer type remains a pointer to a single float.
            const Id array = TypeArray(F32[4], Constant(U32[1], 3u));
            slot.id = Name(DefineVariable(array, std::nullopt, spv::StorageClass::Input),
                           fmt::format("fs_in_attr{}_p", i));
            Decorate(slot.id, spv::Decoration::Location, location);
            Decorate(slot.id, spv::Decoration::PerVertexKHR);
            slot.pointer_type = input_f32;
            slot.component_type = F32[1];
            slot.component_count = 4;
        } else {
            slot = DefineAttribute(F32[1], spv::StorageClass::Input, location,
                                   fmt::format("fs_in_attr{}", i));
            switch (interpolation.mode) {
            // Perspective-correct interpolation is the SPIR-V default and needs no decoration.
            case QUALIFIER_SMOOTH:
                break;
            case QUALIFIER_PER_VERTEX:
                // Without a way to address single vertices the input holds
                // the provoking vertex's value.
                Decorate(slot.id, profile.supports_amd_shader_explicit_vertex_parameter
                                      ? spv::Decoration::ExplicitInterpAMD
                                      : spv::Decoration::Flat);
                break;
            case QUALIFIER_FLAT:
                Decorate(slot.id, spv::Decoration::Flat);
                break;
            // Modes other than the three above are interpolated linearly in screen space.
            default:
                Decorate(slot.id, spv::Decoration::NoPerspective);
                break;
            }
        }
        // Centroid and sample placement is independent of the mode and is added on top of the
        // decorations chosen above.
        if (interpolation.sampling != 0) {
            Decorate(slot.id, interpolation.sampling == SAMPLING_CENTROID
                                  ? spv::Decoration::Centroid
                                  : spv::Decoration::Sample);
        }
        // Records what the shader asked for, not how the variable was declared, so it is also set
        // if the input fell back to Flat. DefineAmdPerVertexAttribs selects its slots by this
        // flag.
        slot.is_per_vertex = per_vertex;
        input_attributes[i] = slot;
    }
    if (clip_shift) {
        // The loop checks only the indices it visits, and the distances go one past the last of
        // them, so this index needs a check of its own.
        if (count >= NUM_ATTRIBUTE_SLOTS) {
            throw EmitError("Overflow on register arithmetic: clip-distance input");
        }
        // Location 0 matches the cldist_attr0 output of the vertex stage, while the slot index is
        // the one after the last ordinary input.
        input_attributes[count] =
            DefineAttribute(F32[1], spv::StorageClass::Input, 0, fmt::format("cldist_attr{}", 0));
    }
}

// Declares the index built-ins, then one attribute per entry of the fetch shader. The format of an
// attribute decides its component type, which has to agree with the vertex format the pipeline
// supplies.
void EmitContext::DefineVertexInputs() {
    vertex_index = Name(DefineVariable(U32[1], spv::BuiltIn::VertexIndex, spv::StorageClass::Input),
                        "vertex_index");
    instance_index =
        Name(DefineVariable(U32[1], spv::BuiltIn::InstanceIndex, spv::StorageClass::Input),
             "instance_index");
    if ((Loads(info, IR::Attribute::BaseVertex) & 1) != 0) {
        base_vertex =
            Name(DefineVariable(U32[1], spv::BuiltIn::BaseVertex, spv::StorageClass::Input),
                 "base_vertex");
    }
    if ((Loads(info, IR::Attribute::BaseInstance) & 1) != 0) {
        base_instance =
            Name(DefineVariable(U32[1], spv::BuiltIn::BaseInstance, spv::StorageClass::Input),
                 "base_instance");
    }
    // A vertex shader without a fetch shader, or with an empty one, has no attributes; the
    // built-ins above are then its only stage-specific inputs.
    const Gcn::FetchShaderData* fetch = vertex_fetch.data;
    if (fetch == nullptr || fetch->attributes.empty()) {
        return;
    }
    if (fetch->attributes.size() > NUM_ATTRIBUTE_SLOTS) {
        throw EmitError(fmt::format("{} vertex attributes, more than {}", fetch->attributes.size(),
                                    NUM_ATTRIBUTE_SLOTS));
    }
    for (u32 i = 0; i < fetch->attributes.size(); ++i) {
        const Gcn::VertexAttribute& attribute = fetch->attributes[i];
        // A typed load names its own format; an untyped one takes the
        // descriptor's.
        u32 data_format = attribute.data_format;
        u32 number_format = attribute.num_format;
        // A data format of zero marks the untyped load. The descriptor is then read through guest
        // memory; if that fails, both fields keep the values from the load and go into the lookup
        // as they are.
        if (data_format == 0) {
            AmdGpu::Buffer descriptor{};
            const bool found = info.ReadDescriptorWords(
                attribute.sgpr_base, attribute.dword_offset, vertex_fetch.memory, descriptor.words);
            if (found) {
                data_format = static_cast<u32>(descriptor.GetDataFmt());
                number_format = static_cast<u32>(descriptor.GetNumberFmt());
            }
        }
        // Only formats that remain Uint or Sint after the remap become integer inputs. Others,
        // including normalized ones, reach the shader already converted to float.
        const AmdGpu::NumberFormat effective = EffectiveNumberFormat(data_format, number_format);
        const Id type = effective == AmdGpu::NumberFormat::Uint   ? U32[1]
                        : effective == AmdGpu::NumberFormat::Sint ? S32[1]
                                                                  : F32[1];
        // The location is the position in the fetch shader's attribute list. Instance stepping
        // changes only the variable's name here, not its type or location.
        input_attributes[i] =
            DefineAttribute(type, spv::StorageClass::Input, i,
                            attribute.instance_data != 0 ? fmt::format("vs_instance_attr{}", i)
                                                         : fmt::format("vs_in_attr{}", i));
    }
}

// Geometry inputs arrive as one array element per vertex of the input primitive. Position, point
// size and clip distance come through the gl_in block, and the remaining data through attribute
// arrays of the same length.
void EmitContext::DefineGeometryInputs() {
    primitive_id = Name(DefineVariable(U32[1], spv::BuiltIn::PrimitiveId, spv::StorageClass::Input),
                        "primitive_id");
    // Geometry shaders read their invocation too.
    invocation_id =
        Name(DefineVariable(U32[1], spv::BuiltIn::InvocationId, spv::StorageClass::Input),
             "invocation_id");
    // Set before any array is declared, since the block and the attributes both use it as their
    // length.
    input_vertices = InputPrimitiveVertices(runtime_info.gs.in_primitive);
    const Id vertices = Constant(U32[1], input_vertices);
    // The order of these members has to match the names and builtins arrays below, which are
    // applied by member number. The clip distance is an array of one element, as the built-in must
    // be an array.
    const std::array<Id, 3> members{F32[4], F32[1], TypeArray(F32[1], u32_one_value)};
    // Block and BuiltIn decorations stick to the type's id, so this struct must not share its id
    // with another one of the same shape.
    const Id per_vertex = Name(TypeStructDistinct(members), "gl_PerVertex");
    Decorate(per_vertex, spv::Decoration::Block);
    static constexpr std::array<const char*, 3> names{"gl_Position", "gl_PointSize",
                                                      "gl_ClipDistance"};
    static constexpr std::array<spv::BuiltIn, 3> builtins{
        spv::BuiltIn::Position, spv::BuiltIn::PointSize, spv::BuiltIn::ClipDistance};
    for (u32 member = 0; member < 3; ++member) {
        MemberName(per_vertex, member, names[member]);
        MemberDecorate(per_vertex, member, spv::Decoration::BuiltIn, builtins[member]);
    }
    gl_in = Name(
        DefineVariable(TypeArray(per_vertex, vertices), std::nullopt, spv::StorageClass::Input),
        "gl_in");
    // One of the vectors does not count as an attribute. A size of 12 gives 3 vectors and thus 2
    // attributes. Sizes giving 0 or 1 vectors yield none, and the comparison keeps the subtraction
    // from wrapping below zero.
    const u32 vectors = runtime_info.gs.in_vertex_data_size / 4;
    const u32 attributes = std::min(vectors > 1 ? vectors - 1 : 0, NUM_ATTRIBUTE_SLOTS);
    for (u32 i = 0; i < attributes; ++i) {
        const Id variable = Name(
            DefineVariable(TypeArray(F32[4], vertices), std::nullopt, spv::StorageClass::Input),
            fmt::format("gs_in_attr{}", i));
        Decorate(variable, spv::Decoration::Location, i);
        AttributeSlot slot{};
        slot.id = variable;
        slot.pointer_type = input_f32;
        slot.component_type = F32[1];
        slot.component_count = 4;
        // Tells readers that the variable has an outer vertex index, which must be supplied before
        // the component.
        slot.is_per_vertex = true;
        input_attributes[i] = slot;
    }
}

// Declares the control points as an array of vec4 arrays, addressed by control point, then vector,
// then component. The caller picks the stride of the stage that produced the data. With a stride
// of zero nothing is declared and in_attrs keeps its empty id.
void EmitContext::DefineTessInputs(u32 stride_bytes) {
    const u32 vectors = Vec4Count(stride_bytes);
    if (vectors == 0) {
        return;
    }
    const Id control_point = TypeArray(F32[4], Constant(U32[1], vectors));
    // The outer length is a fixed 32, whatever the real patch size. In the control stage,
    // patch_vertices tells how many entries are valid.
    in_attrs = Name(DefineVariable(TypeArray(control_point, Constant(U32[1], 32u)), std::nullopt,
                                   spv::StorageClass::Input),
                    "in_attrs");
    // Locations count the vectors of one control point, not the outer array: three vectors occupy
    // locations 0 to 2.
    Decorate(in_attrs, spv::Decoration::Location, 0u);
}

// Declares one vec4 for each bit set in info.patch_mask. The control stage calls it for outputs
// and the evaluation stage for inputs, and both must pass the same first location.
void EmitContext::DefinePatchVariables(u32 first_location, spv::StorageClass storage,
                                       const char* name) {
    for (u32 j = 0; j < NUM_PATCH_VARIABLES; ++j) {
        if ((info.patch_mask & (1u << j)) == 0) {
            continue;
        }
        // The name is a format string known only at run time, hence fmt::runtime; it needs one
        // placeholder for the index.
        const Id variable =
            Name(DefineVariable(F32[4], std::nullopt, storage), fmt::format(fmt::runtime(name), j));
        // The location follows the bit number, not the count of declared variables. With mask
        // 0b101 and a first location of 3, the variables land at 3 and 5, so two stages with
        // different masks still agree on the ones they share.
        Decorate(variable, spv::Decoration::Location, first_location + j);
        Decorate(variable, spv::Decoration::Patch);
        patch_variables[j] = variable;
    }
}

void EmitContext::DefineComputeInputs() {
    const bool reads_index = Loads(info, IR::Attribute::WorkgroupIndex) != 0;
    workgroup_id = Name(DefineVariable(U32[3], spv::BuiltIn::WorkgroupId, spv::StorageClass::Input),
                        "workgroup_id");
    // The workgroup counts serve only to flatten the workgroup id, so they are declared under the
    // same condition that DefineWorkgroupIndex tests before loading them.
    if (reads_index) {
        num_workgroups_id =
            Name(DefineVariable(U32[3], spv::BuiltIn::NumWorkgroups, spv::StorageClass::Input),
                 "num_workgroups");
    }
    local_invocation_id =
        Name(DefineVariable(U32[3], spv::BuiltIn::LocalInvocationId, spv::StorageClass::Input),
             "local_invocation_id");
    // A shader that reads only the three-part local id also gets the flat index if the workgroup
    // is run as one row.
    if ((Loads(info, IR::Attribute::LocalInvocationIndex) & 1) != 0 ||
        (Loads(info, IR::Attribute::LocalInvocationId) != 0 && RunsAsOneRow(runtime_info, profile))) {
        local_invocation_index = Name(
            DefineVariable(U32[1], spv::BuiltIn::LocalInvocationIndex, spv::StorageClass::Input),
            "local_invocation_index");
    }
}

// Declares what the current stage passes on. Which form that takes depends on the next consumer:
// control point arrays, rasterizer built-ins with parameters, or colour targets. Compute has none.
void EmitContext::DefineOutputs() {
    switch (stage) {
    case SwStage::Fragment:
        DefineFragmentOutputs();
        break;
    case SwStage::TessellationControl: {
        // The arrays have the built-in's fixed lengths, 4 for outer and 2 for inner levels,
        // whichever of them the shader writes. They hold one value per patch and so need the Patch
        // decoration.
        if (info.stores_tess_level_outer) {
            output_tess_level_outer =
                Name(DefineVariable(TypeArray(F32[1], Constant(U32[1], 4u)),
                                    spv::BuiltIn::TessLevelOuter, spv::StorageClass::Output),
                     "tess_level_outer");
            Decorate(output_tess_level_outer, spv::Decoration::Patch);
        }
        if (info.stores_tess_level_inner) {
            output_tess_level_inner =
                Name(DefineVariable(TypeArray(F32[1], Constant(U32[1], 2u)),
                                    spv::BuiltIn::TessLevelInner, spv::StorageClass::Output),
                     "tess_level_inner");
            Decorate(output_tess_level_inner, spv::Decoration::Patch);
        }
        const TessControlRuntimeInfo& hs = runtime_info.hs_info;
        output_control_points = hs.OutputControlPoints();
        const u32 vectors = Vec4Count(hs.output_cp_stride);
        if (vectors > 0) {
            // Checked only if there is per-vertex data, because the count is then used as an array
            // length and SPIR-V does not allow a length of zero.
            if (output_control_points == 0) {
                throw EmitError("Tessellation control shader without output control points");
            }
            const Id control_point = TypeArray(F32[4], Constant(U32[1], vectors));
            out_attrs = Name(
                DefineVariable(TypeArray(control_point, Constant(U32[1], output_control_points)),
                               std::nullopt, spv::StorageClass::Output),
                "out_attrs");
            Decorate(out_attrs, spv::Decoration::Location, 0u);
        }
        // Starts at the location after the last control point vector, or at 0 if there is none.
        DefinePatchVariables(vectors, spv::StorageClass::Output, "patch_out{}");
        break;
    }
    case SwStage::TessellationEval:
        DefineVertexBlock(false);
        DefineParamOutputs(0);
        break;
    case SwStage::Vertex: {
        // A vertex shader running as the local stage feeds tessellation, not the rasterizer. Its
        // output is one flat array of vectors, sized from the stride, with no position or
        // parameter outputs.
        if (hw_stage == HwStage::Local) {
            const u32 vectors = Vec4Count(runtime_info.ls.ls_stride);
            if (vectors > 0) {
                out_attrs = Name(DefineVariable(TypeArray(F32[4], Constant(U32[1], vectors)),
                                                std::nullopt, spv::StorageClass::Output),
                                 "out_attrs");
                Decorate(out_attrs, spv::Decoration::Location, 0u);
            }
            break;
        }
        // Devices whose fragment stage discards on the distances itself get
        // them as the first attribute, the parameters one location later.
        const bool clip_via_attribute = hw_stage == HwStage::Vertex &&
                                        profile.clip_distance_via_attribute &&
                                        Stores(info, IR::Attribute::ClipDistance) != 0;
        // The flag keeps the built-in clip distance from being declared, and the parameters then
        // start at location 1, because location 0 goes to the attribute below.
        DefineVertexBlock(clip_via_attribute);
        DefineParamOutputs(clip_via_attribute ? 1 : 0);
        if (clip_via_attribute) {
            const AttributeSlot slot = DefineAttribute(F32[1], spv::StorageClass::Output, 0,
                                                       fmt::format("cldist_attr{}", 0));
            // Here clip_distances names a vec4 attribute and not the eight-element built-in array,
            // so code that writes it has to know which form is in use.
            clip_distances = slot.id;
        }
        break;
    }
    case SwStage::Geometry: {
        DefineVertexBlock(false);
        // The number of attributes comes from the copy shader, not from this shader's store masks,
        // and is capped to the slots available.
        const u32 outputs = std::min(info.copy_shader_data.num_attrs, NUM_ATTRIBUTE_SLOTS);
        for (u32 j = 0; j < outputs; ++j) {
            output_attributes[j] =
                DefineAttribute(F32[1], spv::StorageClass::Output, j, fmt::format("out_attr{}", j));
        }
        break;
    }
    case SwStage::Compute:
        break;
    }
}

// Declares the depth, mask and stencil built-ins that are written, then one output per colour
// target with a type that matches the target's format.
void EmitContext::DefineFragmentOutputs() {
    if ((Stores(info, IR::Attribute::Depth) & 1) != 0) {
        frag_depth =
            Name(DefineVariable(F32[1], spv::BuiltIn::FragDepth, spv::StorageClass::Output),
                 "frag_depth");
    }
    if ((Stores(info, IR::Attribute::SampleMask) & 1) != 0) {
        sample_mask_output =
            Name(DefineVariable(TypeArray(U32[1], u32_one_value), spv::BuiltIn::SampleMask,
                                spv::StorageClass::Output),
                 "sample_mask_output");
    }
    // Without the device's stencil export the shader's reference writes are dropped.
    if ((Stores(info, IR::Attribute::StencilRef) & 1) != 0 && profile.supports_shader_stencil_export) {
        // Signed, since the stencil reference built-in is defined as an integer of that kind in
        // the extension.
        frag_stencil_ref =
            Name(DefineVariable(S32[1], spv::BuiltIn::FragStencilRefEXT, spv::StorageClass::Output),
                 "frag_stencil_ref");
    }
    const bool dual_source = (runtime_info.fs.flags & DUAL_SOURCE_BLENDING) != 0;
    u32 declared = 0;
    for (u32 j = 0; j < NUM_COLOR_OUTPUTS; ++j) {
        // Relies on the colour outputs being the first values of IR::Attribute, so that the target
        // index can be used as the attribute.
        if (Stores(info, static_cast<IR::Attribute>(j)) == 0) {
            continue;
        }
        const auto& target = runtime_info.fs.color_buffers[j];
        // The target's state is stored as bytes and reassembled with the lowest byte first; the
        // number format sits in bits 6 to 9. The bytes 0x00, 0x01, 0x00 give 0x100, and shifted
        // right by 6 that is number format 4.
        const u32 word = u32{target[0]} | (u32{target[1]} << 8) | (u32{target[2]} << 16);
        const AmdGpu::NumberFormat format = static_cast<AmdGpu::NumberFormat>((word >> 6) & 0xF);
        const Id type = format == AmdGpu::NumberFormat::Uint   ? U32[1]
                        : format == AmdGpu::NumberFormat::Sint ? S32[1]
                                                               : F32[1];
        // With dual source blending both outputs feed the same target, so they share location 0
        // and are told apart by the Index decoration. Without it, the location is the target's own
        // number.
        AttributeSlot slot = DefineAttribute(type, spv::StorageClass::Output, dual_source ? 0 : j,
                                             fmt::format("frag_color{}", j));
        if (dual_source) {
            Decorate(slot.id, spv::Decoration::Index, j);
        }
        color_outputs[j] = slot;
        ++declared;
    }
    // Only outputs the shader really stores are counted, so the check has to wait until the loop
    // has seen them.
    if (dual_source && declared > 2) {
        throw EmitError("Dual source blending enabled, there must be at most two MRT exports");
    }
}

// Declares the built-ins of the last stage before rasterization. Position is unconditional, the
// rest depend on the store masks. A true argument leaves out the clip distance because the caller
// provides it as an attribute.
void EmitContext::DefineVertexBlock(bool clip_via_attribute) {
    output_position =
        Name(DefineVariable(F32[4], spv::BuiltIn::Position, spv::StorageClass::Output),
             "output_position");
    const Id eight = Constant(U32[1], 8u);
    const Id distances = TypeArray(F32[1], eight);
    // Both distance arrays have eight entries even if the shader writes fewer. The unwritten ones
    // start at zero, which counts as inside the clip volume; left undefined, they could clip or
    // cull at random.
    const std::array<Id, 8> zeros{f32_zero_value, f32_zero_value, f32_zero_value, f32_zero_value,
                                  f32_zero_value, f32_zero_value, f32_zero_value, f32_zero_value};
    const Id initializer = ConstantComposite(distances, std::span<const Id>{zeros});
    if (Stores(info, IR::Attribute::ClipDistance) != 0 && !clip_via_attribute) {
        clip_distances = Name(DefineVariable(distances, spv::BuiltIn::ClipDistance,
                                             spv::StorageClass::Output, initializer),
                              "clip_distances");
    }
    if (Stores(info, IR::Attribute::CullDistance) != 0) {
        cull_distances = Name(DefineVariable(distances, spv::BuiltIn::CullDistance,
                                             spv::StorageClass::Output, initializer),
                              "cull_distances");
    }
    if (Stores(info, IR::Attribute::PointSize) != 0) {
        output_point_size =
            Name(DefineVariable(F32[1], spv::BuiltIn::PointSize, spv::StorageClass::Output),
                 "point_size");
    }
    // Written as an unsigned integer; the fragment stage reads the same built-in as its flat layer
    // input.
    if (Stores(info, IR::Attribute::RenderTargetIndex) != 0) {
        output_layer = Name(DefineVariable(U32[1], spv::BuiltIn::Layer, spv::StorageClass::Output),
                            "output_layer");
    }
    if (Stores(info, IR::Attribute::ViewportIndex) != 0) {
        output_viewport_index =
            Name(DefineVariable(U32[1], spv::BuiltIn::ViewportIndex, spv::StorageClass::Output),
                 "output_viewport_index");
    }
}

// Declares an output for each parameter the shader stores. Gaps are kept, so the location can be
// computed from the parameter number alone: with a shift of 1, parameter 3 goes to location 4 but
// stays in output_attributes[3].
void EmitContext::DefineParamOutputs(u32 location_shift) {
    for (u32 i = 0; i < IR::NUM_PARAMS; ++i) {
        if (Stores(info, IR::Attribute::Param0 + static_cast<int>(i)) == 0) {
            continue;
        }
        output_attributes[i] = DefineAttribute(F32[1], spv::StorageClass::Output,
                                               location_shift + i, fmt::format("out_attr{}", i));
    }
}

// Loads the three corner values of each per-vertex input once and keeps them in the slot. It emits
// instructions, so it has to run inside a function, at a point that dominates later uses, after
// DefineInputs has filled the slots. Other stages and devices without the AMD extension return at
// once.
void EmitContext::DefineAmdPerVertexAttribs() {
    if (!profile.supports_amd_shader_explicit_vertex_parameter || stage != SwStage::Fragment) {
        return;
    }
    for (AttributeSlot& slot : input_attributes) {
        // Skipped inputs have no id, and interpolated ones have no corner values to fetch.
        if (!slot.id || !slot.is_per_vertex) {
            continue;
        }
        // The instruction requires a constant vertex number, so a corner cannot be picked at run
        // time; fetching the three in advance gives later code values to choose from.
        for (u32 vertex = 0; vertex < 3; ++vertex) {
            slot.vertex_values[vertex] = OpInterpolateAtVertexAMD(
                F32[slot.component_count], slot.id, Constant(U32[1], vertex));
        }
        slot.per_vertex_loaded = true;
    }
}

// Flattens the three-part workgroup id into one number, x first, then y, then z. With id (1, 2, 3)
// and counts (4, 5, 6) the result is 1 + 2 * 4 + 3 * 4 * 5 = 69. It emits loads, so it needs an
// open function body and must come after DefineComputeInputs.
void EmitContext::DefineWorkgroupIndex() {
    if (stage != SwStage::Compute || Loads(info, IR::Attribute::WorkgroupIndex) == 0) {
        return;
    }
    const Id id = OpLoad(U32[3], workgroup_id);
    const Id counts = OpLoad(U32[3], num_workgroups_id);
    const Id x = OpCompositeExtract(U32[1], id, 0u);
    const Id y = OpCompositeExtract(U32[1], id, 1u);
    const Id z = OpCompositeExtract(U32[1], id, 2u);
    // Only the x and y counts enter the formula; the z count would merely bound the result.
    const Id nx = OpCompositeExtract(U32[1], counts, 0u);
    const Id ny = OpCompositeExtract(U32[1], counts, 1u);
    workgroup_index = Name(OpIAdd(U32[1], OpIAdd(U32[1], x, OpIMul(U32[1], y, nx)),
                                  OpIMul(U32[1], z, OpIMul(U32[1], nx, ny))),
                           "workgroup_index");
}

} // namespace Shader::Backend::SPIRV
