#pragma once

// Text dumps of IR: one block with its instructions, one syntax node, and a
// whole program (both texts). Blocks and instructions are printed by number;
// an instruction gets its number the first time the dump meets it, as a
// definition or as an argument.
//
//   Block $0 predecessors []
//   [00005581d2e3a0c0] %3     = GetScalarRegister SGPR4 (uses: 1)
//   [00005581d2e3a110]          SetVectorRegister VGPR0, %3

#include <map>
#include <string>
#include <string_view>

#include "gpu/shader_recompiler/ir/abstract_syntax_list.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shim/types.h"

namespace Shader::IR {

using BlockNumbers = std::map<const Block*, u64>;
using InstNumbers = std::map<const Inst*, u64>;

/// Text of one block; numbers instructions it meets for the first time from `inst_index`.
std::string DumpBlock(const Block& block, const BlockNumbers& block_to_index,
                      InstNumbers& inst_to_index, u64& inst_index);

/// Text of one syntax node. A block or condition missing from the maps throws
/// std::out_of_range.
std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_to_index,
                        const InstNumbers& inst_to_index);

struct ProgramText {
    std::string ir;  ///< every block of `blocks`, each followed by an empty line
    std::string asl; ///< one line per syntax node
};

/// Both texts of a program: blocks numbered 0, 1, ... in `blocks` order, and
/// instruction numbers starting after the last block number + 1.
ProgramText DumpProgramText(const Program& program);

/// Writes "<stage>_<hash>.<phase>irprogram.txt" and "<stage>_<hash>.<phase>asl.txt"
/// into `folder` (created with its parents when missing). Returns false when a
/// file could not be written; a failure is logged and never stops translation.
bool WriteProgramDump(const Program& program, const std::string& folder,
                      std::string_view stage_name, u64 pgm_hash, std::string_view phase);

/// When shader dumping is on, writes the program's dumps into the "dumps"
/// folder of the user's shader folder; otherwise does nothing.
void DumpProgram(const Program& program, std::string_view stage_name, u64 pgm_hash,
                 std::string_view phase);

} // namespace Shader::IR
