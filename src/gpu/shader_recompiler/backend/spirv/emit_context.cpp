/*
 * Sets up the SPIR-V module of one shader and turns IR values into ids. The constructor runs the
 * definition steps in a fixed order and keeps the resulting ids in members, so a later step relies
 * on what earlier ones stored: the types come first, and the functions come last because they read
 * the buffer views. Ids of features the shader does not use stay 0, and other code tests for that.
 * Bad input ends in an exception, not in a partial result. Once construction is done, Def maps
 * each operand to an instruction's id or to a constant.
 */
#include "gpu/shader_recompiler/backend/spirv/emit_context.h"

#include <algorithm>
#include <array>
#include <bit>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shader_recompiler/workgroup_memory.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

// The bindings are held by reference and advanced while the buffers are defined. Passing the same
// object to the next stage makes its numbering continue where this one stopped.
EmitContext::EmitContext(const Profile& profile_, const RuntimeInfo& runtime_info_, Info& info_,
                         Bindings& bindings_, VertexFetch vertex_fetch_)
    : Module{profile_.spirv_version}, profile{profile_}, runtime_info{runtime_info_}, info{info_},
      bindings{bindings_}, stage{info_.l_stage}, hw_stage{info_.stage},
      vertex_fetch{vertex_fetch_} {
    if (static_cast<u32>(stage) >= NUM_SW_STAGES) {
        throw EmitError(fmt::format("Stage {}", static_cast<u32>(hw_stage)));
    }
    AddCapability(spv::Capability::Shader);
    // Pointers made from integers, as the constant reads make them, are only legal under physical
    // addressing. The same flag therefore also decides whether the physical pointer type and the
    // lookup function exist.
    SetMemoryModel(info.uses_dma ? spv::AddressingModel::PhysicalStorageBuffer64
                                 : spv::AddressingModel::Logical,
                   spv::MemoryModel::GLSL450);
    // Embeds the program hash as a debug string, so a module dump can be matched to its guest
    // shader.
    String(fmt::format("{:#x}", info.pgm_hash));
    DefineTypes();
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
    DefineSharedMemory();
    // Must run before DefineFunctions, whose page lookup and constant reads index `buffers`
    // through the positions recorded here.
    DefineBuffers();
    DefineImagesAndSamplers();
    DefineFunctions();
}

// Fills the type families so that the array index is the component count: U32[1] is the scalar,
// U32[3] a vector of three. The scalars have to come first, as vectors, constants, pointers and
// structures are all built from their ids.
void EmitContext::DefineTypes() {
    void_id = Name(TypeVoid(), "void_id");
    U1[1] = Name(TypeBool(), "bool_id");
    u8_id = Name(TypeUInt(8), "u8_id");
    i8_id = Name(TypeSInt(8), "i8_id");
    u16_id = Name(TypeUInt(16), "u16_id");
    i16_id = Name(TypeSInt(16), "i16_id");
    // SPIR-V allows 16-bit and 64-bit float types only with their capabilities, so these ids stay
    // 0 in a shader that does not use them.
    if (info.uses_fp16) {
        f16_id = F16[1] = Name(TypeFloat(16), "f16_id");
    }
    if (info.uses_fp64) {
        f64_id = F64[1] = Name(TypeFloat(64), "f64_id");
    }
    F32[1] = Name(TypeFloat(32), "f32_id");
    S32[1] = Name(TypeSInt(32), "i32_id");
    U32[1] = Name(TypeUInt(32), "u32_id");
    u64_id = Name(TypeUInt(64), "u64_id");
    for (u32 count = 2; count <= 4; ++count) {
        if (info.uses_fp16) {
            F16[count] = Name(TypeVector(F16[1], count), fmt::format("f16vec{}_id", count));
        }
        if (info.uses_fp64) {
            F64[count] = Name(TypeVector(F64[1], count), fmt::format("f64vec{}_id", count));
        }
        U1[count] = Name(TypeVector(U1[1], count), fmt::format("bvec{}_id", count));
        U32[count] = Name(TypeVector(U32[1], count), fmt::format("u32vec{}_id", count));
        S32[count] = Name(TypeVector(S32[1], count), fmt::format("i32vec{}_id", count));
        F32[count] = Name(TypeVector(F32[1], count), fmt::format("f32vec{}_id", count));
    }
    true_value = ConstantTrue(U1[1]);
    false_value = ConstantFalse(U1[1]);
    u8_one_value = Constant(u8_id, 1u);
    u8_zero_value = Constant(u8_id, 0u);
    u16_zero_value = Constant(u16_id, 0u);
    u32_one_value = Constant(U32[1], 1u);
    u32_zero_value = Constant(U32[1], 0u);
    f32_one_value = Constant(F32[1], 1.0f);
    f32_zero_value = Constant(F32[1], 0.0f);
    u64_one_value = Constant(u64_id, u64{1});
    u64_zero_value = Constant(u64_id, u64{0});
    // Written as a bit pattern so the constant is exactly this float, 6.2831855, with no decimal
    // literal to round.
    pi_x2 = Constant(F32[1], std::bit_cast<float>(0x40C90FDBu));
    input_f32 = Name(TypePointer(spv::StorageClass::Input, F32[1]), "input_f32");
    input_u32 = Name(TypePointer(spv::StorageClass::Input, U32[1]), "input_u32");
    input_s32 = Name(TypePointer(spv::StorageClass::Input, S32[1]), "input_s32");
    output_f32 = Name(TypePointer(spv::StorageClass::Output, F32[1]), "output_f32");
    output_u32 = Name(TypePointer(spv::StorageClass::Output, U32[1]), "output_u32");
    output_s32 = Name(TypePointer(spv::StorageClass::Output, S32[1]), "output_s32");
    full_result_i32x2 = Name(TypeStruct(S32[1], S32[1]), "full_result_i32x2");
    full_result_u32x2 = Name(TypeStruct(U32[1], U32[1]), "full_result_u32x2");
    // Significand first, then the exponent, which is a 32-bit signed integer for the f64 variant
    // too.
    frexp_result_f32 = Name(TypeStruct(F32[1], S32[1]), "frexp_result_f32");
    if (info.uses_fp64) {
        frexp_result_f64 = Name(TypeStruct(F64[1], S32[1]), "frexp_result_f64");
    }
    if (info.uses_dma) {
        physical_u32_pointer = Name(TypePointer(spv::StorageClass::PhysicalStorageBuffer, U32[1]),
                                    "physical_u32_pointer");
    }
}

// Lays out four floats at bytes 0, 4, 8 and 12 and the offset array at byte 16. The array packs 56
// one-byte offsets into 56 / 4 = 14 words, so the block ends at 16 + 56 = 72 bytes. The layout has
// to match what the host pushes.
void EmitContext::DefinePushDataBlock() {
    const Id offsets = TypeArray(U32[1], Constant(U32[1], PUSH_BUFFER_INDICES / 4));
    Decorate(offsets, spv::Decoration::ArrayStride, 4u);
    const std::array<Id, 5> members{F32[1], F32[1], F32[1], F32[1], offsets};
    const Id block = TypeStructDistinct(members);
    Decorate(block, spv::Decoration::Block);
    static constexpr std::array<const char*, 5> names{"xoffset", "yoffset", "xscale", "yscale",
                                                      "buf_offsets"};
    for (u32 member = 0; member < members.size(); ++member) {
        // `member * 4` holds only because each member before the last is four bytes wide. A wider
        // member placed ahead of the array would need explicit offsets.
        MemberDecorate(block, member, spv::Decoration::Offset, member * 4);
        MemberName(block, member, names[member]);
    }
    Name(block, "PushData");
    push_data_block = AddGlobalVariable(TypePointer(spv::StorageClass::PushConstant, block),
                                        spv::StorageClass::PushConstant);
    Name(push_data_block, "push_data");
    push_u32_pointer = TypePointer(spv::StorageClass::PushConstant, U32[1]);
    // From SPIR-V 1.4 on, an entry point lists the global variables it uses in all storage
    // classes, not just inputs and outputs.
    interfaces.push_back(push_data_block);
}

// Declares one Workgroup variable per access width the shader uses. A single width gets a plain
// array; several widths get explicitly laid out blocks that overlay the same memory.
void EmitContext::DefineSharedMemory() {
    if (info.shared_types == IR::Type::Void) {
        return;
    }
    if (stage != SwStage::Compute) {
        throw EmitError("Shared memory outside a compute shader");
    }
    // Added in 64 bits so a large sum cannot wrap and slip under the device limit.
    const u64 size = u64{GuestSharedMemoryInWorkgroup(info, runtime_info)} + info.extra_shared_memory;
    if (size > profile.max_shared_memory_size) {
        throw GuestStateRefusal(fmt::format("Shared memory of {} bytes is above the device's {} bytes",
                                    size, profile.max_shared_memory_size));
    }
    // One row per possible width. `view` points at the member that receives the result, which lets
    // a single loop fill all three.
    struct Width {
        IR::Type type;
        Id element;
        u32 bytes;
        const char* name;
        SharedView* view;
    };
    const std::array widths{
        Width{IR::Type::U16, u16_id, 2, "shared_mem_u16", &shared_u16},
        Width{IR::Type::U32, U32[1], 4, "shared_mem_u32", &shared_u32},
        Width{IR::Type::U64, u64_id, 8, "shared_mem_u64", &shared_u64},
    };
    u32 count = 0;
    for (const Width& width : widths) {
        count += IR::True(info.shared_types & width.type) ? 1 : 0;
    }
    const IR::Type known = IR::Type::U16 | IR::Type::U32 | IR::Type::U64;
    // Rejects any access type outside the three widths, even when it is combined with a supported
    // one; otherwise that access would find no view.
    if (count == 0 || (info.shared_types | known) != known) {
        throw EmitError(fmt::format("Shared memory accessed as {}", info.shared_types));
    }
    // Separate Workgroup variables are separate memory unless they are blocks with an explicit
    // layout, so a value written as u32 could not be read back as u16 without the wrapping.
    shared_views_wrapped = count >= 2;
    if (shared_views_wrapped && !profile.supports_shared_memory_aliasing) {
        throw EmitError("Shared memory accessed in several widths on a device without explicit "
                        "workgroup layouts");
    }
    for (const Width& width : widths) {
        if (!IR::True(info.shared_types & width.type)) {
            continue;
        }
        // Rounds up so a partial last element is still covered, with at least one element. For 10
        // bytes, the u32 view gets (10 + 3) / 4 = 3 elements, an array length of 4 and spill index
        // 3; the u64 view gets 2 elements and spill index 2.
        const u32 elements = static_cast<u32>(std::max<u64>((size + width.bytes - 1) / width.bytes, 1));
        // One more element takes the accesses past the end (see SharedPointer).
        const Id array = TypeArray(width.element, Constant(U32[1], elements + 1));
        Id pointee = array;
        if (shared_views_wrapped) {
            Decorate(array, spv::Decoration::ArrayStride, width.bytes);
            pointee = TypeStructDistinct(std::span<const Id>{&array, 1});
            Decorate(pointee, spv::Decoration::Block);
            MemberDecorate(pointee, 0, spv::Decoration::Offset, 0u);
        }
        const Id variable = AddGlobalVariable(TypePointer(spv::StorageClass::Workgroup, pointee),
                                              spv::StorageClass::Workgroup);
        if (shared_views_wrapped) {
            // Tells the driver that a store through one view may change what another view loads,
            // so it must not reorder or cache across them.
            Decorate(variable, spv::Decoration::Aliased);
        }
        Name(variable, width.name);
        interfaces.push_back(variable);
        *width.view = {variable, TypePointer(spv::StorageClass::Workgroup, width.element), elements};
    }
}

// Instruction results are looked up, not emitted: the id was recorded on the instruction when its
// code was emitted, so definitions have to be emitted before their uses.
Id EmitContext::Def(const IR::Value& value) {
    if (const IR::Inst* inst = value.TryInst()) {
        const u32 definition = inst->Definition();
        // 0 is never a valid SPIR-V id, so it marks an instruction that has no definition yet.
        if (definition == 0) {
            throw EmitError("Forward identity declaration");
        }
        return Id{definition};
    }
    switch (value.Type()) {
    case IR::Type::Void:
        return Id{};
    case IR::Type::StringLiteral:
        return String(value.StringLiteral());
    case IR::Type::U1:
        return value.U1() ? true_value : false_value;
    case IR::Type::U8:
        // SPIR-V stores a literal narrower than 32 bits in a full word, hence the widening of u8
        // and u16 values.
        return Constant(u8_id, u32{value.U8()});
    case IR::Type::U16:
        return Constant(u16_id, u32{value.U16()});
    case IR::Type::U32:
        return Constant(U32[1], value.U32());
    case IR::Type::U64:
        return Constant(u64_id, value.U64());
    case IR::Type::F32:
        return Constant(F32[1], value.F32());
    case IR::Type::F64:
        // DefineTypes leaves `f64_id` at 0 unless the shader info announces 64-bit floats; a
        // constant of type 0 would make the module invalid.
        if (f64_id.value == 0) {
            throw EmitError("F64 immediate in a shader without 64-bit floats");
        }
        return Constant(f64_id, value.F64());
    default:
        throw EmitError(fmt::format("Immediate type {}", IR::NameOf(value.Type())));
    }
}

} // namespace Shader::Backend::SPIRV
