// The in-process code runner itself: what goes in comes out unchanged when
// the code does nothing, and every kind of change the code makes is seen.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "code_runner.h"

namespace ks::test {
namespace {

// Fills the registers, the bytes below the stack pointer and the settable flags with random bits,
// so that a value the run disturbs by mistake is very unlikely to match the expected one.
CpuState random_state(std::mt19937_64& rng) {
    CpuState s;
    for (auto& r : s.gpr) r = rng();
    for (auto& x : s.xmm) x = {rng(), rng()};
    for (auto& b : s.below_rsp) b = static_cast<uint8_t>(rng());
    s.rflags = rng() & kSettableFlags;
    return s;
}

// Each case applies its code's effect in C++ to a copy of the input, and the whole state is
// compared.
TEST(CodeRunner, ChangesMadeByTheCodeAreSeenAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        void (*expect)(CpuState& s);
    } cases[] = {
        {"nothing", {}, [](CpuState&) {}},
        {"mov r15, rax", {0x4C, 0x8B, 0xF8}, [](CpuState& s) { s.gpr[15] = s.gpr[kRax]; }},
        {"mov rdi, rsi", {0x48, 0x89, 0xF7}, [](CpuState& s) { s.gpr[kRdi] = s.gpr[kRsi]; }},
        {"stc; std", {0xF9, 0xFD}, [](CpuState& s) { s.rflags |= 0x401; }},
        {"movaps xmm15, xmm0", {0x44, 0x0F, 0x28, 0xF8}, [](CpuState& s) { s.xmm[15] = s.xmm[0]; }},
        {"mov byte [rsp-1], 0x5A", {0xC6, 0x44, 0x24, 0xFF, 0x5A},
         [](CpuState& s) { s.below_rsp[127] = 0x5A; }},
        {"mov qword [rsp-128], rbx", {0x48, 0x89, 0x5C, 0x24, 0x80},
         [](CpuState& s) {
             // Index 0 is rsp-128 and index 127 is rsp-1, low byte first: rbx = 0x1122 puts 0x22
             // at index 0 and 0x11 at index 1.
             for (int i = 0; i < 8; ++i) s.below_rsp[i] = static_cast<uint8_t>(s.gpr[kRbx] >> (8 * i));
         }},
    };
    CodeRunner runner;
    std::mt19937_64 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::copy(c.code.begin(), c.code.end(), runner.code());
        // The buffer is shared by the cases, so the jump must directly follow this case's bytes,
        // before leftovers of a longer one.
        runner.put_exit_jump(runner.code() + c.code.size());
        CpuState in = random_state(rng);
        in.rflags &= ~uint64_t{0x400}; // DF clear unless the code sets it
        CpuState expected = in;
        // The code runs on the runner's own stack, so the random rsp is not expected back.
        expected.gpr[kRsp] = runner.stack_pointer();
        c.expect(expected);
        CpuState got = runner.run(runner.code(), in);
        got.rflags &= kSettableFlags;
        EXPECT_EQ(got.gpr, expected.gpr);
        EXPECT_EQ(got.rflags, expected.rflags);
        EXPECT_EQ(got.xmm, expected.xmm);
        EXPECT_EQ(got.below_rsp, expected.below_rsp);
    }
}

} // namespace
} // namespace ks::test
