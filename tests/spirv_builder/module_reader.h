#pragma once

// Reads an assembled module back for word-level checks.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Needs SPV_ENABLE_UTILITY_CODE (set for the whole test target).
#include <spirv/unified1/spirv.hpp11>

namespace ks::test {

struct ReadInstruction {
    spv::Op op;
    std::span<const std::uint32_t> operands; ///< the words after the opcode word
};

/// Every instruction after the five-word header, in order.
inline std::vector<ReadInstruction> ReadInstructions(std::span<const std::uint32_t> words) {
    std::vector<ReadInstruction> out;
    std::size_t at = 5;
    while (at < words.size()) {
        const std::uint32_t count = words[at] >> spv::WordCountShift;
        if (count == 0 || at + count > words.size()) {
            break;
        }
        out.push_back({static_cast<spv::Op>(words[at] & spv::OpCodeMask), words.subspan(at + 1, count - 1)});
        at += count;
    }
    return out;
}

/// The instruction that defines the result id.
inline std::optional<ReadInstruction> FindResult(std::span<const std::uint32_t> words, std::uint32_t id) {
    for (const ReadInstruction& inst : ReadInstructions(words)) {
        bool has_result = false;
        bool has_type = false;
        spv::HasResultAndType(inst.op, &has_result, &has_type);
        const std::size_t at = has_type ? 1 : 0;
        if (has_result && inst.operands.size() > at && inst.operands[at] == id) {
            return inst;
        }
    }
    return std::nullopt;
}

} // namespace ks::test
