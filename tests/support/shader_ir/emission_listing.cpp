/*
 * Turns the instructions of a block into one line of text. ListInstructions writes the result
 * number, opcode and flags, and passes each argument to ListValue, which prefers the caller's
 * names, then the position in the block, and leaves non-instructions to Immediate. Both count
 * positions from the start of the block, so numbers in arguments match those of the results.
 */
#include "shader_ir/emission_listing.h"

#include <fmt/format.h>

namespace Shader::IR::Testing {

namespace {
std::string Immediate(const Value& value) {
    switch (value.Tag()) {
    case Type::Void:
        return "void";
    case Type::U1:
        return fmt::format("{}:U1", value.U1());
    case Type::U8:
        return fmt::format("{}:U8", value.U8());
    case Type::U16:
        return fmt::format("{}:U16", value.U16());
    case Type::F16:
        // Half floats print as raw bits: 1.0 shows as 0x3c00:F16.
        return fmt::format("{:#x}:F16", value.F16Bits());
    case Type::U32:
        return fmt::format("{}:U32", value.U32());
    case Type::F32:
        return fmt::format("{}:F32", value.F32());
    case Type::U64:
        return fmt::format("{}:U64", value.U64());
    case Type::F64:
        return fmt::format("{}:F64", value.F64());
    case Type::ScalarReg:
        return fmt::format("{}", value.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", value.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", value.VirtualReg());
    case Type::Attribute:
        return fmt::format("{}", value.Attribute());
    case Type::Patch:
        return fmt::format("{}", value.Patch());
    case Type::StringLiteral:
        return fmt::format("\"{}\"", value.StringLiteral());
    default:
        return fmt::format("<{}>", value.Tag());
    }
}
} // namespace

std::string ListValue(const Value& value, const Block& block, const ValueNames& names) {
    const Inst* inst = value.TryInst();
    if (inst == nullptr) {
        return Immediate(value);
    }
    // A name also wins for an instruction of this block, though its own definition still prints as
    // a number.
    if (const auto it = names.find(inst); it != names.end()) {
        return it->second;
    }
    size_t index = 0;
    for (const Inst& candidate : block) {
        if (&candidate == inst) {
            return fmt::format("%{}", index);
        }
        ++index;
    }
    // The instruction belongs to another block and the test gave it no name.
    return "%?";
}

std::string ListInstructions(const Block& block, const ValueNames& names) {
    std::string out;
    size_t index = 0;
    for (const Inst& inst : block) {
        if (!out.empty()) {
            out += "; ";
        }
        // Instructions without a number still advance the index, so the third one is %2 even if
        // the first two show none.
        if (inst.Type() != Type::Void || inst.HasUses()) {
            out += fmt::format("%{} = ", index);
        }
        out += fmt::format("{}", inst.GetOpcode());
        if (const u64 flags = inst.Flags<u64>(); flags != 0) {
            // The outer brace pairs are fmt escapes: flags of 1 print as {0x1}.
            out += fmt::format("{{{:#x}}}", flags);
        }
        const size_t num_args = inst.NumArgs();
        for (size_t arg = 0; arg < num_args; ++arg) {
            out += arg == 0 ? " " : ", ";
            out += ListValue(inst.Arg(arg), block, names);
        }
        ++index;
    }
    return out;
}

} // namespace Shader::IR::Testing
