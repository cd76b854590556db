#pragma once

// An atomic add aggregated per wave, built as RADV compiles it, for the
// lane and shared-memory pass rows.

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "shader_ir/program_builder.h"

namespace Shader::IR {

/// The parts of one aggregated add in `body` of the lanes for which `exec`
/// holds: the ballot of the lanes, their places, the elected lane's add of
/// the count to word `address` of `binding` in its election's if, and the
/// merge whose phi takes the add's old value in the elected lane and
/// `carried` in the others, where each lane gets the broadcast plus its
/// place (its slot). The word may be a value (`address`) the body holds.
struct AggregatedAddParts {
    Value elect_cond;
    Block* merge;
    Value held; ///< the merge's phi of the register
    Value slot;
};

inline AggregatedAddParts AddAggregatedAdd(Testing::ProgramBuilder& p, Block* body,
                                           const Value& exec, u32 binding, const Value& address,
                                           const Value& carried) {
    const Value ballot = p.Add(body, Opcode::Ballot, {exec});
    const Value halves = p.Add(body, Opcode::UnpackUint2x32, {ballot});
    const Value low = p.Add(body, Opcode::CompositeExtractU32x2, {halves, Value{0u}});
    const Value high = p.Add(body, Opcode::CompositeExtractU32x2, {halves, Value{1u}});
    const Value below = p.Add(body, Opcode::MaskedBitCount32, {low, Value{0u}, Value{false}});
    const Value place = p.Add(body, Opcode::MaskedBitCount32, {high, below, Value{true}});
    const Value first = p.Add(body, Opcode::IEqual32, {Value{0u}, place});
    const Value count = p.Add(body, Opcode::BitCount64, {ballot});
    const Value elect_cond = p.Add(body, Opcode::LogicalAnd, {first, exec});
    Block* elect_body = p.NewBlock();
    Block* merge = p.NewBlock();
    p.If(elect_cond, elect_body, merge);
    p.Place(elect_body);
    const Value old =
        p.Add(elect_body, Opcode::BufferAtomicIAdd32, {Value{binding}, address, count});
    p.EndIf(merge);
    p.Place(merge);
    const Value held = p.AddPhi(merge, Type::U32, {{elect_body, old}, {body, carried}});
    const Value slot =
        p.Add(merge, Opcode::IAdd32, {p.Add(merge, Opcode::ReadFirstLane, {held}), place});
    return {elect_cond, merge, held, slot};
}

inline AggregatedAddParts AddAggregatedAdd(Testing::ProgramBuilder& p, Block* body,
                                           const Value& exec, u32 binding, u32 address,
                                           const Value& carried) {
    return AddAggregatedAdd(p, body, exec, binding, Value{address}, carried);
}

} // namespace Shader::IR
