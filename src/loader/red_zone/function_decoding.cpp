/*
 * Decodes a function by following its control flow from the start address instead of sweeping the
 * range linearly. Addresses wait in a work list; each path adds instructions, labels and stack
 * facts to the result and queues the branch targets it meets. When the list is empty, indirect
 * jumps are tried as jump tables, whose targets feed the list again. This repeats until a round
 * resolves nothing new.
 */
#include "loader/red_zone/function_decoding.h"

#include <vector>

#include "loader/red_zone/jump_table.h"

namespace ks::loader::red_zone {
namespace {

// State of one run. The function is a reference, so results build up in the caller's object, and
// resolved_jumps is always a subset of indirect_jumps.
struct Decoding {
    DecodedFunction& function;
    uint64_t start, end;
    std::vector<uint64_t> work;
    std::set<uint64_t> indirect_jumps, resolved_jumps;

    bool in_range(uint64_t address) const { return address >= start && address < end; }

    void fold(const DecodedCodeInstruction& insn) {
        if (insn.red_zone_access) function.uses_red_zone = true;
        // Red-zone offsets cannot be followed once an address in it sits in another register or
        // rsp moves by an unknown amount.
        if (insn.takes_red_zone_address || (insn.writes_stack_pointer && !insn.stack_delta_known))
            function.untrackable_stack = true;
    }

    // Straight ahead from `address` until a terminator, a decoded address,
    // the range end or bytes that do not decode.
    void decode_path(uint64_t address) {
        // Stopping at known addresses ends loops in the code and decodes each address only once.
        while (in_range(address) && !function.instructions.contains(address)) {
            DecodedCodeInstruction insn = DecodeCodeInstruction(address, end);
            if (insn.length() == 0) return;
            fold(insn);
            const uint64_t target = GetRelativeTarget(insn);
            // Call targets inside the range become labels too, but only branch targets are queued.
            if (target && in_range(target)) function.labels.insert(target);
            const bool conditional = IsConditionalBranch(insn);
            const bool unconditional = insn.category() == ZYDIS_CATEGORY_UNCOND_BR;
            const bool terminator = IsControlFlowTerminator(insn);
            // The end address is taken before the instruction is moved into the map.
            const uint64_t next = insn.end();
            function.instructions.emplace(address, std::move(insn));
            if (conditional && target && in_range(target)) work.push_back(target);
            if (unconditional) {
                // An unconditional branch without a relative target jumps through a register or
                // memory and is left for resolve_tables.
                if (!target) indirect_jumps.insert(address);
                else if (in_range(target)) work.push_back(target);
            }
            if (terminator) return;
            address = next;
        }
    }

    void drain() {
        while (!work.empty()) {
            const uint64_t address = work.back();
            work.pop_back();
            decode_path(address);
        }
    }

    bool resolve_tables(uint64_t data_start, uint64_t data_end) {
        bool any = false;
        for (uint64_t address : indirect_jumps) {
            // Jumps that failed before are tried again, as more of the function may be decoded by
            // now.
            if (resolved_jumps.contains(address)) continue;
            const std::vector<uint64_t> targets = ResolveBoundedJumpTable(
                function, function.instructions.at(address), start, end, data_start, data_end);
            if (targets.empty()) continue;
            resolved_jumps.insert(address);
            any = true;
            for (uint64_t target : targets) {
                function.labels.insert(target);
                // Targets need no range check here, because decode_path ignores addresses outside
                // the range.
                if (!function.instructions.contains(target)) work.push_back(target);
            }
        }
        return any;
    }
};

} // namespace

DecodedFunction DecodeFunction(uint64_t start, uint64_t end, uint64_t data_start,
                               uint64_t data_end) {
    DecodedFunction function;
    Decoding decoding{function, start, end, {start}, {}, {}};
    // Each repeat needs at least one newly resolved jump, and the range holds finitely many, so
    // the loop ends.
    do {
        decoding.drain();
    } while (decoding.resolve_tables(data_start, data_end));
    function.has_unresolved_indirect_jumps =
        decoding.indirect_jumps.size() != decoding.resolved_jumps.size();
    return function;
}

} // namespace ks::loader::red_zone
