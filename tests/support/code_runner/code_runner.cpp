/*
 * Runs machine code inside this process from a chosen register state and captures the state it
 * leaves. A generated thunk saves the host's registers, loads those in the Frame and jumps to the
 * entry; its exit half stores the registers into the same Frame and returns to run() like a normal
 * call. The frame pointer sits in a slot beside the thunk's code, so one runner can carry only one
 * run at a time.
 */
#include "code_runner.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <xbyak/xbyak.h>

namespace ks::test {
namespace {

constexpr size_t kThunkSize = 4096;
constexpr size_t kStackSize = 64 * 1024;

// What the thunk reads and writes; `state` is both input and output.
struct Frame {
    CpuState state;
    const uint8_t* entry;
    uint64_t host_rsp;
    uint64_t scratch;
};

class Thunk : public Xbyak::CodeGenerator {
public:
    Thunk(uint8_t* at, Xbyak::Label& exit) : Xbyak::CodeGenerator(kThunkSize, at) {
        using namespace Xbyak::util;
        Xbyak::Label frame_slot;
        const auto gpr = [](int i) { return static_cast<int>(offsetof(Frame, state.gpr) + 8 * i); };
        const auto xmm = [](int i) { return static_cast<int>(offsetof(Frame, state.xmm) + 16 * i); };
        const int flags = offsetof(Frame, state.rflags);

        // enter(Frame* frame), System V.
        for (const auto& r : {rbx, rbp, r12, r13, r14, r15}) push(r);
        pushfq();
        mov(ptr[rip + frame_slot], rdi);
        mov(ptr[rdi + offsetof(Frame, host_rsp)], rsp);
        mov(rax, ptr[rdi + offsetof(Frame, entry)]);
        mov(ptr[rip + entry_slot_], rax);
        for (int i = 0; i < 16; ++i) movdqu(Xbyak::Xmm(i), ptr[rdi + xmm(i)]);
        // The flags go in while rsp is still the host's, as this needs a stack. The moves that
        // follow leave them unchanged.
        push(qword[rdi + flags]);
        popfq();
        for (int i = 0; i < 16; ++i)
            if (i != kRdi) mov(Xbyak::Reg64(i), ptr[rdi + gpr(i)]);
        // rdi addresses the frame, so it is loaded last. No register is free after that, hence the
        // jump through memory.
        mov(rdi, ptr[rdi + gpr(kRdi)]);
        jmp(ptr[rip + entry_slot_]);

        L(exit);
        // Parks the code's rdi to make room for the frame pointer; it is stored through rax once
        // rax itself is saved.
        mov(ptr[rip + scratch_slot_], rdi);
        mov(rdi, ptr[rip + frame_slot]);
        for (int i = 0; i < 16; ++i)
            if (i != kRdi) mov(ptr[rdi + gpr(i)], Xbyak::Reg64(i));
        mov(rax, ptr[rip + scratch_slot_]);
        mov(ptr[rdi + gpr(kRdi)], rax);
        // Back on the host stack before pushfq, so the push cannot overwrite the bytes below the
        // code's rsp. Only moves have run since the exit, so the flags are still the code's own.
        mov(rsp, ptr[rdi + offsetof(Frame, host_rsp)]);
        pushfq();
        pop(qword[rdi + flags]);
        for (int i = 0; i < 16; ++i) movdqu(ptr[rdi + xmm(i)], Xbyak::Xmm(i));
        popfq();
        for (const auto& r : {r15, r14, r13, r12, rbp, rbx}) pop(r);
        ret();

        align(8);
        L(frame_slot);
        dq(0);
        L(entry_slot_);
        dq(0);
        L(scratch_slot_);
        dq(0);
    }

private:
    Xbyak::Label entry_slot_, scratch_slot_;
};

} // namespace

CodeRunner::CodeRunner(size_t code_size) {
    // Rounds up to whole 4096-byte pages: 5000 becomes 8192.
    code_size_ = (code_size + 4095) & ~size_t{4095};
    mapping_size_ = kThunkSize + code_size_ + kStackSize;
    void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("code runner: cannot map its memory");
    mapping_ = static_cast<uint8_t*>(m);
    code_ = mapping_ + kThunkSize;
    // Leaves 256 mapped bytes above the starting stack pointer.
    stack_top_ = mapping_ + mapping_size_ - 256;
    Xbyak::Label exit;
    Thunk thunk(mapping_, exit);
    thunk.ready();
    exit_ = exit.getAddress();
    enter_ = reinterpret_cast<void (*)(void*)>(mapping_);
}

CodeRunner::~CodeRunner() { munmap(mapping_, mapping_size_); }

uint8_t* CodeRunner::put_exit_jump(uint8_t* at) const {
    // The displacement counts from the end of the 5-byte jump: from 0x1000 to an exit at 0x100 it
    // is 0x100 - 0x1005 = -0xF05.
    const auto disp = static_cast<int32_t>(exit_ - (at + 5));
    at[0] = 0xE9;
    std::memcpy(at + 1, &disp, sizeof disp);
    return at + 5;
}

CpuState CodeRunner::run(const uint8_t* entry, const CpuState& in) {
    Frame frame{};
    frame.state = in;
    frame.state.gpr[kRsp] = reinterpret_cast<uint64_t>(stack_top_);
    frame.state.rflags = 0x202 | (in.rflags & kSettableFlags);
    frame.entry = entry;
    std::memcpy(stack_top_ - 128, in.below_rsp.data(), 128);
    enter_(&frame);
    CpuState out = frame.state;
    const auto* rsp = reinterpret_cast<const uint8_t*>(out.gpr[kRsp]);
    // The bytes are copied only if all 128 lie within the stack area. Otherwise below_rsp keeps
    // the input's values.
    if (rsp >= code_ + code_size_ + 128 && rsp <= mapping_ + mapping_size_)
        std::memcpy(out.below_rsp.data(), rsp - 128, 128);
    return out;
}

} // namespace ks::test
