// Per-encoding extraction of opcode, operands and control word.
//
// Control word layouts (bits not named hold the raw instruction bits):
// - SOPK, SOPP: bits 0..15 the signed 16-bit immediate.
// - SMRD: the dword, bits 9..13 replaced by the number of dwords loaded for
//   S_LOAD_DWORD* and S_BUFFER_LOAD_DWORD*; bit 8 immediate flag, 0..7 offset.
// - VINTRP: the dword. VOP3, VOP3P, EXP: both dwords.
// - MTBUF: bits 56..58 the component count.
// - MUBUF: for loads, stores and atomics, bits 56..63 (SOFFSET, also in
//   src[3]) become count (56..58), sub-dword size (59..60: 1 byte, 2 half)
//   and dword count (61..63).
// - MIMG: bits 0..25 raw, 26..33 the MimgModifier flags, 34..57 zero,
//   58..63 raw.
// - DS: opcode bits 18..25 become flags: 18 two offsets, 19 signed,
//   20 native opcode >= 212, 21 two offsets with stride 64, then one size
//   flag: 22 byte, 23 half-word, 24 dword, 25 two dwords.
// - SOP1, SOP2, SOPC, VOP1, VOP2, VOPC: 0.
//
// Private to the decoder: included by decoder.cpp only, so that each of these
// is inlined into the decoding of its own encoding.

#pragma once

#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/format_tables.h"
#include "gpu/shader_recompiler/frontend/operand_rules.h"

/// Forces a decoding step into its caller, where the encoding is a constant.
#define GCN_DECODE_STEP [[gnu::always_inline]] inline

namespace Shader::Gcn {

namespace detail {

// Opcodes of the different encodings share one number space, in which each encoding starts at its
// own base. GcnDecodeContext::mapEncodingOp subtracts the same base to get back to the table row.
template <InstEncoding Encoding>
constexpr Opcode Flat(std::uint32_t native) {
    constexpr std::uint32_t base = GcnDecodeContext::getOpMapOffset(Encoding);
    return static_cast<Opcode>(base + native);
}

/// Flat opcode of a VOP3 native opcode: VOP3 forms of VOPC, VOP2 and VOP1
/// opcodes take those encodings' numbers.
constexpr Opcode Vop3Flat(std::uint32_t native) {
    // These offsets must match those in GcnDecodeContext::mapEncodingOp, which undoes them to find
    // the format row. Compares 0 to 247 become 165 to 412, VOP2 forms 256 to 315 become 413 to
    // 472, VOP1 forms 384 to 469 become 473 to 558, and the rest are moved up by 559. Native 257,
    // for example, becomes 414, and 414 - 157 leads back to row 257.
    if (native < 248) {
        return static_cast<Opcode>(165 + native);
    }
    if (native >= 256 && native <= 315) {
        return static_cast<Opcode>(157 + native);
    }
    if (native >= 384 && native <= 469) {
        return static_cast<Opcode>(89 + native);
    }
    return static_cast<Opcode>(559 + native);
}

// Overwrites `count` bits starting at bit `first`. A value too wide for the field is cut by the
// mask and cannot spill into its neighbours. `count` must stay below 64, as the shift that builds
// the mask would otherwise be undefined. With first 9 and count 5, the mask is 0x3E00 and a value
// of 4 is stored as 0x800.
constexpr std::uint64_t ReplaceBits(std::uint64_t value, unsigned first, unsigned count,
                                    std::uint64_t bits) {
    const std::uint64_t mask = ((std::uint64_t{1} << count) - 1) << first;
    return (value & ~mask) | ((bits << first) & mask);
}

/// Top byte of a MUBUF control word for the loads, stores and atomics.
constexpr bool BufferAccessByte(std::uint32_t native, std::uint64_t& byte) {
    // Bits 0 to 2 hold the count, 3 and 4 the size, 5 to 7 the dwords. The largest values passed
    // below are 4, 2 and 4, so the fields do not overlap.
    auto pack = [](std::uint32_t count, std::uint32_t size, std::uint32_t dwords) {
        return std::uint64_t{count} | (std::uint64_t{size} << 3) | (std::uint64_t{dwords} << 5);
    };
    // The low two bits of these opcodes give the component count less one, for loads (0 to 3) and
    // stores (4 to 7) alike. Native 6 has 3 components and packs to 3 | 3 << 5 = 0x63.
    if (native <= 3) {
        byte = pack(native + 1, 0, native + 1);
    } else if (native <= 7) {
        byte = pack(native - 3, 0, native - 3);
    } else if (native == 8 || native == 9 || native == 24) {
        // Byte and half-word accesses have one component and a dword count of 0, so the size field
        // has to be looked at before the dword count is used. A byte access packs to 0x09 and a
        // half-word access to 0x11.
        byte = pack(1, 1, 0);
    } else if (native == 10 || native == 11 || native == 25 || native == 26) {
        byte = pack(1, 2, 0);
    } else if ((native >= 12 && native <= 15) || (native >= 28 && native <= 31)) {
        // The opcode order is one, two, four, three dwords, so the count cannot be computed from
        // the low bits directly. Native 14 picks index 2, which is 4 dwords, and native 15 picks 3
        // dwords.
        constexpr std::uint32_t kDwords[] = {1, 2, 4, 3};
        const std::uint32_t dwords = kDwords[native & 3];
        byte = pack(dwords, 0, dwords);
    } else if (native >= 48 && native <= 64) {
        // Atomics on one dword. The next range is the two-dword atomics, which differ in both
        // count and dword count.
        byte = pack(1, 0, 1);
    } else if (native >= 80 && native <= 96) {
        byte = pack(2, 0, 2);
    } else {
        // `byte` is left untouched, and the caller then keeps the raw top bits in the control
        // word.
        return false;
    }
    return true;
}

// Flag n ends up in control bit 18 + n, because decodeDs writes the result over the opcode field.
// The 64-stride opcodes get their own flag instead of the plain two-offset one, so a reader that
// wants to know whether there are two offsets must test both. A plain two-offset opcode below 212
// with an unsigned 32-bit row gives 1 | 1 << 6, which sets control bits 18 and 24.
inline std::uint64_t DsControlFlags(Opcode opcode, std::uint32_t native) {
    std::uint64_t flags = 0;
    switch (opcode) {
    case Opcode::DS_WRITE2_B32:
    case Opcode::DS_WRXCHG2_RTN_B32:
    case Opcode::DS_READ2_B32:
    case Opcode::DS_WRITE2_B64:
    case Opcode::DS_WRXCHG2_RTN_B64:
    case Opcode::DS_READ2_B64:
        flags |= 1u << 0;
        break;
    case Opcode::DS_WRITE2ST64_B32:
    case Opcode::DS_WRXCHG2ST64_RTN_B32:
    case Opcode::DS_READ2ST64_B32:
    case Opcode::DS_WRITE2ST64_B64:
    case Opcode::DS_WRXCHG2ST64_RTN_B64:
    case Opcode::DS_READ2ST64_B64:
        flags |= 1u << 3;
        break;
    default:
        break;
    }
    // DS rows are indexed by the native number, so the row can be read before
    // updateInstructionMeta looks it up again.
    const ScalarType type = InstructionFormat(InstEncoding::DS, native).src_type;
    if (type == ScalarType::Sint32) {
        flags |= 1u << 1;
    }
    if (native >= 212) {
        flags |= 1u << 2;
    }
    // The narrow opcodes are picked by name before the type is considered, because the operand
    // type does not show a byte or half-word access. At most one size flag is set, and none when
    // the row's type is neither a 32-bit nor a 64-bit integer.
    switch (opcode) {
    case Opcode::DS_WRITE_B8:
    case Opcode::DS_READ_I8:
    case Opcode::DS_READ_U8:
        flags |= 1u << 4;
        break;
    case Opcode::DS_WRITE_B16:
    case Opcode::DS_READ_I16:
    case Opcode::DS_READ_U16:
        flags |= 1u << 5;
        break;
    default:
        if (type == ScalarType::Uint32 || type == ScalarType::Sint32) {
            flags |= 1u << 6;
        } else if (type == ScalarType::Uint64 || type == ScalarType::Sint64) {
            flags |= 1u << 7;
        }
        break;
    }
    return flags;
}

} // namespace detail

using namespace detail;

// Fills the current record from a one-dword instruction. The encoding is a constant after
// inlining, so the switch reduces to a single call. Literal, SDWA and DPP operands come out of
// here as markers that the later steps resolve.
GCN_DECODE_STEP void GcnDecodeContext::decodeInstruction32(InstEncoding encoding,
                                                           std::uint32_t word) {
    switch (encoding) {
    case InstEncoding::SOP2:
        return decodeSop2(word);
    case InstEncoding::SOPK:
        return decodeSopk(word);
    case InstEncoding::SOP1:
        return decodeSop1(word);
    case InstEncoding::SOPC:
        return decodeSopc(word);
    case InstEncoding::SOPP:
        return decodeSopp(word);
    case InstEncoding::SMRD:
        return decodeSmrd(word);
    case InstEncoding::VINTRP:
        return decodeVintrp(word);
    case InstEncoding::VOP2:
        return decodeVop2(word);
    case InstEncoding::VOPC:
        return decodeVopc(word);
    case InstEncoding::VOP1:
        return decodeVop1(word);
    default:
        return;
    }
}

// The two-dword counterpart. The first dword is the low half of `words`, so bit 32 is bit 0 of the
// second. MUBUF and MTBUF share one extractor, since their operands sit in the same places.
GCN_DECODE_STEP void GcnDecodeContext::decodeInstruction64(InstEncoding encoding,
                                                           std::uint64_t words) {
    switch (encoding) {
    case InstEncoding::VOP3:
        return decodeVop3(words);
    case InstEncoding::VOP3P:
        return decodeVop3p(words);
    case InstEncoding::DS:
        return decodeDs(words);
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
        return decodeBuffer(encoding, words);
    case InstEncoding::MIMG:
        return decodeMimg(words);
    case InstEncoding::EXP:
        return decodeExp(words);
    default:
        return;
    }
}

// Either source may hold the literal code. The value itself is not in this word and is fetched
// afterwards by decodeLiteralConstant.
GCN_DECODE_STEP void GcnDecodeContext::decodeSop2(std::uint32_t word) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::SOP2>(Bits(word, 23, 7));
    SetScalarOperand(inst.src[0], Bits(word, 0, 8));
    SetScalarOperand(inst.src[1], Bits(word, 8, 8));
    SetScalarDestination(inst.dst[0], Bits(word, 16, 7));
    inst.dst_count = 1;
}

GCN_DECODE_STEP void GcnDecodeContext::decodeSopk(std::uint32_t word) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::SOPK>(Bits(word, 23, 5));
    SetScalarDestination(inst.dst[0], Bits(word, 16, 7));
    inst.dst_count = 1;
    // The immediate is stored without sign extension: -1 is held as 0xFFFF. A consumer that needs
    // the signed value must extend it from bit 15.
    inst.control = Bits(word, 0, 16);
}

GCN_DECODE_STEP void GcnDecodeContext::decodeSop1(std::uint32_t word) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::SOP1>(Bits(word, 8, 8));
    SetScalarOperand(inst.src[0], Bits(word, 0, 8));
    SetScalarDestination(inst.dst[0], Bits(word, 16, 7));
    inst.dst_count = 1;
}

// A scalar compare has no destination field, so neither a destination nor a destination count is
// set here.
GCN_DECODE_STEP void GcnDecodeContext::decodeSopc(std::uint32_t word) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::SOPC>(Bits(word, 16, 7));
    SetScalarOperand(inst.src[0], Bits(word, 0, 8));
    SetScalarOperand(inst.src[1], Bits(word, 8, 8));
}

// The immediate is the whole payload: no operand is filled, and as with SOPK it is stored without
// sign extension.
GCN_DECODE_STEP void GcnDecodeContext::decodeSopp(std::uint32_t word) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::SOPP>(Bits(word, 16, 7));
    inst.control = Bits(word, 0, 16);
}

GCN_DECODE_STEP void GcnDecodeContext::decodeSmrd(std::uint32_t word) {
    GcnInst& inst = *m_current;
    const std::uint32_t native = Bits(word, 22, 5);
    inst.opcode = Flat<InstEncoding::SMRD>(native);
    // The field counts pairs of scalar registers and is passed on as encoded, not doubled.
    SetRegister(inst.src[0], OperandField::Sgpr, Bits(word, 9, 6));
    // With bit 8 clear, the low byte names a scalar operand, which becomes src[1]. With it set,
    // the byte is an immediate offset that is found in the control word, and src[1] is left alone.
    // The type is set here so that the format row does not replace it.
    if (!Bit(word, 8)) {
        SetScalarOperand(inst.src[1], Bits(word, 0, 8));
        inst.src[1].type = ScalarType::Uint32;
    }
    // The destination may be VCC, M0 or a trap register as well as an SGPR.
    SetScalarDestination(inst.dst[0], Bits(word, 15, 7));
    inst.dst_count = 1;
    std::uint64_t control = word;
    // The low three bits of the opcode are the base-two logarithm of the dword count, in both
    // groups. Native 10 gives 1 << 2 = 4 dwords, and the largest count, 16, just fits the five
    // bits. The count overwrites part of the base register field, so that register is read from
    // `word` and not from the control word.
    if (native <= 4 || (native >= 8 && native <= 12)) {
        control = ReplaceBits(control, 9, 5, std::uint64_t{1} << (native & 7));
    }
    inst.control = control;
}

GCN_DECODE_STEP void GcnDecodeContext::decodeVintrp(std::uint32_t word) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::VINTRP>(Bits(word, 16, 2));
    SetRegister(inst.src[0], OperandField::Vgpr, Bits(word, 0, 8));
    SetRegister(inst.dst[0], OperandField::Vgpr, Bits(word, 18, 8));
    inst.dst_count = 1;
    // The attribute number and channel have no operand of their own, so consumers take them from
    // the kept dword.
    inst.control = word;
}

GCN_DECODE_STEP void GcnDecodeContext::decodeVop2(std::uint32_t word) {
    GcnInst& inst = *m_current;
    const std::uint32_t native = Bits(word, 25, 6);
    inst.opcode = Flat<InstEncoding::VOP2>(native);
    // Source 0 has nine bits and can name scalars, constants or vector registers. Source 1 has
    // eight and names a vector register, apart from the lane opcodes below, which overwrite it.
    SetVectorSource(inst.src[0], Bits(word, 0, 9));
    SetRegister(inst.src[1], OperandField::Vgpr, Bits(word, 9, 8));
    SetRegister(inst.dst[0], OperandField::Vgpr, Bits(word, 17, 8));
    inst.dst_count = 1;
    if (native == 1) { // V_READLANE_B32: scalar lane select and destination
        SetScalarOperand(inst.src[1], Bits(word, 9, 8));
        SetScalarOperand(inst.dst[0], Bits(word, 17, 8));
        inst.dst[0].type = ScalarType::Uint32;
    } else if (native == 2) { // V_WRITELANE_B32: scalar lane select
        SetScalarOperand(inst.src[1], Bits(word, 9, 8));
    } else if (native >= 37 && native <= 42) { // carry out to VCC
        // The carry goes to VCC without a field in the instruction. Its type is given here because
        // updateInstructionMeta types dst[1] only when the destination count is 2.
        SetRegister(inst.dst[1], OperandField::VccLo, 106);
        inst.dst[1].type = ScalarType::Uint64;
    }
}

GCN_DECODE_STEP void GcnDecodeContext::decodeVopc(std::uint32_t word) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::VOPC>(Bits(word, 17, 8));
    SetVectorSource(inst.src[0], Bits(word, 0, 9));
    SetRegister(inst.src[1], OperandField::Vgpr, Bits(word, 9, 8));
    // The result goes in dst[1] and dst[0] stays unused, so that the short, SDWA and VOP3 compares
    // leave it in the same slot. An SDWA dword may later replace this VCC default with a scalar
    // pair.
    SetRegister(inst.dst[1], OperandField::VccLo, 106);
    inst.dst[1].type = ScalarType::Uint64;
}

GCN_DECODE_STEP void GcnDecodeContext::decodeVop1(std::uint32_t word) {
    GcnInst& inst = *m_current;
    const std::uint32_t native = Bits(word, 9, 8);
    inst.opcode = Flat<InstEncoding::VOP1>(native);
    SetVectorSource(inst.src[0], Bits(word, 0, 9));
    SetRegister(inst.dst[0], OperandField::Vgpr, Bits(word, 17, 8));
    inst.dst_count = 1;
    // The same eight bits name a scalar here, so the vector destination set above is overwritten
    // and given its own type.
    if (native == 2) { // V_READFIRSTLANE_B32 writes a scalar register
        SetScalarOperand(inst.dst[0], Bits(word, 17, 8));
        inst.dst[0].type = ScalarType::Uint32;
    }
}

GCN_DECODE_STEP void GcnDecodeContext::decodeVop3(std::uint64_t words) {
    GcnInst& inst = *m_current;
    // The opcode has ten bits, with the highest one stored apart in bit 16, below the other nine.
    // A field value of 257 is native 257 when bit 16 is clear and 769 when it is set.
    const std::uint32_t native = Bits(words, 17, 9) | (Bit(words, 16) ? 512u : 0u);
    inst.opcode = Vop3Flat(native);
    for (unsigned i = 0; i < 3; ++i) {
        // The sources are packed without gaps at bits 32, 41 and 50 and end at bit 58, just below
        // the output multiplier and the negate flags.
        SetVectorSource(inst.src[i], Bits(words, 32 + 9 * i, 9));
    }
    SetRegister(inst.dst[0], OperandField::Vgpr, Bits(words, 0, 8));
    // The scalar destination takes the place of the absolute-value and clamp bits, so those are
    // read in the other branch only. The test uses the flat opcode, which must be set first.
    if (IsVop3BEncoding(inst.opcode)) {
        SetScalarDestination(inst.dst[1], Bits(words, 8, 7));
        inst.dst[1].type = ScalarType::Uint64;
    } else {
        // Compares reuse the vector destination field for a scalar pair. It is stored in dst[1],
        // the slot the short compare form uses.
        if (native < 248) { // compares write a scalar register pair
            SetScalarOperand(inst.dst[1], Bits(words, 0, 8));
            inst.dst[1].type = ScalarType::Uint64;
        } else if (native == 257 || native == 386) { // lane reads write a scalar
            SetScalarOperand(inst.dst[0], Bits(words, 0, 8));
            inst.dst[0].type = ScalarType::Uint32;
        }
        for (unsigned i = 0; i < 3; ++i) {
            inst.src[i].input_modifier.abs = Bit(words, 8 + i);
        }
        inst.dst[0].output_modifier.clamp = Bit(words, 11);
    }
    for (unsigned i = 0; i < 3; ++i) {
        inst.src[i].input_modifier.neg = Bit(words, 61 + i);
        inst.src[i].op_sel = Bit(words, 12 + i);
    }
    inst.dst[0].op_sel = Bit(words, 15);
    inst.dst[0].output_modifier.multiplier = OutputMultiplier(Bits(words, 59, 2));
    // Native 293 is 256 + 37, the VOP3 form of the first VOP2 opcode with a carry out. A count of
    // 2 makes updateInstructionMeta type dst[1] as well, if nothing has set its type yet.
    inst.dst_count = (native >= 293 && native <= 366) ? 2 : 1;
    inst.control = words;
}

// The operand fields match VOP3, but the modifier bits mean other things: bits 8 to 10 negate the
// high halves instead of taking absolute values, and the operand selects start at bit 11 instead
// of 12.
GCN_DECODE_STEP void GcnDecodeContext::decodeVop3p(std::uint64_t words) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::VOP3P>(Bits(words, 16, 7));
    for (unsigned i = 0; i < 3; ++i) {
        InstOperand& src = inst.src[i];
        SetVectorSource(src, Bits(words, 32 + 9 * i, 9));
        src.input_modifier.neg = Bit(words, 61 + i);
        src.input_modifier.neg_hi = Bit(words, 8 + i);
        src.op_sel = Bit(words, 11 + i);
    }
    // The three high-half selects are not adjacent: the first two take the place of VOP3's output
    // multiplier, and the third sits in bit 14.
    inst.src[0].op_sel_hi = Bit(words, 59);
    inst.src[1].op_sel_hi = Bit(words, 60);
    inst.src[2].op_sel_hi = Bit(words, 14);
    SetRegister(inst.dst[0], OperandField::Vgpr, Bits(words, 0, 8));
    inst.dst[0].output_modifier.clamp = Bit(words, 15);
    inst.control = words;
}

GCN_DECODE_STEP void GcnDecodeContext::decodeDs(std::uint64_t words) {
    GcnInst& inst = *m_current;
    const std::uint32_t native = Bits(words, 18, 8);
    inst.opcode = Flat<InstEncoding::DS>(native);
    SetRegister(inst.src[0], OperandField::Vgpr, Bits(words, 32, 8));
    SetRegister(inst.src[1], OperandField::Vgpr, Bits(words, 40, 8));
    SetRegister(inst.src[2], OperandField::Vgpr, Bits(words, 48, 8));
    SetRegister(inst.dst[0], OperandField::Vgpr, Bits(words, 56, 8));
    inst.dst_count = 1;
    // The flags replace the native opcode in the control word, so later code must use inst.opcode.
    // The offsets in the low 16 bits stay as encoded.
    inst.control = ReplaceBits(words, 18, 8, DsControlFlags(inst.opcode, native));
}

GCN_DECODE_STEP void GcnDecodeContext::decodeBuffer(InstEncoding encoding, std::uint64_t words) {
    GcnInst& inst = *m_current;
    const bool typed = encoding == InstEncoding::MTBUF;
    // The typed form has a three-bit opcode at bit 16, the untyped form a seven-bit one at bit 18.
    // Apart from this and the control word, the two are decoded alike.
    const std::uint32_t native = typed ? Bits(words, 16, 3) : Bits(words, 18, 7);
    inst.opcode = typed ? Flat<InstEncoding::MTBUF>(native) : Flat<InstEncoding::MUBUF>(native);
    SetRegister(inst.src[0], OperandField::Vgpr, Bits(words, 32, 8));
    // The data register is kept as a source for loads too, so a load's target is found in src[1]
    // and no destination is filled.
    SetRegister(inst.src[1], OperandField::Vgpr, Bits(words, 40, 8));
    SetRegister(inst.src[2], OperandField::Sgpr, Bits(words, 48, 5));
    // This copy has to be used for the scalar offset, because its bits in the control word may be
    // overwritten below.
    SetScalarOperand(inst.src[3], Bits(words, 56, 8));
    std::uint64_t control = words;
    if (typed) {
        // Natives 0 to 3 and 4 to 7 both map to 1 to 4 components, so native 5 gives 2. Only three
        // bits are replaced, and bits 59 to 63 stay raw.
        control = ReplaceBits(control, 56, 3, native <= 3 ? native + 1 : native - 3);
    } else if (std::uint64_t byte = 0; BufferAccessByte(native, byte)) {
        control = ReplaceBits(control, 56, 8, byte);
    }
    inst.control = control;
}

GCN_DECODE_STEP void GcnDecodeContext::decodeMimg(std::uint64_t words) {
    GcnInst& inst = *m_current;
    inst.opcode = Flat<InstEncoding::MIMG>(Bits(words, 18, 7));
    SetRegister(inst.src[0], OperandField::Vgpr, Bits(words, 32, 8));
    SetRegister(inst.src[2], OperandField::Sgpr, Bits(words, 48, 5));
    SetRegister(inst.src[3], OperandField::Sgpr, Bits(words, 53, 5));
    // The data register goes in dst[0], whichever way the opcode moves the data, and src[1] is not
    // filled.
    SetRegister(inst.dst[0], OperandField::Vgpr, Bits(words, 40, 8));
    // Keeps the low 26 bits and clears the rest, which makes room for the flags. The register
    // fields dropped by this were extracted above, and the encoding prefix in bits 26 to 31 is no
    // longer needed. The flags are combined by OR, so they depend on these bits being clear.
    std::uint64_t control = words & ((std::uint64_t{1} << 26) - 1);
    control |= std::uint64_t{MimgModifiers(inst.opcode)} << 26;
    control |= words & (std::uint64_t{0x3F} << 58);
    inst.control = control;
}

GCN_DECODE_STEP void GcnDecodeContext::decodeExp(std::uint64_t words) {
    GcnInst& inst = *m_current;
    inst.opcode = Opcode::EXP;
    // The four registers are one byte each and fill the second dword. They are filled whether or
    // not the export enables them: the enable mask and the target stay in the control word, and
    // consumers must check them there.
    for (unsigned i = 0; i < 4; ++i) {
        SetRegister(inst.src[i], OperandField::Vgpr, Bits(words, 32 + 8 * i, 8));
    }
    inst.control = words;
}

} // namespace Shader::Gcn
