// A synthetic title run with --cpu-only: its entry reads its own guest_tcb
// through the prepared gs load, uses its TLS and a linked module's TLS, and
// exits with a code that says which check failed; its module initialisers
// leave their order in a cell the entry checks.
#include <gtest/gtest.h>

#include <cstring>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test {
namespace {

using namespace Xbyak::util;

constexpr uint64_t kOrderCell = 0x2000;
constexpr uint64_t kTlsIndex = 0x2010;   // {module 2, offset 0}
constexpr uint64_t kExeTls = 0x2100;     // 8 bytes of data, 16 in memory
constexpr uint64_t kProcparam = 0x2200;
constexpr uint64_t kLibcParam = 0x2300;
constexpr uint64_t kLibcValues = 0x2400;
constexpr uint64_t kModuleA = 0x4000, kModuleB = 0x8000, kModuleSize = 0x4000;
constexpr uint64_t kImportExit = 0, kImportTlsGetAddr = 1;
constexpr int kSuccess = 42;

void put_u64(BootSpec& s, uint64_t offset, uint64_t value) {
    std::memcpy(s.image.data() + offset, &value, 8);
}

// order = order * 10 + digit; returns 0 (or 1 when `check_tcb` finds the
// thread pointer wrong).
void initialiser(BootSpec& spec, uint64_t at, int digit, bool check_tcb = false) {
    GuestCode c(at);
    Xbyak::Label bad;
    if (check_tcb) {
        c.load_thread_pointer();
        c.cmp(c.qword[c.rax], c.rax);
        c.jne(bad, Xbyak::CodeGenerator::T_NEAR);
    }
    c.load_image_address(c.rcx, kOrderCell);
    c.mov(c.rax, c.qword[c.rcx]);
    c.imul(c.rax, c.rax, 10);
    c.add(c.rax, digit);
    c.mov(c.qword[c.rcx], c.rax);
    c.xor_(c.eax, c.eax);
    c.ret();
    c.L(bad);
    c.mov(c.eax, 1);
    c.ret();
    c.place(spec);
}

void entry_code(BootSpec& spec, uint64_t at) {
    GuestCode c(at);
    Xbyak::Label fail;
    auto check = [&](int code) {
        Xbyak::Label ok;
        c.je(ok, Xbyak::CodeGenerator::T_NEAR);
        c.mov(c.edi, code);
        c.jmp(fail, Xbyak::CodeGenerator::T_NEAR);
        c.L(ok);
    };
    c.sub(c.rsp, 8);
    c.load_thread_pointer();
    c.mov(c.rbx, c.rax);
    c.cmp(c.qword[c.rbx], c.rbx); // word 0 of guest_tcb is its own address
    check(11);
    c.mov(c.rax, c.qword[c.rbx - 16]); // executable TLS, initial data
    c.cmp(c.rax, 0x1111);
    check(12);
    c.mov(c.qword[c.rbx - 8], 0x2222); // executable TLS, zero-filled part
    c.mov(c.rax, c.qword[c.rbx - 8]);
    c.cmp(c.rax, 0x2222);
    check(13);
    c.load_image_address(c.rdi, kTlsIndex);
    c.load_import(c.rax, kImportTlsGetAddr);
    c.call(c.rax);
    c.mov(c.rdx, c.qword[c.rax]);
    c.cmp(c.rdx, 0x3333);
    check(14);
    c.mov(c.qword[c.rax], 0x4444);
    c.load_image_address(c.rdi, kTlsIndex);
    c.load_import(c.rax, kImportTlsGetAddr);
    c.call(c.rax);
    c.mov(c.rdx, c.qword[c.rax]);
    c.cmp(c.rdx, 0x4444);
    check(15);
    c.load_image_address(c.rcx, kOrderCell);
    c.mov(c.rax, c.qword[c.rcx]);
    c.cmp(c.rax, 12345);
    check(16);
    c.mov(c.edi, kSuccess);
    c.L(fail);
    c.load_import(c.rax, kImportExit);
    c.call(c.rax);
    c.ud2();
    c.place(spec);
}

BootSpec synthetic_title() {
    BootSpec s;
    s.version = 5;
    s.capabilities = 1;
    s.image.assign(0xC000, 0);
    s.entry = 0x1000;
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x2000, 6},
                  {kModuleA, 0x2000, 5}, {kModuleA + 0x2000, 0x2000, 6},
                  {kModuleB, 0x2000, 5}, {kModuleB + 0x2000, 0x2000, 6}};
    s.names = {compute_nid("exit") + "#q#q", compute_nid("__tls_get_addr") + "#p#J"};
    s.tls = {kExeTls, 8, 16, 16};
    put_u64(s, kExeTls, 0x1111);
    put_u64(s, kTlsIndex, 2);
    put_u64(s, kTlsIndex + 8, 0);

    // Process parameters with a libc parameter record.
    put_u64(s, kProcparam, 64);
    s.relocs.push_back({kProcparam + 48, 0, static_cast<int64_t>(kLibcParam), 0});
    put_u64(s, kLibcParam, 0x30);
    put_u64(s, kLibcParam + 8, 4);
    s.relocs.push_back({kLibcParam + 16, 0, static_cast<int64_t>(kLibcValues), 0});
    s.relocs.push_back({kLibcParam + 32, 0, static_cast<int64_t>(kLibcValues + 8), 0});
    s.relocs.push_back({kLibcParam + 40, 0, static_cast<int64_t>(kLibcValues + 16), 0});
    put_u64(s, kLibcValues, 0x100000);
    put_u64(s, kLibcValues + 8, 1);
    put_u64(s, kLibcValues + 16, 0x2000);
    s.procparam = kProcparam;

    // Module A: initialiser 1, init array {2 (module-relative), 3 (relocated address)}.
    BootSpec::Module a{kModuleA, kModuleSize, kModuleA, kModuleA + 0x2100, 16, 8, 2};
    put_u64(s, kModuleA + 0x2100, 0x3333);
    initialiser(s, kModuleA, 1);
    initialiser(s, kModuleA + 0x100, 2);
    initialiser(s, kModuleA + 0x200, 3);
    put_u64(s, kModuleA + 0x2000, 0x100);
    s.relocs.push_back({kModuleA + 0x2008, 0, static_cast<int64_t>(kModuleA + 0x200), 0});
    // Module B: pre-init array {4}, initialiser 5 (which checks the thread pointer).
    BootSpec::Module b{kModuleB, kModuleSize, kModuleB, 0, 0, 0, 0};
    initialiser(s, kModuleB + 0x100, 4);
    initialiser(s, kModuleB, 5, true);
    put_u64(s, kModuleB + 0x2000, 0x100);
    s.modules = {a, b};

    entry_code(s, 0x1000);
    return s;
}

// Module A's block has no "preinit" keys: they must read as 0, not as
// module B's values further down.
constexpr const char* kManifest = R"([
  {
    "file": "libc.prx",
    "init_array": 8192,
    "init_count": 16
  },
  {
    "file": "libSceFios2.prx",
    "preinit": 8192,
    "preinit_count": 8,
    "init_array": 0,
    "init_count": 0
  }
]
)";

TEST(SyntheticTitle, EntersWithThreadPointerTlsAndModulesInManifestOrder) {
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(synthetic_title(), folder / "gamecore.so"));
    write_text(folder / "dovo4-link.json", kManifest);
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    EXPECT_EQ(run.exit_code, kSuccess) << run.out << run.err;
    EXPECT_EQ(first_missing_in_order(run.out, {
        "Guest TCB loads redirected to the TEB TLS slot: 2\n",
        "Mapped 49152 bytes, 6 segments; applied ",
        "Runtime: libc param size 0x30, entries 4, heap size 0x100000, delayed alloc -, "
        "extended alloc 1, initial size 0x2000\n",
        "Starting linked module 0 at image offset 0x4000; native bindings=0\n",
        "Module 0 initializer returned 0\n",
        "Module init entry 0 at 0x100 returned 0\n",
        "Module init entry 1 at 0x",
        "Module preinit entry 0 at 0x100 returned 0\n",
        "Starting linked module 1 at image offset 0x8000; native bindings=0\n",
        "Module 1 initializer returned 0\n",
        "Entering original x86-64 code at guest offset 0x1000\n",
        "dovo4: main thread guest stack at ",
        "Runtime: guest requested exit(42) from thread 'main'",
        "Runtime: _init_env=0, atexit=0, __cxa_atexit=0, registered handlers=0\n",
        "Runtime: memory operations=0\n",
    }), "") << run.out;
}

// A title whose entry only calls exit(42): with "--strict-imports" the
// runtime answers no import, the modules do not start and the call ends at
// its trap stub.
BootSpec exit_only_title() {
    BootSpec s = synthetic_title();
    GuestCode c(0x1800);
    c.sub(c.rsp, 8);
    c.mov(c.edi, kSuccess);
    c.load_import(c.rax, kImportExit);
    c.call(c.rax);
    c.ud2();
    c.place(s);
    s.entry = 0x1800;
    return s;
}

struct StrictCase {
    const char* name;
    bool strict;
    int exit_code;
    bool modules_start;
};

class StrictImports : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictImports, DecideWhoAnswersImportsAndWhetherModulesStart) {
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(exit_only_title(), folder / "gamecore.so"));
    write_text(folder / "dovo4-link.json", kManifest);
    std::vector<std::string> args = {"gamecore.so", "--cpu-only"};
    if (GetParam().strict) args.push_back("--strict-imports");
    const ProbeRun run = run_probe(folder.path(), args);
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.out << run.err;
    EXPECT_EQ(run.out.find("Module init entry 0") != std::string::npos, GetParam().modules_start)
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictImports,
                         ::testing::Values(StrictCase{"Resolved", false, kSuccess, true},
                                           StrictCase{"Strict", true, 20, false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace ks::test
