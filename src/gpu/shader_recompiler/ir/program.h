#pragma once

// Shader::IR::Program: what the translation produces and the back end takes.
// The blocks of one shader (in program order and in post order), its
// structured control flow, the GCN instructions it was translated from and its
// description record. A program is moved, never copied; its blocks and
// instructions belong to the translation's pools.

#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/shader_recompiler/frontend/instruction.h"
#include "gpu/shader_recompiler/ir/abstract_syntax_list.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shim/types.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {

/// The operations that move values between the lanes of a wave: lane masks,
/// reads and writes of one lane, swizzles.
constexpr bool IsLaneOperation(Opcode op) {
    switch (op) {
    case Opcode::Ballot:
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
    case Opcode::WriteLane:
    case Opcode::QuadBroadcast:
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        return true;
    default:
        return false;
    }
}

/// Shared memory (LDS and GDS) loads, writes and atomics: the other way the
/// lanes of a wave exchange values.
constexpr bool IsSharedMemoryAccess(Opcode op) {
    return op >= Opcode::LoadSharedU16 && op <= Opcode::SharedAtomicCmpSwap64;
}

/// Buffer loads, stores and atomics: memory other lanes may read back or
/// overwrite.
constexpr bool IsBufferMemoryAccess(Opcode op) {
    return op >= Opcode::LoadBufferU8 && op <= Opcode::BufferAtomicFCmpSwap32;
}

/// A save-and-mask of EXEC that can turn on lanes the old EXEC left off
/// (every form but S_AND_SAVEEXEC_B64): the instruction giving the new EXEC
/// as a 64-bit mask (for the OR, XOR and N2 forms the one combining the
/// source, its first argument, with the old EXEC; for the NAND, NOR and XNOR
/// forms the NOT over it), and the GCN instruction with its byte offset.
struct ExecTurnOn {
    Inst* mask;
    Gcn::Opcode opcode;
    u32 pc;
};

struct Program {
    explicit Program(Info& info_) : info{info_} {}

    Program(Program&&) = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    Program& operator=(Program&&) = delete;

    AbstractSyntaxList syntax_list;
    BlockList blocks;
    BlockList post_order_blocks;
    std::vector<Gcn::GcnInst> ins_list;
    /// The GCN instruction and its byte offset behind each operation between
    /// lanes (`IsLaneOperation`), each shared memory access
    /// (`IsSharedMemoryAccess`) and each buffer access
    /// (`IsBufferMemoryAccess`) the translation made: passes that cannot
    /// keep their meaning name the guest instruction.
    std::unordered_map<const Inst*, std::pair<Gcn::Opcode, u32>> lane_origins;
    std::vector<ExecTurnOn> exec_turn_ons;
    u32 virtual_reg_count{};
    Info& info;
};

} // namespace Shader::IR
