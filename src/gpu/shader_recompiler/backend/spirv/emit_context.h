#pragma once

// The module of one shader while it is being emitted, with every id the
// emitters refer to: types, constants, the stage's built-in variables, the
// storage buffers and the shared memory. Built whole by the constructor
// before the first instruction; a context lives for one EmitSPIRV call.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <tsl/robin_map.h>

#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/shim/types.h"

namespace Shader {
class GuestMemoryReader;
struct Info;
struct Profile;
struct RuntimeInfo;
enum class HwStage : u32;
enum class SwStage : u32;
namespace IR {
class Value;
}
namespace Backend {
struct Bindings;
}
namespace Gcn {
struct FetchShaderData;
}
} // namespace Shader

namespace Shader::Backend::SPIRV {

class EmitContext final : public Module {
public:
    /// What the vertex stage's inputs are declared from: the parsed fetch
    /// subroutine (null: the shader has none) and the guest memory its
    /// buffer descriptors are read from (null: only the user data is read).
    struct VertexFetch {
        const Gcn::FetchShaderData* data;
        const GuestMemoryReader* memory;
    };

    EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info,
                Bindings& bindings, VertexFetch vertex_fetch = {nullptr, nullptr});

    /// The id of a value: an instruction's definition or a constant for an
    /// immediate. Throws EmitError for a use ahead of its definition.
    Id Def(const IR::Value& value);

    const Profile& profile;
    const RuntimeInfo& runtime_info;
    Info& info;
    Bindings& bindings;
    SwStage stage;
    HwStage hw_stage;

    Id current_label{};
    /// IR block label -> label of the SPIR-V block in which its code ended.
    tsl::robin_map<u32, Id> label_map;

    Id void_id{};
    Id u8_id{};
    Id u16_id{};
    Id u64_id{};
    Id f16_id{};
    Id f64_id{};
    /// Families by component count 1-4 (index 0 unused).
    std::array<Id, 5> U1{};
    std::array<Id, 5> U32{};
    std::array<Id, 5> S32{};
    std::array<Id, 5> F32{};

    Id true_value{};
    Id false_value{};
    Id u32_zero_value{};
    Id u32_one_value{};
    Id f32_zero_value{};
    Id f32_one_value{};
    Id u64_zero_value{};
    Id u64_one_value{};

    Id i8_id{};
    Id i16_id{};
    std::array<Id, 5> F16{};
    std::array<Id, 5> F64{};
    Id full_result_i32x2{};
    Id full_result_u32x2{};
    Id frexp_result_f32{};
    Id frexp_result_f64{};
    Id u8_one_value{};
    Id u8_zero_value{};
    Id u16_zero_value{};
    Id pi_x2{};

    Id input_f32{};
    Id input_u32{};
    Id input_s32{};
    Id output_f32{};
    Id output_u32{};
    Id output_s32{};

    // Compute built-ins (0 in other stages) and the lane index (0 unless
    // the shader reads it).
    Id workgroup_id{};
    Id local_invocation_id{};
    Id subgroup_local_invocation_id{};

    // ---- Stage interfaces (emit_context_interfaces.cpp) ----------------------
    /// One interpolated, fetched or exported attribute.
    struct AttributeSlot {
        Id id;
        /// The input at the primitive's vertices 0-2, once the prologue
        /// interpolated them (per-vertex inputs on AMD devices).
        std::array<Id, 3> vertex_values{};
        Id pointer_type;
        Id component_type;
        u32 component_count = 0;
        bool is_integer = false;
        bool per_vertex_loaded = false;
        bool is_per_vertex = false;
    };
    static constexpr u32 NUM_ATTRIBUTE_SLOTS = 32;
    static constexpr u32 NUM_COLOR_OUTPUTS = 8;
    static constexpr u32 NUM_PATCH_VARIABLES = 30;
    std::array<AttributeSlot, NUM_ATTRIBUTE_SLOTS> input_attributes{};
    std::array<AttributeSlot, NUM_ATTRIBUTE_SLOTS> output_attributes{};
    std::array<AttributeSlot, NUM_COLOR_OUTPUTS> color_outputs{};
    std::array<Id, NUM_PATCH_VARIABLES> patch_variables{};
    Id in_attrs{};
    Id out_attrs{};
    Id gl_in{};

    Id subgroup_mask_lt{};
    Id num_workgroups_id{};
    Id local_invocation_index{};
    Id workgroup_index{};

    Id frag_coord{};
    Id front_facing{};
    Id layer_input{};
    Id sample_index{};
    Id is_helper_invocation{};
    Id sample_mask_input{};
    Id bary_coord_smooth{};
    Id bary_coord_smooth_centroid{};
    Id bary_coord_smooth_sample{};
    Id bary_coord_nopersp{};
    Id bary_coord_nopersp_sample{};
    Id bary_coord_pull_model{};

    Id vertex_index{};
    Id instance_index{};
    Id base_vertex{};
    Id base_instance{};
    Id primitive_id{};
    Id invocation_id{};
    Id patch_vertices{};
    Id tess_coord{};

    Id frag_depth{};
    Id sample_mask_output{};
    Id frag_stencil_ref{};
    Id output_tess_level_outer{};
    Id output_tess_level_inner{};
    Id output_position{};
    Id clip_distances{};
    Id cull_distances{};
    Id output_point_size{};
    Id output_layer{};
    Id output_viewport_index{};

    /// Vertices of the geometry stage's input primitive.
    u32 input_vertices = 0;
    /// Output control points of the tessellation control stage.
    u32 output_control_points = 0;

    /// Declares a global variable of `type` in `storage`, BuiltIn when given,
    /// and lists it among the interfaces.
    Id DefineVariable(Id type, std::optional<spv::BuiltIn> builtin, spv::StorageClass storage,
                      Id initializer = {});
    /// Prologue definitions, emitted inside the entry function.
    void DefineAmdPerVertexAttribs();
    void DefineWorkgroupIndex();

    /// One typed view of a storage buffer: the variable and the StorageBuffer
    /// pointer to one element; {0, 0} when the shader does not use that type.
    struct BufferView {
        Id variable;
        Id element_pointer;
    };
    /// One buffer record of the Info, in the same order. Every view is a
    /// variable of its own on the buffer's one binding.
    struct BufferDefinition {
        u32 binding;
        u8 buffer_type; ///< Shader::BufferType
        /// The buffer's start within its bound range, from the push data (the
        /// top of the entry block), in bytes, 16-bit words, dwords and
        /// qwords; 0 for the element sizes the buffer does not use.
        Id offset;
        Id offset_words;
        Id offset_dwords;
        Id offset_qwords;
        BufferView u8_view;
        BufferView u16_view;
        BufferView u32_view;
        BufferView f32_view;
        BufferView u64_view;
    };
    std::vector<BufferDefinition> buffers;
    static constexpr u32 NO_BUFFER = ~0u;
    /// Positions in `buffers` of the flattened user data, the page table and
    /// the fault buffer (NO_BUFFER when absent).
    u32 flatbuf_index = NO_BUFFER;
    /// The push data's offset slot of buffer 0 (the slots of the stages
    /// bound before this one come first).
    u32 buffer_offset_base = 0;
    u32 bda_pagetable_index = NO_BUFFER;
    u32 fault_buffer_index = NO_BUFFER;
    /// The u32 at dword `index` of the flattened user data; throws EmitError
    /// when the shader has no flattened user-data buffer.
    Id EmitFlatbufferLoad(Id index);

    // ---- Direct memory access (emit_context_functions.cpp) -------------------
    /// PhysicalStorageBuffer pointer to u32, when the shader reads guest
    /// memory directly.
    Id physical_u32_pointer{};
    /// Module functions: guest address -> device address (0 and the page's
    /// fault bit set when the page has none); constant reads through it with
    /// the flat buffer, or 0, as fallback. 0 when not defined.
    Id get_bda_pointer{};
    Id read_const{};
    Id read_const_dynamic{};

    /// Shared memory viewed as u16, u32 and u64 elements: the variable and
    /// the Workgroup pointer to one element, 0 for widths the shader does
    /// not use. With several widths each view is a Block structure wrapping
    /// the array (indices {0, i}) and the views alias the same memory.
    struct SharedView {
        Id variable;
        Id element_pointer;
        /// The index past the shader's shared memory: an element of its own
        /// that takes every access beyond the end.
        u32 spill_index;
    };
    SharedView shared_u16{};
    SharedView shared_u32{};
    SharedView shared_u64{};
    bool shared_views_wrapped = false;

    /// The push-data block: xoffset, yoffset, xscale, yscale (f32), then one
    /// offset byte per buffer index 0-55 as 14 u32 words; 72 bytes.
    Id push_data_block{};
    Id push_u32_pointer{};
    static constexpr u32 PUSH_BUFFER_OFFSETS_MEMBER = 4;
    static constexpr u32 PUSH_BUFFER_INDICES = 56;

    /// Loads every buffer's offset from the push data; called by the driver
    /// once the entry block is open, so the values dominate every use.
    void DefineBufferOffsets();

    // ---- Images and samplers (emit_context_images.cpp) ----------------------
    struct TextureDefinition {
        /// The component family (F32, S32 or U32), by component count.
        const std::array<Id, 5>* data_types;
        Id id;           ///< the variable (an array of mip_descriptors images when above 1)
        Id sampled_type; ///< OpTypeSampledImage, or the component type of a storage image
        Id image_type;
        Id pointer_type; ///< UniformConstant pointer to one image
        AmdGpu::ImageType view_type;
        bool is_integer;
        bool is_storage;
        /// Descriptors bound, one per mip level when the shader writes
        /// levels the device cannot address in a storage image.
        u32 mip_descriptors;
    };
    std::vector<TextureDefinition> images;
    std::vector<Id> samplers;
    Id sampler_type{};
    Id sampler_pointer_type{};
    /// Image-storage pointers to one texel, for atomics.
    Id image_u32{};
    Id image_s32{};
    Id image_f32{};

    /// Every global variable declared, for the entry point.
    std::vector<Id> interfaces;

private:
    void DefineTypes();
    void DefineFunctions();
    void DefineGetBdaPointer();
    void DefineReadConst(bool dynamic);
    void DefineImagesAndSamplers();
    void DefineInputs();
    void DefineOutputs();
    void DefineFragmentInputs();
    void DefineInterpolatedInputs();
    void DefineVertexInputs();
    void DefineGeometryInputs();
    void DefineTessInputs(u32 stride_bytes);
    void DefineComputeInputs();
    void DefineFragmentOutputs();
    void DefineVertexBlock(bool clip_via_attribute);
    void DefineParamOutputs(u32 location_shift);
    void DefinePatchVariables(u32 first_location, spv::StorageClass storage, const char* name);
    AttributeSlot DefineAttribute(Id component_type, spv::StorageClass storage, u32 location,
                                  std::string_view name);

    VertexFetch vertex_fetch;
    void DefinePushDataBlock();
    void DefineBuffers();
    BufferView DefineBufferView(const BufferDefinition& definition, bool is_written, u32 index,
                                Id element_type, u32 size_shift);
    void DefineSharedMemory();
    /// Runtime-array view types by element type id, decorated once per module.
    struct ViewTypes {
        Id struct_pointer;
        Id element_pointer;
    };
    tsl::robin_map<u32, ViewTypes> buffer_view_types;
};

} // namespace Shader::Backend::SPIRV
