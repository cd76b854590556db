#pragma once
// Recognises INSERTQ with immediate operands (F2 [REX] 0F 78 /r ib ib, register
// form only) in raw code bytes.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ks::loader {

struct InsertqInstruction {
    unsigned size;         // 6, or 7 with a REX prefix
    unsigned destination;  // xmm0..xmm15
    unsigned source;       // xmm0..xmm15
    unsigned field_length; // 1..64
    unsigned index;        // 0..63
};

// The instruction starting at `code`, when one lies wholly within the
// `available` bytes there.
std::optional<InsertqInstruction> match_insertq(const uint8_t* code, size_t available);

} // namespace ks::loader
