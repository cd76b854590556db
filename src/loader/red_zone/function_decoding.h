#pragma once
// One game function decoded into its instructions by following branches and
// bounded jump tables from its start, and the red-zone liveness over them.

#include <cstdint>
#include <map>
#include <set>

#include "loader/red_zone/code_instruction.h"

namespace ks::loader::red_zone {

struct DecodedFunction {
    std::map<uint64_t, DecodedCodeInstruction> instructions;
    // Targets of relative branches and calls inside the function and of
    // resolved jump tables.
    std::set<uint64_t> labels;
    bool uses_red_zone = false;
    bool has_unresolved_indirect_jumps = false;
    // Some instruction takes a red-zone address or moves the stack pointer
    // by an amount not known here.
    bool untrackable_stack = false;
};

// Decodes the code range [start, end); jump tables must lie inside
// [data_start, data_end].
DecodedFunction DecodeFunction(uint64_t start, uint64_t end, uint64_t data_start,
                               uint64_t data_end);

// Fills every live mask: which red-zone bytes hold data that will still be
// read. Functions that never touch the red zone keep empty masks.
void AnalyzeRedZoneLiveness(DecodedFunction& function);

} // namespace ks::loader::red_zone
