/*
 * Reduces one shader instruction to a mnemonic, an operand list and a modifier list from two
 * separate sources, so that a test can compare the results with operator==. FromLlvmText splits an
 * assembly line into tokens and normalises each one; FromDecoded takes a decoded record and picks
 * a Render function by its encoding, which selects operands and reads flags from the control word.
 * The two paths share no helpers but must agree on spelling, so a change to a normaliser needs its
 * match in the renderers. Both sort the modifiers at the end, while operand order stays
 * significant.
 */
#include "llvm_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "gpu/shader_recompiler/frontend/decoder.h"

namespace Shader::Gcn::Testing {
namespace {

// ---- LLVM's side -----------------------------------------------------------

/// Splits at commas and spaces that are not inside brackets or parentheses.
std::vector<std::string> SplitTopLevel(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        }
        if (!quoted && (c == '(' || c == '[')) {
            ++depth;
        } else if (!quoted && (c == ')' || c == ']')) {
            --depth;
        }
        // Separators count only at depth zero and outside quotes, so s[4:7] and hwreg(1, 0, 32)
        // each stay one token with their brackets. A run such as a comma and a space yields no
        // empty token.
        if (depth == 0 && !quoted && (c == ',' || c == ' ' || c == '\t')) {
            if (!current.empty()) {
                tokens.push_back(current);
                current.clear();
            }
            continue;
        }
        current += c;
    }
    if (!current.empty()) {
        tokens.push_back(current);
    }
    return tokens;
}

// Base 0 lets strtoll accept decimal, 0x hexadecimal and leading-zero octal. The whole token must
// be used up, so v2 and 1.0 are refused, and on failure value keeps what it held.
bool ParseInteger(std::string_view text, std::uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    const std::string s(text);
    char* end = nullptr;
    // Parsing in 64 bits and truncating afterwards lets two spellings of one 32-bit value meet:
    // 0xFFFFFFFE and -2 both end as 4294967294.
    const long long parsed = std::strtoll(s.c_str(), &end, 0);
    if (end != s.c_str() + s.size()) {
        return false;
    }
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

std::string NormaliseRegister(std::string token) {
    // s[4:7] -> s4, v[0:3] -> v0, ttmp[0:1] -> ttmp0
    const auto open = token.find('[');
    if (open != std::string::npos) {
        // For s[4:7], open is 1 and colon is 3, so s is joined to the single character between
        // them. The end of the range is dropped because Render prints only the starting register.
        const auto colon = token.find(':', open);
        token = token.substr(0, open) + token.substr(open + 1, colon - open - 1);
    }
    // The low half takes the name of the pair, in step with SpecialRegister, where code 106 is
    // vcc. A _hi name is left alone, as it is a different operand.
    for (const char* wide : {"vcc", "exec", "flat_scratch", "tba", "tma"}) {
        if (token == std::string(wide) + "_lo") {
            return wide;
        }
    }
    return token;
}

/// An operand with its source modifiers spelled out: "-|v2|" -> "neg abs v2".
std::string NormaliseOperand(std::string token) {
    std::string prefix;
    // A minus before a digit belongs to the number: -2 goes on to ParseInteger, and -0.5 stays as
    // text to match the table in Render. The cast is needed because isdigit is undefined for
    // negative char values.
    if (token.size() > 1 && token[0] == '-' && !std::isdigit(static_cast<unsigned char>(token[1]))) {
        prefix += "neg ";
        token = token.substr(1);
    }
    // Tested after the minus is gone, so that the bars are at the ends of the token. This also
    // puts neg before abs, the order in which Render builds its prefix.
    if (token.size() > 2 && token.front() == '|' && token.back() == '|') {
        prefix += "abs ";
        token = token.substr(1, token.size() - 2);
    }
    std::uint32_t value = 0;
    // Integers come out as unsigned decimals, so a literal 0x40 becomes 64. Floats keep LLVM's
    // spelling and pass through NormaliseRegister unchanged.
    if (token.find('.') == std::string::npos && ParseInteger(token, value)) {
        return prefix + std::to_string(value);
    }
    return prefix + NormaliseRegister(token);
}

// A bare flag has no colon, so this list is all that tells it from an operand. A flag word that a
// renderer emits but that is absent here would end up among the operands on LLVM's side.
bool IsModifierWord(std::string_view token) {
    static constexpr std::string_view kWords[] = {
        "offen", "idxen", "addr64", "glc", "slc", "tfe", "lwe", "unorm", "da", "r128",
        "gds",   "done",  "vm",     "compr", "clamp"};
    return std::find(std::begin(kWords), std::end(kWords), token) != std::end(kWords);
}

// Rewrites the value after the colon in decimal: dmask:0xf becomes dmask:15, as RenderImage writes
// it. A value that is not an integer is kept as text.
std::string NormaliseModifier(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) {
        return std::string(token);
    }
    std::uint32_t value = 0;
    if (ParseInteger(token.substr(colon + 1), value)) {
        return fmt::format("{}:{}", token.substr(0, colon), value);
    }
    return std::string(token);
}

// ---- our side --------------------------------------------------------------

std::string SpecialRegister(std::uint32_t code) {
    // Names the codes that Render settles neither by field nor as a float. Low halves carry the
    // plain pair name, which NormaliseRegister produces from the _lo spelling.
    switch (code) {
    case 104:
        return "flat_scratch";
    case 105:
        return "flat_scratch_hi";
    case 106:
        return "vcc";
    case 107:
        return "vcc_hi";
    case 108:
        return "tba";
    case 109:
        return "tba_hi";
    case 110:
        return "tma";
    case 111:
        return "tma_hi";
    case 124:
        return "m0";
    case 126:
        return "exec";
    case 127:
        return "exec_hi";
    case 251:
        return "src_vccz";
    case 252:
        return "src_execz";
    case 253:
        return "src_scc";
    default:
        // These count up from 112, so code 115 is ttmp3. A code with no name keeps its number in a
        // placeholder, which then shows up in ToString.
        if (code >= 112 && code <= 123) {
            return fmt::format("ttmp{}", code - 112);
        }
        return fmt::format("<code {}>", code);
    }
}

// Spells a decoded operand the way NormaliseOperand spells LLVM's. The field decides the common
// cases, and the others break out of the switch to be named by their raw code. An undefined
// operand gets no modifier prefix.
std::string Render(const InstOperand& op) {
    std::string prefix;
    if (op.input_modifier.neg) {
        prefix += "neg ";
    }
    if (op.input_modifier.abs) {
        prefix += "abs ";
    }
    const std::uint32_t code = op.code;
    switch (op.field) {
    case OperandField::Sgpr:
        return prefix + fmt::format("s{}", code);
    case OperandField::Vgpr:
        return prefix + fmt::format("v{}", code);
    case OperandField::InlineZero:
        return prefix + "0";
    case OperandField::InlineIntPos:
        // Inline integers are stored as offset codes, so 129 stands for 1.
        return prefix + std::to_string(code - 128);
    case OperandField::InlineIntNeg:
        // Code 194 gives 192 - 194 = -2, which the cast turns into 4294967294, the same text that
        // NormaliseOperand makes of -2.
        return prefix + std::to_string(static_cast<std::uint32_t>(192 - static_cast<int>(code)));
    case OperandField::Literal:
        return prefix + std::to_string(code);
    case OperandField::Undefined:
        return "<absent>";
    default:
        break;
    }
    if (code >= 240 && code <= 247) {
        // Indexed by code - 240, so 242 is 1.0. The range tested above has to match the eight
        // entries.
        static constexpr const char* kFloats[] = {"0.5", "-0.5", "1.0", "-1.0",
                                                  "2.0", "-2.0", "4.0", "-4.0"};
        return prefix + kFloats[code - 240];
    }
    return prefix + SpecialRegister(code);
}

std::string Number(std::uint32_t value) {
    return std::to_string(value);
}

bool Has(std::string_view name, std::string_view part) {
    return name.find(part) != std::string_view::npos;
}

// The step through int16_t spreads bit 15 over the upper half: 0xFFFC becomes 4294967292, which is
// also what ParseInteger makes of -4.
std::uint32_t SignExtend16(std::uint64_t control) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(control & 0xFFFF)));
}

// Called for VOP3 only, and reads the first destination even where a compare prints dst[1]. Exact
// comparison works because 2, 4 and 0.5 have exact float forms; another multiplier adds no
// modifier.
void AddOutputModifiers(const GcnInst& inst, ComparableInst& out) {
    const OutputModifier& omod = inst.dst[0].output_modifier;
    if (omod.clamp) {
        out.modifiers.push_back("clamp");
    }
    if (omod.multiplier == 2.0f) {
        out.modifiers.push_back("mul:2");
    } else if (omod.multiplier == 4.0f) {
        out.modifiers.push_back("mul:4");
    } else if (omod.multiplier == 0.5f) {
        out.modifiers.push_back("div:2");
    }
}

// The encoding gives the usual operand list and the opcode picks out the exceptions. An
// instruction with nothing to compare leaves the list empty.
void RenderScalar(const GcnInst& inst, ComparableInst& out) {
    const Opcode op = inst.opcode;
    auto& ops = out.operands;
    switch (inst.encoding) {
    case InstEncoding::SOP2:
        ops = {Render(inst.dst[0]), Render(inst.src[0]), Render(inst.src[1])};
        break;
    case InstEncoding::SOPK:
        // The hwreg(...) operand of these three opcodes is dropped, because FromLlvmText skips
        // tokens with a parenthesis. What remains is the literal or one scalar register, which
        // sits in dst[0] even for S_SETREG_B32, where it is read.
        if (op == Opcode::S_SETREG_IMM32_B32) {
            ops = {Render(inst.src[0])};
        } else if (op == Opcode::S_GETREG_B32 || op == Opcode::S_SETREG_B32) {
            ops = {Render(inst.dst[0])};
        } else {
            // This immediate is not sign-extended, unlike the SOPP one: 0xFFFF prints as 65535.
            ops = {Render(inst.dst[0]), Number(inst.control & 0xFFFF)};
        }
        break;
    case InstEncoding::SOP1:
        if (op == Opcode::S_GETPC_B64) {
            ops = {Render(inst.dst[0])};
        } else if (op == Opcode::S_SETPC_B64 || op == Opcode::S_RFE_B64 ||
                   op == Opcode::S_CBRANCH_JOIN) {
            ops = {Render(inst.src[0])};
        } else {
            ops = {Render(inst.dst[0]), Render(inst.src[0])};
        }
        break;
    case InstEncoding::SOPC:
        ops = {Render(inst.src[0]), Render(inst.src[1])};
        break;
    case InstEncoding::SOPP:
        // Only plain numeric immediates are printed, and other opcodes here show no operand. The
        // range test relies on the conditional branches lying together in the Opcode enum, from
        // S_CBRANCH_SCC0 to S_CBRANCH_EXECNZ.
        if (op == Opcode::S_NOP || op == Opcode::S_BRANCH || op == Opcode::S_SETPRIO ||
            op == Opcode::S_TRAP || op == Opcode::S_SLEEP ||
            (op >= Opcode::S_CBRANCH_SCC0 && op <= Opcode::S_CBRANCH_EXECNZ)) {
            ops = {Number(SignExtend16(inst.control))};
        }
        break;
    case InstEncoding::SMRD:
        if (op == Opcode::S_MEMTIME) {
            ops = {Render(inst.dst[0])};
        } else if (op != Opcode::S_DCACHE_INV) {
            // The base counts register pairs, so code 3 prints as s6. Bit 8 of control separates
            // an immediate offset in the low eight bits from an offset operand in src[1].
            ops = {Render(inst.dst[0]), fmt::format("s{}", inst.src[0].code * 2),
                   (inst.control & 0x100) != 0 ? Number(inst.control & 0xFF)
                                               : Render(inst.src[1])};
        }
        break;
    default:
        break;
    }
}

void RenderVectorAlu(const GcnInst& inst, ComparableInst& out) {
    const Opcode op = inst.opcode;
    auto& ops = out.operands;
    // Compares are recognised by the numeric values of the enum, 165 to 412 inclusive, so
    // renumbering Opcode means changing this range as well.
    const bool compare = static_cast<std::uint32_t>(op) >= 165 && static_cast<std::uint32_t>(op) <= 412;
    const bool carry_out = op == Opcode::V_ADD_I32 || op == Opcode::V_SUB_I32 ||
                           op == Opcode::V_SUBREV_I32;
    const bool carry_in_out = op == Opcode::V_ADDC_U32 || op == Opcode::V_SUBB_U32 ||
                              op == Opcode::V_SUBBREV_U32;
    switch (inst.encoding) {
    case InstEncoding::VOPC:
        // The result of a compare is taken from dst[1], here and in the VOP3 case.
        ops = {Render(inst.dst[1]), Render(inst.src[0]), Render(inst.src[1])};
        break;
    case InstEncoding::VOP1:
        if (op != Opcode::V_NOP) {
            ops = {Render(inst.dst[0]), Render(inst.src[0])};
        }
        break;
    case InstEncoding::VOP2:
        ops = {Render(inst.dst[0])};
        if (carry_out || carry_in_out) {
            ops.push_back(Render(inst.dst[1]));
        }
        // The assembly syntax puts the constant between the other two sources, while the record
        // holds it in src[2]; hence the order 0, 2, 1. The break keeps the general loop from
        // adding the sources again.
        if (op == Opcode::V_MADMK_F32) {
            ops.insert(ops.end(), {Render(inst.src[0]), Render(inst.src[2]), Render(inst.src[1])});
            break;
        }
        for (std::uint32_t i = 0; i < inst.src_count; ++i) {
            ops.push_back(Render(inst.src[i]));
        }
        // The short form reads vcc implicitly, yet it is printed as a last operand. With two
        // sources, V_ADDC_U32 thus lists dst, carry out, src0, src1, vcc.
        if (carry_in_out || op == Opcode::V_CNDMASK_B32) {
            ops.push_back("vcc");
        }
        break;
    case InstEncoding::VOP3: {
        std::uint32_t sources = inst.src_count;
        if (compare) {
            ops = {Render(inst.dst[1])};
        } else {
            ops = {Render(inst.dst[0])};
            if (IsVop3BEncoding(op)) {
                ops.push_back(Render(inst.dst[1]));
            }
            // A plain add or subtract has no carry in, so two sources are printed whatever
            // src_count says.
            if (carry_out) {
                sources = 2;
            }
        }
        if (op == Opcode::V_NOP) {
            ops.clear();
        }
        for (std::uint32_t i = 0; i < sources; ++i) {
            ops.push_back(Render(inst.src[i]));
        }
        AddOutputModifiers(inst, out);
        break;
    }
    default:
        break;
    }
}

void RenderInterpolation(const GcnInst& inst, ComparableInst& out) {
    static constexpr const char* kChannels = "xyzw";
    static constexpr const char* kParams[] = {"p10", "p20", "p0"};
    // With control 0x900, bits 10 to 15 give 2 and bits 8 to 9 give 1, so the text is attr2.y.
    const std::string attr = fmt::format("attr{}.{}", (inst.control >> 10) & 0x3F,
                                         kChannels[(inst.control >> 8) & 3]);
    // For V_INTERP_MOV_F32 the code is a selector and not a register: 0, 1 and 2 mean p10, p20 and
    // p0. The test below 3 also keeps the index inside the table.
    const std::string src = inst.opcode == Opcode::V_INTERP_MOV_F32 && inst.src[0].code < 3
                                ? kParams[inst.src[0].code]
                                : Render(inst.src[0]);
    out.operands = {Render(inst.dst[0]), src, attr};
}

void RenderDataShare(const GcnInst& inst, ComparableInst& out) {
    // The opcode name decides which operands are printed, in the order result, address, data.
    // Renaming a DS opcode can therefore change its operand list here.
    const std::string_view name = OpcodeName(inst.opcode);
    const bool append = name == "DS_APPEND" || name == "DS_CONSUME";
    const bool swizzle = name == "DS_SWIZZLE_B32";
    const bool read = name.starts_with("DS_READ");
    const bool returns = read || Has(name, "_RTN_") || append || swizzle;
    auto& ops = out.operands;
    if (returns) {
        ops.push_back(Render(inst.dst[0]));
    }
    if (!append) {
        ops.push_back(Render(inst.src[0]));
    }
    if (!read && !append && !swizzle) {
        ops.push_back(Render(inst.src[1]));
        if (Has(name, "WRITE2") || Has(name, "WRXCHG2") || Has(name, "CMPST") ||
            Has(name, "MSKOR")) {
            ops.push_back(Render(inst.src[2]));
        }
    }
    const std::uint32_t offset0 = inst.control & 0xFF;
    const std::uint32_t offset1 = (inst.control >> 8) & 0xFF;
    // Either of these bits means that the low 16 bits hold two separate byte offsets. The value
    // 0x0201 then reads as offset0:1 and offset1:2, otherwise as offset:513. Zero offsets are left
    // out, as LLVM does not print them.
    const bool dual = (inst.control & ((1u << 18) | (1u << 21))) != 0;
    if (dual) {
        if (offset0 != 0) {
            out.modifiers.push_back(fmt::format("offset0:{}", offset0));
        }
        if (offset1 != 0) {
            out.modifiers.push_back(fmt::format("offset1:{}", offset1));
        }
    } else if (!swizzle && (inst.control & 0xFFFF) != 0) {
        out.modifiers.push_back(fmt::format("offset:{}", inst.control & 0xFFFF));
    }
    if ((inst.control >> 17) & 1) {
        out.modifiers.push_back("gds");
    }
}

void RenderBuffer(const GcnInst& inst, ComparableInst& out) {
    // Kept at 64 bits because slc and tfe are read from bits 54 and 55.
    const std::uint64_t c = inst.control;
    const bool offen = (c >> 12) & 1;
    const bool idxen = (c >> 13) & 1;
    const bool addr64 = (c >> 15) & 1;
    // The slots are reordered to LLVM's data, address, resource, scalar offset. The resource field
    // counts groups of four registers, so code 3 prints as s12, the normalised form of s[12:15].
    out.operands = {Render(inst.src[1]),
                    offen || idxen || addr64 ? Render(inst.src[0]) : std::string("off"),
                    fmt::format("s{}", inst.src[2].code * 4), Render(inst.src[3])};
    auto& mods = out.modifiers;
    if (offen) {
        mods.push_back("offen");
    }
    if (idxen) {
        mods.push_back("idxen");
    }
    if (addr64) {
        mods.push_back("addr64");
    }
    if ((c >> 14) & 1) {
        mods.push_back("glc");
    }
    if ((c >> 54) & 1) {
        mods.push_back("slc");
    }
    if ((c >> 55) & 1) {
        mods.push_back("tfe");
    }
    if ((c & 0xFFF) != 0) {
        mods.push_back(fmt::format("offset:{}", c & 0xFFF));
    }
}

void RenderImage(const GcnInst& inst, ComparableInst& out) {
    const std::string_view name = OpcodeName(inst.opcode);
    const std::uint64_t c = inst.control;
    out.operands = {Render(inst.dst[0]), Render(inst.src[0]),
                    fmt::format("s{}", inst.src[2].code * 4)};
    // These opcodes also take a sampler, whose field counts in fours like the resource.
    if (name.starts_with("IMAGE_SAMPLE") || name.starts_with("IMAGE_GATHER") ||
        name == "IMAGE_GET_LOD") {
        out.operands.push_back(fmt::format("s{}", inst.src[3].code * 4));
    }
    auto& mods = out.modifiers;
    // Pushed whatever its value, unlike the offsets in RenderBuffer and RenderDataShare, which are
    // left out when zero.
    mods.push_back(fmt::format("dmask:{}", (c >> 8) & 0xF));
    static constexpr std::pair<unsigned, const char*> kFlags[] = {
        {12, "unorm"}, {13, "glc"}, {14, "da"}, {15, "r128"}, {16, "tfe"}, {17, "lwe"}, {25, "slc"}};
    for (const auto& [bit, flag] : kFlags) {
        if ((c >> bit) & 1) {
            mods.push_back(flag);
        }
    }
}

// Each range counts from its first code: 13 is pos1 and 33 is param1. A target outside the ranges
// prints as a placeholder with its number.
std::string ExportTarget(std::uint32_t target) {
    if (target <= 7) {
        return fmt::format("mrt{}", target);
    }
    if (target == 8) {
        return "mrtz";
    }
    if (target == 9) {
        return "null";
    }
    if (target >= 12 && target <= 15) {
        return fmt::format("pos{}", target - 12);
    }
    if (target >= 32 && target <= 63) {
        return fmt::format("param{}", target - 32);
    }
    return fmt::format("<target {}>", target);
}

void RenderExport(const GcnInst& inst, ComparableInst& out) {
    const std::uint64_t c = inst.control;
    out.operands.push_back(ExportTarget((c >> 4) & 0x3F));
    // One enable bit is tested per slot, even when compr is set. Enables of 0x3 give two registers
    // followed by off twice.
    for (unsigned i = 0; i < 4; ++i) {
        out.operands.push_back(((c >> i) & 1) ? Render(inst.src[i]) : std::string("off"));
    }
    if ((c >> 10) & 1) {
        out.modifiers.push_back("compr");
    }
    if ((c >> 11) & 1) {
        out.modifiers.push_back("done");
    }
    if ((c >> 12) & 1) {
        out.modifiers.push_back("vm");
    }
}

// The lambda takes unsigned char because tolower is undefined for most negative values.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower;
}

} // namespace

ComparableInst FromLlvmText(std::string_view text) {
    ComparableInst inst;
    std::vector<std::string> tokens = SplitTopLevel(text);
    if (tokens.empty()) {
        return inst;
    }
    inst.mnemonic = tokens.front();
    // The size suffix is LLVM's and is no part of the name on our side; v_mov_b32_e32 becomes
    // v_mov_b32. Both suffixes are four characters long, which the resize relies on.
    for (const char* suffix : {"_e32", "_e64"}) {
        if (inst.mnemonic.ends_with(suffix)) {
            inst.mnemonic.resize(inst.mnemonic.size() - 4);
        }
    }
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        // Has to come before the modifier test, since offset:swizzle(...) also contains a colon.
        if (token.find('(') != std::string::npos || token.starts_with("format:")) {
            continue; // printed symbolically; not compared
        }
        // A colon marks a name:value modifier only when there is no bracket, because a range such
        // as s[4:7] has one too.
        if (IsModifierWord(token) || (token.find(':') != std::string::npos && token.find('[') == std::string::npos)) {
            inst.modifiers.push_back(NormaliseModifier(token));
        } else {
            inst.operands.push_back(NormaliseOperand(token));
        }
    }
    // LLVM and the renderers list flags in different orders, and operator== compares the vectors
    // element by element.
    std::sort(inst.modifiers.begin(), inst.modifiers.end());
    return inst;
}

// An encoding without a case keeps its mnemonic and gets empty lists.
ComparableInst FromDecoded(const GcnInst& inst) {
    ComparableInst out;
    out.mnemonic = Lower(OpcodeName(inst.opcode));
    switch (inst.encoding) {
    case InstEncoding::SOP2:
    case InstEncoding::SOPK:
    case InstEncoding::SOP1:
    case InstEncoding::SOPC:
    case InstEncoding::SOPP:
    case InstEncoding::SMRD:
        RenderScalar(inst, out);
        break;
    case InstEncoding::VOPC:
    case InstEncoding::VOP1:
    case InstEncoding::VOP2:
    case InstEncoding::VOP3:
        RenderVectorAlu(inst, out);
        break;
    case InstEncoding::VINTRP:
        RenderInterpolation(inst, out);
        break;
    case InstEncoding::DS:
        RenderDataShare(inst, out);
        break;
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
        RenderBuffer(inst, out);
        break;
    case InstEncoding::MIMG:
        RenderImage(inst, out);
        break;
    case InstEncoding::EXP:
        RenderExport(inst, out);
        break;
    default:
        break;
    }
    std::sort(out.modifiers.begin(), out.modifiers.end());
    return out;
}

// Doubled braces are fmt's escape for literal ones, so a result reads like v_mov_b32 [v0, 1.0] {}.
std::string ToString(const ComparableInst& inst) {
    return fmt::format("{} [{}] {{{}}}", inst.mnemonic, fmt::join(inst.operands, ", "),
                       fmt::join(inst.modifiers, " "));
}

} // namespace Shader::Gcn::Testing
