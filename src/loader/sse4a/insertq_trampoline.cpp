#include "loader/sse4a/insertq_trampoline.h"

#include <cstring>
#include <xbyak/xbyak.h>

namespace ks::loader {
namespace {

constexpr uint8_t kJmpRel32 = 0xE9;
constexpr uint8_t kNop = 0x90;

int64_t rel32_displacement(const uint8_t* from, const uint8_t* to) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(to) -
                                (reinterpret_cast<uintptr_t>(from) + 5));
}

void put_rel32_jump(uint8_t* at, const uint8_t* to) {
    const auto disp = static_cast<int32_t>(rel32_displacement(at, to));
    at[0] = kJmpRel32;
    std::memcpy(at + 1, &disp, sizeof disp);
}

uint64_t field_mask(unsigned length) { return length >= 64 ? ~0ull : (1ull << length) - 1; }

class TrampolineCode : public Xbyak::CodeGenerator {
public:
    TrampolineCode(uint8_t* at, size_t room) : Xbyak::CodeGenerator(room, at) {}

    // MOV r64, imm64 in its full 10-byte form, whatever the value, so that
    // every trampoline has the same size.
    void mov_rdx_imm64(uint64_t value) {
        db(0x48);
        db(0xBA);
        dq(value);
    }

    // SHL RCX, imm8 in its 4-byte form, also for a count of 1.
    void shl_rcx_imm8(uint8_t count) {
        db(0x48);
        db(0xC1);
        db(0xE1);
        db(count);
    }

    void emit(const InsertqInstruction& insn) {
        using namespace Xbyak::util;
        const Xbyak::Xmm dst(static_cast<int>(insn.destination));
        const Xbyak::Xmm src(static_cast<int>(insn.source));
        const uint64_t mask = field_mask(insn.field_length);
        lea(rsp, ptr[rsp - 128]); // keeps the game's red zone out of the pushes
        pushfq();
        push(rax);
        push(rcx);
        push(rdx);
        movq(rax, dst);
        movq(rcx, src);
        mov_rdx_imm64(mask);
        and_(rcx, rdx);
        if (insn.index != 0) shl_rcx_imm8(static_cast<uint8_t>(insn.index));
        mov_rdx_imm64(~(mask << insn.index));
        and_(rax, rdx);
        or_(rax, rcx);
        pinsrq(dst, rax, 0);
        pop(rdx);
        pop(rcx);
        pop(rax);
        popfq();
        // LEA with a 32-bit displacement: 128 does not fit a signed byte.
        lea(rsp, ptr[rsp + 128]);
    }
};

} // namespace

bool rel32_jump_reaches(const uint8_t* from, const uint8_t* to) {
    const int64_t disp = rel32_displacement(from, to);
    return disp >= INT32_MIN && disp <= INT32_MAX;
}

size_t write_insertq_trampoline(uint8_t* at, const InsertqInstruction& insn, const uint8_t* resume) {
    const size_t size = insertq_trampoline_size(insn.index);
    TrampolineCode code(at, size);
    code.emit(insn);
    const size_t body = code.getSize();
    put_rel32_jump(at + body, resume);
    return body + 5;
}

void write_insertq_jump(uint8_t* site, const InsertqInstruction& insn, const uint8_t* trampoline) {
    put_rel32_jump(site, trampoline);
    std::memset(site + 5, kNop, insn.size - 5);
}

} // namespace ks::loader
