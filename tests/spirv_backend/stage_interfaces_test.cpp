// The graphics stages' inputs and outputs: every module passes the validator,
// and locations, indices and interpolation come out as the records say.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/guest_memory_reader.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu_bench/spirv_check.h"
#include "shader_ir/program_builder.h"
#include "shader_records/runtime_records.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::SwStage;
using Shader::Backend::SPIRV::EmitError;
using Shader::IR::Attribute;
using Shader::IR::Opcode;
using Shader::IR::Patch;
using Shader::IR::Value;

// Single bits of the fragment record's flag word. A FragmentRecord without flags leaves all three
// clear.
constexpr std::uint32_t kClipDistanceFlag = 1u << 18;
constexpr std::uint32_t kDualSourceFlag = 1u << 17;
constexpr std::uint32_t kDepthBeforeShaderFlag = 1u << 19;

// One graphics-stage program of a single block.
// The interpolated parameters of a fragment shader and its flag word.
struct FragmentRecord {
    // One entry per fragment input, with the location in the low bits: 0x02 is location 2, and
    // 0x63 is location 3 with two higher bits set.
    std::vector<std::uint16_t> inputs;
    std::uint32_t flags = 0;
};

// A test constructs it for a stage, adjusts runtime, profile and the builder's Info, appends
// operations with Op, and ends with Emit. The settings must be in place before Emit, because that
// is when they are handed to the backend.
struct StageProgram {
    // The two stages go to the builder as hardware, software and to the runtime record as
    // software, hardware.
    StageProgram(HwStage hw, SwStage sw)
        : builder{hw, sw}, runtime{sw, hw}, profile{Shader::Testing::LavapipeProfile()} {
        block = builder.Place(builder.NewBlock());
    }
    // A fragment shader that writes colour target 0.
    explicit StageProgram(const FragmentRecord& record)
        : StageProgram{HwStage::Fragment, SwStage::Fragment} {
        // The count and the table are filled together here. A test can raise the count afterwards
        // to describe inputs that the table does not have.
        runtime.fs.num_inputs = static_cast<std::uint8_t>(record.inputs.size());
        for (std::size_t i = 0; i < record.inputs.size(); ++i) {
            runtime.fs.inputs[i] = record.inputs[i];
        }
        runtime.fs.flags = record.flags;
        // Declares all four components of the target, but writes nothing. The test adds its own
        // SetAttribute where it needs one.
        Store(Attribute::RenderTarget0, 0xF);
    }
    // Operations land in the one block in call order, so a value must be created before the
    // operation that takes it.
    Value Op(Opcode op, std::initializer_list<Value> args) {
        return builder.Add(block, op, args);
    }
    // Records in Info that the program reads these components, one bit per component. It adds no
    // operation; the read itself is a separate GetAttribute.
    void Load(Attribute a, std::uint8_t mask = 1) {
        builder.Info().loads[static_cast<std::uint32_t>(a)] = mask;
    }
    // The counterpart for outputs: mask 0xF declares four components, mask 2 just component 1.
    // Calling it again for the same attribute replaces the mask.
    void Store(Attribute a, std::uint8_t mask = 1) {
        builder.Info().stores[static_cast<std::uint32_t>(a)] = mask;
    }
    // Closes the block with a return and runs the backend, so it is called once, after the last
    // Op. Records that the backend refuses surface as an EmitError. The fetch data and the memory
    // reader matter to vertex programs with attributes; the others leave them null.
    std::vector<std::uint32_t> Emit(const Shader::Gcn::FetchShaderData* fetch = nullptr,
                                    const Shader::GuestMemoryReader* memory = nullptr) {
        builder.Return();
        return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, builder.Program(), bindings,
                                                 fetch, memory);
    }

    Shader::IR::Testing::ProgramBuilder builder;
    Shader::RuntimeInfo runtime;
    Shader::Profile profile;
    Shader::Backend::Bindings bindings{};
    // Set in the constructor body, because it comes from the builder, which has to exist first.
    Shader::IR::Block* block = nullptr;
};

bool Has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// One row of the table. The emit function runs inside the loop's try block and not while the table
// is built, so an EmitError is charged to its own case. The strings are matched against the
// disassembled module, where present ones must occur and absent ones must not.
struct InterfaceCase {
    const char* name;
    std::function<std::vector<std::uint32_t>()> emit;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// A vertex program writing parameter 3 and, when asked, clip distance 0, on a
// device that passes clip distances as an attribute or not.
std::vector<std::uint32_t> ClipDistanceVertex(HwStage hw, bool via_attribute, bool distances) {
    // The hardware stage matters as much as the profile. With Vertex, the attribute path and
    // distances, the distances take location 0 and parameter 3 moves to 4. With Export, where a
    // geometry stage follows, the same settings keep the built-in and location 3.
    StageProgram p{hw, SwStage::Vertex};
    p.profile.clip_distance_via_attribute = via_attribute;
    // Each output is declared with Store and then written with SetAttribute; the two are
    // independent, and the tests need both.
    p.Store(Attribute::Position0, 0xF);
    p.Store(Attribute::Param3, 0xF);
    p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, Value{1.0f}, Value{3u}});
    p.Op(Opcode::SetAttribute, {Value{Attribute::Param3}, Value{0.5f}, Value{1u}});
    // Without this block the program neither declares nor writes a distance, so the profile
    // setting alone must not bring in the extra attribute.
    if (distances) {
        p.Store(Attribute::ClipDistance, 1);
        p.Op(Opcode::SetAttribute, {Value{Attribute::ClipDistance}, Value{-1.0f}, Value{0u}});
    }
    return p.Emit();
}

TEST(StageInterfaces, ModulesAreValidAndCarryTheirDecorations) {
    const InterfaceCase cases[] = {
        {"fragment inputs shift past the clip-distance attribute",
         [] {
             // Three inputs of which the last is the clip-distance attribute;
             // input 1 has the default bit without flat and is skipped.
             StageProgram p{FragmentRecord{{0x02, 0x21, 0x00}, kClipDistanceFlag}};
             // Flat interpolation for input 0. Its record says location 2, but the clip-distance
             // attribute occupies location 0 and pushes the others up by one, hence Location 3
             // below.
             p.builder.Info().input_interpolation[0] = {4, 0};
             const Value x =
                 p.Op(Opcode::GetAttribute, {Value{Attribute::Param0}, Value{1u}, Value{0u}});
             // Param2 is the third and last input, so this read must go to cldist_attr0 and no
             // fs_in_attr2 may appear.
             const Value clip =
                 p.Op(Opcode::GetAttribute, {Value{Attribute::Param2}, Value{0u}, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, x, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, clip, Value{1u}});
             return p.Emit();
         },
         {"OpDecorate %fs_in_attr0 Location 3", "OpDecorate %fs_in_attr0 Flat",
          "OpDecorate %cldist_attr0 Location 0", "OpDecorate %frag_color0 Location 0"},
         {"fs_in_attr1", "fs_in_attr2"}},
        {"interpolation qualifiers and sampling",
         [] {
             // The inputs name locations 0 to 3. The last also has the default and flat bits set,
             // which must not leak into its location.
             StageProgram p{FragmentRecord{{0, 1, 2, 0x63}}};
             auto& interp = p.builder.Info().input_interpolation;
             // The first number selects the interpolation, the second where it is sampled. As the
             // expected strings show, {1, 5} gives Centroid, {2, 6} gives NoPerspective with
             // Sample, and {4, 0} gives Flat.
             interp[0] = {1, 5};
             interp[1] = {2, 6};
             interp[2] = {4, 0};
             interp[3] = {4, 0};
             // Input i goes to component i of the target, so all four inputs are really used by
             // the program.
             for (std::uint32_t i = 0; i < 4; ++i) {
                 const Value v =
                     p.Op(Opcode::GetAttribute,
                          {Value{Attribute::Param0 + static_cast<int>(i)}, Value{0u}, Value{0u}});
                 p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, v, Value{i}});
             }
             return p.Emit();
         },
         {"OpDecorate %fs_in_attr0 Centroid", "OpDecorate %fs_in_attr1 NoPerspective",
          "OpDecorate %fs_in_attr1 Sample", "OpCapability SampleRateShading",
          "OpDecorate %fs_in_attr2 Flat", "OpDecorate %fs_in_attr3 Location 3"},
         {"OpDecorate %fs_in_attr0 Flat"}},
        {"dual source: both colours at location 0 with their index",
         [] {
             // The constructor has already declared target 0; target 1 is the second source. There
             // are no fragment inputs, so the absent string "Location 1" can only be caused by a
             // colour output.
             StageProgram p{FragmentRecord{{}, kDualSourceFlag}};
             p.Store(Attribute::RenderTarget1, 0xF);
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, Value{1.0f}, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget1}, Value{0.5f}, Value{3u}});
             return p.Emit();
         },
         {"OpDecorate %frag_color0 Location 0", "OpDecorate %frag_color0 Index 0",
          "OpDecorate %frag_color1 Location 0", "OpDecorate %frag_color1 Index 1"},
         {"Location 1"}},
        {"integer colour target stores bit-cast components",
         [] {
             // Element 1 of the target record starts at bit 8 of the word, so the format is
             // shifted into place and then down by 8: (4 << 6) >> 8 = 1. The unsigned format must
             // turn the output variable into a u32 vector although the program writes a float.
             StageProgram p{FragmentRecord{{}}};
             // Number format 4 (Uint) in bits 6-9 of the target word.
             p.runtime.fs.color_buffers[0][1] = (4u << 6) >> 8;
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, Value{1.0f}, Value{0u}});
             return p.Emit();
         },
         {"%frag_color0 = OpVariable %_ptr_Output_u32vec4_id Output"},
         {}},
        {"per-vertex inputs as arrays on a barycentric device",
         [] {
             // Interpolation {3, 0} asks for the uninterpolated values of the three vertices.
             // Which extension supplies them depends on the profile, so this case and the next use
             // the same record with different device features.
             StageProgram p{FragmentRecord{{0}}};
             p.profile.supports_fragment_shader_barycentric = true;
             p.builder.Info().input_interpolation[0] = {3, 0};
             // Mask 3 declares the two barycentric components; the read further down takes the
             // first of them.
             p.Load(Attribute::BaryCoordSmooth, 3);
             // The operands are attribute, component and vertex: component 0 as it is at vertex 1.
             const Value v1 =
                 p.Op(Opcode::GetAttribute, {Value{Attribute::Param0}, Value{0u}, Value{1u}});
             const Value w = p.Op(Opcode::GetAttribute,
                                  {Value{Attribute::BaryCoordSmooth}, Value{0u}, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, v1, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, w, Value{1u}});
             return p.Emit();
         },
         {"OpDecorate %fs_in_attr0_p PerVertexKHR", "BuiltIn BaryCoordKHR",
          "OpCapability FragmentBarycentricKHR",
          "OpExtension \"SPV_KHR_fragment_shader_barycentric\""},
         {}},
        {"per-vertex inputs through the AMD vertex interpolation",
         [] {
             // On this path the input stays a plain variable and the vertex number becomes an
             // operand of the interpolation instruction, so vertex 2 has to show up there as a
             // constant.
             StageProgram p{FragmentRecord{{0}}};
             p.profile.supports_amd_shader_explicit_vertex_parameter = true;
             p.builder.Info().input_interpolation[0] = {3, 0};
             const Value v2 =
                 p.Op(Opcode::GetAttribute, {Value{Attribute::Param0}, Value{2u}, Value{2u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, v2, Value{0u}});
             return p.Emit();
         },
         {"OpDecorate %fs_in_attr0 ExplicitInterpAMD",
          "InterpolateAtVertexAMD %fs_in_attr0 %u32_id_2"},
         {}},
        {"fragment built-ins and SubgroupLtMask flat",
         [] {
             StageProgram p{FragmentRecord{{}}};
             p.Load(Attribute::FragCoord, 0xF);
             p.Load(Attribute::IsFrontFace);
             // As an integer input of a fragment shader the mask needs Flat. The vertex case below
             // loads the same attribute and must not get that decoration.
             p.Load(Attribute::SubgroupLtMask);
             // Declaring a depth output is what brings in the DepthReplacing execution mode.
             p.Store(Attribute::Depth);
             const Value z =
                 p.Op(Opcode::GetAttribute, {Value{Attribute::FragCoord}, Value{2u}, Value{0u}});
             const Value mask =
                 p.Op(Opcode::GetAttributeU32, {Value{Attribute::SubgroupLtMask}, Value{0u}});
             const Value front =
                 p.Op(Opcode::GetAttributeU1, {Value{Attribute::IsFrontFace}, Value{0u}});
             // One select uses all three built-ins, so a single depth write keeps them alive. The
             // mask is bit-cast merely to fit the float operand.
             const Value f =
                 p.Op(Opcode::SelectF32, {front, z, p.Op(Opcode::BitCastF32U32, {mask})});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Depth}, f, Value{0u}});
             return p.Emit();
         },
         {"BuiltIn SubgroupLtMask", "OpDecorate %subgroup_mask_lt Flat", "BuiltIn FragDepth",
          "OpExecutionMode %main DepthReplacing", "OpCapability GroupNonUniformBallot"},
         {}},
        {"vertex outputs, clip distances and SubgroupLtMask not flat",
         [] {
             StageProgram p{HwStage::Vertex, SwStage::Vertex};
             p.Store(Attribute::Position0, 0xF);
             // Parameter 3 is the only one declared, yet it must come out at location 3: locations
             // follow the parameter number and are not packed.
             p.Store(Attribute::Param3, 0xF);
             p.Store(Attribute::ClipDistance, 1);
             p.Load(Attribute::SubgroupLtMask);
             const Value id =
                 p.Op(Opcode::GetAttributeU32, {Value{Attribute::VertexId}, Value{0u}});
             const Value mask =
                 p.Op(Opcode::GetAttributeU32, {Value{Attribute::SubgroupLtMask}, Value{1u}});
             // Vertex number and mask word are added as integers and converted by value, giving
             // one float for the three outputs below.
             const Value f = p.Op(Opcode::ConvertF32U32, {p.Op(Opcode::IAdd32, {id, mask})});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, f, Value{3u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Param3}, f, Value{1u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::ClipDistance}, f, Value{0u}});
             return p.Emit();
         },
         {"OpDecorate %out_attr3 Location 3", "BuiltIn ClipDistance", "BuiltIn VertexIndex",
          "BuiltIn SubgroupLtMask"},
         {"OpDecorate %subgroup_mask_lt Flat"}},
        {"clip distances as the first attribute, the parameters one further",
         [] { return ClipDistanceVertex(HwStage::Vertex, true, true); },
         {"OpDecorate %cldist_attr0 Location 0", "OpDecorate %out_attr3 Location 4",
          "OpAccessChain %output_f32 %cldist_attr0"},
         {"BuiltIn ClipDistance"}},
        {"clip distances through the built-in where the device clips",
         [] { return ClipDistanceVertex(HwStage::Vertex, false, true); },
         {"BuiltIn ClipDistance", "OpDecorate %out_attr3 Location 3"},
         {"cldist_attr"}},
        {"no clip-distance attribute for a vertex program without distances",
         [] { return ClipDistanceVertex(HwStage::Vertex, true, false); },
         {"OpDecorate %out_attr3 Location 3"},
         {"cldist_attr", "ClipDistance"}},
        {"no clip-distance attribute before a geometry stage",
         [] { return ClipDistanceVertex(HwStage::Export, true, true); },
         {"BuiltIn ClipDistance", "OpDecorate %out_attr3 Location 3"},
         {"cldist_attr"}},
        {"vertex epilogue moves depth into the host range",
         [] {
             // The program writes just z of the position. The epilogue comes after that write,
             // because it takes the stored position, scales its depth and inserts the result
             // again, which the two expected instructions show.
             StageProgram p{HwStage::Vertex, SwStage::Vertex};
             p.runtime.vs.convert_depth_range = true;
             p.Store(Attribute::Position0, 0xF);
             p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, Value{-1.0f}, Value{2u}});
             p.Op(Opcode::Epilogue, {});
             return p.Emit();
         },
         {"OpCompositeInsert %f32vec4_id", "OpFMul %f32_id"},
         {}},
        {"fragment tests run before the shader",
         [] {
             // No depth output is declared here, since early tests together with a depth export
             // are refused; BadRecordsFailTheCompile covers that pair.
             StageProgram p{FragmentRecord{{}, kDepthBeforeShaderFlag}};
             p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, Value{1.0f}, Value{0u}});
             return p.Emit();
         },
         {"OpExecutionMode %main EarlyFragmentTests", "OpExecutionMode %main OriginUpperLeft"},
         {"DepthReplacing"}},
        {"stencil reference export",
         [] {
             // Relies on the default test profile supporting the export; the next case switches it
             // off for the same program.
             StageProgram p{FragmentRecord{{}}};
             p.Store(Attribute::StencilRef, 1);
             p.Op(Opcode::SetAttribute, {Value{Attribute::StencilRef}, Value{3.0f}, Value{0u}});
             return p.Emit();
         },
         {"OpCapability StencilExportEXT", "OpExtension \"SPV_EXT_shader_stencil_export\"",
          "OpDecorate %frag_stencil_ref BuiltIn FragStencilRefEXT", "OpStore %frag_stencil_ref"},
         {}},
        {"stencil reference dropped on a device without export",
         [] {
             StageProgram p{FragmentRecord{{}}};
             // The program still declares and writes the reference. The module must compile
             // without the variable, the capability and the store, instead of failing.
             p.profile.supports_shader_stencil_export = false;
             p.Store(Attribute::StencilRef, 1);
             p.Op(Opcode::SetAttribute, {Value{Attribute::StencilRef}, Value{3.0f}, Value{0u}});
             return p.Emit();
         },
         {"OpExecutionMode %main OriginUpperLeft"},
         {"StencilExport", "frag_stencil_ref"}},
        {"vertex epilogue maps screen positions to clip space",
         [] {
             StageProgram p{HwStage::Vertex, SwStage::Vertex};
             // Half the viewport limits become constants of the conversion: min(32768, 16384) / 2
             // = 8192 for the width and 4096 / 2 = 2048 for the height. The remaining inputs are
             // read from the push data.
             p.runtime.vs.convert_to_clip_space = true;
             p.profile.max_viewport_width = 32768; // at most 16384 is used
             p.profile.max_viewport_height = 4096;
             p.Store(Attribute::Position0, 0xF);
             p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, Value{8.0f}, Value{0u}});
             p.Op(Opcode::Epilogue, {});
             return p.Emit();
         },
         {"OpConstant %f32_id 8192", "OpConstant %f32_id 2048", "OpFDiv %f32_id",
          "OpAccessChain %_ptr_PushConstant_f32_id %push_data"},
         {}},
        {"vertex epilogue without conversions leaves the position",
         [] {
             // The counterpart of the two epilogue cases above: the same kind of position write
             // and the same epilogue operation, but no conversion requested, so neither the divide
             // nor the insert may appear.
             StageProgram p{HwStage::Vertex, SwStage::Vertex};
             p.Store(Attribute::Position0, 0xF);
             p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, Value{8.0f}, Value{0u}});
             p.Op(Opcode::Epilogue, {});
             return p.Emit();
         },
         {"OpEntryPoint Vertex"},
         {"OpFDiv", "OpCompositeInsert %f32vec4_id"}},
        {"vertex on the local stage writes the control-point array",
         [] {
             StageProgram p{HwStage::Local, SwStage::Vertex};
             // The stride is in bytes and an attribute takes 16, so the output array has 64 / 16 =
             // 4 elements.
             p.runtime.ls.ls_stride = 64;
             // Mask 2 is component 1 alone. The write must become element 3, component 1 of the
             // shared array and not a variable of its own.
             p.Store(Attribute::Param3, 2);
             p.Op(Opcode::SetAttribute, {Value{Attribute::Param3}, Value{2.0f}, Value{1u}});
             return p.Emit();
         },
         {"%out_attrs = OpVariable %_ptr_Output__arr_f32vec4_id_u32_id_4 Output",
          "OpAccessChain %output_f32 %out_attrs %u32_id_3 %u32_id_1"},
         {"out_attr3"}},
        {"geometry on rect lists reads three vertices and emits",
         [] {
             // A rectangle list gives three vertices per primitive, hence the input array of
             // length 3.
             StageProgram p{HwStage::Geometry, SwStage::Geometry};
             p.runtime.gs.in_primitive = AmdGpu::PrimitiveType::RectList;
             p.runtime.gs.out_primitive = {2, 0, 0, 0};
             p.runtime.gs.output_vertices = 3;
             // The size counts dwords: 12 / 4 = 3 vectors. One is the position, so gs_in_attr0 and
             // gs_in_attr1 exist and gs_in_attr2 must not.
             p.runtime.gs.in_vertex_data_size = 12; // position and two attributes
             // The parameter outputs come from this count. Only the position is declared with
             // Store, although Param0 and Param1 are written too.
             p.builder.Info().copy_shader_data.num_attrs = 2;
             p.Store(Attribute::Position0, 0xF);
             // Component 0 of the position of input vertex 1; the last operand is the vertex.
             const Value pos =
                 p.Op(Opcode::GetAttribute, {Value{Attribute::Position0}, Value{0u}, Value{1u}});
             const Value attr =
                 p.Op(Opcode::GetAttribute, {Value{Attribute::Param1}, Value{3u}, Value{2u}});
             const Value invocation =
                 p.Op(Opcode::GetAttributeU32, {Value{Attribute::InvocationId}, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, pos, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Param1}, attr, Value{0u}});
             p.Op(Opcode::SetAttribute,
                  {Value{Attribute::Param0}, p.Op(Opcode::ConvertF32U32, {invocation}), Value{0u}});
             // Emitting a vertex captures the outputs as they are now, so the writes must precede
             // it. Ending the primitive follows the last vertex.
             p.Op(Opcode::EmitVertex, {});
             p.Op(Opcode::EmitPrimitive, {});
             return p.Emit();
         },
         {"%gl_in = OpVariable %_ptr_Input__arr_gl_PerVertex_u32_id_3 Input",
          "OpDecorate %gs_in_attr1 Location 1", "BuiltIn InvocationId", "OpEmitVertex",
          "OpEndPrimitive", "OpDecorate %out_attr1 Location 1"},
         {"gs_in_attr2"}},
        {"tessellation control: control points, levels and patch outputs",
         [] {
             // The strides are in bytes, 16 per attribute: 32 gives two attributes per input
             // control point, 48 gives three per output one. The output array has the four output
             // points, while the input array has length 32 whatever num_input_cp says.
             StageProgram p{HwStage::Hull, SwStage::TessellationControl};
             auto& hs = p.runtime.hs_info;
             hs.input_cp_stride = 32;
             hs.output_cp_stride = 48;
             hs.num_input_cp = 3;
             hs.num_output_cp = 4;
             p.builder.Info().stores_tess_level_outer = true;
             p.builder.Info().stores_tess_level_inner = true;
             // Bit 2 declares patch variable 2 alone. Patch variables are placed after the three
             // control-point attributes, so it gets location 3 + 2 = 5.
             p.builder.Info().patch_mask = 0b100;
             // The operands are control point, attribute and component: component 3 of attribute 1
             // at point 2.
             const Value in =
                 p.Op(Opcode::GetTessGenericAttribute, {Value{2u}, Value{1u}, Value{3u}});
             p.Op(Opcode::SetTcsGenericAttribute, {in, Value{2u}, Value{0u}});
             // The named levels turn into array elements: interior V is element 1 of the inner
             // levels, bottom is element 3 of the outer ones.
             p.Op(Opcode::SetPatch, {Value{Patch::TessellationLodInteriorV}, in});
             p.Op(Opcode::SetPatch, {Value{Patch::TessellationLodBottom}, in});
             // Component 9: patch variable 2, element 1.
             p.Op(Opcode::SetPatch, {Value{static_cast<Patch>(6 + 9)}, in});
             // Reads back the patch output written just above, so the variable has to work in both
             // directions. Component numbers start at enum value 6, after the tessellation levels.
             const Value back = p.Op(Opcode::GetPatch, {Value{static_cast<Patch>(6 + 9)}});
             const Value info = p.Op(Opcode::GetAttributeU32,
                                     {Value{Attribute::PackedHullInvocationInfo}, Value{0u}});
             p.Op(Opcode::SetTcsGenericAttribute, {back, Value{0u}, Value{0u}});
             // The packed information is an integer and the control-point outputs are floats, so
             // its bits are carried over unchanged.
             p.Op(Opcode::SetTcsGenericAttribute,
                  {p.Op(Opcode::BitCastF32U32, {info}), Value{1u}, Value{0u}});
             return p.Emit();
         },
         {"OpExecutionMode %main OutputVertices 4",
          "%in_attrs = OpVariable %_ptr_Input__arr__arr_f32vec4_id_u32_id_2_u32_id_32 Input",
          "%out_attrs = OpVariable %_ptr_Output__arr__arr_f32vec4_id_u32_id_3_u32_id_4 Output",
          "OpDecorate %patch_out2 Location 5", "OpDecorate %patch_out2 Patch",
          "OpAccessChain %output_f32 %tess_level_inner %u32_id_1",
          "OpAccessChain %output_f32 %tess_level_outer %u32_id_3",
          "OpAccessChain %output_f32 %patch_out2 %u32_id_1"},
         {}},
        {"tessellation evaluation: patch inputs after the control points",
         [] {
             // The evaluation shader runs as the hardware vertex stage, so it has normal vertex
             // outputs besides its patch inputs.
             StageProgram p{HwStage::Vertex, SwStage::TessellationEval};
             // 16 bytes are one attribute per control point, at location 0. The two patch
             // variables therefore start at location 1 and end at 2.
             p.runtime.ds_info.output_cp_stride = 16;
             p.runtime.ds_info.tess_type = Shader::TessellationType::Quad;
             p.builder.Info().patch_mask = 0b11;
             p.Store(Attribute::Position0, 0xF);
             p.Store(Attribute::Param0, 1);
             const Value u =
                 p.Op(Opcode::GetAttribute,
                      {Value{Attribute::TessellationEvaluationPointU}, Value{0u}, Value{0u}});
             // Component 4 is element 0 of patch variable 1, as each variable holds four
             // components.
             const Value patch = p.Op(Opcode::GetPatch, {Value{static_cast<Patch>(6 + 4)}});
             // Control point 3, attribute 0, component 1. Attribute 0 is the only one that a
             // stride of 16 provides.
             const Value cp =
                 p.Op(Opcode::GetTessGenericAttribute, {Value{3u}, Value{0u}, Value{1u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, u, Value{0u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Position0}, patch, Value{1u}});
             p.Op(Opcode::SetAttribute, {Value{Attribute::Param0}, cp, Value{0u}});
             return p.Emit();
         },
         {"OpDecorate %patch_in0 Location 1", "OpDecorate %patch_in1 Location 2",
          "OpDecorate %patch_in1 Patch", "BuiltIn TessCoord", "OpDecorate %out_attr0 Location 0"},
         {}},
    };
    // A case that fails to emit is reported and skipped, so the remaining cases still run and no
    // empty module goes on to the check.
    for (const InterfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words;
        try {
            words = c.emit();
        } catch (const EmitError& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        ExpectValidModuleWith(words, c.present, c.absent);
    }
}

// Guest memory of one registered range.
class OneRange final : public Shader::GuestMemoryReader {
public:
    // Takes over the words, so the reader does not depend on the caller's storage.
    OneRange(std::uint64_t base, std::vector<std::uint32_t> words)
        : base_{base}, words_{std::move(words)} {}
    // All or nothing: a read that is not wholly inside the range returns false and leaves the
    // output untouched. With base 0x1000 and eight words the range ends at 0x1020, so 16 bytes at
    // 0x1010 just fit, while 16 bytes at 0x1014 do not.
    bool Read(std::uint64_t address, std::span<std::uint8_t> out) const override {
        if (address < base_ || address + out.size() > base_ + words_.size() * 4) {
            return false;
        }
        std::memcpy(out.data(),
                    reinterpret_cast<const std::uint8_t*>(words_.data()) + (address - base_),
                    out.size());
        return true;
    }

private:
    std::uint64_t base_;
    std::vector<std::uint32_t> words_;
};

// A buffer descriptor's dword 3 with the data and number formats.
constexpr std::uint32_t Dword3(std::uint32_t data_format, std::uint32_t number_format) {
    // The number format must stay below 8, or it would run into the data format at bit 15.
    // Dword3(14, 7) is 0x7000 | 0x70000 = 0x77000.
    return (number_format << 12) | (data_format << 15);
}

// The three attributes get their format in three ways: from the fetch record itself, from a
// descriptor in the user data, and from a descriptor in guest memory. They are given different
// number formats, so a mix-up shows in the variable types.
TEST(StageInterfaces, VertexAttributesTakeTheirTypeFromTheFormat) {
    Shader::Gcn::FetchShaderData fetch;
    // In the records below the last two numbers are the data and number format. They are zero
    // where a descriptor decides. The 1 in the second record marks it as per-instance, which is
    // why its variable is called vs_instance_attr1.
    fetch.size = 16;
    // 0: typed load, Uint of 32_32 (data 11, number 4).
    fetch.attributes.push_back({0, 2, 0, 0, 0, 0, 11, 4});
    // 1: descriptor in the user data at dwords 4-7.
    fetch.attributes.push_back({4, 4, 104, 4, 1, 0, 0, 0});
    // 2: descriptor behind the pointer in registers 0-1, at dword offset 4.
    fetch.attributes.push_back({8, 4, 0, 4, 0, 0, 0, 0});
    StageProgram p{HwStage::Vertex, SwStage::Vertex};
    std::array<std::uint32_t, 16> user_data{};
    // The low half of the pointer for attribute 2; register 1 stays zero as the high half.
    user_data[0] = 0x1000;
    // The descriptor of attribute 1 starts at dword 4, so its dword 3 is at index 4 + 3 = 7.
    user_data[7] = Dword3(14, 5); // Sint of 32_32_32_32
    Shader::Info& info = p.builder.Info();
    info.user_data = user_data;
    // Dword offset 4 puts the descriptor 16 bytes past the base. It occupies words 4 to 7, the
    // last four of the range, and its dword 3 is again at index 7.
    const OneRange memory{0x1000, {0, 0, 0, 0, 0, 0, 0, Dword3(14, 7)}}; // Float
    p.Store(Attribute::Param0, 1);
    // On a read Param0 + i names vertex input i, whereas on the write below Param0 names the
    // output. The two do not refer to the same variable.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Value v = p.Op(Opcode::GetAttribute, {Value{Attribute::Param0 + static_cast<int>(i)},
                                                    Value{1u}, Value{0u}});
        p.Op(Opcode::SetAttribute, {Value{Attribute::Param0}, v, Value{i}});
    }
    const auto words = p.Emit(&fetch, &memory);
    // The component type follows the number format: Uint gives u32, Sint i32 and Float f32. The
    // variables have four components even for attribute 0, whose format has two.
    ExpectValidModuleWith(words, {"%vs_in_attr0 = OpVariable %_ptr_Input_u32vec4_id Input",
                                  "%vs_instance_attr1 = OpVariable %_ptr_Input_i32vec4_id Input",
                                  "%vs_in_attr2 = OpVariable %_ptr_Input_f32vec4_id Input",
                                  "OpDecorate %vs_instance_attr1 Location 1",
                                  "OpDecorate %vs_in_attr2 Location 2"});
}

// The origin follows the profile. Vulkan itself takes only the upper-left
// origin (the validator refuses the other), which is why the host profile
// never asks for the lower-left one.
TEST(StageInterfaces, FragmentOriginFollowsTheProfile) {
    // Both settings run through the same program, so the profile flag is the only difference
    // between the modules.
    for (const bool lower_left : {false, true}) {
        SCOPED_TRACE(lower_left);
        StageProgram p{FragmentRecord{{}}};
        p.profile.lower_left_origin_mode = lower_left;
        p.Op(Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, Value{1.0f}, Value{0u}});
        // The text is inspected directly instead of through ExpectValidModuleWith, because the
        // lower-left module would not pass the validator.
        const std::string text = DisassembleSpirv(p.Emit());
        // Together the two checks demand exactly one origin mode: the requested one is there and
        // the other is not.
        EXPECT_EQ(Has(text, "OpExecutionMode %main OriginLowerLeft"), lower_left) << text;
        EXPECT_EQ(Has(text, "OpExecutionMode %main OriginUpperLeft"), !lower_left) << text;
    }
}

// A program that must not compile. The emitted words are dropped, since reaching them is already a
// failure.
struct BadStage {
    const char* name;
    std::function<void()> emit;
    // Compared with the whole error text, so a change in wording must be made here too.
    const char* message;
};

TEST(StageInterfaces, BadRecordsFailTheCompile) {
    const BadStage cases[] = {
        {"fragment input past the parameter table",
         [] {
             // Thirty-two entries fill the table through the constructor. Raising the count
             // afterwards makes the backend go beyond it, and the error names index 32, the first
             // one outside.
             StageProgram p{FragmentRecord{std::vector<std::uint16_t>(32, 0)}};
             p.runtime.fs.num_inputs = 40;
             p.Emit();
         },
         "Overflow on register arithmetic: fragment input 32"},
        {"dual source with three colour outputs",
         [] {
             // Target 0 is declared by the constructor, so the two stores below make three
             // outputs, one more than dual-source blending permits.
             StageProgram p{FragmentRecord{{}, kDualSourceFlag}};
             p.Store(Attribute::RenderTarget1, 1);
             p.Store(Attribute::RenderTarget2, 1);
             p.Emit();
         },
         "Dual source blending enabled, there must be at most two MRT exports"},
        {"early tests with a depth export",
         [] {
             // The flag and the depth output are each accepted alone, as the table above shows; it
             // is the combination that is refused.
             StageProgram p{FragmentRecord{{}, kDepthBeforeShaderFlag}};
             p.Store(Attribute::Depth, 1);
             p.Op(Opcode::SetAttribute, {Value{Attribute::Depth}, Value{0.5f}, Value{0u}});
             p.Emit();
         },
         "DEPTH_BEFORE_SHADER enabled with depth exporting shader"},
        {"clip-space conversion with a viewport index",
         [] {
             StageProgram p{HwStage::Vertex, SwStage::Vertex};
             p.runtime.vs.convert_to_clip_space = true;
             p.Store(Attribute::Position0, 0xF);
             // The viewport index output is what makes the conversion fail; the earlier clip-space
             // case is the same setup without it.
             p.Store(Attribute::ViewportIndex, 1);
             p.Op(Opcode::Epilogue, {});
             p.Emit();
         },
         "Multi-viewport with shader clip space conversion not yet implemented."},
        {"more than 32 vertex attributes",
         [] {
             Shader::Gcn::FetchShaderData fetch;
             // Thirty-three records are one more than the limit of 32, and the message reports the
             // actual count.
             for (int i = 0; i < 33; ++i) {
                 fetch.attributes.push_back({0, 4, 104, 0, 0, 0, 14, 7});
             }
             StageProgram p{HwStage::Vertex, SwStage::Vertex};
             p.Emit(&fetch);
         },
         "33 vertex attributes, more than 32"},
        {"geometry input strip with adjacency",
         [] {
             StageProgram p{HwStage::Geometry, SwStage::Geometry};
             // The type is given as a raw number, which the message repeats.
             p.runtime.gs.in_primitive = static_cast<AmdGpu::PrimitiveType>(13);
             p.Emit();
         },
         "Unknown input primitive type 13"},
        {"patch read of a tessellation level",
         [] {
             StageProgram p{HwStage::Vertex, SwStage::TessellationEval};
             // Tessellation levels share the Patch enum with the per-patch components, but
             // GetPatch accepts just the latter in this stage.
             p.Op(Opcode::GetPatch, {Value{Patch::TessellationLodLeft}});
             p.Emit();
         },
         "Patch TessellationLodLeft is not a per-patch component"},
        {"read of an undeclared input",
         [] {
             StageProgram p{FragmentRecord{{}}};
             // The record has no inputs and nothing is declared with Load, so the read finds no
             // variable behind Param4.
             p.Op(Opcode::GetAttribute, {Value{Attribute::Param4}, Value{0u}, Value{0u}});
             p.Emit();
         },
         "Read of undeclared input Param4"},
        {"pull-model barycentric component 3",
         [] {
             StageProgram p{FragmentRecord{{}}};
             // The attribute is declared first, so the error is about component 3 and not about an
             // undeclared input.
             p.Load(Attribute::BaryCoordPullModel, 1);
             p.Op(Opcode::GetAttribute,
                  {Value{Attribute::BaryCoordPullModel}, Value{3u}, Value{0u}});
             p.Emit();
         },
         "Invalid BaryCoordPullModel component 3"},
    };
    for (const BadStage& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.emit();
            // Reached only when emit returns normally, so a program that is accepted by mistake
            // fails the test instead of passing silently.
            ADD_FAILURE() << "emitted";
        } catch (const EmitError& error) {
            EXPECT_EQ(std::string{error.what()}, c.message);
        }
    }
}

} // namespace
} // namespace ks::test
