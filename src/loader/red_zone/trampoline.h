#pragma once
// Trampolines: a span of the game's instructions moved into the trampoline
// area, each access that needs it run with the stack pointer 128 bytes
// lower, followed by a jump back to the end of the span.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "loader/red_zone/code_instruction.h"
#include "loader/red_zone/patch_module.h"

namespace ks::loader::red_zone {

// One chosen site.
struct InstructionRewrite {
    bool protect = false;
    bool indirect_call = false;
};
using SiteMap = std::map<uint64_t, InstructionRewrite>;

// The bytes one jump replaces: whole instructions in address order.
struct RelocationSpan {
    std::vector<const DecodedCodeInstruction*> instructions;
    uint64_t start = 0, end = 0;
    bool valid = false;
    uint64_t size() const { return end - start; }
};

// Encodes `insn` as if it stood at `new_address`: relative branches and
// RIP-relative operands keep their absolute targets. Returns the length, 0
// when the instruction cannot be encoded there.
size_t EncodeRelocatedInstruction(const DecodedCodeInstruction& insn, uint64_t new_address,
                                  uint8_t (&out)[ZYDIS_MAX_INSTRUCTION_LENGTH]);

// Builds the span's trampoline at the end of the module's trampoline area;
// returns its address. On failure the area is as before; running out of
// room is reported once per module and marks it exhausted.
std::optional<uint64_t> BuildTrampoline(PatchModule& module, const RelocationSpan& span,
                                        const SiteMap& sites);

} // namespace ks::loader::red_zone
