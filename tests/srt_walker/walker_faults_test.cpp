// Gather routines over bad guest pointers, with the runtime's fault chain
// installed (host fault dispatcher -> GPU fault entry -> Core::SignalDispatch): a null root and
// a pointer into an inaccessible page gather zeros with one warning per
// faulting load, every run; once the pointer is good the next run gathers
// the real words. Faults elsewhere are left to other handlers.
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/srt_walker/walker_faults.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "platform/fault_dispatcher.h"
#include "walker_support.h"

namespace Shader::Srt {
namespace {

using Testing::PutPointer;

class WalkerFaults : public ::testing::Test {
public:
    void SetUp() override {
        ks::test::InstallGpuFaultChain();
        guard = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(guard, MAP_FAILED);
        // Registers s[0:1] -> table; table dword 4 -> second table.
        WalkWriter w;
        w.Enter(); w.Imm(0);
        w.Gather(); w.Imm(1); w.FlatIndex(16);
        w.Enter(); w.Imm(4);
        w.Gather(); w.Imm(0); w.FlatIndex(17);
        w.Gather(); w.Imm(3); w.FlatIndex(18);
        w.Leave();
        w.Leave();
        const auto made = RegisterWalkerCode(w.Take(), 19);
        ASSERT_TRUE(made);
        routine = *made;
        second[0] = 0x5EC0;
        second[3] = 0x5EC3;
        table[1] = 0x7AB1;
    }
    void TearDown() override {
        munmap(guard, 4096);
    }

    /// Runs the routine; the words gathered and the warnings it logged.
    std::pair<std::vector<u32>, int> Run() {
        std::vector<u32> flat(19, 0xDEAD);
        std::copy(registers.begin(), registers.end(), flat.begin());
        ::testing::internal::CaptureStderr();
        RunWalker(routine.address, flat.data(), flat.data());
        const std::string log = ::testing::internal::GetCapturedStderr();
        int warnings = 0;
        for (size_t at = log.find("Patched SRT walker at 0x"); at != std::string::npos;
             at = log.find("Patched SRT walker at 0x", at + 1)) {
            ++warnings;
        }
        return {std::vector<u32>(flat.begin() + 16, flat.end()), warnings};
    }

    void* guard = nullptr;
    WalkerRoutine routine;
    std::vector<u32> registers = std::vector<u32>(16);
    std::vector<u32> table = std::vector<u32>(8);
    std::vector<u32> second = std::vector<u32>(4);
};

TEST_F(WalkerFaults, BadPointersGatherZerosEveryRunUntilTheyAreGood) {
    struct Case {
        const char* name;
        std::function<void(WalkerFaults&)> set;
        std::vector<u32> expected;
        int warnings;
    };
    const Case cases[] = {
        {"null root: the table and the second table's two loads",
         [](WalkerFaults& t) { PutPointer(t.registers, 0, nullptr); },
         {0, 0, 0},
         4},
        {"root into an inaccessible page",
         [](WalkerFaults& t) { PutPointer(t.registers, 0, t.guard); },
         {0, 0, 0},
         4},
        {"second level into an inaccessible page",
         [](WalkerFaults& t) {
             PutPointer(t.registers, 0, t.table.data());
             PutPointer(t.table, 4, t.guard);
         },
         {0x7AB1, 0, 0},
         2},
        {"second level null with guest bits above the address",
         [](WalkerFaults& t) {
             PutPointer(t.registers, 0, t.table.data());
             t.table[4] = 0;
             t.table[5] = 0xFFFF0000;
         },
         {0x7AB1, 0, 0},
         2},
        {"all good again",
         [](WalkerFaults& t) {
             PutPointer(t.registers, 0, t.table.data());
             PutPointer(t.table, 4, t.second.data());
         },
         {0x7AB1, 0x5EC0, 0x5EC3},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*this);
        // Twice: a faulting load reads 0 every time, the code is never changed.
        for (int run = 0; run < 2; ++run) {
            const auto [words, warnings] = Run();
            EXPECT_EQ(words, c.expected);
            EXPECT_EQ(warnings, c.warnings);
        }
    }
}

TEST_F(WalkerFaults, FaultsOutsideRoutinesAreLeftToOtherHandlers) {
    ks::platform::FaultContext ctx{};
    ucontext_t uc{};
    ctx.uc = &uc;
    ctx.SetReg(ks::platform::FaultReg::Rip, reinterpret_cast<u64>(&ks::test::InstallGpuFaultChain));
    EXPECT_FALSE(SrtWalkerSignalHandler(&ctx, nullptr));
    // Inside the region but not a guest load (ret at the routine's end).
    ctx.SetReg(ks::platform::FaultReg::Rip, routine.address + routine.code_size - 1);
    EXPECT_FALSE(SrtWalkerSignalHandler(&ctx, nullptr));
}

} // namespace
} // namespace Shader::Srt
