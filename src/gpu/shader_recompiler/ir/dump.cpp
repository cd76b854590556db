/*
 * Renders a program as two texts, the instructions block by block and the structured syntax list.
 * DumpProgramText numbers the blocks first and then shares one instruction map and counter across
 * the DumpBlock calls, so a value keeps its number throughout. DumpASLNode only looks numbers up,
 * which is why the syntax list is rendered after the blocks.
 */
#include "gpu/shader_recompiler/ir/dump.h"

#include <fmt/format.h>

#include "gpu/shim/assert.h"

namespace Shader::IR {

namespace {

// Numbers are handed out at first mention, whether as operand or as definition. A phi that takes a
// value from a later block therefore numbers it before its definition is printed, and the numbers
// in the text need not ascend.
u64 NumberOf(const Inst* inst, InstNumbers& inst_to_index, u64& inst_index) {
    const auto [it, inserted] = inst_to_index.try_emplace(inst, 0);
    if (inserted) {
        it->second = ++inst_index;
    }
    return it->second;
}

std::string ArgToText(const Value& arg, InstNumbers& inst_to_index, u64& inst_index) {
    switch (arg.Tag()) {
    case Type::Void:
        return "<null>";
    case Type::Opaque:
        return fmt::format("%{}", NumberOf(arg.Inst(), inst_to_index, inst_index));
    case Type::ScalarReg:
        return fmt::format("{}", arg.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", arg.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", arg.VirtualReg());
    case Type::Attribute:
        return NameOf(arg.Attribute());
    case Type::Patch:
        return NameOf(arg.Patch());
    case Type::U1:
        return fmt::format("#{}", arg.U1() ? "true" : "false");
    case Type::U8:
        return fmt::format("#{}", arg.U8());
    case Type::U16:
        return fmt::format("#{}", arg.U16());
    case Type::U32:
        return fmt::format("#{}", arg.U32());
    case Type::U64:
        return fmt::format("#{}", arg.U64());
    case Type::F32:
        return fmt::format("#{}", arg.F32());
    default:
        return "<unknown immediate type>";
    }
}

std::string BlockToText(const Block* block, const BlockNumbers& block_to_index) {
    const auto it = block_to_index.find(block);
    if (it != block_to_index.end()) {
        // Doubled braces are fmt's escape, so block 3 prints as {Block $3}.
        return fmt::format("{{Block ${}}}", it->second);
    }
    // A block without a number is shown by its address instead of stopping the dump, unlike in the
    // predecessor list of DumpBlock, which asserts.
    return fmt::format("$<unknown block {:016x}>", reinterpret_cast<std::uintptr_t>(block));
}

} // namespace

std::string DumpBlock(const Block& block, const BlockNumbers& block_to_index,
                      InstNumbers& inst_to_index, u64& inst_index) {
    std::string ret{"Block"};
    if (const auto it = block_to_index.find(&block); it != block_to_index.end()) {
        ret += fmt::format(" ${}", it->second);
    }
    ret += " predecessors [";
    const auto predecessors = block.ImmPredecessors();
    for (size_t i = 0; i < predecessors.size(); ++i) {
        const auto it = block_to_index.find(predecessors[i]);
        ASSERT_MSG(it != block_to_index.end(), "Predecessor of a dumped block has no number");
        ret += fmt::format("{}${}", i == 0 ? "" : ", ", it->second);
    }
    ret += "]\n";

    for (const Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        const bool has_result = TypeOf(op) != Type::Void;
        // This is the instruction's address in memory, so two runs can print different text for
        // the same program.
        ret += fmt::format("[{:016x}] ", reinterpret_cast<std::uintptr_t>(&inst));
        if (has_result) {
            ret += fmt::format("%{:<5} = {}", NumberOf(&inst, inst_to_index, inst_index), op);
        } else {
            // Nine spaces match the width of the percent sign, a five-column number and the spaced
            // equals sign, which keeps the opcodes aligned.
            ret += fmt::format("         {}", op);
        }
        if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw) {
            ret += fmt::format(" (flags={:#x}) ", inst.Flags<u32>());
        } else if (op == Opcode::ReadConstBuffer) {
            // Bit 24 is the sharp_source flag and the top 16 bits are the offset:
            // 0x0010000001000000 prints true and 0x10.
            const u64 flags = inst.Flags<u64>();
            ret += fmt::format(" (sharp_source={}, flatbuf_off_dw={:#x}) ",
                               ((flags >> 24) & 1) != 0, flags >> 48);
        }
        const size_t num_args = inst.NumArgs();
        for (size_t index = 0; index < num_args; ++index) {
            ret += index == 0 ? " " : ", ";
            const Value arg = inst.Arg(index);
            const std::string arg_text = ArgToText(arg, inst_to_index, inst_index);
            // A phi operand is printed together with the block it is paired with. The loop then
            // moves on before the type check, so phi operands never get a type error mark.
            if (inst.IsPhi()) {
                ret += fmt::format("[ {}, {} ]", arg_text,
                                   BlockToText(inst.PhiBlock(index), block_to_index));
                continue;
            }
            ret += arg_text;
            const Type actual = arg.Type();
            const Type expected = ArgTypeOf(op, index);
            if (!AreTypesCompatible(actual, expected)) {
                // A mismatch is marked in the text and the dump carries on, so a malformed program
                // can still be inspected.
                ret += fmt::format("<type error: {} != {}>", actual, expected);
            }
        }
        if (has_result) {
            ret += fmt::format(" (uses: {})", inst.UseCount());
        }
        if (!inst.Tag().IsEmpty()) {
            ret += fmt::format(" (tag: {})", RegTagInfo(inst.Tag()));
        }
        if (inst.IsPhi()) {
            ret += fmt::format(" (scc{})", inst.PhiComponent());
        }
        ret += '\n';
    }
    return ret;
}

// The blocks and conditions a node names must already be in the maps, since at() throws on a
// missing key and nothing is added here. Only the union member that matches the node's type may be
// read.
std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_to_index,
                        const InstNumbers& inst_to_index) {
    const auto block = [&block_to_index](const Block* b) { return block_to_index.at(b); };
    const auto cond = [&inst_to_index](const Value& value) {
        return inst_to_index.at(value.Inst());
    };
    const auto& data = node.data;
    switch (node.type) {
    case AbstractSyntaxNode::Type::Block:
        return fmt::format("Block: ${}", block(data.block));
    case AbstractSyntaxNode::Type::If:
        return fmt::format("If: cond = %{}, body = ${}, merge = ${}", cond(data.if_node.cond),
                           block(data.if_node.body), block(data.if_node.merge));
    case AbstractSyntaxNode::Type::EndIf:
        return fmt::format("EndIf: merge = ${}", block(data.end_if.merge));
    case AbstractSyntaxNode::Type::Loop:
        return fmt::format("Loop: body = ${}, continue = ${}, merge = ${}",
                           block(data.loop.body), block(data.loop.continue_block),
                           block(data.loop.merge));
    case AbstractSyntaxNode::Type::Repeat:
        return fmt::format("Repeat: cond = %{}, header = ${}, merge = ${}",
                           cond(data.repeat.cond), block(data.repeat.loop_header),
                           block(data.repeat.merge));
    case AbstractSyntaxNode::Type::Break:
        return fmt::format("Break: cond = %{}, merge = ${}, skip = ${}",
                           cond(data.break_node.cond), block(data.break_node.merge),
                           block(data.break_node.skip));
    case AbstractSyntaxNode::Type::Return:
        return "Return";
    case AbstractSyntaxNode::Type::Unreachable:
        return "Unreachable";
    }
    UNREACHABLE_MSG("Invalid syntax node type {}", static_cast<u32>(node.type));
}

ProgramText DumpProgramText(const Program& program) {
    BlockNumbers block_to_index;
    InstNumbers inst_to_index;
    u64 inst_index = 0;
    // Every block is numbered before any is printed, because a predecessor or phi can refer to a
    // later block, as a loop's back edge does. Instructions continue the same counter but
    // increment it first: three blocks take 0 to 2, leaving the counter at 3, and the first value
    // mentioned becomes %4.
    for (const Block* const block : program.blocks) {
        block_to_index.emplace(block, inst_index++);
    }

    ProgramText text;
    for (const Block* const block : program.blocks) {
        text.ir += DumpBlock(*block, block_to_index, inst_to_index, inst_index);
        text.ir += '\n';
    }
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        text.asl += DumpASLNode(node, block_to_index, inst_to_index);
        text.asl += '\n';
    }
    return text;
}

} // namespace Shader::IR
