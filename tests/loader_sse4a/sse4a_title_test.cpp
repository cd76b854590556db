// A title whose entry runs INSERTQ and exits with 42 only when xmm0 holds the
// right value afterwards: with the emulation forced on it runs anywhere; in
// automatic mode the host's processor decides.
#include <gtest/gtest.h>

#include <cstdlib>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "insertq_reference.h"
#include "common/nid.h"

namespace ks::test {
namespace {

// Builds a small guest title, runs it as a probe under a chosen KS_PATCH_SSE4A value, and judges
// the run by its exit code and the loader's log. The guest does its own check: it compares the
// INSERTQ result with the constant below and passes the outcome to exit. The exit code therefore
// vouches for the arithmetic, while the log tells whether the instruction was rewritten.
constexpr int kSuccess = 42, kWrongValue = 7;
constexpr uint64_t kDestination = 0x1122334455667788, kSource = 0xAABBCCDDEEFF0011;
// Bits 8..39 of the destination replaced by the source's low 32 bits.
constexpr uint64_t kExpected = 0x112233EEFF001188;

BootSpec insertq_title() {
    BootSpec s = minimal_boot_spec(2);
    s.names = {compute_nid("exit") + "#q#q"};
    GuestCode c(0x100);
    c.sub(c.rsp, 8);
    c.mov(c.rax, kDestination);
    c.movq(c.xmm0, c.rax);
    c.mov(c.rax, kSource);
    c.movq(c.xmm1, c.rax);
    // Emitted as raw bytes: 0xC1 is the register form with destination 0 and source 1, followed by
    // the length and index bytes.
    c.db(0xF2); // insertq xmm0, xmm1, 32, 8
    c.db(0x0F);
    c.db(0x78);
    c.db(0xC1);
    c.db(32);
    c.db(8);
    c.movq(c.rax, c.xmm0);
    c.mov(c.rcx, kExpected);
    c.mov(c.edi, kSuccess);
    c.mov(c.edx, kWrongValue);
    // The comparison has to come before load_import, which reuses rax for the function address.
    c.cmp(c.rax, c.rcx);
    c.cmovne(c.edi, c.edx);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    // Traps if exit ever returns, so the guest cannot run on into whatever follows.
    c.ud2();
    c.place(s);
    s.entry = 0x100;
    return s;
}

ProbeRun run_with_setting(const char* value) {
    return run_title_with_setting(insertq_title(), "KS_PATCH_SSE4A", value);
}

TEST(Sse4aTitle, ForcedEmulationRunsTheInstructionOnAnyHost) {
    const ProbeRun run = run_with_setting("1");
    EXPECT_EQ(run.exit_code, kSuccess) << run.out << run.err;
    const std::string forced = std::string("AOT SSE4a: force-enabled via KS_PATCH_SSE4A=1 (host CPU ") +
                               (test::host_has_sse4a() ? "has" : "lacks") + " native SSE4a).\n";
    // One trampoline with a nonzero index takes 76 bytes; index 0 would give 72.
    EXPECT_EQ(first_missing_in_order(
                  run.out,
                  {forced, "AOT SSE4a patch #1: insertq xmm0, xmm1, 32, 8 at image +0x",
                   "AOT SSE4a patching complete: 1 instructions patched, 76 bytes trampolines "
                   "generated\n",
                   "Guest TCB loads redirected"}),
              "")
        << run.out;
}

TEST(Sse4aTitle, AutomaticModeFollowsTheHostAndZeroSwitchesItOff) {
    const ProbeRun automatic = run_with_setting(nullptr);
    if (test::host_has_sse4a()) {
        EXPECT_EQ(automatic.exit_code, kSuccess) << automatic.out << automatic.err;
        EXPECT_NE(automatic.out.find("AOT SSE4a: host CPU has native SSE4a; skipping patching.\n"),
                  std::string::npos)
            << automatic.out;
    } else {
        EXPECT_EQ(automatic.exit_code, kSuccess) << automatic.out << automatic.err;
        EXPECT_NE(automatic.out.find("AOT SSE4a patching complete: 1 instructions patched"),
                  std::string::npos)
            << automatic.out;
    }
    const ProbeRun off = run_with_setting("0");
    EXPECT_NE(off.out.find("AOT SSE4a: disabled via KS_PATCH_SSE4A=0.\n"), std::string::npos)
        << off.out;
    // This prefix matches both the per-instruction line and the "patching complete" line.
    EXPECT_EQ(off.out.find("AOT SSE4a patch"), std::string::npos) << off.out;
    // Without SSE4a the unpatched INSERTQ is an invalid opcode, so the exit code is checked only
    // on hosts that have it.
    if (test::host_has_sse4a()) {
        EXPECT_EQ(off.exit_code, kSuccess) << off.out << off.err;
    }
}

} // namespace
} // namespace ks::test
