// A synthetic title with more than 101 functions listed in its exception-
// frame lookup table, booted by the runtime: with KS_RED_ZONE=1 every
// function is patched and the entry's calls through them still compute the
// right value; any other value leaves the pass off.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test {
namespace {

using namespace Xbyak::util;

// Builds a bootable image with 120 small functions and a lookup table, then boots it under
// different `KS_RED_ZONE` values and compares exit code and log. The guest's entry code calls the
// first and last function and turns a wrong sum into exit code 3, so the result is checked from
// inside the guest. The regions must not overlap: entry code at 0x100, functions from 0x1000 to
// 0x1F00, table from 0x8000 to 0x83CC, cell at 0xC000.
constexpr uint64_t kImageSize = 0x10000, kFunctions = 0x1000, kFunctionSize = 32;
constexpr uint64_t kHeader = 0x8000, kCell = 0xC000;
constexpr uint32_t kFunctionCount = 120;
constexpr int kWrongValue = 3;

// Function i: returns rdi + [rsi] + i, keeping rdi in the red zone across the load.
void put_function(BootSpec& s, uint32_t i) {
    GuestCode c(kFunctions + i * kFunctionSize);
    c.mov(qword[rsp - 8], rdi);
    c.mov(rax, qword[rsi]);
    c.add(rax, qword[rsp - 8]);
    c.add(rax, i);
    c.ret();
    c.place(s);
}

void put_header(BootSpec& s) {
    uint8_t* h = s.image.data() + kHeader;
    const uint8_t head[4] = {1, 0x1B, 0x03, 0x3B};
    std::memcpy(h, head, 4);
    std::memset(h + 4, 0, 4);
    std::memcpy(h + 8, &kFunctionCount, 4);
    for (uint32_t i = 0; i < kFunctionCount; ++i) {
        // The subtraction wraps in unsigned arithmetic and the cast brings it back as a negative
        // offset: function 0 gives 0x1000 - 0x8000 = -0x7000.
        const int32_t start = static_cast<int32_t>(kFunctions + i * kFunctionSize - kHeader);
        std::memcpy(h + 12 + 8 * i, &start, 4);
        std::memset(h + 16 + 8 * i, 0, 4);
    }
}

// Calls functions 0 and 119 with [cell] = 5; exits 0 when both are right.
BootSpec red_zone_title() {
    BootSpec s = minimal_boot_spec(2, kImageSize);
    s.names = {compute_nid("exit") + "#q#q"};
    for (uint32_t i = 0; i < kFunctionCount; ++i) put_function(s, i);
    put_header(s);
    const uint64_t five = 5;
    std::memcpy(s.image.data() + kCell, &five, 8);
    GuestCode c(0x100);
    c.sub(rsp, 8);
    // ebx collects the exit code; the called functions write no register but rax, so it survives
    // the calls.
    c.xor_(ebx, ebx);
    for (uint32_t i : {0u, kFunctionCount - 1}) {
        c.load_image_address(rsi, kCell);
        c.mov(edi, 10);
        c.load_image_address(rax, kFunctions + i * kFunctionSize);
        c.call(rax);
        // The sum is 10 + 5 + i: 15 for function 0 and 134 for function 119.
        c.cmp(rax, 15 + i);
        // mov leaves the flags alone, so cmovne still sees the comparison. In the loop ebx can
        // only change to 3, so a good second call cannot hide a bad first one.
        c.mov(edx, kWrongValue);
        c.cmovne(ebx, edx);
    }
    c.mov(edi, ebx);
    c.load_import(c.rax, 0);
    c.call(c.rax);
    // Stops the guest with a trap should the exit call return.
    c.ud2();
    c.place(s);
    s.entry = 0x100;
    return s;
}

ProbeRun run_with_setting(const char* value) {
    return run_title_with_setting(red_zone_title(), "KS_RED_ZONE", value);
}

TEST(RedZoneTitle, SwitchedOnEveryFunctionIsPatchedAndTheTitleRuns) {
    const ProbeRun run = run_with_setting("1");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // One access per function gives 120 of 120; the entry code at 0x100 is not in the table and so
    // is not counted.
    EXPECT_EQ(first_missing_in_order(run.out,
                    {"Red zone protection: analyzing executable segment +0x0 (size: 0x10000)...\n",
                     "[RedZone AOT] Found .eh_frame_hdr at image +0x8000 (120 functions registered "
                     "in DWARF EH table)\n",
                     "[RedZone AOT] Static patching complete: 120 functions scanned (120 red-zone "
                     "functions), 120 / 120 memory accesses protected (120 short, 0 stack-dep, 0 "
                     "control-flow, 0 unrelocatable), ",
                     " / 8388608 bytes trampolines used.\n", "Guest TCB loads redirected"}),
              "")
        << run.out;
}

TEST(RedZoneTitle, AnyOtherValueLeavesThePassOff) {
    // "11" shows that a leading 1 is not enough, and the null pointer stands for an unset
    // variable.
    for (const char* value : {"true", "yes", "0", "11", static_cast<const char*>(nullptr)}) {
        const ProbeRun run = run_with_setting(value);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Red zone protection: disabled (default, set KS_RED_ZONE=1 for "
                               "Intel 11th+ Gen stability).\n"),
                  std::string::npos)
            << (value ? value : "unset") << "\n" << run.out;
        EXPECT_EQ(run.out.find("[RedZone AOT]"), std::string::npos) << run.out;
    }
}

} // namespace
} // namespace ks::test
