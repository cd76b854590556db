#pragma once
// The routine that stands in for one INSERTQ: it computes the same low
// quadword with 64-bit integer instructions, keeps the flags, RAX, RCX, RDX
// and the 128 bytes below the stack pointer, and jumps back.

#include <cstddef>
#include <cstdint>

#include "loader/sse4a/insertq_match.h"

namespace ks::loader {

// Fixed sizes: the generator always uses the same encodings.
constexpr size_t insertq_trampoline_size(unsigned index) { return index == 0 ? 72 : 76; }

// Whether a 5-byte relative jump placed at `from` reaches `to`.
bool rel32_jump_reaches(const uint8_t* from, const uint8_t* to);

// Writes the trampoline at `at` (which is where it will run) ending in a jump
// to `resume`; `at` must have insertq_trampoline_size bytes of room and the
// jump must reach. Returns the number of bytes written.
size_t write_insertq_trampoline(uint8_t* at, const InsertqInstruction& insn, const uint8_t* resume);

// Overwrites the instruction at `site` with a jump to `trampoline` and fills
// the rest of it with NOPs.
void write_insertq_jump(uint8_t* site, const InsertqInstruction& insn, const uint8_t* trampoline);

} // namespace ks::loader
