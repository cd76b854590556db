// Fault handling in a child process: recovery at an armed jump buffer, the
// crash report's address descriptions, and one report for two crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "platform/host_modules.h"
#include "platform/jump_buffer.h"
#include "runtime/crash/address_description.h"
#include "runtime/crash/crash_report.h"
#include "runtime/memory/runtime_memory.h"
#include "temp_dir/temp_dir.h"

namespace dovo4::runtime::crash {
namespace {

using ::testing::ContainsRegex;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks address descriptions in the test process and real faults in child processes. Each fault
// test runs its crashing statement under EXPECT_EXIT: the child calls enter_dir first, which moves
// it into the fixture's temporary directory and installs the handling, then faults. The parent
// judges the exit code and standard error, and some tests read the log the child left behind. A
// child that survives its fault reaches _exit(0), which fails the exit code check.
std::string describe(uint64_t address) {
    ReportText text;
    describe_address(address, text);
    return text.c_str();
}

// "module+0x.." as the host's module list names `address` (a regex).
std::string module_and_offset(uint64_t address) {
    ks::platform::HostModule m;
    if (!ks::platform::FindHostModule(address, &m)) return "(no module)";
    char offset[32];
    std::snprintf(offset, sizeof offset, "\\+0x%llx",
                  static_cast<unsigned long long>(address - m.base));
    std::string name = ks::platform::ModuleFileName(m.path);
    std::string quoted;
    for (char c : name) {
        // Escapes the two regex characters expected in module names, so libc.so.6 becomes
        // libc\.so\.6 and its dots match only dots. A name with other special characters would
        // need them added here.
        if (c == '.' || c == '+') quoted += "\\";
        quoted += c;
    }
    return quoted + offset;
}

TEST(AddressDescription, NamesGuestOffsetsHostModulesAndTheRest) {
    set_guest_image(0x10000000000, 0x4000);
    // One byte into getpid, so the address is inside a host module without being a function's
    // start.
    const uint64_t in_libc = reinterpret_cast<uint64_t>(&getpid) + 1;
    const std::string libc_pattern = "^" + module_and_offset(in_libc) + "$";
    // The offset form depends on kGuestOffsetReach, not on the 0x4000 bytes given as the image
    // size: base + 0x1fffffff is still an offset, while the next address, 0x10000000000 +
    // 0x20000000, prints as plain 0x10020000000.
    const struct {
        uint64_t address;
        std::string pattern;
    } kCases[] = {
        {0x10000000000, "^guest offset 0x0$"},
        {0x10000001234, "^guest offset 0x1234$"},
        {0x10000000000 + kGuestOffsetReach, "^guest offset 0x1fffffff$"},
        {0x10000000000 + kGuestOffsetReach + 1, "^0x10020000000$"},
        {0xFFFFFFFFFF, "^0xffffffffff$"}, // just below the image
        {0, "^0x0$"},
        {in_libc, libc_pattern},
    };
    // ContainsRegex accepts a match anywhere in the text, so the patterns carry ^ and $ to pin the
    // whole description.
    for (const auto& c : kCases) EXPECT_THAT(describe(c.address), ContainsRegex(c.pattern)) << std::hex << c.address;
}

// A page nobody may touch, below 1 TiB (where guest memory lies; faults
// above it are never recovered), or 0 when none could be placed.
uint64_t inaccessible_low_page() {
    // Tries 64 places, 16 MiB apart. MAP_FIXED_NOREPLACE makes an occupied place fail instead of
    // replacing what is mapped there, and the loop moves on.
    for (uint64_t hint = 0x3f000000; hint < 0x7f000000; hint += 0x1000000) {
        void* page = mmap(reinterpret_cast<void*>(hint), 4096, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (page != MAP_FAILED) return reinterpret_cast<uint64_t>(page);
    }
    return 0;
}

// Arms a recovery point and reads `address`: 1 when the read came back
// through the recovery point.
int guarded_read(uint64_t address) {
    // Static, so the armed pointer still names live storage after the function has returned.
    static KsJmpBuf buffer;
    // The first pass returns 0 and fills the buffer, which has to happen before it is armed. A
    // recovered fault comes back here with a nonzero value.
    if (ks_setjmp(&buffer) != 0) return 1;
    runtime_set_fault_recover(&buffer);
    // Both volatiles keep the compiler from dropping a read whose value is never used.
    volatile uint64_t value = *reinterpret_cast<volatile uint64_t*>(address);
    (void)value;
    // Disarms only after a read that did not fault. The recovery path returns without doing so,
    // which lets the first fault test see whether recovery itself cleared the pointer.
    runtime_set_fault_recover(nullptr);
    return 0;
}

class FaultHandling : public ::testing::Test {
protected:
    ks::testing::TempDir dir_{"ks_crash"};
    // A log that was never written reads as an empty string, so the callers' pattern checks fail
    // on it.
    std::string log() const {
        std::ifstream in(dir_.path() / kCrashLogName);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void enter_dir() const {
        // The log is looked up in dir_, so the child must work there before it crashes. _exit ends
        // it without running the destructors and exit handlers it shares with the test process.
        if (chdir(dir_.path().c_str()) != 0) _exit(99);
        install_fault_handling();
    }
};

TEST_F(FaultHandling, AnArmedThreadResumesOnceThenCrashes) {
    const uint64_t page = inaccessible_low_page();
    ASSERT_NE(page, 0u);
    // The pattern wants the Fault line directly after "recovered once", so a "still armed" line
    // between them fails the test. The second, unguarded read must then crash, since the recovery
    // point serves one fault.
    EXPECT_EXIT(
        {
            enter_dir();
            if (guarded_read(page) == 1) std::fputs("recovered once\n", stderr);
            if (runtime_get_fault_recover() != nullptr) std::fputs("still armed\n", stderr);
            volatile uint64_t value = *reinterpret_cast<volatile uint64_t*>(page);
            (void)value;
            _exit(0);
        },
        ExitedWithCode(kCrashExitCode), "recovered once\nFault: read access to 0x[0-9a-f]+000 at ");
    EXPECT_THAT(log(), ContainsRegex("^Fault: read access to 0x[0-9a-f]+000 at [^\n]+\\(thread "));
}

TEST_F(FaultHandling, FaultsBeyondOneTebibyteAreNeverRecovered) {
    // Host mappings lie above 1 TiB.
    const auto page = reinterpret_cast<uint64_t>(
        mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // 1 << 40 is 1 TiB. A page below it could be recovered and would say nothing about the limit.
    ASSERT_GE(page, uint64_t{1} << 40);
    // The leading ^ requires the report to open standard error, so a "recovered" line ahead of it
    // fails the match.
    EXPECT_EXIT(
        {
            enter_dir();
            if (guarded_read(page) == 1) std::fputs("recovered\n", stderr);
            _exit(0);
        },
        ExitedWithCode(kCrashExitCode), "^Fault: read access to 0x[0-9a-f]+000 at ");
}

// The recovery point is armed as in guarded_read, but the trap is an illegal instruction rather
// than a memory access, so the handler must report it and not jump back.
TEST_F(FaultHandling, OnlyAccessViolationsAreRecovered) {
    EXPECT_EXIT(
        {
            enter_dir();
            static KsJmpBuf buffer;
            if (ks_setjmp(&buffer) != 0) {
                std::fputs("recovered\n", stderr);
                _exit(0);
            }
            runtime_set_fault_recover(&buffer);
            __builtin_trap();
        },
        ExitedWithCode(kCrashExitCode), "^Fault: exception 0xc000001d at ");
}

// Both threads reach their trap together.
void crash_two_threads() {
    // A spinning barrier: each thread adds 1 and waits for 2, so neither traps before the other is
    // running. The alternate signal stack belongs to a thread, so each sets up its own before it
    // counts itself ready.
    std::atomic<int> ready{0};
    auto crash = [&ready] {
        ks::platform::EnsureFaultAltStack();
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        __builtin_trap();
    };
    std::thread first(crash);
    std::thread second(crash);
    // The joins keep ready alive while both threads use it by reference.
    first.join();
    second.join();
}

TEST_F(FaultHandling, TwoThreadsCrashingAtOnceGiveOneReport) {
    EXPECT_EXIT(
        {
            enter_dir();
            crash_two_threads();
            _exit(0);
        },
        ExitedWithCode(kCrashExitCode), "Fault: exception 0xc000001d");
    const std::string text = log();
    size_t headlines = 0;
    // Restarts one character past each hit, so every headline is counted once.
    for (size_t at = text.find("Fault:"); at != std::string::npos; at = text.find("Fault:", at + 1))
        ++headlines;
    EXPECT_EQ(headlines, 1u) << text;
    EXPECT_THAT(text, Not(HasSubstr("'main'"))) << "the report names the crashing thread";
}

// The frame walk follows saved frame pointers and stops at the first frame
// whose saved frame pointer does not go up the stack.
TEST_F(FaultHandling, WalksTheFramePointerChain) {
    // The expected list has exactly two frames, since "Stack scan" must follow #1 at once.
    // frames[0] leads to frames[2] and that to frames[4], whose saved pointer 8 ends the walk, so
    // memset's address in frames[5] must not appear.
    const std::string expected = "\n  #0 " + module_and_offset(reinterpret_cast<uint64_t>(&getpid)) +
                                 "\n  #1 " + module_and_offset(reinterpret_cast<uint64_t>(&getppid)) +
                                 "\nStack scan";
    EXPECT_EXIT(
        {
            enter_dir();
            // {saved frame pointer, return address} pairs; the third ends the
            // chain by pointing below itself.
            static uint64_t frames[6];
            frames[0] = reinterpret_cast<uint64_t>(&frames[2]);
            frames[1] = reinterpret_cast<uint64_t>(&getpid);
            frames[2] = reinterpret_cast<uint64_t>(&frames[4]);
            frames[3] = reinterpret_cast<uint64_t>(&getppid);
            frames[4] = 8;
            frames[5] = reinterpret_cast<uint64_t>(&std::memset);
            __asm__ volatile("mov %0, %%rbp\n\tud2" : : "r"(&frames[0]) : "memory");
        },
        ExitedWithCode(kCrashExitCode), expected);
}

} // namespace
} // namespace dovo4::runtime::crash
