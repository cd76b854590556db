/*
 * Decodes single x86-64 instructions with Zydis and works out their stack and memory effects once,
 * at decode time. DecodeCodeInstruction fills the raw instruction and operands, then classify
 * derives the flags and byte masks and has find_stack_delta work out how far the stack pointer
 * moves. The remaining functions answer questions about an instruction already decoded. Register
 * comparisons go through the largest enclosing register, so a write to esp counts as one to rsp.
 */
#include "loader/red_zone/code_instruction.h"

#include <algorithm>

namespace ks::loader::red_zone {
namespace {

// One decoder for the process: 64-bit long mode, 64-bit stack.
const ZydisDecoder& code_decoder() {
    // A function-local static is initialised once, even when several threads arrive together, and
    // is only read afterwards.
    static const ZydisDecoder decoder = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return d;
    }();
    return decoder;
}

ZydisRegister enclosing(ZydisRegister reg) {
    return ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg);
}

bool is_memory(const ZydisDecodedOperand& op) { return op.type == ZYDIS_OPERAND_TYPE_MEMORY; }

bool stack_based(const ZydisDecodedOperand& op) {
    return is_memory(op) && IsStackPointerRegister(op.mem.base);
}

// An operand without a displacement counts as 0, so plain [rsp] is not below the stack pointer.
int64_t displacement(const ZydisDecodedOperand& op) {
    return op.mem.disp.has_displacement ? op.mem.disp.value : 0;
}

bool is_lea(const DecodedCodeInstruction& insn) { return insn.mnemonic() == ZYDIS_MNEMONIC_LEA; }

// LEA rsp, [rsp + d] without an index: the stack pointer moved by d.
bool is_stack_adjusting_lea(const DecodedCodeInstruction& insn) {
    const ZydisDecodedOperand* ops = insn.operands;
    // An index register would make the move depend on a run-time value, so that form is left out.
    return is_lea(insn) && ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           IsStackPointerRegister(ops[0].reg.value) && stack_based(ops[1]) &&
           ops[1].mem.index == ZYDIS_REGISTER_NONE;
}

// Marks the bytes from first up to first + size, relative to the stack pointer, clipped to the red
// zone. Bit 0 is the lowest byte and the last bit is the byte at rsp - 1. With 128 bytes, an
// 8-byte access at -8 sets bits 120 to 127, and one at -4 sets only 124 to 127, as the rest lies
// at or above rsp.
void add_bytes(RedZoneMask& mask, int64_t first, int64_t size) {
    const int64_t from = std::max<int64_t>(first, -kRedZoneSize);
    const int64_t to = std::min<int64_t>(first + size, 0); // exclusive
    for (int64_t b = from; b < to; ++b) mask.set(static_cast<size_t>(b + kRedZoneSize));
}

// Signed change of the stack pointer in bytes, negative when the stack grows: SUB rsp, 0x20 gives
// -32. Anything not matched here, such as AND rsp, -16 or MOV rsp, rbp, stays unknown with a delta
// of 0, so the known flag must be tested before the delta is used.
void find_stack_delta(DecodedCodeInstruction& insn) {
    const ZydisDecodedOperand* ops = insn.operands;
    const auto sp_destination = [&] {
        return insn.instruction.operand_count_visible >= 2 &&
               ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER && IsStackPointerRegister(ops[0].reg.value);
    };
    int64_t delta = 0;
    bool known = false;
    switch (insn.mnemonic()) {
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
        if (sp_destination() && ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            const int64_t imm = ops[1].imm.value.s;
            delta = insn.mnemonic() == ZYDIS_MNEMONIC_ADD ? imm : -imm;
            known = true;
        }
        break;
    case ZYDIS_MNEMONIC_LEA:
        if (is_stack_adjusting_lea(insn)) {
            delta = displacement(ops[1]);
            known = true;
        }
        break;
    case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_PUSHFD:
    case ZYDIS_MNEMONIC_PUSHFQ:
        delta = -8;
        known = true;
        break;
    case ZYDIS_MNEMONIC_POP:
    case ZYDIS_MNEMONIC_POPF:
    case ZYDIS_MNEMONIC_POPFD:
    case ZYDIS_MNEMONIC_POPFQ:
        delta = 8;
        known = true;
        break;
    default:
        break;
    }
    insn.stack_delta = delta;
    insn.stack_delta_known = known;
}

void classify(DecodedCodeInstruction& insn) {
    const ZydisDecodedInstruction& in = insn.instruction;
    // LEA only computes an address, and the long forms of NOP carry a memory operand that is never
    // accessed.
    const bool lea_or_nop = is_lea(insn) || insn.mnemonic() == ZYDIS_MNEMONIC_NOP;
    const ZydisInstructionCategory category = insn.category();
    // Hidden operands are included here, so PUSH and POP are seen to use and write the stack
    // pointer.
    for (uint8_t i = 0; i < in.operand_count; ++i) {
        const ZydisDecodedOperand& op = insn.operands[i];
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER && IsStackPointerRegister(op.reg.value)) {
            insn.uses_stack_pointer = true;
            // CALL and RET also change rsp, but are not marked as writers. They have no known
            // delta, so marking them would make every function that contains one untrackable in
            // function decoding.
            if ((op.actions & (ZYDIS_OPERAND_ACTION_WRITE | ZYDIS_OPERAND_ACTION_CONDWRITE)) &&
                category != ZYDIS_CATEGORY_CALL && category != ZYDIS_CATEGORY_RET)
                insn.writes_stack_pointer = true;
        }
        if (!is_memory(op)) continue;
        const bool sp_base = IsStackPointerRegister(op.mem.base);
        const bool sp_index = IsStackPointerRegister(op.mem.index);
        if (sp_base || sp_index) insn.uses_stack_pointer = true;
        if (!sp_base && !sp_index && !lea_or_nop) insn.accesses_memory = true;
    }
    const bool adjusting_lea = is_stack_adjusting_lea(insn);
    // Only visible operands count as red-zone accesses; the implicit stack slots of PUSH, POP and
    // CALL do not.
    for (uint8_t i = 0; i < in.operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = insn.operands[i];
        if (!stack_based(op) || displacement(op) >= 0) continue;
        if (is_lea(insn)) {
            // Such a LEA moves the stack pointer by a known amount and hands out no address in
            // another register.
            if (adjusting_lea) continue;
            insn.red_zone_access = true;
            insn.takes_red_zone_address = true;
            continue;
        }
        insn.red_zone_access = true;
        // Zydis gives operand sizes in bits. At least one byte is marked even when the size is 0.
        const int64_t size = std::max<int64_t>(op.size / 8, 1);
        // A conditional read counts as a read, but a conditional write is not recorded below,
        // because it may leave the old bytes in place.
        if (op.actions & (ZYDIS_OPERAND_ACTION_READ | ZYDIS_OPERAND_ACTION_CONDREAD))
            add_bytes(insn.read_mask, displacement(op), size);
        if (op.actions & ZYDIS_OPERAND_ACTION_WRITE) add_bytes(insn.write_mask, displacement(op), size);
    }
    insn.loads_stack_pointer_from_memory =
        insn.mnemonic() == ZYDIS_MNEMONIC_MOV && in.operand_count_visible >= 2 &&
        insn.operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        IsStackPointerRegister(insn.operands[0].reg.value) && is_memory(insn.operands[1]);
    // This must follow the operand loop that sets the flag. A stack pointer loaded from memory by
    // MOV gets no known delta.
    if (insn.writes_stack_pointer) find_stack_delta(insn);
}

} // namespace

DecodedCodeInstruction DecodeCodeInstruction(uint64_t address, uint64_t limit) {
    DecodedCodeInstruction insn;
    insn.address = address;
    // Without this check the subtraction below would wrap and let the decoder read past the limit.
    if (limit <= address) return insn;
    const uint64_t room = std::min<uint64_t>(limit - address, ZYDIS_MAX_INSTRUCTION_LENGTH);
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&code_decoder(), reinterpret_cast<const void*>(address),
                                           room, &insn.instruction, insn.operands))) {
        // Clearing the instruction guarantees length 0, which callers test for failure. The flags
        // keep their defaults, as classify has not run.
        insn.instruction = {};
        return insn;
    }
    classify(insn);
    return insn;
}

// Calls and conditional branches are not terminators, since execution can go on at the next
// instruction. UD2 is matched by mnemonic because its category is not one of those listed.
bool IsControlFlowTerminator(const DecodedCodeInstruction& insn) {
    switch (insn.category()) {
    case ZYDIS_CATEGORY_UNCOND_BR:
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_SYSRET:
    case ZYDIS_CATEGORY_INTERRUPT:
        return true;
    default:
        return insn.mnemonic() == ZYDIS_MNEMONIC_UD2;
    }
}

bool IsConditionalBranch(const DecodedCodeInstruction& insn) {
    return insn.category() == ZYDIS_CATEGORY_COND_BR;
}

// Covers direct jumps, conditional branches and calls alike. Register and memory targets have no
// relative immediate and give 0, which callers read as no known target.
uint64_t GetRelativeTarget(const DecodedCodeInstruction& insn) {
    for (uint8_t i = 0; i < insn.instruction.operand_count_visible; ++i) {
        const ZydisDecodedOperand& op = insn.operands[i];
        if (op.type != ZYDIS_OPERAND_TYPE_IMMEDIATE || !op.imm.is_relative) continue;
        ZyanU64 target = 0;
        if (ZYAN_FAILED(ZydisCalcAbsoluteAddress(&insn.instruction, &op, insn.address, &target)))
            return 0;
        return target;
    }
    return 0;
}

// The tests for a missing register keep two absent operands, such as the bases of two absolute
// addresses, from comparing equal.
bool IsSameRegister(ZydisRegister a, ZydisRegister b) {
    return a != ZYDIS_REGISTER_NONE && b != ZYDIS_REGISTER_NONE && enclosing(a) == enclosing(b);
}

bool IsStackPointerRegister(ZydisRegister reg) { return IsSameRegister(reg, ZYDIS_REGISTER_RSP); }

// Hidden operands count too: MUL rcx is found to write rdx. CALL and RET are found to write rsp
// here, unlike in the writes_stack_pointer flag.
bool WritesRegister(const DecodedCodeInstruction& insn, ZydisRegister reg) {
    for (uint8_t i = 0; i < insn.instruction.operand_count; ++i) {
        const ZydisDecodedOperand& op = insn.operands[i];
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER && IsSameRegister(op.reg.value, reg) &&
            (op.actions & (ZYDIS_OPERAND_ACTION_WRITE | ZYDIS_OPERAND_ACTION_CONDWRITE)))
            return true;
    }
    return false;
}

// Only operands whose address is fixed at decode time qualify. RIP-relative addresses count from
// the end of the instruction: [rip + 0x10] in a 7-byte instruction at 0x1000 gives 0x1017. On
// failure the output is not written.
bool AbsoluteMemoryAddress(const DecodedCodeInstruction& insn, const ZydisDecodedOperand& op,
                           uint64_t* address) {
    if (!is_memory(op) || op.mem.index != ZYDIS_REGISTER_NONE) return false;
    const bool rip = op.mem.base == ZYDIS_REGISTER_RIP;
    if (!rip && op.mem.base != ZYDIS_REGISTER_NONE) return false;
    ZyanU64 result = 0;
    if (ZYAN_FAILED(ZydisCalcAbsoluteAddress(&insn.instruction, &op, insn.address, &result)))
        return false;
    *address = result;
    return true;
}

} // namespace ks::loader::red_zone
