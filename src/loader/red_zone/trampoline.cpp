/*
 * Copies a span of instructions into the module's trampoline area, re-encoding them for their new
 * address, and ends with a jump to the first instruction after the span. The site map decides
 * whether an instruction is copied as it is, wrapped in a stack pointer shift, or, for an indirect
 * call, replaced by a sequence of its own. Helpers signal failure with false or 0, or Xbyak
 * throws; BuildTrampoline turns both into nullopt and takes back the bytes written so far.
 */
#include "loader/red_zone/trampoline.h"

#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

namespace ks::loader::red_zone {
namespace {

using namespace Xbyak::util;

constexpr int kRedZone = 128;

void put_bytes(CodeEmitter& code, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) code.db(bytes[i]);
}

bool put_relocated(CodeEmitter& code, const DecodedCodeInstruction& insn) {
    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
    // Encoded for code.current(), the address where the next byte lands, so nothing may be emitted
    // between this and put_bytes.
    const size_t length = EncodeRelocatedInstruction(insn, code.current(), bytes);
    if (length == 0) return false;
    put_bytes(code, bytes, length);
    return true;
}

// MOV R11, the call's 64-bit memory operand, encoded for `new_address`.
bool put_target_load(CodeEmitter& code, const DecodedCodeInstruction& call) {
    const ZydisDecodedOperand& op = call.operands[0];
    ZydisEncoderRequest request{};
    request.machine_mode = ZYDIS_MACHINE_MODE_LONG_64;
    request.mnemonic = ZYDIS_MNEMONIC_MOV;
    request.operand_count = 2;
    request.operands[0].type = ZYDIS_OPERAND_TYPE_REGISTER;
    request.operands[0].reg.value = ZYDIS_REGISTER_R11;
    request.operands[1].type = ZYDIS_OPERAND_TYPE_MEMORY;
    request.operands[1].mem.base = op.mem.base;
    request.operands[1].mem.index = op.mem.index;
    // A scale has a meaning only together with an index register.
    request.operands[1].mem.scale = op.mem.index == ZYDIS_REGISTER_NONE ? 0 : op.mem.scale;
    request.operands[1].mem.displacement = op.mem.disp.has_displacement ? op.mem.disp.value : 0;
    request.operands[1].mem.size = 8;
    if (op.mem.base == ZYDIS_REGISTER_RIP) {
        uint64_t absolute = 0;
        if (!AbsoluteMemoryAddress(call, op, &absolute)) return false;
        // The absolute encoder call below takes the target address here and works out the
        // RIP-relative distance from the new position itself.
        request.operands[1].mem.displacement = static_cast<int64_t>(absolute);
    }
    // Without the segment prefix the load would read from a different linear address than the call
    // did.
    if (op.mem.segment == ZYDIS_REGISTER_FS) request.prefixes |= ZYDIS_ATTRIB_HAS_SEGMENT_FS;
    if (op.mem.segment == ZYDIS_REGISTER_GS) request.prefixes |= ZYDIS_ATTRIB_HAS_SEGMENT_GS;
    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
    ZyanUSize length = sizeof bytes;
    if (ZYAN_FAILED(ZydisEncoderEncodeInstructionAbsolute(&request, bytes, &length, code.current())))
        return false;
    put_bytes(code, bytes, length);
    return true;
}

// The call's target is read with the red zone below the stack pointer; R11
// keeps its value and the call returns into the trampoline.
bool GenerateProtectedIndirectCall(CodeEmitter& code, const DecodedCodeInstruction& call) {
    // With RSP at 0x1000, this moves it to 0xF80 and the push stores R11 at 0xF78. XCHG then swaps
    // the loaded target into 0xF78 and the old value back into R11. The second LEA restores
    // 0x1000, and the call reads its target from 0x1000 - 136 = 0xF78. None of the instructions
    // before the call changes the flags.
    code.lea(rsp, ptr[rsp - kRedZone]);
    code.push(r11);
    if (!put_target_load(code, call)) return false;
    code.xchg(r11, qword[rsp]);
    code.lea(rsp, ptr[rsp + kRedZone + 8]);
    code.call(qword[rsp - (kRedZone + 8)]);
    return true;
}

// Emits the instructions in span order, then the jump back. On false, part of the span may already
// be in the area; the caller has to roll it back.
bool emit_span(CodeEmitter& code, const RelocationSpan& span, const SiteMap& sites) {
    for (const DecodedCodeInstruction* insn : span.instructions) {
        const auto site = sites.find(insn->address);
        if (site != sites.end() && site->second.indirect_call) {
            if (!GenerateProtectedIndirectCall(code, *insn)) return false;
        } else if (site != sites.end() && site->second.protect) {
            // LEA rather than SUB, because the moved instruction may read flags set before it. An
            // instruction that loads RSP from memory replaces the lowered value, so adding 128
            // afterwards would corrupt the new stack pointer.
            code.lea(rsp, ptr[rsp - kRedZone]);
            if (!put_relocated(code, *insn)) return false;
            // LEA keeps the flags the access produced.
            if (!insn->loads_stack_pointer_from_memory) code.lea(rsp, ptr[rsp + kRedZone]);
        } else if (!put_relocated(code, *insn)) {
            return false;
        }
    }
    code.jmp(reinterpret_cast<const void*>(span.end), Xbyak::CodeGenerator::T_NEAR);
    return true;
}

// With room to spare for the relays a short jump away from the span.
bool within_jump_reach(uint64_t from, uint64_t to) {
    constexpr int64_t kMargin = 1 << 16;
    // The unsigned difference wraps and the cast makes it signed: from 0x5000 to 0x1000 gives
    // -0x4000. The largest forward distance accepted is INT32_MAX - 65537.
    const int64_t distance = static_cast<int64_t>(to - from);
    return distance > INT32_MIN + kMargin && distance < INT32_MAX - kMargin;
}

void HandleTrampolineError(PatchModule& module) {
    if (module.exhausted) return;
    // From here on BuildTrampoline turns down further spans for this module, even ones small
    // enough to fit.
    module.exhausted = true;
    std::fprintf(stderr, "[RedZone AOT] %s\n",
                 fmt::format("Patch trampoline space exhausted for module at {}",
                             reinterpret_cast<const void*>(module.start))
                     .c_str());
}

} // namespace

size_t EncodeRelocatedInstruction(const DecodedCodeInstruction& insn, uint64_t new_address,
                                  uint8_t (&out)[ZYDIS_MAX_INSTRUCTION_LENGTH]) {
    ZydisEncoderRequest request;
    if (ZYAN_FAILED(ZydisEncoderDecodedInstructionToEncoderRequest(
            &insn.instruction, insn.operands, insn.instruction.operand_count_visible, &request)))
        return 0;
    // Position-dependent operands are rewritten as absolute addresses computed from the old
    // location; other operands go over unchanged.
    for (uint8_t i = 0; i < insn.instruction.operand_count_visible && i < request.operand_count; ++i) {
        const ZydisDecodedOperand& op = insn.operands[i];
        ZyanU64 absolute = 0;
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
            if (ZYAN_FAILED(ZydisCalcAbsoluteAddress(&insn.instruction, &op, insn.address, &absolute)))
                return 0;
            // A 2-byte jump at 0x1000 with displacement 0x10 has the target 0x1012. Placed at
            // 0x9000 as a 5-byte jump it gets the displacement 0x1012 - 0x9005 = -0x7FF3.
            request.operands[i].imm.u = absolute;
            // The encoder picks the displacement size that reaches.
            request.branch_type = ZYDIS_BRANCH_TYPE_NONE;
            // Keeping the old width would tie a short branch to 8 bits of reach. Branches that
            // exist only in that form, such as JRCXZ, still fail when the target is too far, and
            // the function returns 0.
            request.branch_width = ZYDIS_BRANCH_WIDTH_NONE;
        } else if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP) {
            if (ZYAN_FAILED(ZydisCalcAbsoluteAddress(&insn.instruction, &op, insn.address, &absolute)))
                return 0;
            request.operands[i].mem.displacement = static_cast<int64_t>(absolute);
        }
    }
    // Holds the buffer's capacity on the way in and the encoded length on the way out.
    ZyanUSize length = sizeof out;
    if (ZYAN_FAILED(ZydisEncoderEncodeInstructionAbsolute(&request, out, &length, new_address)))
        return 0;
    return length;
}

std::optional<uint64_t> BuildTrampoline(PatchModule& module, const RelocationSpan& span,
                                        const SiteMap& sites) {
    if (module.exhausted) return std::nullopt;
    CodeEmitter& code = module.trampolines;
    const size_t before = code.getSize();
    const uint64_t start = code.current();
    // The jump at the span (and the relays beside it) must reach the trampoline.
    if (!within_jump_reach(span.start, start)) return std::nullopt;
    try {
        if (emit_span(code, span, sites)) return start;
    } catch (const Xbyak::Error& error) {
        // Drops the partly written span so that the next trampoline starts at the same place.
        code.setSize(before);
        // Only running out of space condemns the module; another Xbyak error costs just this span.
        if (static_cast<int>(error) == Xbyak::ERR_CODE_IS_TOO_BIG) HandleTrampolineError(module);
        return std::nullopt;
    }
    code.setSize(before);
    return std::nullopt;
}

} // namespace ks::loader::red_zone
