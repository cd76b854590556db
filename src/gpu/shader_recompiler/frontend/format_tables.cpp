// Format tables, opcode names and MIMG modifier flags, all derived at compile
// time from the opcode table.

#include "gpu/shader_recompiler/frontend/format_tables.h"

#include <string_view>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"

namespace Shader::Gcn {
namespace {

// Expands the opcode list into lookup tables while compiling: one format table per encoding, the
// opcode names and the MIMG modifier flags. Everything starts from kOpcodes. BuildTable picks the
// builder for an encoding; most take their rows straight from the list, SMRD adds one row, and
// VOP3 merges the short vector encodings with its own opcodes and then patches the rows that
// differ. At run time the functions at the end only do bounded reads of the finished arrays or
// throw.
struct OpcodeEntry {
    InstEncoding encoding;
    std::uint32_t native;
    Opcode opcode;
    std::string_view name;
    InstFormat format;
};

// Each list entry expands to one initializer; the opcode's name serves both as enumerator and,
// stringized, as text, so the two cannot drift apart.
constexpr OpcodeEntry kOpcodes[] = {
#define GCN_OPCODE(enc, native, name, cls, category, srcs, dsts, src_type, dst_type)               \
    {InstEncoding::enc, native, Opcode::name, #name,                                               \
     InstFormat{cls, InstCategory::category, srcs, dsts, ScalarType::src_type,                     \
                ScalarType::dst_type}},
#include "gpu/shader_recompiler/frontend/opcodes.inc"
};

template <std::size_t Rows>
constexpr std::array<InstFormat, Rows> NativeTable(InstEncoding encoding) {
    // Rows that no opcode claims stay zeroed, the same value InstructionFormat returns for a row
    // past the end. Entries whose native number does not fit are skipped, and if two share a row
    // the later one wins.
    std::array<InstFormat, Rows> table{};
    for (const auto& entry : kOpcodes) {
        if (entry.encoding == encoding && entry.native < Rows) {
            table[entry.native] = entry.format;
        }
    }
    return table;
}

// The VOP3 table keeps VOPC forms from row 0, VOP2 forms from row 256 and VOP1 forms from row 384.
constexpr std::uint32_t kVop3Vop2Offset = 256;
constexpr std::uint32_t kVop3Vop1Offset = 384;

/// Row of the VOP3 table that holds the VOP3 form of a VOPC, VOP2 or VOP1 opcode.
constexpr std::uint32_t Vop3Row(Opcode opcode) {
    // The literals are the Opcode values where the VOPC, VOP2 and VOP1 groups begin: 165, 413 and
    // 473. So 413 maps to row 256 and 473 to row 384. Reordering or extending those groups in the
    // enum means changing these numbers. There is no check for opcodes of other encodings.
    const auto flat = static_cast<std::uint32_t>(opcode);
    if (flat < 413) {
        return flat - 165;
    }
    if (flat < 473) {
        return flat - 413 + kVop3Vop2Offset;
    }
    return flat - 473 + kVop3Vop1Offset;
}

template <std::size_t Rows>
constexpr std::array<InstFormat, Rows> BuildVop3Table() {
    std::array<InstFormat, Rows> table{};
    for (const auto& entry : kOpcodes) {
        switch (entry.encoding) {
        case InstEncoding::VOPC:
            // These writes have no bounds check of their own, but the tables are built in constant
            // evaluation, where an index past the end is a compile error.
            table[entry.native] = entry.format;
            break;
        case InstEncoding::VOP2:
            if (entry.native < static_cast<std::uint32_t>(detail::TableRows::VOP2)) {
                table[kVop3Vop2Offset + entry.native] = entry.format;
            }
            break;
        case InstEncoding::VOP1:
            table[kVop3Vop1Offset + entry.native] = entry.format;
            break;
        case InstEncoding::VOP3:
            table[entry.native] = entry.format;
            break;
        default:
            break;
        }
    }
    // The VOP3 forms that differ from their short forms: VCC and the
    // literal become explicit third sources, a few conversions group apart,
    // and some opcodes exist only in one of the forms.
    for (Opcode op : {Opcode::V_CNDMASK_B32, Opcode::V_MADMK_F32, Opcode::V_MADAK_F32,
                      Opcode::V_ADD_I32, Opcode::V_SUB_I32, Opcode::V_SUBREV_I32,
                      Opcode::V_ADDC_U32, Opcode::V_SUBB_U32, Opcode::V_SUBBREV_U32}) {
        // The patches must follow the loop, which would otherwise overwrite them. Only the source
        // count changes here; class and types stay as in the short form.
        table[Vop3Row(op)].src_count = 3;
    }
    for (Opcode op : {Opcode::V_CVT_F32_I32, Opcode::V_CVT_F32_U32, Opcode::V_CVT_U32_F32,
                      Opcode::V_CVT_I32_F32}) {
        table[Vop3Row(op)].inst_class = 25;
    }
    table[Vop3Row(Opcode::V_SUBREV_F16)] = InstFormat{
        20, InstCategory::VectorALU, 2, 1, ScalarType::Float16, ScalarType::Float16};
    for (Opcode op : {Opcode::V_CMP_EQ_U16, Opcode::V_CMP_LE_U16, Opcode::V_CMP_GT_U16,
                      Opcode::V_CMP_NE_U16, Opcode::V_CMP_GE_U16, Opcode::V_TRUNC_F64,
                      Opcode::V_CEIL_F64, Opcode::V_RNDNE_F64, Opcode::V_FLOOR_F64}) {
        // An emptied row reads exactly like one that no opcode ever filled.
        table[Vop3Row(op)] = InstFormat{};
    }
    for (Opcode op : {Opcode::V_NOP, Opcode::V_CVT_F32_UBYTE0, Opcode::V_CVT_F32_UBYTE1,
                      Opcode::V_CVT_F32_UBYTE2, Opcode::V_CVT_F32_UBYTE3}) {
        // Only the types are cleared; class, category and operand counts remain.
        table[Vop3Row(op)].src_type = ScalarType::Undefined;
        table[Vop3Row(op)].dst_type = ScalarType::Undefined;
    }
    return table;
}

/// SMRD row 29 has no opcode name but is not empty.
template <std::size_t Rows>
constexpr std::array<InstFormat, Rows> SmrdTable() {
    auto table = NativeTable<Rows>(InstEncoding::SMRD);
    // Written after the generic fill so that it takes precedence; the table must have at least 30
    // rows.
    table[29] = InstFormat{51, InstCategory::ScalarMemory, 1, 1, ScalarType::Undefined,
                           ScalarType::Undefined};
    return table;
}

template <std::size_t Rows>
constexpr std::array<InstFormat, Rows> BuildTable(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::VOP3:
        return BuildVop3Table<Rows>();
    case InstEncoding::SMRD:
        return SmrdTable<Rows>();
    default:
        return NativeTable<Rows>(encoding);
    }
}

constexpr auto BuildNames() {
    std::array<std::string_view, NumOpcodes> names{};
    for (const auto& entry : kOpcodes) {
        // The views point at string literals, so they stay valid for the whole run. An opcode
        // value without a list entry keeps an empty name.
        names[static_cast<std::uint32_t>(entry.opcode)] = entry.name;
    }
    return names;
}

constexpr auto kOpcodeNames = BuildNames();

// The modifier table covers IMAGE_SAMPLE_CL .. IMAGE_SAMPLE_C_CD_CL_O.
constexpr std::uint32_t kMimgModifierFirst = static_cast<std::uint32_t>(Opcode::IMAGE_SAMPLE_CL);
// Must match the distance from the first to the last opcode of that range, both included; opcodes
// beyond it report no modifiers.
constexpr std::uint32_t kMimgModifierCount = 79;

constexpr std::uint32_t ModifiersOfName(std::string_view name) {
    std::string_view rest;
    if (name.starts_with("IMAGE_SAMPLE")) {
        rest = name.substr(12);
    } else if (name.starts_with("IMAGE_GATHER4")) {
        rest = name.substr(13);
    } else {
        return 0;
    }
    std::uint32_t flags = 0;
    // Consumes one suffix per pass. "IMAGE_SAMPLE_C_CD_CL_O" leaves "_C_CD_CL_O", which yields
    // 0x40, 0x10, 0x4 and 0x80, together 0xD4. Suffixes are compared whole, so "CL" never counts
    // as "C" or "L", and an unknown suffix adds nothing.
    while (!rest.empty()) {
        rest.remove_prefix(1); // the '_'
        const std::size_t end = rest.find('_');
        const std::string_view suffix = rest.substr(0, end);
        // `rest` keeps its leading underscore for the next pass to strip; without a further
        // underscore it becomes empty and the loop ends.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (suffix == "L") {
            flags |= MimgLod;
        } else if (suffix == "B") {
            flags |= MimgBias;
        } else if (suffix == "CL") {
            flags |= MimgLodClamp;
        } else if (suffix == "D") {
            flags |= MimgDerivative;
        } else if (suffix == "CD") {
            flags |= MimgCoarseDerivative;
        } else if (suffix == "LZ") {
            flags |= MimgLevelZero;
        } else if (suffix == "C") {
            flags |= MimgPcf;
        } else if (suffix == "O") {
            flags |= MimgOffset;
        }
    }
    return flags;
}

constexpr auto BuildMimgModifiers() {
    std::array<std::uint8_t, kMimgModifierCount> flags{};
    for (const auto& entry : kOpcodes) {
        // Unsigned subtraction wraps for opcodes below the first one to a huge index, so the
        // single comparison rejects both sides of the range.
        const std::uint32_t index = static_cast<std::uint32_t>(entry.opcode) - kMimgModifierFirst;
        if (index < kMimgModifierCount) {
            // The eight flags end at 0x80 and just fill a byte; a ninth would need a wider element
            // type.
            flags[index] = static_cast<std::uint8_t>(ModifiersOfName(entry.name));
        }
    }
    return flags;
}

constexpr auto kMimgModifiers = BuildMimgModifiers();

} // namespace

// Defines one array per encoding. A namespace-scope constexpr object would normally be local to
// its translation unit; the extern declarations in the header give these external linkage.
#define GCN_ENCODING(name, bits, length, flat_base, rows)                                          \
    constexpr std::array<InstFormat, rows> InstructionFormat##name =                               \
        BuildTable<rows>(InstEncoding::name);
#include "gpu/shader_recompiler/frontend/encodings.inc"

void detail::ThrowNoFormatTable(InstEncoding encoding) {
    throw ShaderCodeError(fmt::format("no format table for encoding {:#x}",
                                      static_cast<std::uint32_t>(encoding)));
}

std::string_view OpcodeName(Opcode opcode) {
    // The bounds check covers values cast from raw numbers, which get an empty view rather than a
    // read past the table.
    const auto flat = static_cast<std::uint32_t>(opcode);
    return flat < NumOpcodes ? kOpcodeNames[flat] : std::string_view{};
}

std::uint32_t MimgModifiers(Opcode opcode) {
    const std::uint32_t index = static_cast<std::uint32_t>(opcode) - kMimgModifierFirst;
    return index < kMimgModifierCount ? kMimgModifiers[index] : 0;
}

} // namespace Shader::Gcn
