// Every way the runtime stops the game, taken while a second guest thread is
// busy calling into the runtime: the process ends with the stop's exit code,
// and the stop's line is the last one of its stream, with nothing half
// written and no host destructor running under the busy thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test::stop_paths {
namespace {

constexpr uint64_t kEntry = kGuestEntry, kWorker = 0x1800;
constexpr uint64_t kHandle = 0x2000, kStarted = 0x2008, kBusyLock = 0x2010, kScratch = 0x2040,
                   kName = 0x2080, kTlsIndex = 0x20C0;
constexpr uint64_t kImportCreate = 0, kImportYield = 1, kImportReadLock = 2, kImportUnlock = 3,
                   kImportStop = 4;

// An argument register's value: an immediate or the address of an image place.
struct Argument {
    bool image_address;
    uint64_t value;
};
constexpr Argument Value(uint64_t v) { return {false, v}; }
constexpr Argument Address(uint64_t offset) { return {true, offset}; }

struct StopCase {
    const char* symbol;
    const char* codes;
    std::vector<Argument> arguments;
    int exit_code;
    bool on_stderr;          // where the last line is written
    const char* last_line;   // the start of the last line of that stream
};

// worker: marks itself started, then takes and releases a reader-writer lock
// for ever, so the runtime's lock table is in use when the stop comes.
void worker_code(BootSpec& spec) {
    GuestCode c(kWorker);
    Xbyak::Label loop;
    c.sub(c.rsp, 8);
    c.load_image_address(c.rcx, kStarted);
    c.mov(c.qword[c.rcx], 1);
    c.L(loop);
    c.load_image_address(c.rdi, kBusyLock);
    c.load_import(c.rax, kImportReadLock);
    c.call(c.rax);
    c.load_image_address(c.rdi, kBusyLock);
    c.load_import(c.rax, kImportUnlock);
    c.call(c.rax);
    c.jmp(loop, Xbyak::CodeGenerator::T_NEAR);
    c.place(spec);
}

// entry: starts the worker, waits until it runs, then calls the stop import.
void entry_code(BootSpec& spec, const StopCase& stop) {
    GuestCode c(kEntry);
    Xbyak::Label wait, failed;
    c.sub(c.rsp, 8);
    c.load_image_address(c.rdi, kHandle);
    c.xor_(c.esi, c.esi);
    c.load_image_address(c.rdx, kWorker);
    c.xor_(c.ecx, c.ecx);
    c.load_image_address(c.r8, kName);
    c.load_import(c.rax, kImportCreate);
    c.call(c.rax);
    c.test(c.eax, c.eax);
    c.jne(failed, Xbyak::CodeGenerator::T_NEAR);
    c.L(wait);
    c.load_import(c.rax, kImportYield);
    c.call(c.rax);
    c.load_image_address(c.rcx, kStarted);
    c.cmp(c.qword[c.rcx], 0);
    c.je(wait, Xbyak::CodeGenerator::T_NEAR);
    const Xbyak::Reg64 registers[] = {c.rdi, c.rsi, c.rdx, c.rcx, c.r8, c.r9};
    for (size_t i = 0; i < stop.arguments.size(); ++i) {
        if (stop.arguments[i].image_address)
            c.load_image_address(registers[i], stop.arguments[i].value);
        else
            c.mov(registers[i], stop.arguments[i].value);
    }
    c.load_import(c.rax, kImportStop);
    c.call(c.rax);
    c.L(failed);
    c.ud2();
    c.place(spec);
}

BootSpec stop_title(const StopCase& stop) {
    BootSpec s = guest_code_title();
    s.names = {compute_nid("scePthreadCreate") + "#p#J", compute_nid("scePthreadYield") + "#p#J",
               compute_nid("scePthreadRwlockRdlock") + "#p#J",
               compute_nid("scePthreadRwlockUnlock") + "#p#J",
               compute_nid(stop.symbol) + stop.codes};
    std::memcpy(s.image.data() + kName, "busy", 5);
    const uint64_t tls_index[2] = {9, 0};  // no such module
    std::memcpy(s.image.data() + kTlsIndex, tls_index, sizeof tls_index);
    worker_code(s);
    entry_code(s, stop);
    return s;
}

// The last line that is not empty; a stream that does not end in a newline
// was cut short.
std::string last_line(std::string text) {
    if (text.empty() || text.back() != '\n') return "(unterminated) " + text;
    while (text.size() > 1 && text[text.size() - 2] == '\n') text.pop_back();
    const size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(StopPaths, EachStopEndsWithItsCodeAndLastLine) {
    const StopCase cases[] = {
        {"__stack_chk_fail", "#p#J", {}, 22, true,
         "STOP: guest stack protector detected corruption\n"},
        {"__tls_get_addr", "#p#J", {Address(kTlsIndex)}, 21, true,
         "STOP: unsupported TLS module/offset\n"},
        {"scePthreadExit", "#p#J", {Value(0)}, 21, true,
         "STOP: pthread_exit on host-owned/main thread\n"},
        {"sceKernelCreateSema", "#p#J",
         {Address(kScratch), Address(kName), Value(1), Value(0), Value(1), Address(kScratch)}, 21,
         true, "STOP: semaphore options are not implemented\n"},
        {"scePthreadRwlockInit", "#p#J", {Address(kScratch), Address(kName)}, 21, true,
         "STOP: non-default PS4 rwlock attributes are not implemented\n"},
        {"sceKernelDebugRaiseException", "#p#J", {Value(0x1234), Value(0)}, 23, true,
         "STOP: guest raised debug exception code=0x1234 argument=0x0\n"},
        {"_exit", "#p#J", {Value(7)}, 7, false, "Runtime: memory operations="},
        {"exit", "#q#q", {Value(5)}, 5, false, "Runtime: memory operations="},
        {"sceNoSuchFunction", "#p#J", {}, 20, false,
         "================================================================================\n"},
    };
    for (const StopCase& stop : cases) {
        SCOPED_TRACE(stop.symbol);
        const TempFolder folder;
        ASSERT_TRUE(write_boot_image(stop_title(stop), folder / "gamecore.so"));
        write_text(folder / "dovo4-link.json",
                   R"([{"file": "libc.prx", "init_array": 0, "init_count": 0}])" "\n");
        const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
        EXPECT_EQ(run.exit_code, stop.exit_code) << run.out << run.err;
        const std::string line = last_line(stop.on_stderr ? run.err : run.out);
        EXPECT_EQ(line.rfind(stop.last_line, 0), 0u) << "last line: " << line;
        EXPECT_NE(run.out.find("Runtime: guest thread 'busy' created"), std::string::npos)
            << run.out;
    }
}

}  // namespace
}  // namespace ks::test::stop_paths
