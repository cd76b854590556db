// Backward data flow over the decoded instructions: a red-zone byte is live
// before an instruction when some path from it reads the byte before
// writing it, with the byte numbering moved along every known change of
// the stack pointer.
#include "loader/red_zone/function_decoding.h"

namespace ks::loader::red_zone {
namespace {

// An address with no decoded instruction, such as a branch target outside the function, has
// nothing live.
RedZoneMask live_at(const DecodedFunction& function, uint64_t address) {
    const auto it = function.instructions.find(address);
    return it == function.instructions.end() ? RedZoneMask{} : it->second.live_mask;
}

RedZoneMask live_after(const DecodedFunction& function, const DecodedCodeInstruction& insn) {
    switch (insn.category()) {
    case ZYDIS_CATEGORY_COND_BR:
        // Either way may be taken, so a byte needed on one of them is live.
        return live_at(function, insn.end()) | live_at(function, GetRelativeTarget(insn));
    case ZYDIS_CATEGORY_UNCOND_BR: {
        const uint64_t target = GetRelativeTarget(insn);
        return target ? live_at(function, target) : RedZoneMask{};
    }
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_SYSRET:
    case ZYDIS_CATEGORY_INTERRUPT:
        return {};
    default:
        if (insn.mnemonic() == ZYDIS_MNEMONIC_UD2) return {};
        return live_at(function, insn.end());
    }
}

bool conservative(const DecodedFunction& function) {
    if (function.has_unresolved_indirect_jumps || function.untrackable_stack) return true;
    // A label that was not decoded leads to code whose reads are unknown.
    for (uint64_t label : function.labels)
        if (!function.instructions.contains(label)) return true;
    return false;
}

} // namespace

void AnalyzeRedZoneLiveness(DecodedFunction& function) {
    if (!function.uses_red_zone) return;
    if (conservative(function)) {
        // Where paths or stack offsets are unknown, every byte counts as live, which makes more
        // accesses candidates.
        for (auto& [address, insn] : function.instructions) insn.live_mask.set();
        return;
    }
    for (auto& [address, insn] : function.instructions) insn.live_mask.reset();
    // Masks start empty and only grow, so the loop must end. Going from the highest address down
    // settles straight code in one sweep; backward branches need more.
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = function.instructions.rbegin(); it != function.instructions.rend(); ++it) {
            DecodedCodeInstruction& insn = it->second;
            // With a stack delta of -8, bit 8 after the instruction is bit 0 before it.
            const RedZoneMask out = TranslateRedZoneMask(live_after(function, insn),
                                                         insn.stack_delta_known, insn.stack_delta);
            // Reads are added after writes are removed, because an instruction doing both to a
            // byte still needs its old value.
            const RedZoneMask live = (out & ~insn.write_mask) | insn.read_mask;
            if (live != insn.live_mask) {
                insn.live_mask = live;
                changed = true;
            }
        }
    }
}

} // namespace ks::loader::red_zone
