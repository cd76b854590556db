// Data share instructions (DS): LDS and GDS loads, stores and atomics,
// cross-lane swizzles, the append/consume counters, and the three lane
// accesses of the vector ALU (V_READFIRSTLANE, V_READLANE, V_WRITELANE).
//
// Shared memory stays byte addressed here; the shared-memory passes lower
// what the host cannot declare. In a pixel shader LDS only serves as spill
// space at constant offsets, which become private registers.

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/register_range.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"

namespace Shader::Gcn {

namespace {

// Turns decoded data share instructions into IR calls, with the vector ALU's lane accesses
// alongside. EmitDataShare picks a handler by opcode and passes width, pairing and stride as
// arguments, so one handler serves a family of opcodes. Handlers that need an offset or the GDS
// flag take them from Control, then read operand registers, emit through ir and store what comes
// back in the destination. In the fragment stage, plain loads and stores bypass shared memory and
// meet in the registers PixelScratchSlot picks. The V_ lane handlers are not dispatched from
// EmitDataShare and use no control word.
struct DsControl {
    u32 offset0;
    u32 offset1;
    u32 offset; ///< offset1 * 256 + offset0
    bool gds;
};

// Bits 0 to 7 hold offset0, bits 8 to 15 offset1 and bit 17 the GDS flag. Paired accesses use the
// two offsets separately, single ones the joined 16-bit value: offset0 = 16 and offset1 = 2 give 2
// * 256 + 16 = 528.
DsControl Control(const GcnInst& inst) {
    const u32 offset0 = static_cast<u32>(inst.control & 0xFF);
    const u32 offset1 = static_cast<u32>((inst.control >> 8) & 0xFF);
    return {offset0, offset1, offset1 * 256 + offset0, ((inst.control >> 17) & 1) != 0};
}

} // namespace

// For DS_WRITE and DS_READ the arguments after the width are is_signed, is_pair and stride64; for
// DS_OP and DS_CMPST the flag says whether the result goes to a register. An opcode without a case
// is passed to LogMissingOpcode, and no handler here runs for it.
void Translator::EmitDataShare(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::DS_ADD_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Add, false);
    case Opcode::DS_SUB_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Sub, false);
    case Opcode::DS_INC_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Inc, false);
    case Opcode::DS_DEC_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Dec, false);
    case Opcode::DS_MIN_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::Smin, false);
    case Opcode::DS_MAX_I32:
        return DS_OP<IR::U32>(inst, AtomicOp::Smax, false);
    case Opcode::DS_MIN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umin, false);
    case Opcode::DS_MAX_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umax, false);
    case Opcode::DS_AND_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::And, false);
    case Opcode::DS_OR_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Or, false);
    case Opcode::DS_XOR_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Xor, false);
    case Opcode::DS_ADD_U64:
        return DS_OP<IR::U64>(inst, AtomicOp::Add, false);
    case Opcode::DS_ADD_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Add, true);
    case Opcode::DS_SUB_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Sub, true);
    case Opcode::DS_MIN_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umin, true);
    case Opcode::DS_MAX_RTN_U32:
        return DS_OP<IR::U32>(inst, AtomicOp::Umax, true);
    case Opcode::DS_AND_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::And, true);
    case Opcode::DS_OR_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Or, true);
    case Opcode::DS_XOR_RTN_B32:
        return DS_OP<IR::U32>(inst, AtomicOp::Xor, true);
    case Opcode::DS_CMPST_B32:
        return DS_CMPST(32, false, inst);
    case Opcode::DS_CMPST_RTN_B32:
        return DS_CMPST(32, true, inst);
    case Opcode::DS_CMPST_B64:
        return DS_CMPST(64, false, inst);
    case Opcode::DS_CMPST_RTN_B64:
        return DS_CMPST(64, true, inst);
    case Opcode::DS_WRITE_B16:
        return DS_WRITE(16, false, false, false, inst);
    case Opcode::DS_WRITE_B32:
        return DS_WRITE(32, false, false, false, inst);
    case Opcode::DS_WRITE2_B32:
        return DS_WRITE(32, false, true, false, inst);
    case Opcode::DS_WRITE2ST64_B32:
        return DS_WRITE(32, false, true, true, inst);
    case Opcode::DS_WRITE_B64:
        return DS_WRITE(64, false, false, false, inst);
    case Opcode::DS_WRITE2_B64:
        return DS_WRITE(64, false, true, false, inst);
    case Opcode::DS_WRITE2ST64_B64:
        return DS_WRITE(64, false, true, true, inst);
    case Opcode::DS_READ_U16:
        return DS_READ(16, false, false, false, inst);
    case Opcode::DS_READ_B32:
        return DS_READ(32, false, false, false, inst);
    case Opcode::DS_READ2_B32:
        return DS_READ(32, false, true, false, inst);
    case Opcode::DS_READ2ST64_B32:
        return DS_READ(32, false, true, true, inst);
    case Opcode::DS_READ_B64:
        return DS_READ(64, false, false, false, inst);
    case Opcode::DS_READ2_B64:
        return DS_READ(64, false, true, false, inst);
    case Opcode::DS_READ2ST64_B64:
        return DS_READ(64, false, true, true, inst);
    case Opcode::DS_SWIZZLE_B32:
        return DS_SWIZZLE_B32(inst);
    case Opcode::DS_APPEND:
        return DS_APPEND(inst);
    case Opcode::DS_CONSUME:
        return DS_CONSUME(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Maps a constant offset to the register that stands in for that spill location. DS_WRITE and
// DS_READ both come through here, so a store and a load with the same offset meet in the same
// register. The instruction's address operand is not consulted.
IR::VectorReg Translator::PixelScratchSlot(u32 bit_size, bool two_addresses,
                                           const GcnInst& inst) {
    const DsControl control = Control(inst);
    // Accepts single 32-bit accesses whose offset is a multiple of 256: offset1 = 3 with offset0 =
    // 0 passes 768 on, while offset0 = 4 throws.
    if (bit_size != 32 || two_addresses || control.offset0 != 0) {
        throw ShaderCodeError(
            fmt::format("Unexpected shared memory offset alignment: {}", control.offset));
    }
    return GetScratchVgpr(control.offset);
}

void Translator::DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64,
                          const GcnInst& inst) {
    (void)is_signed;
    // Must come before the address is read: a fragment store is a plain register copy and emits no
    // shared-memory operation.
    if (info.stage == HwStage::Fragment) {
        const IR::VectorReg slot = PixelScratchSlot(static_cast<u32>(bit_size), is_pair, inst);
        ir.SetVectorReg(slot, ir.GetVectorReg<IR::U32>(CheckedVgpr(inst.src[1].code)));
        return;
    }
    const DsControl control = Control(inst);
    const IR::U32 addr = ir.GetVectorReg<IR::U32>(CheckedVgpr(inst.src[0].code));
    // Builds the stored value from registers starting at reg: 16 bits are narrowed from one
    // register, 64 bits join reg as the low half with reg + 1 as the high half.
    const auto value = [&](u64 reg) -> IR::Value {
        switch (bit_size) {
        case 16:
            return ir.UConvert(16, ir.GetVectorReg<IR::U32>(CheckedVgpr(reg)));
        case 64: {
            const IR::U32 low = ir.GetVectorReg<IR::U32>(CheckedVgpr(reg));
            const IR::U32 high = ir.GetVectorReg<IR::U32>(CheckedVgpr(reg, 1));
            return ir.PackUint2x32(ir.CompositeConstruct(low, high));
        }
        default:
            return ir.GetVectorReg<IR::U32>(CheckedVgpr(reg));
        }
    };
    if (is_pair) {
        // Pair offsets count elements, not bytes, so they are scaled by the element size, and by a
        // further 64 for the ST64 forms. With 64-bit elements and stride64 the shift is 3 + 6 = 9,
        // so offset1 = 3 becomes 1536 bytes, which is 3 * 64 * 8.
        const u32 shift = (bit_size == 64 ? 3 : 2) + (stride64 ? 6 : 0);
        const IR::U32 addr0 = ir.IAdd(addr, ir.Imm32(control.offset0 << shift));
        ir.WriteShared(bit_size, value(inst.src[1].code), addr0, control.gds);
        const IR::U32 addr1 = ir.IAdd(addr, ir.Imm32(control.offset1 << shift));
        ir.WriteShared(bit_size, value(inst.src[2].code), addr1, control.gds);
        return;
    }
    // A single access adds its 16-bit offset unscaled, in bytes, unlike the pair form above.
    const IR::U32 address = ir.IAdd(addr, ir.Imm32(control.offset));
    ir.WriteShared(bit_size, value(inst.src[1].code), address, control.gds);
}

void Translator::DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64,
                         const GcnInst& inst) {
    const u64 vdst = inst.dst[0].code;
    if (info.stage == HwStage::Fragment) {
        const IR::VectorReg slot = PixelScratchSlot(static_cast<u32>(bit_size), is_pair, inst);
        ir.SetVectorReg(CheckedVgpr(vdst), ir.GetVectorReg<IR::U32>(slot));
        return;
    }
    const DsControl control = Control(inst);
    // Fetched once, before any destination is written. A pair load whose destination overlaps the
    // address register therefore still forms its second address from the original value.
    const IR::U32 addr = ir.GetVectorReg<IR::U32>(CheckedVgpr(inst.src[0].code));
    const u32 regs = bit_size == 64 ? 2 : 1;
    // Checks the last register of the whole result before any load is emitted; the returned
    // register is not needed. A 64-bit pair fills four registers, so the index checked is vdst +
    // 3.
    CheckedVgpr(vdst, regs * (is_pair ? 2 : 1) - 1);
    // Loads one element and spreads it over the registers from reg on. A 16-bit element is widened
    // to 32 bits, so it replaces the whole register; a 64-bit one puts its low half in reg and its
    // high half in reg + 1.
    const auto load = [&](const IR::U32& address, u64 reg) {
        const IR::Value data = ir.LoadShared(bit_size, is_signed, address, control.gds);
        switch (bit_size) {
        case 16:
            ir.SetVectorReg(CheckedVgpr(reg), IR::U32{ir.UConvert(32, IR::U16{data})});
            break;
        case 64: {
            const IR::Value halves = ir.UnpackUint2x32(IR::U64{data});
            ir.SetVectorReg(CheckedVgpr(reg), IR::U32{ir.CompositeExtract(halves, 0)});
            ir.SetVectorReg(CheckedVgpr(reg, 1), IR::U32{ir.CompositeExtract(halves, 1)});
            break;
        }
        default:
            ir.SetVectorReg(CheckedVgpr(reg), IR::U32{data});
            break;
        }
    };
    if (is_pair) {
        const u32 shift = (bit_size == 64 ? 3 : 2) + (stride64 ? 6 : 0);
        load(ir.IAdd(addr, ir.Imm32(control.offset0 << shift)), vdst);
        // The second element follows the first directly: at vdst + 1 for 32-bit elements, at vdst
        // + 2 for 64-bit ones.
        load(ir.IAdd(addr, ir.Imm32(control.offset1 << shift)), vdst + regs);
        return;
    }
    load(ir.IAdd(addr, ir.Imm32(control.offset)), vdst);
}

// T sets the operand and result width, and must match the opcode's. The atomic is emitted whether
// or not rtn is set; rtn decides only if its result reaches dst[0].
template <typename T>
void Translator::DS_OP(const GcnInst& inst, AtomicOp op, bool rtn) {
    const DsControl control = Control(inst);
    const IR::U32 addr = GetSrc(inst.src[0]);
    T data{};
    if (op != AtomicOp::Inc && op != AtomicOp::Dec) {
        if constexpr (std::is_same_v<T, IR::U64>) {
            data = GetSrc64(inst.src[1]);
        } else {
            data = GetSrc(inst.src[1]);
        }
    }
    const IR::U32 address = ir.IAdd(addr, ir.Imm32(control.offset));
    const bool gds = control.gds;
    const IR::Value result = [&]() -> IR::Value {
        switch (op) {
        case AtomicOp::Add:
            return ir.SharedAtomicIAdd(address, data, gds);
        case AtomicOp::Sub:
            return ir.SharedAtomicISub(address, data, gds);
        // Signed and unsigned forms share one IR call, and the comparison with the signed op
        // supplies the signedness flag. The maximum below works the same way.
        case AtomicOp::Smin:
        case AtomicOp::Umin:
            return ir.SharedAtomicIMin(address, data, op == AtomicOp::Smin, gds);
        case AtomicOp::Smax:
        case AtomicOp::Umax:
            return ir.SharedAtomicIMax(address, data, op == AtomicOp::Smax, gds);
        case AtomicOp::And:
            return ir.SharedAtomicAnd(address, data, gds);
        case AtomicOp::Or:
            return ir.SharedAtomicOr(address, data, gds);
        case AtomicOp::Xor:
            return ir.SharedAtomicXor(address, data, gds);
        case AtomicOp::Inc:
            return ir.SharedAtomicInc<T>(address, gds);
        case AtomicOp::Dec:
            return ir.SharedAtomicDec<T>(address, gds);
        default:
            throw ShaderCodeError("Unsupported data share atomic");
        }
    }();
    if (rtn) {
        if constexpr (std::is_same_v<T, IR::U64>) {
            SetDst64(inst.dst[0], IR::U64{result});
        } else {
            SetDst(inst.dst[0], IR::U32{result});
        }
    }
}

// The template's body lives in this source file, so these instantiations let other translation
// units link against the two widths.
template void Translator::DS_OP<IR::U32>(const GcnInst&, AtomicOp, bool);
template void Translator::DS_OP<IR::U64>(const GcnInst&, AtomicOp, bool);

// The instruction carries the comparand in src[1] and the new value in src[2], while the IR call
// takes the new value first. Swapping the two would still compile, since both have the same type.
// Both widths use the unscaled byte offset.
void Translator::DS_CMPST(int bit_size, bool rtn, const GcnInst& inst) {
    const DsControl control = Control(inst);
    const IR::U32 addr = GetSrc(inst.src[0]);
    const IR::U32 address = ir.IAdd(addr, ir.Imm32(control.offset));
    if (bit_size == 64) {
        const IR::U64 cmp = GetSrc64(inst.src[1]);
        const IR::U64 value = GetSrc64(inst.src[2]);
        const IR::U32U64 result = ir.SharedAtomicCmpSwap(address, value, cmp, control.gds);
        if (rtn) {
            SetDst64(inst.dst[0], IR::U64{result});
        }
        return;
    }
    const IR::U32 cmp = GetSrc(inst.src[1]);
    const IR::U32 value = GetSrc(inst.src[2]);
    const IR::U32U64 result = ir.SharedAtomicCmpSwap(address, value, cmp, control.gds);
    if (rtn) {
        SetDst(inst.dst[0], IR::U32{result});
    }
}

// The 16-bit offset field is not an address here but a pattern that says which lane each lane
// reads from. Bit 15 selects the form: set, it permutes within groups of four lanes; clear, it
// computes the source from and, or and xor masks within groups of 32.
void Translator::DS_SWIZZLE_B32(const GcnInst& inst) {
    const u32 pattern = Control(inst).offset;
    const IR::U32 src = GetSrc(inst.src[0]);
    if ((pattern & 0x8000) != 0) {
        const u32 selects = pattern & 0xFF;
        // These four values repeat one 2-bit select for all four lanes, so the quad reads a single
        // lane and a broadcast suffices. 0x55 is 01 four times, and pattern & 3 gives lane 1.
        if (selects == 0x00 || selects == 0x55 || selects == 0xAA || selects == 0xFF) {
            SetDst(inst.dst[0], ir.QuadBroadcast(src, ir.Imm32(pattern & 3)));
            return;
        }
        const IR::U32 lane = ir.LaneId();
        // Each lane's select is two bits wide, so its bit offset is the position within the quad
        // times two. With selects = 0xB1, lane 6 has position 2 and offset 4, extracts 3, and
        // reads lane 4 | 3 = 7.
        const IR::U32 offset = ir.ShiftLeftLogical(ir.BitwiseAnd(lane, ir.Imm32(3u)), ir.Imm32(1u));
        const IR::U32 select = ir.BitFieldExtract(ir.Imm32(selects), offset, ir.Imm32(2u));
        const IR::U32 index = ir.BitwiseOr(ir.BitwiseAnd(lane, ir.Imm32(0xFFFFFFFCu)), select);
        SetDst(inst.dst[0], ir.Shuffle(src, index));
        return;
    }
    const u32 and_mask = pattern & 0x1F;
    const u32 or_mask = (pattern >> 5) & 0x1F;
    const u32 xor_mask = (pattern >> 10) & 0x1F;
    // An and mask of all ones with an or mask of zero leaves just the xor, which has its own IR
    // operation. Pattern 0x041F has xor_mask = 1, so neighbouring lanes trade values.
    if ((pattern & 0x3FF) == 0x1F) {
        SetDst(inst.dst[0], ir.ShuffleXor(src, ir.Imm32(xor_mask)));
        return;
    }
    const IR::U32 lane = ir.LaneId();
    const IR::U32 in_group = ir.BitwiseAnd(lane, ir.Imm32(31u));
    // in_group is below 32, so the added 0xE0 bits have nothing to keep and and_mask alone decides
    // which bits survive.
    const IR::U32 masked = ir.BitwiseAnd(in_group, ir.Imm32(and_mask | 0xE0u));
    const IR::U32 swizzled =
        ir.BitwiseXor(ir.BitwiseOr(masked, ir.Imm32(or_mask)), ir.Imm32(xor_mask));
    // Puts the group's base back, so a lane never reads outside its own 32. With masks and 0x1C,
    // or 2, xor 1, lane 37 has in_group 5, which becomes 4, then 6, then 7, and reads lane 32 + 7
    // = 39.
    const IR::U32 index = ir.BitwiseOr(swizzled, ir.BitwiseAnd(lane, ir.Imm32(0xFFFFFFE0u)));
    SetDst(inst.dst[0], ir.Shuffle(src, index));
}

// Adds the instruction's byte offset to the base in the upper half of M0 and divides by four to
// get a dword index. A base of 32 and an offset of 8 give 40 >> 2 = 10. Append and consume share
// this, so equal base and offset name the same counter.
IR::U32 Translator::AppendCounterIndex(const GcnInst& inst) {
    const IR::U32 base = ir.BitFieldExtract(ir.GetM0(), ir.Imm32(16u), ir.Imm32(16u));
    return ir.ShiftRightLogical(ir.IAdd(base, ir.Imm32(Control(inst).offset)), ir.Imm32(2u));
}

void Translator::DS_APPEND(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataAppend(AppendCounterIndex(inst)));
}

void Translator::DS_CONSUME(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.DataConsume(AppendCounterIndex(inst)));
}

void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.ReadFirstLane(GetSrc(inst.src[0])));
}

void Translator::V_READLANE_B32(const GcnInst& inst) {
    // Only a vector register holds a separate value per lane, so any other source is rejected
    // before anything is emitted.
    if (inst.src[0].field != OperandField::Vgpr) {
        throw ShaderCodeError("V_READLANE_B32 reads a lane of something other than a VGPR");
    }
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir.ReadLane(value, lane));
}

void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    const IR::VectorReg dst = CheckedVgpr(inst.dst[0].code);
    // The destination is also an input: one lane changes and the others must keep their contents,
    // so the old value is read first and merged by WriteLane before the whole register is set.
    const IR::U32 previous = ir.GetVectorReg<IR::U32>(dst);
    const IR::U32 value = GetSrc(inst.src[0]);
    const IR::U32 lane = GetSrc(inst.src[1]);
    ir.SetVectorReg(dst, ir.WriteLane(previous, value, lane));
}

} // namespace Shader::Gcn
