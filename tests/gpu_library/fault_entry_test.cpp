// Access violations offered to the GPU library through the runtime's fault
// handling: a dispatcher handler that takes the fault resumes the thread; an
// unhandled one is printed (ten at most per process) and goes on to recovery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "child_process/child_process.h"
#include "gpu/gpu_library.h"
#include "gpu/shim/signal_dispatch.h"
#include "platform/jump_buffer.h"
#include "runtime/crash/crash_report.h"
#include "runtime/memory/runtime_memory.h"

namespace {

using namespace dovo4::runtime::crash;

std::atomic<char*> g_tracked_page{nullptr};
std::atomic<int> g_tracked_writes{0};

// Stands in for the page tracker: a write to the tracked page re-opens it.
bool TrackWrite(void* /*context*/, void* fault_address) {
    char* page = g_tracked_page.load();
    char* address = static_cast<char*>(fault_address);
    if (page == nullptr || address < page || address >= page + 4096) {
        return false;
    }
    mprotect(page, 4096, PROT_READ | PROT_WRITE);
    g_tracked_writes.fetch_add(1);
    return true;
}

class GpuFaults : public ::testing::Test {
protected:
    void SetUp() override {
        install_fault_handling();
        enable_gpu_fault_handling(dhgpu_handle_fault, dhgpu_dump_guest_writes);
        Core::SignalDispatch::Instance()->AddAccessViolationHandler(TrackWrite, 0);
    }
    void TearDown() override {
        Core::SignalDispatch::Instance()->RemoveAccessViolationHandler(TrackWrite, 0);
        enable_gpu_fault_handling(nullptr, nullptr);
    }
};

TEST_F(GpuFaults, DispatchHandlerTakesAWriteToAProtectedPage) {
    void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* page = static_cast<volatile char*>(mapped);
    g_tracked_page.store(static_cast<char*>(mapped));
    page[100] = 42;
    EXPECT_EQ(page[100], 42);
    EXPECT_EQ(g_tracked_writes.load(), 1);
    page[101] = 43; // open now: no second fault
    EXPECT_EQ(g_tracked_writes.load(), 1);
    g_tracked_page.store(nullptr);
    munmap(mapped, 4096);
}

// A page nobody may touch, below 1 TiB, so that recovery applies.
char* InaccessibleLowPage() {
    for (std::uint64_t hint = 0x3f000000; hint < 0x7f000000; hint += 0x1000000) {
        void* page = mmap(reinterpret_cast<void*>(hint), 4096, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (page != MAP_FAILED) return static_cast<char*>(page);
    }
    return nullptr;
}

// Reads the address with a recovery point armed: true when the read faulted.
bool GuardedRead(const char* address) {
    thread_local KsJmpBuf buffer;
    if (ks_setjmp(&buffer) != 0) return true;
    runtime_set_fault_recover(&buffer);
    [[maybe_unused]] volatile char value = *reinterpret_cast<const volatile char*>(address);
    runtime_set_fault_recover(nullptr);
    return false;
}

TEST(GpuFaultChild, TwelveUnhandledFaultsFromTwoThreads) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    install_fault_handling();
    enable_gpu_fault_handling(dhgpu_handle_fault, dhgpu_dump_guest_writes);
    char* page = InaccessibleLowPage();
    ASSERT_NE(page, nullptr);
    std::atomic<int> recovered{0};
    auto fault_six_times = [&] {
        for (int i = 0; i < 6; ++i) recovered += GuardedRead(page + i) ? 1 : 0;
    };
    std::thread first{fault_six_times};
    std::thread second{fault_six_times};
    first.join();
    second.join();
    EXPECT_EQ(recovered.load(), 12);
}

TEST(GpuUnhandledFaults, OnlyTheFirstTenArePrinted) {
    const auto child = ks::test::RunSelf("GpuFaultChild.TwelveUnhandledFaultsFromTwoThreads");
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    int printed = 0;
    for (const std::string& line : ks::test::Lines(child.err)) {
        if (line.rfind("ksgpu_handle_fault: unhandled fault at 0x", 0) == 0) ++printed;
    }
    EXPECT_EQ(printed, 10) << child.err;
}

} // namespace
