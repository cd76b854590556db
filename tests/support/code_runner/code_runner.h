#pragma once
// Runs a piece of machine code in this process with every general register,
// the flags and xmm0-15 set from a record, and snapshots them, with the 128
// bytes below the stack pointer, when the code jumps to `exit_address()`.
//
// One mapping holds, in this order: the entry/exit thunk, a read-write-execute
// code area for the test's own code (patched image bytes, trampoline areas),
// and the stack the code runs on. Everything lies within 32-bit jump reach.

#include <array>
#include <cstddef>
#include <cstdint>

namespace ks::test {

// General registers in encoding order: rax rcx rdx rbx rsp rbp rsi rdi r8..r15.
enum GeneralRegister : unsigned { kRax, kRcx, kRdx, kRbx, kRsp, kRbp, kRsi, kRdi };

struct CpuState {
    std::array<uint64_t, 16> gpr{};
    uint64_t rflags = 0x202;
    std::array<std::array<uint64_t, 2>, 16> xmm{}; // [register][low, high]
    std::array<uint8_t, 128> below_rsp{};          // the 128 bytes under rsp

    bool operator==(const CpuState&) const = default;
};

// The flags a test may choose: CF PF AF ZF SF DF OF.
inline constexpr uint64_t kSettableFlags = 0x0CD5;

class CodeRunner {
public:
    explicit CodeRunner(size_t code_size = 1 << 20);
    ~CodeRunner();
    CodeRunner(const CodeRunner&) = delete;
    CodeRunner& operator=(const CodeRunner&) = delete;

    uint8_t* code() const { return code_; }
    size_t code_size() const { return code_size_; }
    const uint8_t* exit_address() const { return exit_; }
    // The stack pointer the code starts with.
    uint64_t stack_pointer() const { return reinterpret_cast<uint64_t>(stack_top_); }

    // Writes a 5-byte jump to the exit at `at`; returns the byte after it.
    uint8_t* put_exit_jump(uint8_t* at) const;

    // Runs the code at `entry`. `in.gpr[kRsp]` and the flags outside
    // kSettableFlags are chosen by the runner; `in.below_rsp` is laid under
    // the stack pointer first. The result holds the state at the exit.
    CpuState run(const uint8_t* entry, const CpuState& in);

private:
    uint8_t* mapping_ = nullptr;
    size_t mapping_size_ = 0;
    uint8_t* code_ = nullptr;
    size_t code_size_ = 0;
    uint8_t* stack_top_ = nullptr;
    const uint8_t* exit_ = nullptr;
    void (*enter_)(void* frame) = nullptr;
};

} // namespace ks::test
