// Routines appended on one thread while another runs a routine whose loads
// fault: the fault handler reads the routine region while it grows, and the
// fault records while they are logged. Every run gathers zeros, every new
// routine gathers its word.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "gpu_fault_chain/gpu_fault_chain.h"
#include "walker_support.h"

namespace Shader::Srt {
namespace {

using Testing::PutPointer;

std::vector<u8> OneWord(u32 dword) {
    WalkWriter w;
    w.Enter(); w.Imm(0);
    w.Gather(); w.Imm(dword); w.FlatIndex(16);
    w.Leave();
    return w.Take();
}

TEST(WalkerStress, RoutinesAddedWhileAnotherFaults) {
    ks::test::InstallGpuFaultChain();
    const auto faulting = RegisterWalkerCode(OneWord(3), 17);
    ASSERT_TRUE(faulting);

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread runner{[&] {
        ks::test::InstallGpuFaultChain(); // this thread's alternate signal stack
        std::vector<u32> flat(17, 0xDEAD);
        std::fill(flat.begin(), flat.begin() + 16, 0); // null root
        while (!done.load(std::memory_order_acquire)) {
            flat[16] = 0xDEAD;
            ::testing::internal::CaptureStderr();
            RunWalker(faulting->address, flat.data(), flat.data());
            (void)::testing::internal::GetCapturedStderr();
            wrong.fetch_add(flat[16] != 0 ? 1 : 0, std::memory_order_relaxed);
        }
    }};

    std::vector<u32> table(64);
    for (u32 i = 0; i < table.size(); ++i) {
        table[i] = 0x100 + i;
    }
    std::vector<u32> flat(17);
    PutPointer(flat, 0, table.data());
    int added_wrong = 0;
    for (u32 round = 0; round < 2000; ++round) {
        const auto routine = RegisterWalkerCode(OneWord(round % 64), 17);
        ASSERT_TRUE(routine);
        RunWalker(routine->address, flat.data(), flat.data());
        added_wrong += flat[16] != 0x100 + round % 64 ? 1 : 0;
    }
    done.store(true, std::memory_order_release);
    runner.join();
    EXPECT_EQ(added_wrong, 0);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace Shader::Srt
