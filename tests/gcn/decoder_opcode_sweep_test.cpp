// Every opcode of the tables against LLVM's assembler: one instruction per
// named opcode is assembled, and the decoder must give back that opcode.
//
// Operands are not known per opcode here, so each opcode is tried with the
// operand forms of its encoding in turn until LLVM accepts one; all opcodes
// still open are assembled together, once per form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/format_tables.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"

namespace Shader::Gcn {
namespace {

// Sends each opcode of the decoder's table through LLVM's assembler and back through the decoder,
// which must return the same opcode. The table comes from the decoder's own opcode list, and names
// become LLVM mnemonics that are paired with guessed operands. Opcodes wait in a shrinking list,
// and each leaves it the first time LLVM accepts one of its lines. It is then either decoded, or
// refused by the decoder, which is allowed only where its format row is incomplete. Whatever is
// still waiting at the end must be on the list of names LLVM has no form for.
struct TableOpcode {
    InstEncoding encoding;
    Opcode opcode;
    std::string_view name;
};

// Built by defining GCN_OPCODE and including the opcode list, so a new row there enters the sweep
// without a change here. Only the encoding and the name are used, and the name becomes both the
// enumerator and its text.
constexpr TableOpcode kTableOpcodes[] = {
#define GCN_OPCODE(enc, native, name, cls, category, srcs, dsts, src_type, dst_type)               \
    {InstEncoding::enc, Opcode::name, #name},
#include "gpu/shader_recompiler/frontend/opcodes.inc"
};

/// Operand forms tried per encoding, in order.
const std::map<InstEncoding, std::vector<std::string_view>> kOperandForms = {
    {InstEncoding::SOP2,
     {"s1, s2, s3", "s[2:3], s4, s5", "s[2:3], s[4:5], s[6:7]", "s[2:3], s[4:5], s6",
      "s1, s[2:3], s4"}},
    {InstEncoding::SOPK,
     {"s1, 0x1234", "hwreg(HW_REG_MODE), s1", "s1, hwreg(HW_REG_MODE)",
      "hwreg(HW_REG_MODE), 0x3", "s[2:3], 0x10", "s[4:5], s[6:7], 0x4"}},
    {InstEncoding::SOP1,
     {"s1, s2", "s[2:3], s[4:5]", "s1, s[2:3]", "s[2:3]", "s[2:3], s4", "", "s2"}},
    {InstEncoding::SOPC, {"s1, s2", "s[2:3], s[4:5]", "s1, 4", "s1", "s[2:3], s4"}},
    {InstEncoding::SOPP, {"", "0x1", "vmcnt(0)", "sendmsg(MSG_INTERRUPT)"}},
    {InstEncoding::SMRD,
     {"s1, s[2:3], 0x4", "s[2:3], s[4:5], 0x4", "s[4:7], s[2:3], 0x4", "s[8:15], s[2:3], 0x4",
      "s[16:31], s[2:3], 0x4", "s1, s[4:7], 0x4", "s[2:3], s[4:7], 0x4", "s[4:7], s[4:7], 0x4",
      "s[8:15], s[4:7], 0x4", "s[16:31], s[4:7], 0x4", "s[2:3]", ""}},
    {InstEncoding::VINTRP, {"v1, v2, attr0.x", "v1, p10, attr0.x"}},
    {InstEncoding::VOP2,
     {"v1, v2, v3", "v1, vcc, v2, v3", "v1, vcc, v2, v3, vcc", "v1, s2, v3", "v1, v2, v3, vcc",
      "s1, v2, s3", "v1, s2, s3", "v1, v2, 0x1234, v3", "v1, v2, v3, 0x1234"}},
    {InstEncoding::VOP1,
     {"v1, v2", "v[2:3], v[4:5]", "v1, v[2:3]", "v[2:3], v4", "s1, v2", "", "v1, s2"}},
    {InstEncoding::VOPC, {"vcc, v1, v2", "vcc, v[2:3], v[4:5]", "vcc, v[2:3], v4"}},
    {InstEncoding::VOP3,
     {"v1, v2, v3, v4", "v1, v2, v3", "v[2:3], v[4:5], v[6:7], v[8:9]", "v[2:3], v[4:5], v[6:7]",
      "v[2:3], v[4:5], v6", "v1, vcc, v2, v3, v4", "v[2:3], vcc, v[4:5], v[6:7], v[8:9]",
      "v[2:3], s[4:5], v6, v7, v[8:9]", "v1, v[2:3], v4", "v[2:3], v4, v5", "v1, v2",
      "v[2:3], v[4:5], v[6:7], v8"}},
    {InstEncoding::VOP3P, {"v1, v2, v3, v4", "v1, v2, v3"}},
    {InstEncoding::DS,
     {"v1, v2", "v1, v2, v3", "v1, v2, v3, v4", "v[2:3], v1", "v1, v[2:3]",
      "v[2:3], v1, v[4:5]", "v1, v[2:3], v[4:5]", "v[2:3], v1, v[4:5], v[6:7]", "v1",
      "v[2:3], v1, v2, v3", "v[4:7], v1, v[2:3], v[8:9]", "v1, v2 gds", "v1 gds",
      "v1, v2, v3 gds", "", "v[2:5], v1", "v[2:4], v1", "v1, v[2:5]", "v1, v[2:4]"}},
    {InstEncoding::MUBUF,
     {"v1, off, s[4:7], s1", "v[2:3], off, s[4:7], s1", "v[2:4], off, s[4:7], s1",
      "v[2:5], off, s[4:7], s1", "v1, off, s[4:7], s1 glc", "v[2:3], off, s[4:7], s1 glc",
      "v[2:5], off, s[4:7], s1 glc", ""}},
    {InstEncoding::MTBUF,
     {"v1, off, s[4:7], s1", "v[2:3], off, s[4:7], s1", "v[2:4], off, s[4:7], s1",
      "v[2:5], off, s[4:7], s1"}},
    {InstEncoding::MIMG,
     {"v[0:3], v[4:7], s[8:15] dmask:0xf", "v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf",
      "v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x1", "v0, v[4:7], s[8:15] dmask:0x1",
      "v0, v[4:7], s[8:15] dmask:0x1 glc", "v[0:3], v[4:7], s[8:15] dmask:0xf unorm",
      "v0, v4, s[8:15] dmask:0x1", "v[0:1], v[4:7], s[8:15] dmask:0x3 glc",
      "v[0:3], v4, s[8:15] dmask:0xf", "v[0:3], v[4:5], s[8:15], s[16:19] dmask:0xf",
      "v[0:3], v[4:6], s[8:15], s[16:19] dmask:0xf", "v[0:3], v[4:8], s[8:15], s[16:19] dmask:0xf",
      "v[0:3], v[4:9], s[8:15], s[16:19] dmask:0xf", "v[0:3], v[4:10], s[8:15], s[16:19] dmask:0xf",
      "v[0:3], v[4:11], s[8:15], s[16:19] dmask:0xf",
      "v[0:3], v[4:12], s[8:15], s[16:19] dmask:0xf"}},
    {InstEncoding::EXP, {"mrt0 v1, v2, v3, v4"}},
};

/// Named opcodes that LLVM 15 has no form of for this generation (16-bit and
/// packed math, later additions, names of its own for debug and fork
/// instructions).
const std::set<std::string_view> kWithoutLlvmForm = {
    "S_CBRANCH_G_FORK", "S_GETREG_REGRD_B32", "S_MOV_REGRD_B32", "S_MOV_FED_B32",
    "V_CMP_LT_I16", "V_CMP_EQ_I16", "V_CMP_LE_I16", "V_CMP_GT_I16", "V_CMP_NE_I16",
    "V_CMP_GE_I16", "V_CMP_LT_U16", "V_CMP_EQ_U16", "V_CMP_LE_U16", "V_CMP_GT_U16",
    "V_CMP_NE_U16", "V_CMP_GE_U16", "V_CMP_F_F16", "V_CMP_LT_F16", "V_CMP_EQ_F16",
    "V_CMP_LE_F16", "V_CMP_GT_F16", "V_CMP_LG_F16", "V_CMP_GE_F16", "V_CMP_O_F16",
    "V_WRITELANE_B32", "V_ADD_F16", "V_SUB_F16", "V_SUBREV_F16", "V_MUL_F16", "V_MAX_F16",
    "V_MIN_F16", "V_LDEXP_F16", "V_MOV_FED_B32", "V_RCP_F16", "V_SQRT_F16", "V_QSAD_U8",
    "V_MQSAD_U8", "V_MQSAD_U32_U8", "V_ADD_NC_U16", "V_LSHRREV_B16", "V_ASHRREV_I16",
    "V_ADD_NC_I16", "V_SUB_NC_I16", "V_SUB_CO_U32", "V_LSHLREV_B16", "V_MAD_F16",
    "V_LSHL_ADD_U32", "V_ADD_LSHL_U32", "V_MIN3_F16", "V_MAX3_F16", "V_MED3_F16", "V_MAD_I16",
    "V_ADD3_U32", "V_LSHL_OR_B32", "V_AND_OR_B32", "V_OR3_B32", "DS_CONDXCHG32_RTN_B128",
    "BUFFER_WBINVL1_SC", "V_PK_MAD_I16", "V_PK_MUL_LO_U16", "V_PK_ADD_I16", "V_PK_SUB_I16",
    "V_PK_LSHLREV_B16", "V_PK_LSHRREV_B16", "V_PK_ASHRREV_I16", "V_PK_MAX_I16", "V_PK_MIN_I16",
    "V_PK_MAD_U16", "V_PK_ADD_U16", "V_PK_SUB_U16", "V_PK_MAX_U16", "V_PK_MIN_U16",
    "V_PK_FMA_F16", "V_PK_ADD_F16", "V_PK_MUL_F16", "V_PK_MIN_F16", "V_PK_MAX_F16",
    "V_MAD_MIX_F32", "V_MAD_MIXLO_F16", "V_MAD_MIXHI_F16",
};

/// Whether the opcode's format row is incomplete, which makes the decoder
/// refuse it as code it cannot translate.
bool RowIsIncomplete(const TableOpcode& entry) {
    // Opcodes of all encodings share one numbering, while a format row counts from the start of
    // its own encoding. With a base of 67, opcode 70 is row 3.
    const std::uint32_t row = static_cast<std::uint32_t>(entry.opcode) -
                              GetEncodingInfo(entry.encoding).flat_base;
    const InstFormat format = InstructionFormat(entry.encoding, row);
    // One undefined type is enough; the row need not be blank otherwise.
    return format.src_type == ScalarType::Undefined || format.dst_type == ScalarType::Undefined;
}

/// LLVM's mnemonic for an opcode: lower case, with its names for the integer
/// compares "not equal" and "always true".
std::string Mnemonic(std::string_view name, bool with_e32_suffix) {
    std::string text;
    for (char c : name) {
        // The cast matters because tolower has undefined behavior for negative char values.
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Also matches the v_cmpx names. Other opcodes are left alone even if their names contain one
    // of the fragments.
    if (text.starts_with("v_cmp")) {
        // The fragments include the type letter, so only integer compares are renamed:
        // v_cmp_lg_i32 becomes v_cmp_ne_i32 and v_cmpx_tru_u64 becomes v_cmpx_t_u64, while
        // v_cmp_lg_f32 keeps its name.
        for (const auto& [ours, llvm] : {std::pair{"_lg_i", "_ne_i"}, std::pair{"_lg_u", "_ne_u"},
                                         std::pair{"_tru_i", "_t_i"}, std::pair{"_tru_u", "_t_u"}}) {
            if (const auto at = text.find(ours); at != std::string::npos) {
                // The pair holds plain char pointers, so the length to replace is taken through a
                // string_view.
                text.replace(at, std::string_view(ours).size(), llvm);
            }
        }
    }
    if (with_e32_suffix) {
        text += "_e32";
    }
    return text;
}

TEST(DecoderOpcodeSweep, EveryTableOpcodeDecodesAsItself) {
    // The tests' independent assembler is part of the build: missing, it fails.
    ASSERT_TRUE(Testing::AssemblerAvailable()) << "llvm-mc and llvm-objcopy 15 not found";

    // Opcodes LLVM has not yet accepted in any form. The pointers refer to the constant table, so
    // they stay valid for the whole test.
    std::vector<const TableOpcode*> open;
    for (const TableOpcode& entry : kTableOpcodes) {
        open.push_back(&entry);
    }
    std::size_t decoded = 0;
    std::size_t refused = 0;
    // The 32-bit VOP forms first (by their _e32 name), then without the suffix.
    for (const bool e32 : {true, false}) {
        // The loop has no bound of its own, because the encodings have different numbers of forms.
        // It ends when no opcode is left, or when this form number lies past the list of every
        // opcode still open.
        for (std::size_t form = 0; !open.empty(); ++form) {
            std::vector<const TableOpcode*> tried;
            std::vector<std::string> lines;
            for (const TableOpcode* entry : open) {
                // at() throws for an encoding without an entry in the map, so a new encoding in
                // the table fails the test until its operand forms are added.
                const auto& forms = kOperandForms.at(entry->encoding);
                if (form >= forms.size()) {
                    continue;
                }
                // Only these encodings have an _e32 spelling. The others get the same text in both
                // passes, so their second pass repeats lines LLVM has already turned down.
                const bool vop32 = entry->encoding == InstEncoding::VOP1 ||
                                   entry->encoding == InstEncoding::VOP2 ||
                                   entry->encoding == InstEncoding::VOPC;
                // tried and lines grow together, and the results below are read by the same index,
                // so the two must stay in step.
                tried.push_back(entry);
                lines.push_back(Mnemonic(entry->name, e32 && vop32) + " " +
                                std::string(forms[form]));
            }
            if (tried.empty()) {
                break;
            }
            // One call for the whole batch, with a separate result per line: a rejected line
            // leaves its own result empty and does not affect the others.
            const auto results = Testing::AssembleEach(lines);
            for (std::size_t i = 0; i < tried.size(); ++i) {
                if (!results[i]) {
                    continue;
                }
                SCOPED_TRACE(lines[i]);
                GcnCodeSlice slice(results[i]->words);
                GcnDecodeContext decoder;
                // Removed before decoding, so an opcode is judged once, by the first form LLVM
                // accepts, even if the decoder then gets it wrong or refuses it. Erasing here is
                // possible because the loop over open has finished and this one walks tried.
                std::erase(open, tried[i]);
                try {
                    const GcnInst inst = decoder.decodeInstruction(slice);
                    EXPECT_EQ(inst.opcode, tried[i]->opcode) << "decoded as " << OpcodeName(inst.opcode)
                                                             << " (" << results[i]->text << ")";
                    // An operand form with a literal makes two words, and the decoder must consume
                    // both.
                    EXPECT_TRUE(slice.atEnd());
                    ++decoded;
                } catch (const ShaderCodeError&) {
                    // A refusal counts as correct only if the table itself marks the opcode as
                    // undefined. Other exception types are not caught and end the test.
                    EXPECT_TRUE(RowIsIncomplete(*tried[i])) << "refused by the decoder";
                    ++refused;
                }
            }
        }
    }
    std::vector<std::string_view> missing;
    for (const TableOpcode* entry : open) {
        // Consulted only for opcodes that are still open. A listed name that LLVM did accept has
        // been decoded and checked like the others.
        if (!kWithoutLlvmForm.contains(entry->name)) {
            missing.push_back(entry->name);
        }
    }
    EXPECT_TRUE(missing.empty()) << "no operand form LLVM accepts for " << missing.size()
                                 << " opcodes, the first " << (missing.empty() ? "" : missing[0]);
    // Each table entry ends up in exactly one place: decoded, refused or still open. A mismatch
    // means an opcode was counted twice or lost.
    EXPECT_EQ(decoded + refused + open.size(), std::size(kTableOpcodes));
    // Keeps the test from passing when most opcodes are merely refused or excused. Even a wrongly
    // decoded opcode is counted here, since its mismatch has already been reported.
    EXPECT_GE(decoded, 800u);
}

} // namespace
} // namespace Shader::Gcn
