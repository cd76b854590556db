// Vector memory instructions: buffer loads, stores and atomics (MUBUF,
// MTBUF). The descriptor stays symbolic (a four-dword value of the SGPRs the
// instruction names) and the address is (index, offset, scalar offset); the
// resource passes turn them into a binding and an element address later.
// Image instructions (MIMG) go on to image_memory.cpp.

#include "gpu/shader_recompiler/frontend/translate/register_range.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shim/assert.h"

namespace Shader::Gcn {

namespace {

// Translates buffer instructions into IR buffer operations. EmitVectorMemory maps each opcode to a
// load, store or atomic with its dword count, typing and width, and hands what it does not list to
// EmitImage. The three workers share the same preparation: BufferAddress and BufferHandle build
// the operands from registers, and BufferInfo unpacks the control word. The immediate offset
// travels in those flags, not in the address. Data moves between the IR values and consecutive
// vector registers starting at vdata.
constexpr bool Bit(u64 word, u32 bit) {
    return ((word >> bit) & 1) != 0;
}
// The mask is built in 64 bits, so count must stay below 64, and the result is cut to 32 bits. For
// the word 0x01A80000, four bits from 19 give 5 and three bits from 23 give 3.
constexpr u32 Bits(u64 word, u32 first, u32 count) {
    return static_cast<u32>((word >> first) & ((u64{1} << count) - 1));
}

/// The flags of a buffer access from the instruction's control word.
IR::BufferInstInfo BufferInfo(const GcnInst& inst, bool typed_instruction, bool is_typed) {
    const u64 control = inst.control;
    IR::BufferInstInfo info{};
    info.offen = Bit(control, 12);
    info.idxen = Bit(control, 13);
    info.imm_offset = Bits(control, 0, 12);
    info.glc = Bit(control, 14);
    // This bit lies in the upper dword, so the control word has to be kept in 64 bits.
    info.slc = Bit(control, 54);
    info.is_typed = is_typed;
    // Only MTBUF instructions carry a format of their own. For the BUFFER_*_FORMAT opcodes
    // is_typed is set, but these two fields keep their initial values.
    if (typed_instruction) {
        info.dfmt = Bits(control, 19, 4);
        info.nfmt = Bits(control, 23, 3);
    }
    return info;
}

} // namespace

// Builds the (index, offset, scalar offset) triple. A component whose enable bit is clear becomes
// the constant 0, so the triple has the same shape for every addressing mode.
IR::Value Translator::BufferAddress(const GcnInst& inst) {
    const u64 vaddr = inst.src[0].code;
    const bool offen = Bit(inst.control, 12);
    const bool idxen = Bit(inst.control, 13);
    const IR::U32 index =
        idxen ? ir.GetVectorReg<IR::U32>(CheckedVgpr(vaddr)) : ir.Imm32(0u);
    // The index comes first when both are enabled: with vaddr 4, v4 is the index and v5 the
    // offset. With offen alone, v4 is the offset.
    const IR::U32 offset = offen ? ir.GetVectorReg<IR::U32>(CheckedVgpr(vaddr, idxen ? 1 : 0))
                                 : ir.Imm32(0u);
    const IR::U32 soffset = GetSrc(inst.src[3]);
    return ir.CompositeConstruct(index, offset, soffset);
}

IR::Value Translator::BufferHandle(const GcnInst& inst) {
    // The field counts groups of four registers: 3 names s12 to s15. The product is widened to 64
    // bits so that it cannot wrap before CheckedSgpr sees it.
    const u64 first = u64{inst.src[2].code} * 4;
    const IR::U32 d0 = ir.GetScalarReg<IR::U32>(CheckedSgpr(first, 0));
    const IR::U32 d1 = ir.GetScalarReg<IR::U32>(CheckedSgpr(first, 1));
    const IR::U32 d2 = ir.GetScalarReg<IR::U32>(CheckedSgpr(first, 2));
    const IR::U32 d3 = ir.GetScalarReg<IR::U32>(CheckedSgpr(first, 3));
    return ir.CompositeConstruct(d0, d1, d2, d3);
}

// Loads num_dwords registers from vdata on. Either typing flag selects the format path, which
// ignores scalar_width and is_signed. The untyped path goes by scalar_width, which must be 8, 16
// or 32, and is_signed matters only for the two narrow widths.
void Translator::BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed,
                             const GcnInst& inst, u32 scalar_width, bool is_signed) {
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    const IR::BufferInstInfo flags =
        BufferInfo(inst, is_inst_typed, is_inst_typed || is_buffer_typed);
    const u64 vdata = inst.src[1].code;
    // Every destination register must exist before anything is written.
    CheckedVgpr(vdata, num_dwords - 1);
    if (flags.is_typed) {
        const IR::Value value = ir.LoadBufferFormat(handle, address, flags);
        // Only the components the opcode names are written: an XY load sets two registers and
        // leaves the following ones as they were.
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(CheckedVgpr(vdata, i), IR::F32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    switch (scalar_width) {
    case 32: {
        const IR::Value value = ir.LoadBufferU32(static_cast<int>(num_dwords), handle, address, flags);
        // A single dword is used as the scalar it is; only wider loads are composites that can be
        // taken apart.
        if (num_dwords == 1) {
            ir.SetVectorReg(CheckedVgpr(vdata), IR::U32{value});
            return;
        }
        for (u32 i = 0; i < num_dwords; ++i) {
            ir.SetVectorReg(CheckedVgpr(vdata, i), IR::U32{ir.CompositeExtract(value, i)});
        }
        return;
    }
    case 16: {
        const IR::U16 value = ir.LoadBufferU16(handle, address, flags);
        // The register is always written whole, so the upper bits come from the extension: a
        // loaded 0x8000 becomes 0xFFFF8000 when signed and 0x00008000 when not.
        ir.SetVectorReg(CheckedVgpr(vdata),
                        IR::U32{is_signed ? ir.SConvert(32, value) : ir.UConvert(32, value)});
        return;
    }
    case 8: {
        const IR::U8 value = ir.LoadBufferU8(handle, address, flags);
        // The same for bytes: 0x80 becomes 0xFFFFFF80 for SBYTE and 0x00000080 for UBYTE.
        ir.SetVectorReg(CheckedVgpr(vdata),
                        IR::U32{is_signed ? ir.SConvert(32, value) : ir.UConvert(32, value)});
        return;
    }
    default:
        UNREACHABLE();
    }
}

// Mirrors BUFFER_LOAD: the registers are gathered first, then written by a single IR store, as a
// format store or by width. There is no is_signed, since narrowing keeps the low bits whatever the
// sign.
void Translator::BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_typed,
                              const GcnInst& inst, u32 scalar_width) {
    const IR::Value address = BufferAddress(inst);
    const IR::Value handle = BufferHandle(inst);
    const IR::BufferInstInfo flags =
        BufferInfo(inst, is_inst_typed, is_inst_typed || is_buffer_typed);
    const u64 vdata = inst.src[1].code;
    // Room for the widest store; num_dwords must be 1 to 4, as the loop below fills the array
    // without a check.
    std::array<IR::Value, 4> data{};
    for (u32 i = 0; i < num_dwords; ++i) {
        const IR::VectorReg reg = CheckedVgpr(vdata, i);
        // A format store takes floats, an untyped one raw dwords, so the registers are read with
        // the type the store expects.
        data[i] = flags.is_typed ? IR::Value{ir.GetVectorReg<IR::F32>(reg)}
                                 : IR::Value{ir.GetVectorReg<IR::U32>(reg)};
    }
    if (flags.is_typed) {
        // The format store is given four components, so the ones the opcode lacks are filled: an
        // XY store passes (x, y, 0, 0).
        for (u32 i = num_dwords; i < 4; ++i) {
            data[i] = ir.Imm32(0.0f);
        }
        ir.StoreBufferFormat(handle, address, ir.CompositeConstruct(data[0], data[1], data[2], data[3]),
                             flags);
        return;
    }
    // One dword stays a scalar. The 8 and 16-bit cases depend on this, as they view the value as a
    // U32, so they work only with num_dwords 1.
    const IR::Value value =
        num_dwords == 1 ? data[0]
                        : ir.CompositeConstruct(std::span<const IR::Value>{data.data(), num_dwords});
    switch (scalar_width) {
    case 32:
        ir.StoreBufferU32(static_cast<int>(num_dwords), handle, address, value, flags);
        return;
    case 16:
        // Keeps the low half: a register holding 0x12345678 stores 0x5678 here and 0x78 in the
        // byte case.
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, IR::U32{value})}, flags);
        return;
    case 8:
        ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, IR::U32{value})}, flags);
        return;
    default:
        UNREACHABLE();
    }
}

// Emits one atomic on T, which sets how vdata is read and written back: U32 or F32 for one
// register, U64 for a pair. T says nothing of the sign; op does. The operation is emitted whether
// or not its old value is wanted.
template <typename T>
void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const IR::Value address = BufferAddress(inst);
    const IR::BufferInstInfo flags = BufferInfo(inst, false, false);
    const u64 vdata = inst.src[1].code;
    IR::Value data;
    if constexpr (std::is_same_v<T, IR::U64>) {
        const IR::U32 low = ir.GetVectorReg<IR::U32>(CheckedVgpr(vdata));
        const IR::U32 high = ir.GetVectorReg<IR::U32>(CheckedVgpr(vdata, 1));
        // Low word first: 1 in vdata and 2 in the next register make 0x0000000200000001.
        data = ir.PackUint2x32(ir.CompositeConstruct(low, high));
    } else {
        data = ir.GetVectorReg<T>(CheckedVgpr(vdata));
    }
    const IR::Value handle = BufferHandle(inst);
    // Called only by the two compare-and-swap cases, so that the other operations do not touch the
    // register after their data. No 64-bit compare-and-swap is dispatched below; adding one needs
    // register pairs for both operands here.
    const auto comparand = [&]() -> IR::Value {
        if constexpr (std::is_same_v<T, IR::U64>) {
            UNREACHABLE();
        } else {
            return ir.GetVectorReg<T>(CheckedVgpr(vdata, 1));
        }
    };
    IR::Value original;
    switch (op) {
    case AtomicOp::Swap:
        original = ir.BufferAtomicSwap(handle, address, data, flags);
        break;
    case AtomicOp::CmpSwap:
        // The first register holds the new value, the one after it the value to compare with.
        original = ir.BufferAtomicCmpSwap(handle, address, data, comparand(), flags);
        break;
    case AtomicOp::Add:
        original = ir.BufferAtomicIAdd(handle, address, data, flags);
        break;
    case AtomicOp::Smin:
    case AtomicOp::Umin:
        // Signed and unsigned variants share one IR operation, and the flag tells them apart. For
        // the bits 0xFFFFFFFF and 1, the signed minimum is 0xFFFFFFFF (-1) and the unsigned one is
        // 1.
        original = ir.BufferAtomicIMin(handle, address, data, op == AtomicOp::Smin, flags);
        break;
    case AtomicOp::Smax:
    case AtomicOp::Umax:
        original = ir.BufferAtomicIMax(handle, address, data, op == AtomicOp::Smax, flags);
        break;
    case AtomicOp::And:
        original = ir.BufferAtomicAnd(handle, address, data, flags);
        break;
    case AtomicOp::Or:
        original = ir.BufferAtomicOr(handle, address, data, flags);
        break;
    case AtomicOp::Xor:
        original = ir.BufferAtomicXor(handle, address, data, flags);
        break;
    case AtomicOp::Inc:
        original = ir.BufferAtomicInc(handle, address, flags);
        break;
    case AtomicOp::Dec:
        original = ir.BufferAtomicDec(handle, address, flags);
        break;
    case AtomicOp::FCmpSwap:
        original = ir.BufferAtomicFCmpSwap(handle, address, data, comparand(), flags);
        break;
    case AtomicOp::Fmin:
        original = ir.BufferAtomicFMin(handle, address, data, flags);
        break;
    case AtomicOp::Fmax:
        original = ir.BufferAtomicFMax(handle, address, data, flags);
        break;
    default:
        UNREACHABLE();
    }
    // Without GLC the old value is dropped and vdata still holds the operand, which later
    // instructions may read.
    if (!flags.glc) {
        return;
    }
    // GLC returns the value before the operation; a 64-bit one fills the
    // register pair, low word first.
    if constexpr (std::is_same_v<T, IR::U64>) {
        const IR::Value words = ir.UnpackUint2x32(IR::U64{original});
        ir.SetVectorReg(CheckedVgpr(vdata), IR::U32{ir.CompositeExtract(words, 0)});
        ir.SetVectorReg(CheckedVgpr(vdata, 1), IR::U32{ir.CompositeExtract(words, 1)});
    } else {
        ir.SetVectorReg(CheckedVgpr(vdata), T{original});
    }
}

// In the load and store calls the first flag marks MTBUF instructions and the second the MUBUF
// format ones; both false means raw data. An opcode added here must pass the right pair, since the
// flags decide both the path taken and whether the format fields are read.
void Translator::EmitVectorMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::BUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, false, true, inst);
    case Opcode::BUFFER_LOAD_UBYTE:
        // Narrow accesses name their width; the dword and format calls leave it to the default
        // argument.
        return BUFFER_LOAD(1, false, false, inst, 8, false);
    case Opcode::BUFFER_LOAD_SBYTE:
        return BUFFER_LOAD(1, false, false, inst, 8, true);
    case Opcode::BUFFER_LOAD_USHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, false);
    case Opcode::BUFFER_LOAD_SSHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, true);
    case Opcode::BUFFER_LOAD_DWORD:
        return BUFFER_LOAD(1, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX2:
        return BUFFER_LOAD(2, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX3:
        return BUFFER_LOAD(3, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX4:
        return BUFFER_LOAD(4, false, false, inst);
    case Opcode::BUFFER_STORE_BYTE:
        return BUFFER_STORE(1, false, false, inst, 8);
    case Opcode::BUFFER_STORE_SHORT:
        return BUFFER_STORE(1, false, false, inst, 16);
    case Opcode::BUFFER_STORE_DWORD:
        return BUFFER_STORE(1, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX2:
        return BUFFER_STORE(2, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX3:
        return BUFFER_STORE(3, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX4:
        return BUFFER_STORE(4, false, false, inst);
    // The typed instructions pass true for the first flag alone: that is enough to take the format
    // path, and it also has dfmt and nfmt read from the control word.
    case Opcode::TBUFFER_LOAD_FORMAT_X:
        return BUFFER_LOAD(1, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, true, false, inst);
    case Opcode::BUFFER_ATOMIC_SWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Swap, inst);
    case Opcode::BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Add, inst);
    case Opcode::BUFFER_ATOMIC_SMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Smax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Umax, inst);
    case Opcode::BUFFER_ATOMIC_AND:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::And, inst);
    case Opcode::BUFFER_ATOMIC_OR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Or, inst);
    case Opcode::BUFFER_ATOMIC_XOR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Xor, inst);
    case Opcode::BUFFER_ATOMIC_INC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Inc, inst);
    case Opcode::BUFFER_ATOMIC_DEC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Dec, inst);
    // The float operations are instantiated with F32, so operand, comparand and returned value are
    // all handled as floats.
    case Opcode::BUFFER_ATOMIC_FCMPSWAP:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::FCmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_FMIN:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmin, inst);
    case Opcode::BUFFER_ATOMIC_FMAX:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::Fmax, inst);
    // Of the 64-bit atomics only the integer minimum and maximum are listed; another one would
    // reach the default case.
    case Opcode::BUFFER_ATOMIC_SMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Smax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::Umax, inst);
    default:
        // EmitImage reports whether it took the opcode. Only one that neither switch nor EmitImage
        // handles is logged as missing.
        if (!EmitImage(inst)) {
            LogMissingOpcode(inst);
        }
        return;
    }
}

} // namespace Shader::Gcn
