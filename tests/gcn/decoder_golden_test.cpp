// The decoder on hand-typed words: encodings LLVM has no form for at this
// GPU generation (SDWA, DPP, VOP3P, VOP3 op_sel and the extended VOP3
// opcode bit), words the Parts name, and code the decoder must refuse.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"

namespace Shader::Gcn {
namespace {

// Decodes the first instruction of the words and ties the bytes consumed from the slice to the
// length the record reports. The two must agree because callers that step by length would
// otherwise lose their place. The check is an EXPECT, so the record is still returned and examined
// after a mismatch.
GcnInst DecodeOne(const std::vector<std::uint32_t>& words) {
    GcnCodeSlice slice(words);
    GcnDecodeContext decoder;
    GcnInst inst = decoder.decodeInstruction(slice);
    EXPECT_EQ(slice.offset(), inst.length);
    return inst;
}

// Decodes to the end of the words and returns the message of the first refusal. Any other
// exception type passes through and fails the calling test.
std::string DecodeError(const std::vector<std::uint32_t>& words) {
    // The words live in a vector of exactly their size, so a read past the end
    // is caught by the address sanitizer.
    GcnCodeSlice slice(words);
    // One decoder serves the whole run, so a refusal can also come from a later instruction, as in
    // the truncation case whose message says 0x4.
    GcnDecodeContext decoder;
    try {
        while (!slice.atEnd()) {
            decoder.decodeInstruction(slice);
        }
    } catch (const ShaderCodeError& error) {
        return error.what();
    }
    // Returned as text so that an unexpected success shows up as a message mismatch in the caller.
    return "no error";
}

// One encoding with the results shared by all cases; whatever is specific to the encoding goes
// into check. The length is in bytes and includes a literal, SDWA or DPP dword, so two words give
// 8.
struct GoldenCase {
    const char* what;
    std::vector<std::uint32_t> words;
    Opcode opcode;
    std::uint32_t length;
    std::function<void(const GcnInst&)> check;
};

// The meaning of code depends on the field. A vector register holds its index, so raw source 259
// becomes Vgpr with code 3. A consumed literal holds its value, and a special register such as
// VccHi keeps its raw number, 107.
void ExpectOperand(const InstOperand& op, OperandField field, std::uint32_t code) {
    EXPECT_EQ(op.field, field);
    EXPECT_EQ(op.code, code);
}

TEST(DecoderGolden, HandTypedWords) {
    const GoldenCase cases[] = {
        {"s_mov_b32 vcc_hi, literal", {0xBEEB03FF, 0x12345678}, Opcode::S_MOV_B32, 8,
         [](const GcnInst& i) {
             // In 0xBEEB03FF bits 22:16 are 0x6B, the destination 107, and the low byte 0xFF is
             // source code 255, which pulls in the next dword as the literal.
             EXPECT_EQ(i.encoding, InstEncoding::SOP1);
             ExpectOperand(i.dst[0], OperandField::VccHi, 107);
             ExpectOperand(i.src[0], OperandField::Literal, 0x12345678);
             EXPECT_EQ(i.src[0].type, ScalarType::Uint32);
             EXPECT_EQ(i.dst_count, 1u);
         }},
        {"VOP2 literal source", {0x060206FF, 0x41200000}, Opcode::V_ADD_F32, 8,
         [](const GcnInst& i) {
             // The low nine bits of 0x060206FF are 0x0FF, the literal code. Bits 16:9 give v3 and
             // bits 24:17 give v1.
             ExpectOperand(i.src[0], OperandField::Literal, 0x41200000);
             ExpectOperand(i.src[1], OperandField::Vgpr, 3);
             ExpectOperand(i.dst[0], OperandField::Vgpr, 1);
         }},
        {"v_madmk_f32 takes the literal as third source", {0x40020702, 0x41200000},
         Opcode::V_MADMK_F32, 8,
         [](const GcnInst& i) {
             // Here src0 is 0x102, plain v2, so no source field asks for a literal. The opcode
             // alone makes the second dword part of the instruction.
             EXPECT_EQ(i.src_count, 3u);
             ExpectOperand(i.src[2], OperandField::Literal, 0x41200000);
             EXPECT_EQ(i.src[2].type, ScalarType::Float32);
             ExpectOperand(i.src[0], OperandField::Vgpr, 2);
         }},
        {"v_madmk_f32 with a literal-coded src0 still gives the literal to src2",
         {0x400206FF, 0x41200000}, Opcode::V_MADMK_F32, 8,
         [](const GcnInst& i) {
             EXPECT_EQ(i.src_count, 3u);
             // There is a single literal dword and the opcode claims it for src2. Source 0
             // therefore keeps the raw code 255 as its code, and the length stays 8 rather than
             // growing to 12.
             ExpectOperand(i.src[0], OperandField::Literal, 255);
             ExpectOperand(i.src[2], OperandField::Literal, 0x41200000);
         }},
        {"SDWA on VOP1", {0x7E0202F9, 0x001D6802}, Opcode::V_MOV_B32, 8,
         [](const GcnInst& i) {
             // Source code 0xF9 moves the real src0 into the low byte of the second dword, here 2.
             // The byte 0x1D above bit 16 splits into select 5, sext and neg, with abs clear.
             ExpectOperand(i.src[0], OperandField::Vgpr, 2);
             EXPECT_EQ(i.src[0].sdwa_sel, 5u);
             EXPECT_TRUE(i.src[0].input_modifier.sext);
             EXPECT_TRUE(i.src[0].input_modifier.neg);
             EXPECT_FALSE(i.src[0].input_modifier.abs);
             // The byte 0x68 of the second dword describes the destination: bits 10:8 are select
             // 0, bits 12:11 are unused mode 1, bit 13 is clamp and bits 15:14 are 1, which
             // becomes a multiplier of 2.
             EXPECT_EQ(i.dst[0].sdwa_sel, 0u);
             EXPECT_EQ(i.dst[0].sdwa_unused, 1u);
             EXPECT_TRUE(i.dst[0].output_modifier.clamp);
             EXPECT_EQ(i.dst[0].output_modifier.multiplier, 2.0f);
         }},
        {"SDWA on VOP2 with scalar sources", {0x06080EF9, 0x84800603}, Opcode::V_ADD_F32, 8,
         [](const GcnInst& i) {
             // Bits 23 and 31 of 0x84800603 turn the two sources into scalar registers. The number
             // of src1 still comes from the first dword, where its field holds 7; only its select
             // and modifiers sit in the second.
             ExpectOperand(i.src[0], OperandField::Sgpr, 3);
             ExpectOperand(i.src[1], OperandField::Sgpr, 7);
             EXPECT_EQ(i.src[1].sdwa_sel, 4u);
             EXPECT_EQ(i.dst[0].sdwa_sel, 6u);
             EXPECT_EQ(i.dst[0].sdwa_unused, 0u);
         }},
        {"SDWA on VOPC writes a scalar pair", {0x7C0204F9, 0x00008A01}, Opcode::V_CMP_LT_F32, 8,
         [](const GcnInst& i) {
             ExpectOperand(i.src[0], OperandField::Vgpr, 1);
             // For a compare, the byte 0x8A replaces the destination select: bit 15 says that a
             // scalar destination is given and the low seven bits name s10. The result goes to
             // dst[1], not dst[0].
             ExpectOperand(i.dst[1], OperandField::Sgpr, 10);
             // The count is 0 although dst[1] is filled, so code that walks destinations by
             // dst_count would not see this register.
             EXPECT_EQ(i.dst_count, 0u);
         }},
        {"SDWA outside the vector ALU is consumed and ignored", {0x800103F9, 0xFFFFFFFF},
         Opcode::S_ADD_U32, 8,
         [](const GcnInst& i) {
             // The scalar instruction keeps 249 as an ordinary operand code, but the second dword
             // still counts towards the length; otherwise the next decode would start in the
             // middle. The select stays at its default 7 even though that dword is all ones.
             ExpectOperand(i.src[0], OperandField::Sdwa, 249);
             ExpectOperand(i.src[1], OperandField::Sgpr, 3);
             EXPECT_EQ(i.src[0].sdwa_sel, 7u);
         }},
        {"DPP row_half_mirror", {0x7E0202FA, 0x5A294105}, Opcode::V_MOV_B32, 8,
         [](const GcnInst& i) {
             // In 0x5A294105 the low byte is the real source v5 and bits 16:8 are the control
             // 0x141. Bit 19 sets bound_ctrl and bit 21 sets abs, then come bank mask 0xA and row
             // mask 0x5 in the top byte.
             ExpectOperand(i.src[0], OperandField::Vgpr, 5);
             EXPECT_TRUE(i.src[0].input_modifier.abs);
             // The ASSERT leaves only this lambda, which must happen before the optional is
             // dereferenced below; the remaining cases still run.
             ASSERT_TRUE(i.src[0].dpp.has_value());
             EXPECT_EQ(i.src[0].dpp->op, DppCtrl::DppRowHalfMirror);
             EXPECT_EQ(i.src[0].dpp->value, 0u);
             EXPECT_TRUE(i.src[0].dpp->bound_ctrl);
             EXPECT_EQ(i.src[0].dpp->row_mask, 0x5u);
             EXPECT_EQ(i.src[0].dpp->bank_mask, 0xAu);
         }},
        {"DPP quad_perm", {0x7E0202FA, 0xFF001B05}, Opcode::V_MOV_B32, 8,
         [](const GcnInst& i) {
             ASSERT_TRUE(i.src[0].dpp.has_value());
             EXPECT_EQ(i.src[0].dpp->op, DppCtrl::DppQuadPerm);
             // Control values up to 0xFF are the permutation itself, two bits per lane, so the
             // whole byte is kept as the value: 0x1B is 3, 2, 1, 0 from the low bits up.
             EXPECT_EQ(i.src[0].dpp->value, 0x1Bu);
             EXPECT_EQ(i.src[0].dpp->row_mask, 0xFu);
             EXPECT_FALSE(i.src[0].dpp->bound_ctrl);
         }},
        {"DPP row_shl:1", {0x7E0202FA, 0x00010105}, Opcode::V_MOV_B32, 8,
         [](const GcnInst& i) {
             // Control 0x101 is split into an operation and an amount: the low four bits, 1,
             // become the value.
             EXPECT_EQ(i.src[0].dpp->op, DppCtrl::DppRowShl);
             EXPECT_EQ(i.src[0].dpp->value, 1u);
         }},
        {"DPP row_ror:15", {0x7E0202FA, 0x00012F05}, Opcode::V_MOV_B32, 8,
         [](const GcnInst& i) {
             // Control 0x12F is the last rotate amount, 15. The next control, 0x130, is among the
             // refused words further down.
             EXPECT_EQ(i.src[0].dpp->op, DppCtrl::DppRowRor);
             EXPECT_EQ(i.src[0].dpp->value, 15u);
         }},
        {"DPP row_mirror", {0x7E0202FA, 0x00014005}, Opcode::V_MOV_B32, 8,
         [](const GcnInst& i) { EXPECT_EQ(i.src[0].dpp->op, DppCtrl::DppRowMirror); }},
        {"VOP3P with packed modifiers", {0xCC0ECA00, 0x9C0E0501}, Opcode::V_PK_FMA_F16, 8,
         [](const GcnInst& i) {
             EXPECT_EQ(i.encoding, InstEncoding::VOP3P);
             EXPECT_EQ(i.src_count, 3u);
             EXPECT_EQ(i.dst_count, 0u);
             // The sources are nine-bit fields packed into the second dword, holding 0x101, 0x102
             // and 0x103, hence v1 to v3.
             for (unsigned s = 0; s < 3; ++s) {
                 ExpectOperand(i.src[s], OperandField::Vgpr, s + 1);
                 EXPECT_EQ(i.src[s].type, ScalarType::Float16);
             }
             // The first dword carries 0xCA in bits 15:8. Read from the low end, that is neg_hi
             // 010 for src1, op_sel 001 for src0, the op_sel_hi bit of src2, and clamp.
             EXPECT_TRUE(i.src[0].op_sel);
             EXPECT_FALSE(i.src[1].op_sel);
             EXPECT_TRUE(i.src[1].input_modifier.neg_hi);
             EXPECT_FALSE(i.src[0].input_modifier.neg_hi);
             EXPECT_TRUE(i.src[0].op_sel_hi);
             // The op_sel_hi bits are split over the dwords: src0 and src1 have theirs in bits 27
             // and 28 of the second, while src2 has its own in bit 14 of the first.
             EXPECT_TRUE(i.src[1].op_sel_hi);
             EXPECT_TRUE(i.src[2].op_sel_hi);
             EXPECT_TRUE(i.src[2].input_modifier.neg);
             EXPECT_FALSE(i.src[0].input_modifier.neg);
             EXPECT_TRUE(i.dst[0].output_modifier.clamp);
             // The first dword is the low half of control and the second the high half.
             EXPECT_EQ(i.control, 0x9C0E0501CC0ECA00ull);
         }},
        {"VOP3 op_sel bits", {0xD2069001, 0x00020702}, Opcode::V_ADD_F32, 8,
         [](const GcnInst& i) {
             // Bits 15:12 of 0xD2069001 are 1001: the lowest is the select of src0 and the highest
             // that of the destination.
             EXPECT_TRUE(i.src[0].op_sel);
             EXPECT_FALSE(i.src[1].op_sel);
             EXPECT_TRUE(i.dst[0].op_sel);
             ExpectOperand(i.src[1], OperandField::Vgpr, 3);
         }},
        {"VOP3 opcode bit 16 adds 512", {0xD2070000, 0x00020501}, Opcode::V_ADD_NC_U16, 8,
         [](const GcnInst& i) {
             // The opcode field of 0xD2070000 is 259, the same as V_ADD_F32 in the case above. Bit
             // 16 raises it to 771, which selects another instruction. The 1330 is the Opcode
             // enumerator, not the hardware number.
             EXPECT_EQ(static_cast<std::uint32_t>(i.opcode), 1330u);
             EXPECT_EQ(i.src_count, 2u);
             EXPECT_EQ(i.src[0].type, ScalarType::Uint16);
         }},
        {"V_CMP_EQ_U16 in VOPC form", {0x7D540501}, Opcode::V_CMP_EQ_U16, 4,
         [](const GcnInst& i) { EXPECT_EQ(i.category, InstCategory::VectorALU); }},
        {"S_DCACHE_INV decodes; the translator reports it", {0xC7C00000}, Opcode::S_DCACHE_INV,
         4, [](const GcnInst& i) { EXPECT_EQ(i.category, InstCategory::ScalarMemory); }},
        {"S_CBRANCH_CDBGSYS decodes", {0xBF970000}, Opcode::S_CBRANCH_CDBGSYS, 4,
         [](const GcnInst& i) {
             EXPECT_EQ(i.category, InstCategory::Undefined);
             // With the category Undefined, the control-flow queries throw instead of answering
             // false, so a caller cannot take this branch for straight-line code.
             EXPECT_THROW((void)i.IsTerminateInstruction(), ShaderCodeError);
             EXPECT_THROW((void)i.IsConditionalBranch(), ShaderCodeError);
         }},
        {"s_branch -1", {0xBF82FFFF}, Opcode::S_BRANCH, 4,
         [](const GcnInst& i) {
             // The offset counts dwords from the following instruction: 0x40 + 4 - 4 is 0x40, a
             // branch to itself. This needs the 16-bit field to be sign-extended.
             EXPECT_EQ(i.BranchTarget(0x40), 0x40u);
             EXPECT_TRUE(i.IsTerminateInstruction());
             EXPECT_TRUE(i.IsUnconditionalBranch());
             EXPECT_FALSE(i.IsConditionalBranch());
         }},
        {"s_cbranch_execz 5", {0xBF880005}, Opcode::S_CBRANCH_EXECZ, 4,
         [](const GcnInst& i) {
             // From address 0 this gives 0 + 4 + 5 * 4 = 24.
             EXPECT_EQ(i.BranchTarget(0), 24u);
             EXPECT_TRUE(i.IsConditionalBranch());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GcnInst inst = DecodeOne(c.words);
        EXPECT_EQ(inst.opcode, c.opcode) << OpcodeName(inst.opcode);
        EXPECT_EQ(inst.length, c.length);
        c.check(inst);
    }
}

// Checks an operand slot against the default record. Field and type are compared with a fresh
// object, while the rest is pinned to literal values, so a change of those defaults, such as
// select 7 or code 0xFFFFFFFF, fails here too.
void ExpectDefaultOperand(const InstOperand& op) {
    const InstOperand fresh{};
    EXPECT_EQ(op.field, fresh.field);
    EXPECT_EQ(op.type, fresh.type);
    EXPECT_FALSE(op.input_modifier.neg || op.input_modifier.neg_hi || op.input_modifier.abs ||
                 op.input_modifier.sext);
    EXPECT_FALSE(op.output_modifier.clamp);
    EXPECT_EQ(op.output_modifier.multiplier, 0.0f);
    EXPECT_FALSE(op.op_sel || op.op_sel_hi);
    EXPECT_EQ(op.sdwa_unused, 3u);
    EXPECT_EQ(op.sdwa_sel, 7u);
    EXPECT_FALSE(op.dpp.has_value());
    EXPECT_EQ(op.code, 0xFFFFFFFFu);
}

// Every instruction starts from the default record, whatever the one before
// it set: s_endpgm after instructions that set modifiers, SDWA and DPP
// selections, literals and every operand keeps nothing of them.
TEST(DecoderGolden, EachInstructionStartsFromTheDefaultRecord) {
    const std::vector<std::uint32_t> before[] = {
        {0xD2060901, 0x28000702}, // v_add_f32_e64 v1, -|v2|, s3 clamp mul:2
        {0x7E0202F9, 0x001D6802}, // SDWA on VOP1
        {0x7E0202FA, 0x5A294105}, // DPP row_half_mirror
        {0x060206FF, 0x41200000}, // literal source
        {0xF0800F00, 0x00820004}, // image_sample
        {0xF800180F, 0x03020100}, // exp with four sources
    };
    for (const auto& words : before) {
        SCOPED_TRACE(::testing::Message() << std::hex << words[0]);
        std::vector<std::uint32_t> code = words;
        code.push_back(0xBF810000); // s_endpgm
        GcnCodeSlice slice(code);
        // Both instructions must go through the same decoder, since state kept between calls is
        // what the test looks for.
        GcnDecodeContext decoder;
        decoder.decodeInstruction(slice);
        const GcnInst end = decoder.decodeInstruction(slice);
        EXPECT_TRUE(slice.atEnd());
        EXPECT_EQ(end.opcode, Opcode::S_ENDPGM);
        EXPECT_EQ(end.encoding, InstEncoding::SOPP);
        EXPECT_EQ(end.control, 0u);
        EXPECT_EQ(end.length, 4u);
        EXPECT_EQ(end.src_count, 0u);
        EXPECT_EQ(end.dst_count, 0u);
        // Walks all the operand slots rather than src_count of them; the count is 0 here, and a
        // loop bounded by it would check nothing.
        for (const InstOperand& op : end.src) {
            ExpectDefaultOperand(op);
        }
        for (const InstOperand& op : end.dst) {
            ExpectDefaultOperand(op);
        }
    }
}

// Compares whole messages, so the wording, the opcode number, the name and the encoding prefix are
// all fixed by this table. An opcode without a name leaves an empty place before the comma. The
// last two rows sit next to valid DPP controls: 0x130 follows row_ror:15, and 0x100 precedes
// row_shl:1. V_CMP_EQ_U16 is refused only in this VOP3 form; its VOPC form decodes above.
TEST(DecoderGolden, RefusedCodeGivesItsMessage) {
    struct Case {
        std::vector<std::uint32_t> words;
        std::string message;
    };
    const Case cases[] = {
        {{0xD4000000, 0}, "illegal encoding: 0xd4000000"},
        {{0xFC000000, 0}, "illegal encoding: 0xfc000000"},
        {{0xEC000000, 0}, "illegal encoding: 0xec000000"},
        {{0xD1540000, 0x00000000},
         "Instruction format table incomplete for opcode 335 (V_CMP_EQ_U16, encoding = 0xd0000000)"},
        {{0xBE800000}, "Instruction format table incomplete for opcode 67 (, encoding = 0xbe800000)"},
        {{0x76000000}, "Instruction format table incomplete for opcode 472 (V_LDEXP_F16, encoding = 0x0)"},
        {{0xC7400000}, "Instruction format table incomplete for opcode 1615 (, encoding = 0xc0000000)"},
        {{0xF1A80000, 0},
         "Instruction format table incomplete for opcode 2102 (IMAGE_SAMPLE_C_CD, encoding = 0xf0000000)"},
        {{0xD32E0000, 0}, // V_TRUNC_F64 in VOP3 form
         "Instruction format table incomplete for opcode 496 (V_TRUNC_F64, encoding = 0xd0000000)"},
        {{0xBF8B0000}, "Instruction format table incomplete for opcode 149 (S_SETKILL, encoding = 0xbf800000)"},
        {{0x7E0202FA, 0x00013005}, "malformed dpp_ctrl"},
        {{0x7E0202FA, 0x00010005}, "malformed dpp_ctrl"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeError(c.words), c.message);
    }
}

// Each kind of trailing dword is left out once. The offset in the message is where the unfinished
// instruction starts, not where the missing word would be: after a 4-byte instruction it is 0x4,
// although the code ends at 0x8.
TEST(DecoderGolden, CodeEndingInsideAnInstructionIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        const char* message;
    };
    const Case cases[] = {
        {"literal missing", {0xBEEB03FF}, "truncated instruction at 0x0"},
        {"second dword missing", {0xD2060000}, "truncated instruction at 0x0"},
        {"extra literal missing", {0x40020702}, "truncated instruction at 0x0"},
        {"SDWA dword missing", {0x7E0202F9}, "truncated instruction at 0x0"},
        {"DPP dword missing", {0x7E0202FA}, "truncated instruction at 0x0"},
        {"after a whole instruction", {0xBF800000, 0xBEEB03FF}, "truncated instruction at 0x4"},
    };
    for (const auto& c : cases) {
        // Only the start of the message is compared, so text after the offset may change freely.
        EXPECT_TRUE(DecodeError(c.words).starts_with(c.message)) << c.what;
    }
    // DecodeError would never call the decoder on empty code, because its loop ends at once, so
    // the decoder is called directly here.
    GcnCodeSlice empty(std::span<const std::uint32_t>{});
    GcnDecodeContext decoder;
    EXPECT_THROW(decoder.decodeInstruction(empty), ShaderCodeError);
}

// Arbitrary words either decode or are refused with a ShaderCodeError; no
// other exception, no read past the code (checked by the address sanitizer
// on words held in an exactly sized vector) and no stop of the process.
TEST(DecoderGolden, ArbitraryWordsDecodeOrAreRefused) {
    // The fixed seed and the standard-defined engine give the same words on each run, so a failure
    // can be repeated.
    std::mt19937 random(1234);
    int decoded = 0;
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint32_t> words(1 + random() % 8);
        for (auto& word : words) {
            // The engine's result type may be wider than 32 bits, hence the cast.
            word = static_cast<std::uint32_t>(random());
        }
        GcnCodeSlice slice(words);
        GcnDecodeContext decoder;
        try {
            while (!slice.atEnd()) {
                const GcnInst inst = decoder.decodeInstruction(slice);
                // A length of at least one dword guarantees that the loop moves forward; the upper
                // bound is three dwords.
                ASSERT_GE(inst.length, 4u);
                ASSERT_LE(inst.length, 12u);
                ++decoded;
            }
        } catch (const ShaderCodeError&) {
            ++refused;
        }
        // Checked after refusals as well: a failed decode must not leave the offset, in bytes,
        // beyond the code.
        ASSERT_LE(slice.offset(), words.size() * 4);
    }
    // Without these floors, a decoder that refused everything, or one that refused nothing, would
    // pass the test. A round adds at most one refusal but may add several decoded instructions.
    EXPECT_GT(decoded, 1000);
    EXPECT_GT(refused, 100);
}

// Checks the prefixes mostly at the edges of their ranges. Prefixes nest, so the longer ones have
// to win: SOP1, SOPC and SOPP all begin with the four bits of SOPK, and VOPC and VOP1 lie inside
// the half that belongs to VOP2. Only the class is decided here; 0xC7400000 falls in the SMRD
// range, yet it is refused above for its opcode. ILLEGAL is returned as a value, and the exception
// comes from decodeInstruction.
TEST(DecoderGolden, EncodingClassification) {
    struct Case {
        std::uint32_t word;
        InstEncoding encoding;
    };
    const Case cases[] = {
        {0x80000000, InstEncoding::SOP2},  {0xAFFFFFFF, InstEncoding::SOP2},
        {0xB0000000, InstEncoding::SOPK},  {0xBE7FFFFF, InstEncoding::SOPK},
        {0xBE800000, InstEncoding::SOP1},  {0xBF000000, InstEncoding::SOPC},
        {0xBF800000, InstEncoding::SOPP},  {0xBFFFFFFF, InstEncoding::SOPP},
        {0x7C000000, InstEncoding::VOPC},  {0x7E000000, InstEncoding::VOP1},
        {0x7BFFFFFF, InstEncoding::VOP2},  {0x00000000, InstEncoding::VOP2},
        {0xC0000000, InstEncoding::SMRD},  {0xC7FFFFFF, InstEncoding::SMRD},
        {0xC8000000, InstEncoding::VINTRP}, {0xCC000000, InstEncoding::VOP3P},
        {0xD0000000, InstEncoding::VOP3},  {0xD8000000, InstEncoding::DS},
        {0xE0000000, InstEncoding::MUBUF}, {0xE8000000, InstEncoding::MTBUF},
        {0xF0000000, InstEncoding::MIMG},  {0xF8000000, InstEncoding::EXP},
        {0xD4000000, InstEncoding::ILLEGAL}, {0xDC000000, InstEncoding::ILLEGAL},
        {0xE4000000, InstEncoding::ILLEGAL}, {0xEC000000, InstEncoding::ILLEGAL},
        {0xF4000000, InstEncoding::ILLEGAL}, {0xFC000000, InstEncoding::ILLEGAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetInstructionEncoding(c.word), c.encoding) << std::hex << c.word;
    }
}

// Pins both ends of the ranges that collapse into one field: 0 to 103, 129 to 192, 193 to 208 and
// 256 to 511. Codes such as 104, 209 and 242 are not refused; they come back as a field with the
// same number, so a switch over OperandField must allow for such values.
TEST(DecoderGolden, OperandFieldOfCodes) {
    struct Case {
        std::uint32_t code;
        OperandField field;
    };
    const Case cases[] = {
        {0, OperandField::Sgpr},          {103, OperandField::Sgpr},
        {104, static_cast<OperandField>(104)}, {106, OperandField::VccLo},
        {124, OperandField::M0},          {128, OperandField::InlineZero},
        {129, OperandField::InlineIntPos}, {192, OperandField::InlineIntPos},
        {193, OperandField::InlineIntNeg}, {208, OperandField::InlineIntNeg},
        {209, static_cast<OperandField>(209)}, {242, static_cast<OperandField>(242)},
        {253, OperandField::Scc},         {255, OperandField::Literal},
        {256, OperandField::Vgpr},        {511, OperandField::Vgpr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GcnDecodeContext::getOperandField(c.code), c.field) << c.code;
    }
}

} // namespace
} // namespace Shader::Gcn
