// The crash report, written from the fault handler: headline, registers,
// the caller of a null call, a frame-pointer walk and a stack scan, each line
// to standard error and to dovo4_crash.log. Nothing here allocates; memory is
// read through the safe read call, so a bad pointer ends a step, not the
// report.
#include "runtime/crash/crash_report.h"

#include <atomic>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/crash/address_description.h"
#include "runtime/crash/report_text.h"

namespace dovo4::runtime::crash {
namespace {

using ks::platform::FaultAccess;
using ks::platform::FaultCode;
using ks::platform::FaultContext;
using ks::platform::FaultReg;
using ks::platform::SafeReadMemory;

constexpr int kMaxFrames = 24;
constexpr uint64_t kStackScanBytes = 512;

std::atomic<uint32_t> fatal_reported{0};
std::atomic<long> reporting_thread{0};
std::atomic<ThreadNameSource> thread_name_source{nullptr};

// The kernel's thread id, which equals getpid() on the process's first thread; current_thread_name
// relies on that.
long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

// Each line goes to standard error and, when it is open, to the log.
struct ReportSink {
    int file = -1;
    void line(const ReportText& text) const {
        write_all(STDERR_FILENO, text.c_str(), text.size());
        if (file >= 0) write_all(file, text.c_str(), text.size());
    }
};

bool read_u64(uint64_t address, uint64_t* value) {
    // A partial read counts as a failure, so value is not used half filled.
    return SafeReadMemory(address, value, sizeof *value) == sizeof *value;
}

const char* access_word(FaultAccess access) {
    switch (access) {
    case FaultAccess::Write: return "write";
    case FaultAccess::Execute: return "execute";
    default: return "read";
    }
}

void headline(const FaultContext& ctx, const char* thread_name, const ReportSink& sink) {
    ReportText line;
    if (ctx.code == FaultCode::AccessViolation) {
        line.text("Fault: ").text(access_word(ctx.access)).text(" access to ").pointer(ctx.fault_address);
    } else {
        line.text("Fault: exception 0x").hex(static_cast<uint32_t>(ctx.code), 8);
    }
    line.text(" at ");
    describe_address(ctx.instruction_address, line);
    line.text(" (thread ").dec(static_cast<uint64_t>(thread_id())).text(" '").text(thread_name).text("')\n");
    sink.line(line);
}

void registers(const FaultContext& ctx, const ReportSink& sink) {
    static constexpr struct {
        const char* name;
        FaultReg reg;
    } kRows[2][4] = {
        {{"  rax=", FaultReg::Rax}, {" rbx=", FaultReg::Rbx}, {" rcx=", FaultReg::Rcx}, {" rdx=", FaultReg::Rdx}},
        {{"  rsi=", FaultReg::Rsi}, {" rdi=", FaultReg::Rdi}, {" rbp=", FaultReg::Rbp}, {" rsp=", FaultReg::Rsp}},
    };
    for (const auto& row : kRows) {
        ReportText line;
        for (const auto& r : row) line.text(r.name).hex(ctx.Reg(r.reg), 16);
        line.text("\n");
        sink.line(line);
    }
}

// A call pushes its return address before the jump faults, so [rsp] still holds the place the call
// came from. The step runs when the instruction address is 0 or the fault was an execute access,
// which also covers jumps to bad addresses other than null.
void null_caller(const FaultContext& ctx, const ReportSink& sink) {
    const bool execute = ctx.code == FaultCode::AccessViolation && ctx.access == FaultAccess::Execute;
    if (ctx.instruction_address != 0 && !execute) return;
    uint64_t caller = 0;
    if (!read_u64(ctx.Reg(FaultReg::Rsp), &caller)) return;
    ReportText line;
    line.text("  Caller of NULL (from [rsp]): ");
    describe_address(caller, line);
    line.text("\n");
    sink.line(line);
}

// Relies on the frame-pointer layout: the word at rbp is the caller's saved rbp and the word at
// rbp+8 is the return address. Code that uses rbp for other data ends the walk early or yields odd
// entries, which is why a stack scan follows.
void frame_walk(const FaultContext& ctx, const ReportSink& sink) {
    uint64_t frame = ctx.Reg(FaultReg::Rbp);
    for (int n = 0; n < kMaxFrames && frame != 0; ++n) {
        uint64_t words[2];
        if (SafeReadMemory(frame, words, sizeof words) != sizeof words) return;
        // The stack grows downwards, so a caller's frame lies at a higher address. Demanding a
        // strict increase stops the walk on a corrupt or circular chain.
        if (words[0] <= frame) return;
        ReportText line;
        line.text("  #").dec(static_cast<uint64_t>(n)).text(" ");
        describe_address(words[1], line);
        line.text("\n");
        sink.line(line);
        frame = words[0];
    }
}

void stack_scan(const FaultContext& ctx, const ReportSink& sink) {
    const uint64_t rsp = ctx.Reg(FaultReg::Rsp);
    ReportText title;
    title.text("Stack scan (rsp=").pointer(rsp).text("):\n");
    sink.line(title);
    // 512 bytes in steps of 8 examine 64 stack slots.
    for (uint64_t offset = 0; offset < kStackScanBytes; offset += 8) {
        uint64_t value = 0;
        // An unreadable slot is skipped and the scan goes on, unlike the frame walk, which has no
        // next frame without its words.
        if (!read_u64(rsp + offset, &value)) continue;
        ReportText description;
        describe_address(value, description);
        // Keeps values that describe_address could place: "module+0x.." contains a plus and "guest
        // offset 0x.." contains "offset", while a bare "0x.." has neither and is dropped.
        if (!description.contains("+") && !description.contains("offset")) continue;
        ReportText line;
        line.text("  [rsp+0x").hex(offset, 3).text("] ").pointer(value).text(" (");
        line.text(description.c_str(), description.size()).text(")\n");
        sink.line(line);
    }
}

const char* current_thread_name(char (&buffer)[17]) {
    // A source that returns null for this thread falls through to the host names below.
    if (ThreadNameSource source = thread_name_source.load(std::memory_order_acquire))
        if (const char* name = source()) return name;
    if (thread_id() == static_cast<long>(getpid())) return "main";
    // The kernel writes at most 16 bytes including the terminator, so the 17th byte is a spare
    // that the next line sets to zero.
    if (prctl(PR_GET_NAME, buffer, 0, 0, 0) == 0) {
        buffer[16] = '\0';
        return buffer;
    }
    return "?";
}

} // namespace

void set_thread_name_source(ThreadNameSource source) {
    thread_name_source.store(source, std::memory_order_release);
}

// Runs inside the fault handler, so the order of steps matters. The headline and registers need
// the least memory access and are written out first; if a later step faults, those lines have
// already reached standard error and the log.
void fatal_exception(FaultContext& ctx) {
    const long self = thread_id();
    // The exchange lets exactly one thread see 0 and go on to report.
    if (fatal_reported.exchange(1) != 0) {
        // A fault inside the report itself ends the process at once; any
        // other thread waits here until the reporting thread ends it.
        if (reporting_thread.load() == self) _exit(kCrashExitCode);
        // pause returns after a signal handler has run, hence the loop.
        for (;;) pause();
    }
    // Stored before the first report step, so that a fault in one of them is recognised above as
    // this thread's own.
    reporting_thread.store(self);

    ReportSink sink;
    // Truncation leaves just the latest report in the log. If the open fails, file is negative and
    // the lines go to standard error alone.
    sink.file = open(kCrashLogName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char name_buffer[17] = {};
    const char* name = current_thread_name(name_buffer);

    headline(ctx, name, sink);
    registers(ctx, sink);
    dump_gpu_guest_writes(ctx);
    null_caller(ctx, sink);
    frame_walk(ctx, sink);
    stack_scan(ctx, sink);

    if (sink.file >= 0) close(sink.file);
    // _exit skips exit handlers and stdio flushing, which could block on locks held by the
    // interrupted code.
    _exit(kCrashExitCode);
}

} // namespace dovo4::runtime::crash
