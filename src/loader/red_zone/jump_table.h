#pragma once
// Recognises the dispatch of a compiled switch statement ending in an
// indirect jump (bounds check, table base, sign-extended 4-byte entry, add,
// jump) and reads its targets.

#include <cstdint>
#include <vector>

#include "loader/red_zone/function_decoding.h"

namespace ks::loader::red_zone {

// The sorted, distinct targets of the table behind the JMP register at
// `jump`, or nothing when the table cannot be bounded or is not the only
// valid one. Targets lie in [start, end), the table inside [data_start,
// data_end].
std::vector<uint64_t> ResolveBoundedJumpTable(const DecodedFunction& function,
                                              const DecodedCodeInstruction& jump, uint64_t start,
                                              uint64_t end, uint64_t data_start, uint64_t data_end);

} // namespace ks::loader::red_zone
