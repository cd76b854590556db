/*
 * Resolves an indirect jump by walking backwards from it: the ADD that forms the target names the
 * base register, the MOVSXD before it names the index, a compare and branch on that index give the
 * entry count, and LEAs into the base register give possible tables. A table is accepted only if
 * it lies in the data range and every entry lands in the function. A step that does not match, or
 * a second valid table, gives an empty result, which callers must treat as unresolved.
 */
#include "loader/red_zone/jump_table.h"

#include <algorithm>
#include <cstring>

namespace ks::loader::red_zone {
namespace {

// Both search limits count instructions, while kBranchWindow is a distance in bytes.
constexpr int kAddSearch = 5;
constexpr int kBackwardSearch = 64;
constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kBranchWindow = 64;

using Instructions = std::map<uint64_t, DecodedCodeInstruction>;

// The instruction ending exactly where `insn` begins, or null.
const DecodedCodeInstruction* previous(const Instructions& all, const DecodedCodeInstruction& insn) {
    auto it = all.find(insn.address);
    if (it == all.end() || it == all.begin()) return nullptr;
    --it;
    // A gap between the two means that the earlier one does not simply run into the later one.
    return it->second.end() == insn.address ? &it->second : nullptr;
}

bool is_register(const ZydisDecodedOperand& op) { return op.type == ZYDIS_OPERAND_TYPE_REGISTER; }

// CMP index, immediate with an immediate of at least 0.
bool compares_index(const DecodedCodeInstruction& insn, ZydisRegister index, uint64_t* bound) {
    const ZydisDecodedOperand* ops = insn.operands;
    // A negative immediate is refused because the cast to unsigned would turn it into a huge
    // bound.
    if (insn.mnemonic() != ZYDIS_MNEMONIC_CMP || insn.instruction.operand_count_visible < 2 ||
        !is_register(ops[0]) || !IsSameRegister(ops[0].reg.value, index) ||
        ops[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE || ops[1].imm.value.s < 0)
        return false;
    *bound = static_cast<uint64_t>(ops[1].imm.value.s);
    return true;
}

struct Bound {
    uint64_t entries = 0;
    // The first address that runs once the index has passed the check.
    uint64_t dispatch_start = 0;
    bool dispatch_included = false; // a label at the dispatch start itself fails
};

// JNBE and JNB leave when the index is too large and fall through into the dispatch; JBE and JB
// jump to it. After a compare with 7, JNBE lets 0 to 7 through, which is 8 entries, and JNB lets 0
// to 6 through, which is 7.
bool bound_from_branch(const DecodedCodeInstruction& branch, uint64_t compared, Bound* bound) {
    switch (branch.mnemonic()) {
    case ZYDIS_MNEMONIC_JNBE:
        *bound = {compared + 1, branch.end(), true};
        return true;
    case ZYDIS_MNEMONIC_JNB:
        *bound = {compared, branch.end(), true};
        return true;
    // The branch itself makes its target a label, so a label exactly at the dispatch start is
    // expected here.
    case ZYDIS_MNEMONIC_JBE:
        *bound = {compared + 1, GetRelativeTarget(branch), false};
        return true;
    case ZYDIS_MNEMONIC_JB:
        *bound = {compared, GetRelativeTarget(branch), false};
        return true;
    // Signed conditions are not accepted, since a negative index could pass them.
    default:
        return false;
    }
}

// The entry count from the bounds check before the table load.
bool find_bound(const Instructions& all, const DecodedCodeInstruction& load, ZydisRegister index,
                uint64_t jump, Bound* bound) {
    // `after` trails one instruction behind the walk, so when the compare is found it is the
    // instruction following it, which has to be the branch.
    const DecodedCodeInstruction* after = &load;
    const DecodedCodeInstruction* at = previous(all, load);
    for (int n = 0; at && n < kBackwardSearch; ++n, after = at, at = previous(all, *at)) {
        uint64_t compared = 0;
        if (compares_index(*at, index, &compared)) return bound_from_branch(*after, compared, bound);
        // The index was changed after any earlier compare, so an older bound says nothing about
        // the value used in the load.
        if (WritesRegister(*at, index)) return false;
    }
    // A bounds check placed elsewhere that branches to a dispatch just above the load.
    for (const auto& [address, insn] : all) {
        if (address >= jump) break;
        if (!IsConditionalBranch(insn)) continue;
        const uint64_t target = GetRelativeTarget(insn);
        // The target must be at most 64 bytes before the load and not beyond it: for a load at
        // 0x1050, from 0x1010 to 0x1050.
        if (target > load.address || target + kBranchWindow < load.address) continue;
        const DecodedCodeInstruction* cmp = previous(all, insn);
        uint64_t compared = 0;
        if (!cmp || !compares_index(*cmp, index, &compared)) continue;
        // Only a branch taken for small values leads to the dispatch; the target of JNBE or JNB
        // would be the out-of-range path.
        if (insn.mnemonic() == ZYDIS_MNEMONIC_JBE || insn.mnemonic() == ZYDIS_MNEMONIC_JB)
            return bound_from_branch(insn, compared, bound);
    }
    return false;
}

bool lea_address(const DecodedCodeInstruction& insn, ZydisRegister base, uint64_t* address) {
    return insn.mnemonic() == ZYDIS_MNEMONIC_LEA && is_register(insn.operands[0]) &&
           IsSameRegister(insn.operands[0].reg.value, base) &&
           AbsoluteMemoryAddress(insn, insn.operands[1], address);
}

std::vector<uint64_t> table_base_candidates(const Instructions& all,
                                            const DecodedCodeInstruction& load, ZydisRegister base,
                                            uint64_t jump) {
    // The nearest earlier write to the base settles the table if it is a LEA with a known address.
    // Any other write ends the walk, and then each such LEA below the jump is a candidate, to be
    // told apart by reading its table.
    const DecodedCodeInstruction* at = previous(all, load);
    for (int n = 0; at && n < kBackwardSearch; ++n, at = previous(all, *at)) {
        if (!WritesRegister(*at, base)) continue;
        uint64_t address = 0;
        if (lea_address(*at, base, &address)) return {address};
        break;
    }
    std::vector<uint64_t> candidates;
    for (const auto& [address, insn] : all) {
        if (address >= jump) break;
        uint64_t table = 0;
        if (lea_address(insn, base, &table)) candidates.push_back(table);
    }
    // The same address loaded twice must count once, because the caller gives up on a second valid
    // table.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

// [first, first + size) inside [low, high], without wrapping.
bool inside(uint64_t first, uint64_t size, uint64_t low, uint64_t high) {
    // Subtracting is sound because first <= high was tested just before, whereas first + size
    // could overflow.
    return first >= low && first <= high && size <= high - first;
}

bool read_table(uint64_t base, uint64_t entries, uint64_t start, uint64_t end,
                uint64_t data_start, uint64_t data_end, std::vector<uint64_t>* targets) {
    // The base is only a candidate, so the range is checked before any byte is read. The caller
    // has capped the entries at 4096, so the product cannot overflow.
    if (!inside(base, entries * 4, data_start, data_end)) return false;
    targets->clear();
    for (uint64_t i = 0; i < entries; ++i) {
        int32_t offset = 0;
        std::memcpy(&offset, reinterpret_cast<const void*>(base + i * 4), sizeof offset);
        // Entries are signed offsets from the table itself: base 0x5000 with entry -0x1000 gives
        // 0x4000.
        const uint64_t target = base + static_cast<uint64_t>(static_cast<int64_t>(offset));
        // One entry outside the function rejects the whole table, as either the base or the count
        // must then be wrong.
        if (target < start || target >= end) return false;
        targets->push_back(target);
    }
    // Several cases may share one body, so targets can repeat.
    std::sort(targets->begin(), targets->end());
    targets->erase(std::unique(targets->begin(), targets->end()), targets->end());
    return true;
}

} // namespace

std::vector<uint64_t> ResolveBoundedJumpTable(const DecodedFunction& function,
                                              const DecodedCodeInstruction& jump, uint64_t start,
                                              uint64_t end, uint64_t data_start, uint64_t data_end) {
    const Instructions& all = function.instructions;
    if (jump.mnemonic() != ZYDIS_MNEMONIC_JMP || !is_register(jump.operands[0])) return {};
    const ZydisRegister target_reg = jump.operands[0].reg.value;

    // ADD R, S shortly before the jump.
    const DecodedCodeInstruction* add = nullptr;
    const DecodedCodeInstruction* at = previous(all, jump);
    for (int n = 0; at && n < kAddSearch; ++n, at = previous(all, *at)) {
        const ZydisDecodedOperand* ops = at->operands;
        if (at->mnemonic() == ZYDIS_MNEMONIC_ADD && is_register(ops[0]) && is_register(ops[1]) &&
            IsSameRegister(ops[0].reg.value, target_reg)) {
            add = at;
            break;
        }
        // Another write to the register, or a break in the flow, means the jump may not use the
        // sum. The ADD writes the register too, so it is tested first.
        if (WritesRegister(*at, target_reg) || IsControlFlowTerminator(*at)) return {};
    }
    if (!add) return {};
    const ZydisRegister base_reg = add->operands[1].reg.value;

    // MOVSXD R, dword [S + I*4] right before it.
    const DecodedCodeInstruction* load = previous(all, *add);
    if (!load || load->mnemonic() != ZYDIS_MNEMONIC_MOVSXD) return {};
    const ZydisDecodedOperand& dst = load->operands[0];
    const ZydisDecodedOperand& src = load->operands[1];
    // The load must use the same base register that the ADD adds, since entries are relative to
    // their own table, and a scale of 4 matches the entry size.
    if (!is_register(dst) || !IsSameRegister(dst.reg.value, target_reg) ||
        src.type != ZYDIS_OPERAND_TYPE_MEMORY || src.size != 32 ||
        !IsSameRegister(src.mem.base, base_reg) || src.mem.index == ZYDIS_REGISTER_NONE ||
        src.mem.scale != 4)
        return {};
    const ZydisRegister index_reg = src.mem.index;

    Bound bound;
    if (!find_bound(all, *load, index_reg, jump.address, &bound)) return {};
    // Nothing else may enter the dispatch.
    const uint64_t first_label = bound.dispatch_included ? bound.dispatch_start : bound.dispatch_start + 1;
    // A label between the dispatch start and the jump would let code enter without the bounds
    // check, and the count would no longer hold.
    const auto label = function.labels.lower_bound(first_label);
    if (label != function.labels.end() && *label <= jump.address) return {};
    // A compare with 0 followed by JB or JNB gives 0 entries.
    if (bound.entries < 1 || bound.entries > kMaxEntries) return {};

    std::vector<uint64_t> resolved, targets;
    int valid = 0;
    for (uint64_t base : table_base_candidates(all, *load, base_reg, jump.address)) {
        if (!read_table(base, bound.entries, start, end, data_start, data_end, &targets)) continue;
        // Two tables that both read as valid cannot be told apart, so neither is used.
        if (++valid > 1) return {};
        resolved = targets;
    }
    return resolved;
}

} // namespace ks::loader::red_zone
