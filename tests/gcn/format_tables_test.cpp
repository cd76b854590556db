// The opcode numbering and the format tables, checked against facts typed
// here independently of opcodes.inc.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/format_tables.h"

namespace Shader::Gcn {
namespace {

// Checks the shared opcode numbering, the format row of each opcode and the modifier flags of
// image opcodes against values written out by hand. The numbering comes first because the other
// tests build on it: they turn a start value plus a native number into an Opcode, look up its name
// and then read its row. Single rows are compared in full, while whole encodings are swept for two
// rules, that long vector forms repeat the short ones and that exactly the listed opcodes have
// undefined types. The sweeps skip exceptions by name, so a renamed opcode also needs its entry
// changed here.
TEST(OpcodeNumbering, AnchorsAndCounts) {
    struct Anchor {
        Opcode opcode;
        std::uint32_t value;
        std::string_view name;
    };
    // Many anchors sit on both sides of a border between encodings, such as 44 and 45 for SOP2 and
    // SOPK, or 1617 and 1618 for SMRD and DS. An entry added or lost inside an encoding shifts
    // everything after it, and the first anchor that fails shows where.
    const Anchor anchors[] = {
        {Opcode::S_ADD_U32, 0, "S_ADD_U32"},
        {Opcode::S_ABSDIFF_I32, 44, "S_ABSDIFF_I32"},
        {Opcode::S_MOVK_I32, 45, "S_MOVK_I32"},
        {Opcode::S_SETREG_IMM32_B32, 66, "S_SETREG_IMM32_B32"},
        {Opcode::S_MOV_B32, 70, "S_MOV_B32"},
        {Opcode::S_CMP_EQ_I32, 121, "S_CMP_EQ_I32"},
        {Opcode::S_NOP, 138, "S_NOP"},
        {Opcode::V_CMP_F_F32, 165, "V_CMP_F_F32"},
        {Opcode::V_CMPX_TRU_U64, 412, "V_CMPX_TRU_U64"},
        {Opcode::V_CNDMASK_B32, 413, "V_CNDMASK_B32"},
        {Opcode::V_NOP, 473, "V_NOP"},
        {Opcode::V_MAD_LEGACY_F32, 879, "V_MAD_LEGACY_F32"},
        {Opcode::V_OR3_B32, 1441, "V_OR3_B32"},
        {Opcode::V_INTERP_P1_F32, 1583, "V_INTERP_P1_F32"},
        {Opcode::S_LOAD_DWORD, 1586, "S_LOAD_DWORD"},
        {Opcode::S_DCACHE_INV, 1617, "S_DCACHE_INV"},
        {Opcode::DS_ADD_U32, 1618, "DS_ADD_U32"},
        {Opcode::BUFFER_LOAD_FORMAT_X, 1874, "BUFFER_LOAD_FORMAT_X"},
        {Opcode::TBUFFER_LOAD_FORMAT_X, 1988, "TBUFFER_LOAD_FORMAT_X"},
        {Opcode::IMAGE_LOAD, 1996, "IMAGE_LOAD"},
        {Opcode::IMAGE_SAMPLE_CL, 2029, "IMAGE_SAMPLE_CL"},
        {Opcode::EXP, 2108, "EXP"},
        {Opcode::V_PK_MAD_I16, 2109, "V_PK_MAD_I16"},
        {Opcode::V_MAD_MIXHI_F16, 2143, "V_MAD_MIXHI_F16"},
    };
    for (const auto& anchor : anchors) {
        EXPECT_EQ(static_cast<std::uint32_t>(anchor.opcode), anchor.value) << anchor.name;
        EXPECT_EQ(OpcodeName(anchor.opcode), anchor.name);
    }
    int named = 0;
    // The numbering has holes for native numbers without an opcode, and those give an empty name.
    // Scanning all of it counts the named ones, so adding or dropping a name changes the total
    // even when no anchor moves.
    for (std::uint32_t value = 0; value < NumOpcodes; ++value) {
        named += !OpcodeName(static_cast<Opcode>(value)).empty();
    }
    EXPECT_EQ(named, 906);
    EXPECT_EQ(OpcodeName(static_cast<Opcode>(67)), "");   // SOP1 native 0 has no name
    EXPECT_EQ(OpcodeName(static_cast<Opcode>(5000)), ""); // beyond the numbering
}

TEST(FormatTables, RowsNamedByTheParts) {
    struct Case {
        InstEncoding encoding;
        // The row inside the encoding, not the shared opcode number. For VOP3 the short opcodes
        // come first: VOPC from 0, VOP2 from 256 and VOP1 from 384, so 384 + 5 is the long form of
        // VOP1 row 5.
        std::uint32_t row;
        InstFormat format;
    };
    using enum ScalarType;
    // Each format reads: instruction class, category, number of sources, number of destinations,
    // source type, destination type. S_BCNT1_I32_B64 thus takes one Uint64 and gives one Sint32.
    // An empty {} stands for a default row, which is expected both for a blank entry inside the
    // table (VOP3 row 170) and for a row past its end (883), so a lookup out of range must return
    // that default.
    const Case cases[] = {
        {InstEncoding::SOP2, 0, {1, InstCategory::ScalarALU, 2, 1, Uint32, Uint32}},
        {InstEncoding::SOP1, 16, {3, InstCategory::ScalarALU, 1, 1, Uint64, Sint32}}, // S_BCNT1_I32_B64
        {InstEncoding::SOP1, 31, {44, InstCategory::FlowControl, 0, 1, Uint64, Uint64}}, // S_GETPC_B64
        {InstEncoding::SOP1, 26, {3, InstCategory::ScalarALU, 1, 1, Sint32, Sint32}}, // S_SEXT_I32_I16
        {InstEncoding::SMRD, 29, {51, InstCategory::ScalarMemory, 1, 1, Undefined, Undefined}},
        {InstEncoding::SMRD, 30, {51, InstCategory::ScalarMemory, 0, 1, Any, Uint64}}, // S_MEMTIME
        {InstEncoding::SMRD, 8, {51, InstCategory::ScalarMemory, 1, 1, Float32, Float32}},
        {InstEncoding::VOP2, 0, {18, InstCategory::VectorALU, 2, 1, Uint32, Uint32}},
        {InstEncoding::VOP1, 5, {39, InstCategory::VectorALU, 1, 1, Sint32, Float32}}, // V_CVT_F32_I32
        {InstEncoding::VOP3, 384 + 5, {25, InstCategory::VectorALU, 1, 1, Sint32, Float32}},
        {InstEncoding::VOP3, 256 + 3, {14, InstCategory::VectorALU, 2, 1, Float32, Float32}}, // V_ADD_F32
        {InstEncoding::VOP3, 256, {18, InstCategory::VectorALU, 3, 1, Uint32, Uint32}},  // V_CNDMASK_B32
        {InstEncoding::VOP3, 256 + 52, {20, InstCategory::VectorALU, 2, 1, Float16, Float16}}, // V_SUBREV_F16
        {InstEncoding::VOP3, 321, {21, InstCategory::VectorALU, 3, 1, Float32, Float32}}, // V_MAD_F32
        {InstEncoding::VOP3, 361, {16, InstCategory::VectorALU, 2, 1, Uint32, Uint32}},   // V_MUL_LO_U32
        {InstEncoding::VOP3, 170, {}},                                                     // V_CMP_EQ_U16
        {InstEncoding::VOP3, 882, {16, InstCategory::VectorALU, 3, 1, Uint32, Uint32}},   // V_OR3_B32
        {InstEncoding::VOP3, 883, {}},                                                     // past the table
        {InstEncoding::VOP1, 17, {15, InstCategory::VectorALU, 1, 1, Uint32, Float32}},   // V_CVT_F32_UBYTE0
        {InstEncoding::VOP3, 384 + 17, {15, InstCategory::VectorALU, 1, 1, Undefined, Undefined}},
        {InstEncoding::VOP3P, 14, {17, InstCategory::VectorALU, 3, 1, Float16, Float16}}, // V_PK_FMA_F16
        {InstEncoding::VOP3P, 6, {17, InstCategory::VectorALU, 2, 1, Sint16, Uint16}},    // V_PK_ASHRREV_I16
        {InstEncoding::MUBUF, 0, {53, InstCategory::VectorMemory, 4, 1, Uint32, Float32}},
        {InstEncoding::MUBUF, 12, {52, InstCategory::VectorMemory, 4, 1, Uint32, Float32}},
        {InstEncoding::MUBUF, 50, {54, InstCategory::VectorMemory, 4, 1, Uint32, Uint32}},
        {InstEncoding::MUBUF, 95, {54, InstCategory::VectorMemory, 4, 1, Float64, Float64}},
        {InstEncoding::MUBUF, 82, {54, InstCategory::VectorMemory, 4, 1, Uint64, Uint32}},
        {InstEncoding::MIMG, 0, {55, InstCategory::VectorMemory, 4, 1, Uint32, Float32}},
        {InstEncoding::MIMG, 22, {57, InstCategory::VectorMemory, 4, 1, Sint32, Sint32}}, // SMAX
        {InstEncoding::MIMG, 32, {58, InstCategory::VectorMemory, 4, 1, Float32, Float32}},
        {InstEncoding::EXP, 0, {78, InstCategory::Export, 4, 1, Float32, Any}},
        {InstEncoding::VINTRP, 2, {77, InstCategory::VectorInterpolation, 1, 1, Float32, Float32}},
        {InstEncoding::SOPP, 20, {79, InstCategory::DebugProfile, 0, 1, Any, Any}},
        {InstEncoding::DS, 57, {59, InstCategory::DataShare, 3, 1, Sint32, Sint32}}, // DS_READ_I8
    };
    for (const auto& c : cases) {
        const InstFormat row = InstructionFormat(c.encoding, c.row);
        // Compares the whole row at once, so a wrong operand count fails just as a wrong type
        // does.
        EXPECT_EQ(row, c.format) << EncodingName(c.encoding) << " row " << c.row;
    }
}

TEST(FormatTables, VopThreeFormsRepeatTheShortRows) {
    // Every VOP3 row of a VOPC, VOP2 or VOP1 opcode equals the short row, except
    // the opcodes whose VOP3 form differs.
    const std::set<std::string_view> differ = {
        "V_CNDMASK_B32", "V_MADMK_F32", "V_MADAK_F32", "V_ADD_I32", "V_SUB_I32", "V_SUBREV_I32",
        "V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32", "V_CVT_F32_I32", "V_CVT_F32_U32",
        "V_CVT_U32_F32", "V_CVT_I32_F32", "V_SUBREV_F16", "V_CMP_EQ_U16", "V_CMP_LE_U16",
        "V_CMP_GT_U16", "V_CMP_NE_U16", "V_CMP_GE_U16", "V_TRUNC_F64", "V_CEIL_F64",
        "V_RNDNE_F64", "V_FLOOR_F64", "V_NOP", "V_CVT_F32_UBYTE0", "V_CVT_F32_UBYTE1",
        "V_CVT_F32_UBYTE2", "V_CVT_F32_UBYTE3"};
    // first is where the encoding starts in the shared numbering and supplies the name. rows is
    // the length of its short table, and vop3_row is where its long forms start among the VOP3
    // rows.
    struct Short {
        InstEncoding encoding;
        std::uint32_t first, rows, vop3_row;
    };
    // V_ADD_F32 shows how the numbers fit together: native 3 of VOP2 is opcode 413 + 3 = 416,
    // short row 3 and VOP3 row 256 + 3 = 259. VOP2 has 59 rows here although it owns 60 opcode
    // numbers, because the last one, V_LDEXP_F16, has no row.
    for (const Short s : {Short{InstEncoding::VOPC, 165, 248, 0}, Short{InstEncoding::VOP2, 413, 59, 256},
                          Short{InstEncoding::VOP1, 473, 86, 384}}) {
        for (std::uint32_t native = 0; native < s.rows; ++native) {
            // An unnamed number gives an empty name, which is not in the set, so blank rows are
            // compared as well and must match in both tables.
            const auto name = OpcodeName(static_cast<Opcode>(s.first + native));
            if (differ.contains(name)) {
                continue;
            }
            EXPECT_EQ(InstructionFormat(InstEncoding::VOP3, s.vop3_row + native),
                      InstructionFormat(s.encoding, native))
                << name;
        }
    }
}

// The opcodes the decoder refuses, as the tables must mark them (undefined
// source or destination type), beyond the unnamed ones.
TEST(FormatTables, RefusedOpcodesAreExactlyTheListedOnes) {
    // The list works in both directions. A listed opcode whose row gets both types fails the test,
    // and so does an unlisted named opcode that loses one. Making the decoder support an opcode
    // therefore means removing its name here.
    const std::set<std::string_view> refused = {
        "S_CBRANCH_G_FORK", "S_CBRANCH_I_FORK", "S_GETREG_REGRD_B32", "S_CBRANCH_JOIN",
        "S_MOV_REGRD_B32", "S_SETVSKIP", "S_SETKILL", "V_CMP_LT_U16", "V_SUBREV_F16",
        "V_CLREXCP", "V_LOG_LEGACY_F32", "V_EXP_LEGACY_F32", "DS_NOP",
        "DS_GWS_SEMA_RELEASE_ALL", "DS_GWS_INIT", "DS_GWS_SEMA_V", "DS_GWS_SEMA_BR",
        "DS_GWS_SEMA_P", "DS_GWS_BARRIER", "DS_WRITE_B96", "DS_WRITE_B128",
        "DS_CONDXCHG32_RTN_B128", "DS_READ_B96", "DS_READ_B128", "BUFFER_WBINVL1_SC",
        "BUFFER_WBINVL1", "IMAGE_SAMPLE_CD_CL", "IMAGE_SAMPLE_C_CD", "IMAGE_SAMPLE_C_CD_CL",
        "IMAGE_SAMPLE_CD_O", "IMAGE_SAMPLE_CD_CL_O", "IMAGE_SAMPLE_C_CD_O",
        "IMAGE_SAMPLE_C_CD_CL_O",
        "V_LDEXP_F16", // its native number lies past the VOP2 table
    };
    struct Native {
        InstEncoding encoding;
        // These ranges follow one another without gaps from SOP2 up to MIMG, which ends at 1996 +
        // 112 = 2108, the number of EXP.
        std::uint32_t first, count;
    };
    // Each encoding over the part of the numbering it owns.
    const Native encodings[] = {
        {InstEncoding::SOP2, 0, 45},    {InstEncoding::SOPK, 45, 22},   {InstEncoding::SOP1, 67, 54},
        {InstEncoding::SOPC, 121, 17},  {InstEncoding::SOPP, 138, 27},  {InstEncoding::VOPC, 165, 248},
        {InstEncoding::VOP2, 413, 60},  {InstEncoding::VOP1, 473, 86},  {InstEncoding::VINTRP, 1583, 3},
        {InstEncoding::SMRD, 1586, 32}, {InstEncoding::DS, 1618, 256},  {InstEncoding::MUBUF, 1874, 114},
        {InstEncoding::MTBUF, 1988, 8}, {InstEncoding::MIMG, 1996, 112}, {InstEncoding::VOP3, 559, 1024},
        {InstEncoding::VOP3P, 2109, 35},
    };
    for (const auto& e : encodings) {
        for (std::uint32_t native = 0; native < e.count; ++native) {
            // Leaves out the long forms of VOPC (0 to 247), VOP2 (256 to 315) and VOP1 (384 to
            // 469). Some of them are undefined where the short form is not, for example
            // V_CVT_F32_UBYTE0, so a list by name could not describe both. The numbers between
            // these ranges are still checked.
            const bool vop3_form = e.encoding == InstEncoding::VOP3 &&
                                   (native < 248 || (native >= 256 && native <= 315) ||
                                    (native >= 384 && native <= 469));
            if (vop3_form) {
                continue; // VOP3 forms of short opcodes: see the test above
            }
            const auto opcode = static_cast<Opcode>(e.first + native);
            const auto name = OpcodeName(opcode);
            // mapEncodingOp turns the shared opcode number back into the row of its encoding, so
            // this lookup also tests that mapping over each range.
            const InstFormat row = InstructionFormat(
                e.encoding, GcnDecodeContext::mapEncodingOp(e.encoding, opcode));
            // Both types are needed. This is the same condition under which the opcode sweep
            // accepts a refusal by the decoder.
            const bool defined =
                row.src_type != ScalarType::Undefined && row.dst_type != ScalarType::Undefined;
            // Unnamed numbers are expected to be undefined too. VOP3 owns 1024 numbers but its
            // table ends at row 882, so this covers the long tail after it as well.
            const bool expect_defined = !name.empty() && !refused.contains(name);
            EXPECT_EQ(defined, expect_defined)
                << EncodingName(e.encoding) << " native " << native << " " << name;
        }
    }
}

// The flags depend on the exact suffixes of the name, and some suffixes are contained in others:
// CD must give the coarse derivative flag and not those of C and D, and CL must not be taken for
// L.
TEST(FormatTables, MimgModifiersFromNameSuffixes) {
    struct Case {
        Opcode opcode;
        std::uint32_t flags;
    };
    // Most rows are written with the named flags, which would still pass if two flags swapped
    // bits. The two hexadecimal rows pin the bit values: LZ and O together are 0xA0, and C, D, CL
    // and O together are 0xCC, one bit for each suffix. IMAGE_GET_LOD, IMAGE_ATOMIC_FMAX and EXP
    // check that opcodes outside the sample and gather families give 0, whatever their names end
    // in.
    const Case cases[] = {
        {Opcode::IMAGE_SAMPLE, 0},
        {Opcode::IMAGE_SAMPLE_CL, MimgLodClamp},
        {Opcode::IMAGE_SAMPLE_LZ_O, 0xA0},
        {Opcode::IMAGE_SAMPLE_C_D_CL_O, 0xCC},
        {Opcode::IMAGE_SAMPLE_C_B, MimgPcf | MimgBias},
        {Opcode::IMAGE_SAMPLE_L, MimgLod},
        {Opcode::IMAGE_SAMPLE_CD, MimgCoarseDerivative},
        {Opcode::IMAGE_SAMPLE_C_CD_CL_O, MimgPcf | MimgCoarseDerivative | MimgLodClamp | MimgOffset},
        {Opcode::IMAGE_GATHER4, 0},
        {Opcode::IMAGE_GATHER4_C_LZ, MimgPcf | MimgLevelZero},
        {Opcode::IMAGE_GATHER4_B_CL_O, MimgBias | MimgLodClamp | MimgOffset},
        {Opcode::IMAGE_GET_LOD, 0},
        {Opcode::IMAGE_LOAD, 0},
        {Opcode::IMAGE_ATOMIC_FMAX, 0},
        {Opcode::EXP, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MimgModifiers(c.opcode), c.flags) << OpcodeName(c.opcode);
    }
}

} // namespace
} // namespace Shader::Gcn
