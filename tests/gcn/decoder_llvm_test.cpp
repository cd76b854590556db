// The decoder against LLVM's AMDGPU assembler: every instruction of
// decoder_corpus.s is assembled, and LLVM's canonical text of it (its own
// reading of the words it made) must agree with our decoding of the words.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/format_tables.h"
#include "llvm_text.h"

namespace Shader::Gcn {
namespace {

using Testing::AssembleListing;

// Turns GCN source lines into machine words with LLVM's assembler and checks what the decoder
// makes of those words. Source text goes through AssembleListing, the words go into a
// GcnCodeSlice, and GcnDecodeContext takes one instruction off the front of the slice per call, so
// a wrong length shows up in the slice position. One test compares a whole corpus, run together as
// a single stream, with LLVM's own text. The others decode instructions one at a time and look at
// record fields that the text does not carry, or at words typed in by hand.
std::string ReadTestFile(const char* name) {
    std::ifstream in(std::filesystem::path(KS_GCN_TEST_DIR) / name);
    std::ostringstream text;
    // If the file cannot be opened, nothing is copied and the result is an empty string. The
    // caller notices through its check on the number of instructions.
    text << in.rdbuf();
    return text.str();
}

class DecoderLlvm : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to read
    // listings that were never produced.
    void SetUp() override {
        // The tests' independent assembler is part of the build: missing, it fails.
        ASSERT_TRUE(Testing::AssemblerAvailable()) << "llvm-mc and llvm-objcopy 15 not found";
    }

    // Assembles one line and decodes it with a fresh decoder, so nothing carries over from one
    // case to the next. The checks are EXPECT rather than ASSERT because ASSERT can only be used
    // in a function returning void. For an empty listing, at(0) then throws and the test fails
    // instead of reading out of bounds.
    static GcnInst DecodeSingle(std::string_view source) {
        const auto listing = AssembleListing(source);
        EXPECT_EQ(listing.size(), 1u) << source;
        GcnCodeSlice slice(listing.at(0).words);
        GcnDecodeContext decoder;
        GcnInst inst = decoder.decodeInstruction(slice);
        // The decoder must have used up every word LLVM made, including a second word such as a
        // literal.
        EXPECT_TRUE(slice.atEnd()) << source;
        return inst;
    }
};

// All instructions are joined into one stream and decoded with one decoder. An instruction decoded
// with the wrong length therefore also misplaces the ones after it, which decoding them separately
// would not show.
TEST_F(DecoderLlvm, CorpusReadsAsLlvmReadsIt) {
    const auto listing = AssembleListing(ReadTestFile("decoder_corpus.s"));
    // Fatal on purpose: with an empty or shortened corpus the loop below would have little or
    // nothing to compare.
    ASSERT_GT(listing.size(), 150u);
    std::vector<std::uint32_t> words;
    for (const auto& inst : listing) {
        words.insert(words.end(), inst.words.begin(), inst.words.end());
    }

    GcnCodeSlice slice(words);
    GcnDecodeContext decoder;
    std::set<InstEncoding> encodings;
    std::set<std::uint32_t> fields;
    for (const auto& expected : listing) {
        SCOPED_TRACE(expected.text);
        // Taken before decoding, because decodeInstruction moves the slice forward.
        const std::uint32_t offset = slice.offset();
        const GcnInst inst = decoder.decodeInstruction(slice);
        // The length is in bytes and is checked twice: against the distance the slice moved and
        // against LLVM's word count. An instruction with a literal has two words, so all three
        // must come to 8.
        EXPECT_EQ(slice.offset() - offset, inst.length);
        EXPECT_EQ(inst.length, expected.words.size() * 4);
        // Both sides are converted to the same comparable form, so differences of spelling between
        // the decoder and LLVM are settled in these two helpers and not here.
        const auto ours = Testing::FromDecoded(inst);
        const auto llvm = Testing::FromLlvmText(expected.text);
        EXPECT_EQ(ours, llvm) << "ours: " << Testing::ToString(ours)
                              << "\nllvm: " << Testing::ToString(llvm);
        encodings.insert(inst.encoding);
        // Only the first src_count entries are operands that count. Entries past that can still be
        // filled in, or be left Undefined, and must not add to the coverage.
        for (std::uint32_t i = 0; i < inst.src_count; ++i) {
            // Records the kind of operand, not its register number: s5 and s9 both add the value
            // of OperandField::Sgpr.
            fields.insert(static_cast<std::uint32_t>(inst.src[i].field));
        }
    }
    EXPECT_TRUE(slice.atEnd());

    // The corpus covers every encoding of this generation and every kind of
    // source operand.
    for (InstEncoding e : {InstEncoding::SOP2, InstEncoding::SOPK, InstEncoding::SOP1,
                           InstEncoding::SOPC, InstEncoding::SOPP, InstEncoding::SMRD,
                           InstEncoding::VOP1, InstEncoding::VOP2, InstEncoding::VOPC,
                           InstEncoding::VOP3, InstEncoding::VINTRP, InstEncoding::DS,
                           InstEncoding::MUBUF, InstEncoding::MTBUF, InstEncoding::MIMG,
                           InstEncoding::EXP}) {
        EXPECT_TRUE(encodings.contains(e)) << EncodingName(e);
    }
    // These are numeric values of OperandField, for example 106 for VccLo, 126 for ExecLo and 193
    // for InlineIntNeg. Removing the last corpus line that uses one of these kinds makes this loop
    // fail, even if every decoded line still agrees with LLVM.
    for (std::uint32_t field : {0u, 104u, 106u, 108u, 112u, 124u, 126u, 127u, 128u, 129u, 193u,
                                240u, 242u, 247u, 251u, 252u, 253u, 255u, 256u}) {
        EXPECT_TRUE(fields.contains(field)) << "operand code " << field;
    }
}

// What LLVM's text does not show: operand types and counts, the control word
// and the derived flags.
TEST_F(DecoderLlvm, RecordFieldsBeyondTheText) {
    struct Case {
        const char* source;
        // A std::function, because some of the checks capture the two helpers below by reference.
        // They are called within this same test, while the helpers still exist.
        std::function<void(const GcnInst&)> check;
    };
    auto top_byte = [](const GcnInst& i) { return static_cast<std::uint32_t>(i.control >> 56); };
    // Builds the expected top byte: count in bits 0 to 2, size in bits 3 and 4, dwords from bit 5.
    // Shifts bind tighter than the or, so pack(4, 0, 4) is 4 | 0 | 128 = 0x84 and pack(1, 2, 0) is
    // 1 | 16 = 0x11. A count or dwords above 7 would not fit.
    auto pack = [](std::uint32_t count, std::uint32_t size, std::uint32_t dwords) {
        return count | size << 3 | dwords << 5;
    };
    const Case cases[] = {
        {"v_addc_u32_e64 v0, s[2:3], v1, v2, s[4:5]",
         [](const GcnInst& i) {
             // In the long form the carry-out counts as a second destination and the carry-in as a
             // third source, both 64-bit masks.
             EXPECT_EQ(i.dst_count, 2u);
             EXPECT_EQ(i.dst[1].field, OperandField::Sgpr);
             EXPECT_EQ(i.dst[1].code, 2u);
             EXPECT_EQ(i.dst[1].type, ScalarType::Uint64);
             EXPECT_EQ(i.src_count, 3u);
             EXPECT_EQ(i.src[2].type, ScalarType::Uint64);
             EXPECT_FALSE(i.src[0].input_modifier.abs);
         }},
        {"v_addc_u32 v1, vcc, v2, v3, vcc",
         [](const GcnInst& i) {
             // The short form still fills dst[1] with VCC, but neither the carry-out nor the
             // carry-in is counted. Code that needs the carry must look at dst[1] itself and not
             // go by dst_count.
             EXPECT_EQ(i.dst_count, 1u);
             EXPECT_EQ(i.dst[1].field, OperandField::VccLo);
             EXPECT_EQ(i.dst[1].type, ScalarType::Uint64);
             EXPECT_EQ(i.src_count, 2u);
         }},
        {"v_mad_u64_u32 v[0:1], s[2:3], v4, v5, v[6:7]",
         [](const GcnInst& i) {
             // One destination is counted although the carry pair s[2:3] is recorded in dst[1].
             // v_div_scale_f32 below has the same shape of operands but counts two, so the count
             // depends on the opcode and cannot be worked out from the filled entries.
             EXPECT_EQ(i.dst_count, 1u);
             EXPECT_EQ(i.dst[1].code, 2u);
             EXPECT_EQ(i.src[2].type, ScalarType::Uint64);
             EXPECT_EQ(i.dst[0].type, ScalarType::Uint64);
         }},
        {"v_div_scale_f32 v0, vcc, v1, v2, v3",
         [](const GcnInst& i) {
             EXPECT_EQ(i.dst_count, 2u);
             EXPECT_EQ(i.dst[1].field, OperandField::VccLo);
         }},
        {"v_cmp_lt_f32_e64 s[2:3], v1, v2",
         [](const GcnInst& i) {
             // A compare puts its mask in dst[1], not dst[0], in both forms. The long form counts
             // one destination and the short form none, so dst_count is not an index to the mask.
             EXPECT_EQ(i.dst_count, 1u);
             EXPECT_EQ(i.dst[1].type, ScalarType::Uint64);
         }},
        {"v_cmp_lt_f32 vcc, v1, v2",
         [](const GcnInst& i) {
             EXPECT_EQ(i.dst_count, 0u);
             EXPECT_EQ(i.dst[1].field, OperandField::VccLo);
             EXPECT_EQ(i.dst[1].code, 106u);
             EXPECT_EQ(i.control, 0u);
         }},
        {"v_readlane_b32 s1, v2, s3",
         [](const GcnInst& i) {
             // The result goes to a scalar register, so the destination number must be read as an
             // SGPR here, where other vector instructions would name a VGPR.
             EXPECT_EQ(i.dst[0].field, OperandField::Sgpr);
             EXPECT_EQ(i.dst[0].type, ScalarType::Uint32);
             EXPECT_EQ(i.src[1].field, OperandField::Sgpr);
         }},
        {"v_readfirstlane_b32 s5, v6",
         [](const GcnInst& i) {
             EXPECT_EQ(i.dst[0].field, OperandField::Sgpr);
             EXPECT_EQ(i.dst[0].code, 5u);
         }},
        {"v_cvt_f32_u32 v1, v2",
         [](const GcnInst& i) {
             EXPECT_EQ(i.src[0].type, ScalarType::Uint32);
             EXPECT_EQ(i.dst[0].type, ScalarType::Float32);
             // The class follows the encoding as well as the operation: the same conversion is
             // class 39 in the short form and 25 in the _e64 form checked next.
             EXPECT_EQ(i.inst_class, 39u);
         }},
        {"v_cvt_f32_u32_e64 v1, v2", [](const GcnInst& i) { EXPECT_EQ(i.inst_class, 25u); }},
        {"s_load_dwordx4 s[0:3], s[4:5], 0x10",
         [](const GcnInst& i) {
             // An immediate offset is not a source operand. It sits in bits 0 to 7 of the control
             // word, with bit 8 set to mark it, and src[1] stays Undefined. Bits 9 to 13 hold the
             // number of dwords loaded.
             EXPECT_EQ(i.src[1].field, OperandField::Undefined);
             EXPECT_EQ((i.control >> 9) & 0x1F, 4u);
             EXPECT_EQ((i.control >> 8) & 1, 1u);
             EXPECT_EQ(i.control & 0xFF, 0x10u);
             // The base is kept as the instruction encodes it, in units of register pairs: s[4:5]
             // gives 4 / 2 = 2. Whoever uses the code has to scale it.
             EXPECT_EQ(i.src[0].code, 2u);
             EXPECT_EQ(i.src[0].type, ScalarType::Uint32);
         }},
        {"s_buffer_load_dwordx16 s[16:31], s[4:7], s1",
         [](const GcnInst& i) {
             // The largest load, 16 dwords, needs all five bits of the mask. With a register
             // offset, src[1] is filled in instead of the immediate bits.
             EXPECT_EQ((i.control >> 9) & 0x1F, 16u);
             EXPECT_EQ(i.src[1].field, OperandField::Sgpr);
             EXPECT_EQ(i.src[1].type, ScalarType::Uint32);
             EXPECT_EQ(i.dst[0].type, ScalarType::Float32);
         }},
        // Loads into special scalar registers name them, not an SGPR number.
        {"s_load_dwordx2 vcc, s[0:1], 0",
         [](const GcnInst& i) {
             EXPECT_EQ(i.dst[0].field, OperandField::VccLo);
             EXPECT_EQ(i.dst[0].code, 106u);
         }},
        {"s_load_dword vcc_hi, s[0:1], 0x4",
         [](const GcnInst& i) {
             EXPECT_EQ(i.dst[0].field, OperandField::VccHi);
             EXPECT_EQ(i.dst[0].code, 107u);
         }},
        {"s_buffer_load_dword s103, s[4:7], 0x0",
         [](const GcnInst& i) {
             EXPECT_EQ(i.dst[0].field, OperandField::Sgpr);
             EXPECT_EQ(i.dst[0].code, 103u);
         }},
        {"s_memtime s[0:1]",
         [](const GcnInst& i) {
             EXPECT_EQ(i.src_count, 0u);
             EXPECT_EQ(i.dst[0].type, ScalarType::Uint64);
         }},
        {"s_movk_i32 s5, 0x8001",
         [](const GcnInst& i) {
             // The 16-bit constant is kept as encoded, without sign extension: 0x8001 stays 0x8001
             // and does not become 0xFFFF8001. It lives in the control word, so no source is
             // counted.
             EXPECT_EQ(i.control, 0x8001u);
             EXPECT_EQ(i.src_count, 0u);
         }},
        {"buffer_load_format_xyzw v[0:3], v4, s[8:11], 0 idxen",
         [&](const GcnInst& i) { EXPECT_EQ(top_byte(i), pack(4, 0, 4)); }},
        {"buffer_store_format_xy v[0:1], v2, s[4:7], s3 offen offset:4",
         [&](const GcnInst& i) {
             EXPECT_EQ(top_byte(i), pack(2, 0, 2));
             EXPECT_EQ(i.src[3].field, OperandField::Sgpr);
             EXPECT_EQ(i.src[3].code, 3u);
         }},
        {"buffer_load_ubyte v1, v2, s[4:7], 0 offen",
         [&](const GcnInst& i) { EXPECT_EQ(top_byte(i), pack(1, 1, 0)); }},
        {"buffer_store_short v1, off, s[4:7], m0",
         [&](const GcnInst& i) {
             EXPECT_EQ(top_byte(i), pack(1, 2, 0));
             EXPECT_EQ(i.src[3].field, OperandField::M0);
         }},
        {"buffer_load_dwordx3 v[0:2], v4, s[4:7], 0 offen",
         [&](const GcnInst& i) { EXPECT_EQ(top_byte(i), pack(3, 0, 3)); }},
        {"buffer_store_dwordx4 v[0:3], v4, s[8:11], 0 offen",
         [&](const GcnInst& i) {
             EXPECT_EQ(top_byte(i), pack(4, 0, 4));
             // Resource descriptors are numbered in groups of four registers, so s[8:11] is 8 / 4
             // = 2. The scalar offset in src[3], by contrast, is a plain register number, as s3
             // above shows.
             EXPECT_EQ(i.src[2].code, 2u);
         }},
        {"buffer_atomic_smax_x2 v[0:1], v2, s[4:7], 0 offen",
         [&](const GcnInst& i) { EXPECT_EQ(top_byte(i), pack(2, 0, 2)); }},
        {"buffer_atomic_add v1, v2, s[4:7], 0 offen glc",
         [&](const GcnInst& i) {
             EXPECT_EQ(top_byte(i), pack(1, 0, 1));
             EXPECT_EQ(i.src[0].type, ScalarType::Uint32);
         }},
        {"tbuffer_load_format_xyzw v[0:3], v4, s[8:11], dfmt:14, nfmt:7, 0 idxen",
         [](const GcnInst& i) {
             // Typed buffers carry dfmt in bits 19 to 22 and nfmt in bits 23 to 25 beside the
             // component count. The values 14 and 7 set the top bit of their fields, so a mask
             // that is too narrow would fail.
             EXPECT_EQ((i.control >> 56) & 7, 4u);
             EXPECT_EQ((i.control >> 19) & 0xF, 14u);
             EXPECT_EQ((i.control >> 23) & 7, 7u);
         }},
        {"tbuffer_store_format_xy v[0:1], v2, s[4:7], dfmt:11, nfmt:4, s1 offen",
         [](const GcnInst& i) { EXPECT_EQ((i.control >> 56) & 7, 2u); }},
        {"image_sample_c_lz_o v0, v[4:7], s[8:15], s[16:19] dmask:0x1",
         [](const GcnInst& i) {
             // Bits 26 to 33 hold the flags that MimgModifiers derives from the opcode name. The
             // sampler code below is s[16:19] as a group of four, 16 / 4 = 4.
             EXPECT_EQ((i.control >> 26) & 0xFF, 0xE0u);
             EXPECT_EQ((i.control >> 34) & 0xFFFFFF, 0u);
             EXPECT_EQ(i.src[3].code, 4u);
             EXPECT_EQ(i.dst_count, 0u);
         }},
        {"image_sample_c_d_cl_o v0, v[4:11], s[8:15], s[16:19] dmask:0x1 da",
         [](const GcnInst& i) {
             EXPECT_EQ((i.control >> 26) & 0xFF, 0xCCu);
             EXPECT_EQ((i.control >> 14) & 1, 1u);
         }},
        {"image_gather4_c v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x1",
         [](const GcnInst& i) { EXPECT_EQ(i.src[0].type, ScalarType::Any); }},
        {"image_store v[0:3], v[4:7], s[8:15] dmask:0xf unorm",
         [](const GcnInst& i) {
             // A store reads its data register, yet the register is still recorded in dst[0], as
             // it is for a load.
             EXPECT_EQ(i.dst[0].field, OperandField::Vgpr);
             EXPECT_EQ((i.control >> 26) & 0xFF, 0u);
         }},
        {"ds_write2_b32 v1, v2, v3 offset0:4 offset1:8",
         [](const GcnInst& i) { EXPECT_EQ((i.control >> 18) & 0xFF, 0x01u | 0x40u); }},
        {"ds_write2st64_b64 v1, v[2:3], v[4:5] offset1:1",
         [](const GcnInst& i) { EXPECT_EQ((i.control >> 18) & 0xFF, 0x08u | 0x80u); }},
        {"ds_read_i8 v0, v1", [](const GcnInst& i) { EXPECT_EQ((i.control >> 18) & 0xFF, 0x02u | 0x10u); }},
        {"ds_read_u16 v0, v1", [](const GcnInst& i) { EXPECT_EQ((i.control >> 18) & 0xFF, 0x20u); }},
        {"ds_write_b8 v1, v2", [](const GcnInst& i) { EXPECT_EQ((i.control >> 18) & 0xFF, 0x10u); }},
        {"ds_max_rtn_i32 v0, v1, v2",
         [](const GcnInst& i) { EXPECT_EQ((i.control >> 18) & 0xFF, 0x02u | 0x40u); }},
        {"ds_cmpst_rtn_b64 v[0:1], v2, v[4:5], v[6:7]",
         [](const GcnInst& i) {
             EXPECT_EQ((i.control >> 18) & 0xFF, 0x80u);
             EXPECT_EQ(i.dst_count, 1u);
             // Compare-and-swap has two data operands after the address, so v[6:7] must land in
             // src[2].
             EXPECT_EQ(i.src[2].code, 6u);
         }},
        {"exp mrt0 v0, v1, v2, v3 done vm",
         [](const GcnInst& i) {
             // Both instruction words are kept, the first in the low half. In 0xF800180F the low
             // 0xF enables four components, and 0x1800 is done (0x800) plus vm (0x1000). The high
             // half names v0 to v3, one byte each from the bottom up.
             EXPECT_EQ(i.control, 0x03020100F800180Full);
             EXPECT_EQ(i.category, InstCategory::Export);
         }},
        {"v_interp_p2_f32 v2, v3, attr5.w",
         [](const GcnInst& i) {
             // The raw word is kept. Its parts are v3 in the low byte, channel w as 3 << 8,
             // attribute 5 as 5 << 10, the opcode as 1 << 16 and v2 as 2 << 18, under the encoding
             // prefix 0xC8000000.
             EXPECT_EQ(i.control, 0xC8091703u);
             EXPECT_EQ(i.dst[0].code, 2u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        c.check(DecodeSingle(c.source));
    }
}

// The save-and-mask family, each form by the words LLVM makes of it: its
// opcode, the register pair the old EXEC goes to and the source of the new
// mask. The opcodes beside the family are not of it.
TEST_F(DecoderLlvm, SaveExecFamilyByItsWords) {
    struct Row {
        const char* source;
        // Typed by hand and not taken from LLVM. A SOP1 word holds the source in its low byte, the
        // opcode in the next and the destination from bit 16: 0xBE8425C1 is source 0xC1 = 193,
        // opcode 0x25 and destination 4.
        std::vector<std::uint32_t> words;
        Opcode opcode;
        InstOperand dst;
        InstOperand src;
        bool saves_exec;
    };
    // Sets only the field and the code. These are the only members of dst and src that the loop
    // compares, so the rest can keep their defaults.
    const auto operand = [](OperandField field, std::uint32_t code) {
        return InstOperand{.field = field, .code = code};
    };
    const Row rows[] = {
        {"s_and_saveexec_b64 s[0:1], vcc", {0xBE80246A}, Opcode::S_AND_SAVEEXEC_B64,
         operand(OperandField::Sgpr, 0), operand(OperandField::VccLo, 106), true},
        {"s_or_saveexec_b64 s[4:5], -1", {0xBE8425C1}, Opcode::S_OR_SAVEEXEC_B64,
         operand(OperandField::Sgpr, 4), operand(OperandField::InlineIntNeg, 193), true},
        {"s_xor_saveexec_b64 s[2:3], s[6:7]", {0xBE822606}, Opcode::S_XOR_SAVEEXEC_B64,
         operand(OperandField::Sgpr, 2), operand(OperandField::Sgpr, 6), true},
        {"s_andn2_saveexec_b64 s[0:1], s[0:1]", {0xBE802700}, Opcode::S_ANDN2_SAVEEXEC_B64,
         operand(OperandField::Sgpr, 0), operand(OperandField::Sgpr, 0), true},
        {"s_orn2_saveexec_b64 s[8:9], exec", {0xBE88287E}, Opcode::S_ORN2_SAVEEXEC_B64,
         operand(OperandField::Sgpr, 8), operand(OperandField::ExecLo, 126), true},
        {"s_nand_saveexec_b64 s[10:11], 0x12345678", {0xBE8A29FF, 0x12345678},
         Opcode::S_NAND_SAVEEXEC_B64, operand(OperandField::Sgpr, 10),
         operand(OperandField::Literal, 0x12345678), true},
        {"s_nor_saveexec_b64 vcc, s[12:13]", {0xBEEA2A0C}, Opcode::S_NOR_SAVEEXEC_B64,
         operand(OperandField::VccLo, 106), operand(OperandField::Sgpr, 12), true},
        {"s_xnor_saveexec_b64 s[100:101], 0", {0xBEE42B80}, Opcode::S_XNOR_SAVEEXEC_B64,
         operand(OperandField::Sgpr, 100), operand(OperandField::InlineZero, 128), true},
        {"s_bitset1_b64 s[0:1], s2", {0xBE801E02}, Opcode::S_BITSET1_B64,
         operand(OperandField::Sgpr, 0), operand(OperandField::Sgpr, 2), false},
        {"s_quadmask_b32 s1, s2", {0xBE812C02}, Opcode::S_QUADMASK_B32,
         operand(OperandField::Sgpr, 1), operand(OperandField::Sgpr, 2), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        const auto listing = AssembleListing(row.source);
        ASSERT_EQ(listing.size(), 1u);
        EXPECT_EQ(listing[0].words, row.words);
        // Decodes the typed words rather than LLVM's. If the two differ, the check above reports
        // it and the decoder is still tested against the row.
        GcnCodeSlice slice(row.words);
        GcnDecodeContext decoder;
        const GcnInst inst = decoder.decodeInstruction(slice);
        EXPECT_TRUE(slice.atEnd());
        EXPECT_EQ(inst.opcode, row.opcode);
        EXPECT_EQ(inst.encoding, InstEncoding::SOP1);
        EXPECT_EQ(inst.length, row.words.size() * 4);
        EXPECT_EQ(inst.src_count, 1u);
        EXPECT_EQ(inst.dst_count, 1u);
        EXPECT_EQ(inst.dst[0].field, row.dst.field);
        EXPECT_EQ(inst.dst[0].code, row.dst.code);
        EXPECT_EQ(inst.src[0].field, row.src.field);
        // For a literal the code is the value itself, 0x12345678, and not the 255 that marks it in
        // the first word.
        EXPECT_EQ(inst.src[0].code, row.src.code);
        // The last two rows guard the edges of the family: its opcodes run from 0x24 to 0x2B, and
        // S_QUADMASK_B32 is the very next one, 0x2C.
        EXPECT_EQ(inst.IsSaveExec(), row.saves_exec);
        if (row.saves_exec) {
            EXPECT_EQ(inst.category, InstCategory::ScalarALU);
            EXPECT_EQ(inst.dst[0].type, ScalarType::Uint64);
            EXPECT_EQ(inst.src[0].type, ScalarType::Uint64);
        }
    }
}

} // namespace
} // namespace Shader::Gcn
