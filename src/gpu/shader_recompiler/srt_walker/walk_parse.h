// A description read into steps and expression nodes, shared by the check
// and the code generator so both read the bytes the same way.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/shader_recompiler/srt_walker/walk_description.h"

namespace Shader::Srt {

struct ExprNode {
    ExprOp op = ExprOp::Imm;
    u32 value = 0;              ///< Imm's constant or Flat's word
    std::array<u32, 3> args{};  ///< operand nodes
};

struct WalkStep {
    WalkOp op = WalkOp::Leave;
    u32 offset = 0;             ///< Enter / Gather: the offset's node
    u16 flat_index = 0;         ///< Gather: the word written
};

struct ParsedWalk {
    std::vector<WalkStep> steps;
    std::vector<ExprNode> nodes;
};

/// Reads the description; on failure `error` says why and the result is partial.
ParsedWalk ParseWalk(std::span<const u8> description, u32 flattened_bufsize_dw,
                     std::string_view& error);

} // namespace Shader::Srt
