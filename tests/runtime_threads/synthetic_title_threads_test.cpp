// A synthetic title run with --cpu-only: its entry starts four guest threads
// that each check their own thread pointer, keep their own value in their
// TLS block while yielding, and return a value derived from it; the entry
// joins them and exits with the sum.
#include <gtest/gtest.h>

#include <cstring>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test {
namespace {

using namespace Xbyak::util;

constexpr uint64_t kEntry = kGuestEntry, kWorker = 0x1800;
constexpr uint64_t kHandles = 0x2000, kResults = 0x2040, kName = 0x2080, kExeTls = 0x2100;
constexpr uint64_t kImportExit = 0, kImportCreate = 1, kImportJoin = 2, kImportYield = 3;
constexpr int kThreads = 4;
constexpr int kRounds = 200;
// Each worker returns index * 10 + 1; the sum over indices 1 to 4.
constexpr int kExpectedExit = 104;

void put_u64(BootSpec& s, uint64_t offset, uint64_t value) {
    std::memcpy(s.image.data() + offset, &value, 8);
}

// worker(index): returns index * 10 + 1, or 0 when a check failed.
void worker_code(BootSpec& spec) {
    GuestCode c(kWorker);
    Xbyak::Label bad, loop, done;
    c.push(c.rbx);
    c.push(c.r12);
    c.push(c.r13);
    c.mov(c.r12, c.rdi);
    c.load_thread_pointer();
    c.mov(c.rbx, c.rax);
    c.cmp(c.qword[c.rbx], c.rbx);  // word 0 of guest_tcb is its own address
    c.jne(bad, Xbyak::CodeGenerator::T_NEAR);
    c.mov(c.rax, c.qword[c.rbx - 16]);  // a fresh copy of the TLS image
    c.cmp(c.rax, 0x1111);
    c.jne(bad, Xbyak::CodeGenerator::T_NEAR);
    c.mov(c.qword[c.rbx - 16], c.r12);
    c.mov(c.r13d, kRounds);
    c.L(loop);
    c.load_import(c.rax, kImportYield);
    c.call(c.rax);
    c.cmp(c.qword[c.rbx - 16], c.r12);  // nobody else's thread wrote it
    c.jne(bad, Xbyak::CodeGenerator::T_NEAR);
    c.dec(c.r13d);
    c.jnz(loop, Xbyak::CodeGenerator::T_NEAR);
    c.imul(c.rax, c.r12, 10);
    c.inc(c.rax);
    c.jmp(done, Xbyak::CodeGenerator::T_NEAR);
    c.L(bad);
    c.xor_(c.eax, c.eax);
    c.L(done);
    c.pop(c.r13);
    c.pop(c.r12);
    c.pop(c.rbx);
    c.ret();
    c.place(spec);
}

void entry_code(BootSpec& spec) {
    GuestCode c(kEntry);
    Xbyak::Label fail;
    c.sub(c.rsp, 8);
    for (int i = 0; i < kThreads; ++i) {
        Xbyak::Label ok;
        c.load_image_address(c.rdi, kHandles + 8 * i);
        c.xor_(c.esi, c.esi);
        c.load_image_address(c.rdx, kWorker);
        c.mov(c.ecx, i + 1);
        c.load_image_address(c.r8, kName);
        c.load_import(c.rax, kImportCreate);
        c.call(c.rax);
        c.test(c.eax, c.eax);
        c.je(ok, Xbyak::CodeGenerator::T_NEAR);
        c.mov(c.edi, 30 + i);
        c.jmp(fail, Xbyak::CodeGenerator::T_NEAR);
        c.L(ok);
    }
    for (int i = 0; i < kThreads; ++i) {
        Xbyak::Label ok;
        c.load_image_address(c.rcx, kHandles + 8 * i);
        c.mov(c.rdi, c.qword[c.rcx]);
        c.load_image_address(c.rsi, kResults + 8 * i);
        c.load_import(c.rax, kImportJoin);
        c.call(c.rax);
        c.test(c.eax, c.eax);
        c.je(ok, Xbyak::CodeGenerator::T_NEAR);
        c.mov(c.edi, 40 + i);
        c.jmp(fail, Xbyak::CodeGenerator::T_NEAR);
        c.L(ok);
    }
    // The main thread's own TLS copy is untouched.
    c.load_thread_pointer();
    c.cmp(c.qword[c.rax - 16], 0x1111);
    Xbyak::Label main_ok;
    c.je(main_ok, Xbyak::CodeGenerator::T_NEAR);
    c.mov(c.edi, 50);
    c.jmp(fail, Xbyak::CodeGenerator::T_NEAR);
    c.L(main_ok);
    c.load_image_address(c.rcx, kResults);
    c.xor_(c.edi, c.edi);
    for (int i = 0; i < kThreads; ++i) c.add(c.rdi, c.qword[c.rcx + 8 * i]);
    c.L(fail);
    c.load_import(c.rax, kImportExit);
    c.call(c.rax);
    c.ud2();
    c.place(spec);
}

BootSpec threaded_title() {
    BootSpec s = guest_code_title();
    s.names = {compute_nid("exit") + "#q#q", compute_nid("scePthreadCreate") + "#p#J",
               compute_nid("scePthreadJoin") + "#p#J", compute_nid("scePthreadYield") + "#p#J"};
    s.tls = {kExeTls, 8, 16, 16};
    put_u64(s, kExeTls, 0x1111);
    std::memcpy(s.image.data() + kName, "worker", 7);
    worker_code(s);
    entry_code(s);
    return s;
}

TEST(ThreadedSyntheticTitle, ThreadsSeeTheirOwnThreadPointerAndTls) {
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(threaded_title(), folder / "gamecore.so"));
    write_text(folder / "dovo4-link.json",
               R"([{"file": "libc.prx", "init_array": 0, "init_count": 0}])" "\n");
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    EXPECT_EQ(run.exit_code, kExpectedExit) << run.out << run.err;
    const char* const kLines[] = {
        "Runtime: guest thread 'worker' created (stack=1048576, prio=700, guest_stack=0x",
        "Runtime: guest requested exit(104) from thread 'main'",
        "Runtime: guest threads created=4, exited=4, joined=4\n",
    };
    for (const char* line : kLines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

}  // namespace
}  // namespace ks::test
