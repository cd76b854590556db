// The module functions of direct memory access: a shader that reads guest
// constant memory no bound buffer covers looks the page up in the buffer
// cache's page table of device addresses; a page without one sets its bit in
// the fault buffer (the fault manager makes it resident after the
// submission) and the read falls back to the flat user data or to 0.
#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shim/log.h"

namespace Shader::Backend::SPIRV {

// The lookup function goes first because the constant reads call it by its id. The bits of
// `dma_types` are independent: a value of 3 defines both variants.
void EmitContext::DefineFunctions() {
    if (info.uses_dma) {
        DefineGetBdaPointer();
    }
    if (info.dma_types & 1) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses immediate ReadConst", info.pgm_hash);
        DefineReadConst(false);
    }
    if (info.dma_types & 2) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses dynamic ReadConst", info.pgm_hash);
        DefineReadConst(true);
    }
}

// Emits a function that returns the device address for a guest address. The entry block loads the
// page's table entry, one branch records a fault, the other adds the offset within the page, and a
// phi joins the two results.
void EmitContext::DefineGetBdaPointer() {
    if (bda_pagetable_index == NO_BUFFER || fault_buffer_index == NO_BUFFER) {
        throw EmitError("Direct memory access without the page table and the fault buffer");
    }
    const BufferView& table = buffers[bda_pagetable_index].u64_view;
    const BufferView& faults = buffers[fault_buffer_index].u32_view;
    // A buffer may exist without the view needed here: the table is read as u64 entries and the
    // fault bits are updated as u32 words.
    if (table.variable.value == 0 || faults.variable.value == 0) {
        throw EmitError("Direct memory access without the page table and the fault buffer");
    }
    const u32 shift = profile.dma_page_bits;
    get_bda_pointer = OpFunction(u64_id, spv::FunctionControlMask::MaskNone,
                                 TypeFunction(u64_id, u64_id));
    Name(get_bda_pointer, "get_bda_pointer");
    const Id address = OpFunctionParameter(u64_id);
    current_label = AddLabel();

    // With a shift of 14, address 0x1234567 lies in page 0x48D at offset 0x567. The conversion
    // that follows keeps the low 32 bits of the page number as the table index.
    const Id page = OpShiftRightLogical(u64_id, address, Constant(U32[1], shift));
    const Id index = OpUConvert(U32[1], page);
    const Id entry = OpLoad(u64_id, OpAccessChain(table.element_pointer, table.variable,
                                                  u32_zero_value, index));
    const Id unmapped = OpIEqual(U1[1], entry, u64_zero_value);
    // Reserves the ids only, so the branch can name blocks that do not exist yet; AddLabel later
    // places each one.
    const Id fault_label = OpLabel();
    const Id resolve_label = OpLabel();
    const Id merge_label = OpLabel();
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(unmapped, fault_label, resolve_label);

    // Faults on other pages of the same word must keep their bits: an atomic
    // OR at device scope.
    current_label = AddLabel(fault_label);
    // One bit per page, 32 to a word: page 37 sets bit 5 (0x20) of word 1.
    const Id word = OpShiftRightLogical(U32[1], index, Constant(U32[1], 5u));
    const Id bit = OpShiftLeftLogical(U32[1], u32_one_value,
                                      OpBitwiseAnd(U32[1], index, Constant(U32[1], 31u)));
    const Id word_pointer =
        OpAccessChain(faults.element_pointer, faults.variable, u32_zero_value, word);
    OpAtomicOr(U32[1], word_pointer, Constant(U32[1], static_cast<u32>(spv::Scope::Device)),
               u32_zero_value, bit);
    OpBranch(merge_label);

    current_label = AddLabel(resolve_label);
    // The entry holds the device address of the page's start, so adding the low address bits gives
    // the exact byte.
    const Id within = OpBitwiseAnd(u64_id, address, Constant(u64_id, (u64{1} << shift) - 1));
    const Id resolved = OpIAdd(u64_id, entry, within);
    OpBranch(merge_label);

    current_label = AddLabel(merge_label);
    // Each value must be paired with the block that branches here. Opening another block inside
    // either branch would mean naming that one instead.
    OpReturnValue(OpPhi(u64_id, resolved, resolve_label, u64_zero_value, fault_label));
    OpFunctionEnd();
}

// Both variants take the base as two dwords and an offset in dwords. Only the immediate one has a
// third parameter, the index of the fallback value in the flat user data, so calls must match the
// variant.
void EmitContext::DefineReadConst(bool dynamic) {
    const Id type = dynamic ? TypeFunction(U32[1], U32[2], U32[1])
                            : TypeFunction(U32[1], U32[2], U32[1], U32[1]);
    const Id function = OpFunction(U32[1], spv::FunctionControlMask::MaskNone, type);
    Name(function, dynamic ? "read_const_dynamic" : "read_const");
    const Id base = OpFunctionParameter(U32[2]);
    const Id offset = OpFunctionParameter(U32[1]);
    // Parameters have to be emitted in the order of the function type, before the first label.
    const Id flat_index = dynamic ? Id{} : OpFunctionParameter(U32[1]);
    current_label = AddLabel();

    // Joins the halves into one 64-bit address: low 0x1000 and high 2 give 0x200001000. An offset
    // of 3 then adds 12 bytes.
    const Id low = OpUConvert(u64_id, OpCompositeExtract(U32[1], base, 0u));
    const Id high = OpUConvert(u64_id, OpCompositeExtract(U32[1], base, 1u));
    const Id base_address =
        OpBitwiseOr(u64_id, low, OpShiftLeftLogical(u64_id, high, Constant(U32[1], 32u)));
    const Id byte_offset =
        OpUConvert(u64_id, OpShiftLeftLogical(U32[1], offset, Constant(U32[1], 2u)));
    const Id address = OpIAdd(u64_id, base_address, byte_offset);
    const Id pointer = OpFunctionCall(u64_id, get_bda_pointer, address);

    // Relies on get_bda_pointer returning 0 for a page without a device address. By then the fault
    // bit is already set, so only the value is left to choose.
    const Id resolved = OpINotEqual(U1[1], pointer, u64_zero_value);
    const Id load_label = OpLabel();
    const Id fallback_label = OpLabel();
    const Id merge_label = OpLabel();
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(resolved, load_label, fallback_label);

    current_label = AddLabel(load_label);
    // SPIR-V requires an explicit alignment on loads through physical pointers; 4 is the size of
    // the dword read.
    const Id loaded = OpLoad(U32[1], OpConvertUToPtr(physical_u32_pointer, pointer),
                             spv::MemoryAccessMask::Aligned, 4u);
    OpBranch(merge_label);

    current_label = AddLabel(fallback_label);
    // Called while the fallback block is open, so the flat load is emitted inside it and runs only
    // when the lookup failed. The immediate variant throws here if the shader has no flat buffer.
    const Id fallback = dynamic ? u32_zero_value : EmitFlatbufferLoad(flat_index);
    OpBranch(merge_label);

    current_label = AddLabel(merge_label);
    OpReturnValue(OpPhi(U32[1], fallback, fallback_label, loaded, load_label));
    OpFunctionEnd();
    (dynamic ? read_const_dynamic : read_const) = function;
}

} // namespace Shader::Backend::SPIRV
