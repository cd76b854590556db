// The decoding of one instruction: classify, extract the fields
// (encoding_fields.h), complete from the format table, then read the
// trailing literal, SDWA or DPP dword of the 32-bit encodings.
//
// The first dword's top nine bits decide the encoding (a table lookup), and
// each encoding has its own copy of the steps with the encoding a constant:
// no step asks again which encoding it is in.

#include "gpu/shader_recompiler/frontend/decoder.h"

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/encoding_fields.h"
#include "gpu/shader_recompiler/frontend/format_tables.h"
#include "gpu/shader_recompiler/frontend/operand_rules.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shim/log.h"

namespace Shader::Gcn {

using namespace detail;

namespace {

// `start` is the byte offset of the instruction's first word, so the message names the instruction
// that was cut short and not the place of the missing word.
[[noreturn]] void ThrowTruncated(std::uint32_t start) {
    throw ShaderCodeError(fmt::format(
        "truncated instruction at {:#x}: the code ends before the instruction does", start));
}

// Must run before the matching readu32 or readu64, which do not check the slice's end themselves.
// `words` counts dwords, while `start` is a byte offset used for the error text.
[[gnu::always_inline]] inline void Require(const GcnCodeSlice& code, std::size_t words,
                                           std::uint32_t start) {
    if (code.remaining() < words) {
        ThrowTruncated(start);
    }
}

// Quad permute is the one control with a printable name here. The others give an empty string, and
// the log line identifies them by the number printed beside it.
std::string_view NameOf(DppCtrl ctrl) {
    return ctrl == DppCtrl::DppQuadPerm ? "DppQuadPerm" : "";
}

// The SDWA and DPP dwords are rare: read out of line, once for all encodings.

[[gnu::noinline]] void ReadSubDwordAddressing(GcnInst& inst, InstEncoding encoding,
                                              GcnCodeSlice& code) {
    // The cursor is just past the words already counted in inst.length, so the difference is the
    // instruction's start. This holds as long as the length grows in step with the reads: with the
    // cursor at byte 12 and a length of 4, the instruction began at 8.
    Require(code, 1, code.offset() - inst.length);
    const std::uint32_t s = code.readu32();
    inst.length += 4;
    // The extra dword is already consumed and counted at this point, so after the warning the next
    // instruction still starts at the right word. The operands stay as the instruction word left
    // them.
    if (encoding != InstEncoding::VOP1 && encoding != InstEncoding::VOP2 &&
        encoding != InstEncoding::VOPC) {
        LOG_WARNING(Render_Recompiler, "illegal instruction: SDWA used outside VOP1/VOP2/VOPC");
        return;
    }
    InstOperand& src0 = inst.src[0];
    // The instruction word held the SDWA marker in place of a register, so the real source number
    // comes from here and overwrites the marker.
    src0.code = Bits(s, 0, 8);
    src0.field = Bit(s, 23) ? ScalarField(src0.code) : OperandField::Vgpr;
    src0.sdwa_sel = Bits(s, 16, 3);
    src0.input_modifier.neg = Bit(s, 20);
    src0.input_modifier.abs = Bit(s, 21);
    src0.input_modifier.sext = Bit(s, 19);
    InstOperand& src1 = inst.src[1];
    // Source 1 keeps the number taken from the instruction word. This dword decides whether that
    // number is read as a scalar code or as a vector register.
    src1.field = Bit(s, 31) ? GcnDecodeContext::getOperandField(src1.code) : OperandField::Vgpr;
    src1.sdwa_sel = Bits(s, 24, 3);
    src1.input_modifier.neg = Bit(s, 28);
    src1.input_modifier.abs = Bit(s, 29);
    src1.input_modifier.sext = Bit(s, 27);
    // Compares use bits 8 to 15 for their scalar destination. The early return keeps those same
    // bits from being read again below as destination select, clamp and output multiplier.
    if (encoding == InstEncoding::VOPC) {
        // The compare's destination: a scalar pair or VCC, in the slot every
        // compare form uses.
        inst.dst[1].field = Bit(s, 15) ? OperandField::Sgpr : OperandField::VccLo;
        inst.dst[1].code = Bits(s, 8, 7);
        return;
    }
    InstOperand& dst0 = inst.dst[0];
    dst0.sdwa_unused = Bits(s, 11, 2);
    dst0.sdwa_sel = Bits(s, 8, 3);
    dst0.output_modifier.clamp = Bit(s, 13);
    dst0.output_modifier.multiplier = OutputMultiplier(Bits(s, 14, 2));
}

[[gnu::noinline]] void ReadDataParallelPrimitive(GcnInst& inst, GcnCodeSlice& code) {
    // As for SDWA, the length is still that of the words read so far, which gives the
    // instruction's start for the error.
    Require(code, 1, code.offset() - inst.length);
    const std::uint32_t p = code.readu32();
    inst.length += 4;
    InstOperand& src0 = inst.src[0];
    src0.field = OperandField::Vgpr;
    src0.code = Bits(p, 0, 8);
    src0.input_modifier.abs = Bit(p, 21);
    src0.input_modifier.neg = Bit(p, 20);
    inst.src[1].input_modifier.abs = Bit(p, 23);
    inst.src[1].input_modifier.neg = Bit(p, 22);

    // The nine-bit control packs the operation and its amount. Below 256 the whole value is the
    // permutation. The shift and rotate groups keep their amount in the low four bits: 259 is a
    // left shift by 3 (259 & 0xF), and 275 is a right shift by 3. An amount of 0 (256, 272, 288)
    // is in no group and throws, as do the other gaps.
    const std::uint32_t c = Bits(p, 8, 9);
    DppOperation dpp{};
    if (c < 256) {
        dpp.op = DppCtrl::DppQuadPerm;
        dpp.value = static_cast<std::uint16_t>(c);
    } else if (c >= 257 && c <= 271) {
        dpp.op = DppCtrl::DppRowShl;
        dpp.value = static_cast<std::uint16_t>(c & 0xF);
    } else if (c >= 273 && c <= 287) {
        dpp.op = DppCtrl::DppRowShr;
        dpp.value = static_cast<std::uint16_t>(c & 0xF);
    } else if (c >= 289 && c <= 303) {
        dpp.op = DppCtrl::DppRowRor;
        dpp.value = static_cast<std::uint16_t>(c & 0xF);
    } else if (c == 320) {
        dpp.op = DppCtrl::DppRowMirror;
    } else if (c == 321) {
        dpp.op = DppCtrl::DppRowHalfMirror;
    } else {
        throw ShaderCodeError("malformed dpp_ctrl");
    }
    dpp.bound_ctrl = Bit(p, 19);
    dpp.row_mask = static_cast<std::uint8_t>(Bits(p, 28, 4));
    dpp.bank_mask = static_cast<std::uint8_t>(Bits(p, 24, 4));
    // Logging does not stop the decoding: the operation is still stored in source 0, so whoever
    // consumes the record can see it.
    LOG_ERROR(Render_Recompiler,
              "unhandled DPP operation: {} ({:#x}), value {}, bc {}, row_mask {:#b}, bank_mask {:#b}",
              NameOf(dpp.op), static_cast<std::uint32_t>(dpp.op), dpp.value, dpp.bound_ctrl,
              dpp.row_mask, dpp.bank_mask);
    src0.dpp = dpp;
}

/// The classification of a first dword, in the order of its rules.
constexpr InstEncoding ClassifyEncoding(std::uint32_t d) {
    // These three prefixes lie inside the wider SOPK and SOP2 ranges tested further down, so they
    // have to be matched first. 0xBF800000, for example, would otherwise be taken for SOPK.
    switch (d & 0xFF800000u) {
    case 0xBE800000u:
        return InstEncoding::SOP1;
    case 0xBF000000u:
        return InstEncoding::SOPC;
    case 0xBF800000u:
        return InstEncoding::SOPP;
    default:
        break;
    }
    // This range is cut out of the VOP2 space, which is whatever has the top bit clear, so it must
    // come before that test. The cast relies on the enumerators being equal to their prefix bits:
    // 0x7E000200 masks to 0x7E000000.
    if (d >= 0x7C000000u && d <= 0x7FFFFFFFu) {
        return static_cast<InstEncoding>(d & 0xFE000000u); // VOPC or VOP1
    }
    // Encodings with a six-bit prefix. Prefixes in the range that are not listed, such as
    // 0xD4000000, are illegal and return at once.
    if (d >= 0xC8000000u && d <= 0xFBFFFFFFu) {
        switch (d & 0xFC000000u) {
        case 0xC8000000u:
        case 0xCC000000u:
        case 0xD0000000u:
        case 0xD8000000u:
        case 0xE0000000u:
        case 0xE8000000u:
        case 0xF0000000u:
        case 0xF8000000u:
            return static_cast<InstEncoding>(d & 0xFC000000u);
        default:
            return InstEncoding::ILLEGAL;
        }
    }
    if (d >= 0xC0000000u && d <= 0xC7FFFFFFu) {
        return InstEncoding::SMRD;
    }
    // SOPK occupies the top of the SOP2 range, so swapping this test with the next would turn its
    // instructions into SOP2.
    if (d >= 0xB0000000u && d <= 0xBFFFFFFFu) {
        return InstEncoding::SOPK;
    }
    if (d >= 0x80000000u && d <= 0xBFFFFFFFu) {
        return InstEncoding::SOP2;
    }
    if ((d & 0x80000000u) == 0) {
        return InstEncoding::VOP2;
    }
    // What is left here is 0xFC000000 and above.
    return InstEncoding::ILLEGAL;
}

/// Every rule of the classification looks at the top nine bits at most, so
/// one lookup by those bits gives the encoding.
constexpr auto kEncodingByTopBits = [] {
    std::array<InstEncoding, 512> table{};
    for (std::uint32_t top = 0; top < table.size(); ++top) {
        // The index is put back in the top nine bits with the rest zero. That is enough because
        // the range limits above all fall on multiples of 1 << 23.
        table[top] = ClassifyEncoding(top << 23);
    }
    return table;
}();

/// The same by the encoding's slot, which numbers the encodings densely.
constexpr auto kSlotByTopBits = [] {
    std::array<std::uint8_t, 512> table{};
    for (std::uint32_t top = 0; top < table.size(); ++top) {
        table[top] = static_cast<std::uint8_t>(EncodingSlot(kEncodingByTopBits[top]));
    }
    return table;
}();

} // namespace

InstEncoding GetInstructionEncoding(std::uint32_t first_dword) {
    // Shifting by 23 leaves nine bits, so the index stays below 512. An illegal dword yields
    // ILLEGAL here, whereas decodeInstruction throws for it.
    return kEncodingByTopBits[first_dword >> 23];
}

bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode) {
    // These opcodes carry the literal by definition, with no source operand that announces it.
    // Literals announced by a source code are found separately in decodeLiteralConstant.
    switch (encoding) {
    case InstEncoding::SOPK:
        return opcode == Opcode::S_SETREG_IMM32_B32;
    case InstEncoding::VOP2:
        return opcode == Opcode::V_MADMK_F32 || opcode == Opcode::V_MADAK_F32;
    default:
        return false;
    }
}

// decodeVop3 asks this before it reads bits 8 to 11, which are absolute-value and clamp flags in
// the other VOP3 form. An opcode missing from this list would have its scalar destination read as
// modifiers.
bool IsVop3BEncoding(Opcode opcode) {
    switch (opcode) {
    case Opcode::V_ADD_I32:
    case Opcode::V_SUB_I32:
    case Opcode::V_SUBREV_I32:
    case Opcode::V_ADDC_U32:
    case Opcode::V_SUBB_U32:
    case Opcode::V_SUBBREV_U32:
    case Opcode::V_DIV_SCALE_F32:
    case Opcode::V_DIV_SCALE_F64:
    case Opcode::V_MAD_U64_U32:
    case Opcode::V_MAD_I64_I32:
        return true;
    default:
        return false;
    }
}

OperandField GcnDecodeContext::getOperandField(std::uint32_t code) {
    // Nine-bit source codes put the vector registers in the upper half: 261 is a Vgpr code, while
    // 5 is left to the scalar rules.
    if (code >= 256 && code <= 511) {
        return OperandField::Vgpr;
    }
    return ScalarField(code);
}

// Runs after the fields are extracted, because it looks up the row by inst.opcode and respects the
// types and destination count set there. It also sets the length to the encoding's base size, to
// which the trailing-dword steps then add.
GCN_DECODE_STEP InstFormat GcnDecodeContext::updateInstructionMeta(InstEncoding encoding) {
    GcnInst& inst = *m_current;
    const InstFormat format = InstructionFormat(encoding, mapEncodingOp(encoding, inst.opcode));
    // An undefined type marks a row that was not filled in. Stopping here keeps operands without a
    // type out of the returned record.
    if (format.src_type == ScalarType::Undefined || format.dst_type == ScalarType::Undefined) {
        throw ShaderCodeError(
            fmt::format("Instruction format table incomplete for opcode {} ({}, encoding = 0x{:x})",
                        static_cast<std::uint32_t>(inst.opcode), OpcodeName(inst.opcode),
                        static_cast<std::uint32_t>(encoding)));
    }
    inst.inst_class = format.inst_class;
    inst.category = format.category;
    inst.encoding = encoding;
    inst.src_count = format.src_count;
    inst.length = getEncodingLength(encoding);
    // The row's type is a default: a type chosen during extraction, such as the Uint32 of a SMRD
    // offset, is kept. The second bound protects the array if a row counts more sources than it
    // has slots.
    for (std::uint32_t i = 0; i < inst.src_count && i < inst.src.size(); ++i) {
        if (inst.src[i].type == ScalarType::Undefined) {
            inst.src[i].type = format.src_type;
        }
    }
    // Extractors that fill the second destination while leaving the count below 2 must set its
    // type themselves, since this line does not reach them.
    if (inst.dst_count == 2 && inst.dst[1].type == ScalarType::Undefined) {
        inst.dst[1].type = ScalarType::Uint64;
    }
    if ((inst.dst_count == 1 || inst.dst_count == 2) && inst.dst[0].type == ScalarType::Undefined) {
        inst.dst[0].type = format.dst_type;
    }
    return format;
}

// Needs the source count and length from updateInstructionMeta, so it must follow it. It consumes
// at most one dword.
GCN_DECODE_STEP void GcnDecodeContext::decodeLiteralConstant(InstEncoding encoding,
                                                             const InstFormat& format,
                                                             GcnCodeSlice& code) {
    GcnInst& inst = *m_current;
    if (HasAdditionalLiteral(encoding, inst.opcode)) {
        Require(code, 1, code.offset() - inst.length);
        // The literal goes right after the sources counted by the row. With a count of 2 it
        // becomes src[2] and the count becomes 3, so the index must be taken before the increment.
        InstOperand& extra = inst.src[inst.src_count];
        extra.field = OperandField::Literal;
        extra.type = format.src_type;
        extra.code = code.readu32();
        inst.length += 4;
        inst.src_count += 1;
        return;
    }
    for (InstOperand& src : inst.src) {
        // Here the literal replaces the code of an operand that is already counted, so src_count
        // does not change.
        if (src.field == OperandField::Literal) {
            Require(code, 1, code.offset() - inst.length);
            src.code = code.readu32();
            inst.length += 4;
            return;
        }
    }
}

GCN_DECODE_STEP void GcnDecodeContext::decodeSubDwordAddressing(InstEncoding encoding,
                                                                GcnCodeSlice& code) {
    // Extraction leaves the marker in src[0].field. Testing it here keeps the usual case to one
    // comparison, with the rare work out of line.
    if (m_current->src[0].field == OperandField::Sdwa) {
        ReadSubDwordAddressing(*m_current, encoding, code);
    }
}

GCN_DECODE_STEP void GcnDecodeContext::decodeDataParallelPrimitive(GcnCodeSlice& code) {
    if (m_current->src[0].field == OperandField::Dpp) {
        ReadDataParallelPrimitive(*m_current, code);
    }
}

// A format row has a single type for its sources, which cannot describe opcodes that mix widths.
// This corrects the odd operand, so it has to come after updateInstructionMeta has applied the
// row.
GCN_DECODE_STEP void GcnDecodeContext::repairOperandType() {
    GcnInst& inst = *m_current;
    switch (inst.opcode) {
    case Opcode::V_ADDC_U32:
    case Opcode::V_MAD_U64_U32:
        inst.src[2].type = ScalarType::Uint64;
        break;
    case Opcode::V_MAD_I64_I32:
        inst.src[2].type = ScalarType::Sint64;
        break;
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_O:
        inst.src[0].type = ScalarType::Any;
        break;
    default:
        break;
    }
}

template <InstEncoding Encoding>
GCN_DECODE_STEP void GcnDecodeContext::decodeAs(GcnCodeSlice& code, std::uint32_t start) {
    // The caller has already checked for one word, so the short form can read at once. The order
    // then matters: the extraction gives the opcode, the row gives length and source count, and
    // the trailing dwords build on both.
    if constexpr (getEncodingLength(Encoding) == 4) {
        decodeInstruction32(Encoding, code.readu32());
        const InstFormat format = updateInstructionMeta(Encoding);
        decodeLiteralConstant(Encoding, format, code);
        decodeSubDwordAddressing(Encoding, code);
        decodeDataParallelPrimitive(code);
    } else {
        // Nothing has been consumed yet, so both words are still ahead of the cursor and `start`
        // is its offset.
        Require(code, 2, start);
        decodeInstruction64(Encoding, code.readu64());
        updateInstructionMeta(Encoding);
    }
    repairOperandType();
}

GcnInst GcnDecodeContext::decodeInstruction(GcnCodeSlice& code) {
    const std::uint32_t start = code.offset();
    Require(code, 1, start);
    // Peeks without moving the cursor, because decodeAs reads this word again as part of the full
    // instruction.
    const std::uint32_t first = *code.cursor();
    // Decoded in place in the returned record: it starts in its default
    // state, copied whole from a record defined elsewhere. Not seeing its
    // values, the compiler copies it in one pass of wide stores, where
    // constructing it takes half again as many stores.
    GcnInst inst = kDefaultGcnInst;
    // The steps write through this pointer, so it must be set before the switch. It refers to a
    // local record and is cleared once decoding is done.
    m_current = &inst;
    switch (kSlotByTopBits[first >> 23]) {
// The included list expands this macro once per encoding, giving one case and one decodeAs
// instance for each. An encoding added there needs an extractor in encoding_fields.h too.
#define GCN_ENCODING(name, bits, length, flat_base, rows)                                          \
    case EncodingSlot(InstEncoding::name):                                                         \
        decodeAs<InstEncoding::name>(code, start);                                                 \
        break;
#include "gpu/shader_recompiler/frontend/encodings.inc"
    default:
        throw ShaderCodeError(fmt::format("illegal encoding: {:#x}", first));
    }
    m_current = nullptr;
    return inst;
}

} // namespace Shader::Gcn
