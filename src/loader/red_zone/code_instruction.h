#pragma once
// One decoded instruction of the game's code with what the red-zone pass
// needs to know about it: how it touches the stack pointer, the 128 bytes
// below it and other memory.

#include <Zydis/Zydis.h>

#include <cstdint>

#include "loader/red_zone/red_zone_mask.h"

namespace ks::loader::red_zone {

struct DecodedCodeInstruction {
    uint64_t address = 0;
    ZydisDecodedInstruction instruction{}; // length 0 when decoding failed
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT]{};

    // A memory operand (hidden ones included) neither based on nor indexed
    // by the stack pointer; LEA and NOP never count.
    bool accesses_memory = false;
    // A register operand or a memory base/index (hidden ones included) is
    // the stack pointer, compared by the largest enclosing register.
    bool uses_stack_pointer = false;
    // A visible operand [rsp + d] with d < 0, outside a LEA that moves the
    // stack pointer by a known amount.
    bool red_zone_access = false;
    // A LEA of such an operand into anything but the stack pointer.
    bool takes_red_zone_address = false;
    bool writes_stack_pointer = false;
    bool loads_stack_pointer_from_memory = false;
    bool stack_delta_known = false;
    int64_t stack_delta = 0;
    RedZoneMask read_mask, write_mask;
    RedZoneMask live_mask; // filled by the liveness analysis

    uint8_t length() const { return instruction.length; }
    uint64_t end() const { return address + instruction.length; }
    ZydisMnemonic mnemonic() const { return instruction.mnemonic; }
    ZydisInstructionCategory category() const { return instruction.meta.category; }
};

// Decodes the instruction at `address` (a host pointer into mapped code)
// without reading at or past `limit`.
DecodedCodeInstruction DecodeCodeInstruction(uint64_t address, uint64_t limit);

// UNCOND_BR, RET, SYSRET, INTERRUPT and UD2.
bool IsControlFlowTerminator(const DecodedCodeInstruction& insn);
bool IsConditionalBranch(const DecodedCodeInstruction& insn);
// The absolute target of the first visible relative immediate, else 0.
uint64_t GetRelativeTarget(const DecodedCodeInstruction& insn);
// Both registers present and with the same largest enclosing register.
bool IsSameRegister(ZydisRegister a, ZydisRegister b);
bool IsStackPointerRegister(ZydisRegister reg);
// Some register operand of the same largest enclosing register is written.
bool WritesRegister(const DecodedCodeInstruction& insn, ZydisRegister reg);
// The absolute address of a RIP-relative or absolute memory operand.
bool AbsoluteMemoryAddress(const DecodedCodeInstruction& insn, const ZydisDecodedOperand& op,
                           uint64_t* address);

} // namespace ks::loader::red_zone
