#pragma once

// The module of one shader while it is being emitted, with every id the
// emitters refer to: types, constants, the stage's built-in variables, the
// storage buffers and the shared memory. Built whole by the constructor
// before the first instruction; a context lives for one EmitSPIRV call.

#include <array>
#include <vector>

#include <tsl/robin_map.h>

#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"
#include "gpu/shim/types.h"

namespace Shader {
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
} // namespace Shader

namespace Shader::Backend::SPIRV {

class EmitContext final : public Module {
public:
    EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info,
                Bindings& bindings);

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

    Id input_u32{};

    // Compute built-ins (0 in other stages) and the lane index (0 unless
    // the shader reads it).
    Id workgroup_id{};
    Id local_invocation_id{};
    Id subgroup_local_invocation_id{};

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
    u32 bda_pagetable_index = NO_BUFFER;
    u32 fault_buffer_index = NO_BUFFER;
    /// The u32 at dword `index` of the flattened user data; throws EmitError
    /// when the shader has no flattened user-data buffer.
    Id EmitFlatbufferLoad(Id index);

    /// Shared memory viewed as u16, u32 and u64 elements: the variable and
    /// the Workgroup pointer to one element, 0 for widths the shader does
    /// not use. With several widths each view is a Block structure wrapping
    /// the array (indices {0, i}) and the views alias the same memory.
    struct SharedView {
        Id variable;
        Id element_pointer;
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

    /// Every global variable declared, for the entry point.
    std::vector<Id> interfaces;

private:
    void DefineTypes();
    void DefineComputeInputs();
    void DefineSubgroupInputs();
    void DefinePushDataBlock();
    void DefineBuffers();
    BufferView DefineBufferView(const BufferDefinition& definition, bool is_written, u32 index,
                                Id element_type, u32 size_shift);
    void DefineSharedMemory();
    Id DefineInput(Id type, spv::BuiltIn builtin);

    /// Runtime-array view types by element type id, decorated once per module.
    struct ViewTypes {
        Id struct_pointer;
        Id element_pointer;
    };
    tsl::robin_map<u32, ViewTypes> buffer_view_types;
};

} // namespace Shader::Backend::SPIRV
