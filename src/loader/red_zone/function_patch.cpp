/*
 * Moves the memory accesses made while red-zone bytes are live out of one decoded function. Each
 * chosen site is covered by a span of whole instructions, the span is rebuilt as a trampoline, and
 * its old bytes become a jump there plus fill. Sites are handled in address order, and
 * covered_until_ keeps a later span from reaching back into bytes already overwritten. Sites that
 * no span fits go to failed_, and the spare bytes behind each jump go to the slot lists, so the
 * relay step has to run last.
 */
#include "loader/red_zone/function_patch.h"

namespace ks::loader::red_zone {
namespace {

// An instruction this short cannot hold the 5-byte near jump alone, so its span has to take in a
// neighbour.
constexpr uint64_t kShortCandidateSize = 4;

bool is_memory64(const ZydisDecodedOperand& op) {
    return op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.size == 64;
}

bool stack_dependent(const DecodedCodeInstruction& insn) {
    return insn.uses_stack_pointer && !insn.loads_stack_pointer_from_memory;
}

} // namespace

const DecodedCodeInstruction* FunctionPatch::at(uint64_t address) const {
    const auto it = function_.instructions.find(address);
    return it == function_.instructions.end() ? nullptr : &it->second;
}

void FunctionPatch::run() {
    choose_sites();
    first_pass();
    relay_failed_sites();
}

void FunctionPatch::choose_sites() {
    for (const auto& [address, insn] : function_.instructions) {
        // With no live red-zone byte there is nothing to preserve, so the access stays where it
        // is.
        if (insn.live_mask.none() || !insn.accesses_memory || sites_.contains(address)) continue;
        ++stats_.candidate_accesses;
        if (insn.length() <= kShortCandidateSize) ++stats_.short_candidates;
        if (insn.category() == ZYDIS_CATEGORY_CALL) {
            // A call becomes a site only when it reads its target from memory not addressed
            // through the stack pointer: call [rax+8] qualifies, while call rax and call [rsp+8]
            // are just counted.
            const ZydisDecodedOperand& target = insn.operands[0];
            const bool through_stack = is_memory64(target) &&
                                       (IsStackPointerRegister(target.mem.base) ||
                                        IsStackPointerRegister(target.mem.index));
            if (!is_memory64(target) || through_stack) {
                if (stack_dependent(insn)) ++stats_.stack_dependent;
                else ++stats_.control_flow;
            } else {
                sites_[address] = {true, true};
            }
            continue;
        }
        if (stack_dependent(insn)) ++stats_.stack_dependent;
        else if (IsControlFlowTerminator(insn)) ++stats_.control_flow;
        else sites_[address] = {true, false};
    }
}

void FunctionPatch::first_pass() {
    const bool unresolved = function_.has_unresolved_indirect_jumps;
    for (const auto& [address, rewrite] : sites_) {
        // This site lies in the span written last and moved with it, so it needs no jump of its
        // own.
        if (address < covered_until_) continue;
        const DecodedCodeInstruction& site = *at(address);
        bool written = false;
        // With unresolved indirect jumps any instruction might be a target, so no neighbour may be
        // moved. A site of 5 bytes or more fills the span alone; a shorter one fails.
        if (!unresolved || site.length() >= kNearJumpSize) {
            const RelocationSpan span = forward_span(address, kNearJumpSize);
            if (span.valid) {
                if (const auto trampoline = BuildTrampoline(module_, span, sites_)) {
                    write_span(span, *trampoline);
                    written = true;
                }
            }
        }
        if (!written && !unresolved) {
            const RelocationSpan span = backward_span(site);
            if (span.valid) {
                if (const auto trampoline = BuildTrampoline(module_, span, sites_)) {
                    write_span(span, *trampoline);
                    written = true;
                }
            }
        }
        if (!written) failed_.push_back(&site);
    }
}

RelocationSpan FunctionPatch::forward_span(uint64_t start, uint64_t min_size) const {
    RelocationSpan span;
    span.start = span.end = start;
    while (true) {
        const DecodedCodeInstruction* insn = at(span.end);
        // Only the first instruction may be a label, because a branch to a later one would land
        // inside the jump or the fill. The span returned here stays invalid.
        if (!insn || (!span.instructions.empty() && is_label(insn->address))) return span;
        span.instructions.push_back(insn);
        span.end = insn->end();
        if (span.size() >= min_size) {
            span.valid = true;
            return span;
        }
        // The size is tested first, so a terminator may end a valid span but nothing after it is
        // ever taken in.
        if (IsControlFlowTerminator(*insn)) return span;
    }
}

RelocationSpan FunctionPatch::backward_span(const DecodedCodeInstruction& site) const {
    RelocationSpan span;
    span.instructions = {&site};
    span.start = site.address;
    span.end = site.end();
    while (span.size() < kNearJumpSize) {
        // Adding an instruction in front turns the current start into an inner address, so it must
        // not be a label. A 3-byte site behind a 4-byte instruction gives a valid 7-byte span.
        if (is_label(span.start)) return span;
        auto it = function_.instructions.find(span.start);
        if (it == function_.instructions.begin()) return span;
        const DecodedCodeInstruction& before = std::prev(it)->second;
        if (before.end() != span.start || before.address < covered_until_ ||
            IsControlFlowTerminator(before))
            return span;
        span.instructions.insert(span.instructions.begin(), &before);
        span.start = before.address;
    }
    span.valid = true;
    return span;
}

void FunctionPatch::count_protected_and_relocate(const RelocationSpan& span) {
    for (const DecodedCodeInstruction* insn : span.instructions) {
        const auto site = sites_.find(insn->address);
        // Neighbours moved along with a site are recorded as relocated but not counted as
        // protected.
        if (site != sites_.end() && site->second.protect) ++stats_.protected_accesses;
        module_.relocated.insert(insn->address);
    }
    patched_.emplace_back(span.start, span.end);
}

void FunctionPatch::write_span(const RelocationSpan& span, uint64_t trampoline) {
    put_near_jump(span.start, trampoline);
    put_fill(span.start + kNearJumpSize, span.size() - kNearJumpSize);
    count_protected_and_relocate(span);
    covered_until_ = span.end;
    // The bytes after the jump are never run: later relays may use them.
    if (span.size() > 9) {
        // A span of 10 bytes leaves 5, room for a near jump, so the slot goes into both lists.
        // Spans of 7 to 9 bytes leave 2 to 4, enough for a short jump only.
        full_slots_.push_back(span.start + kNearJumpSize);
        hop_slots_.push_back(span.start + kNearJumpSize);
    } else if (span.size() >= 7) {
        hop_slots_.push_back(span.start + kNearJumpSize);
    }
}

void FunctionPatch::put_near_jump(uint64_t at, uint64_t target) {
    // The emitter begins at the module start, so setting its size to this offset places the next
    // write exactly at the address.
    module_.module_code.setSize(at - module_.start);
    module_.module_code.jmp(reinterpret_cast<const void*>(target), Xbyak::CodeGenerator::T_NEAR);
}

void FunctionPatch::put_short_jump(uint64_t at, uint64_t target) {
    module_.module_code.setSize(at - module_.start);
    module_.module_code.jmp(reinterpret_cast<const void*>(target), Xbyak::CodeGenerator::T_SHORT);
}

void FunctionPatch::put_fill(uint64_t at, uint64_t size) {
    if (size == 0) return;
    module_.module_code.setSize(at - module_.start);
    module_.module_code.nop(size);
}

} // namespace ks::loader::red_zone
