// Real guest stores to uploaded (write-watched) memory trap on the writing
// thread; the handler marks the pages CPU-modified and the store completes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "gpu/shim/signal_dispatch.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "page_watch/recording_page_manager.h"
#include "gpu/video_core/buffer_cache/memory_tracker.h"
#include "platform/fault_dispatcher.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"

namespace {

namespace mem = dovo4::runtime::memory;
using VideoCore::kPageSize;

constexpr u64 kBase = 0x2400000000ull;
constexpr u64 kLength = 16 * kPageSize;
constexpr s32 kRW = mem::kProtCpuRead | mem::kProtCpuWrite;

// The fault reports, written inside the signal handler.
struct FaultLog {
    static constexpr int kSlots = 16;
    std::atomic<int> count{0};
    u64 address[kSlots];
    u64 size[kSlots];
    bool on_cp[kSlots];
};

class GuestOwner : public ks::test::FixedRangeOwner {
public:
    GuestOwner() : FixedRangeOwner{kBase, kLength} {}
    bool InvalidateMemory(u64 address, u64 size, bool on_cp) override {
        if (!IsMapped(address, size)) return false;
        const int slot = log.count.fetch_add(1);
        if (slot < FaultLog::kSlots) {
            log.address[slot] = address;
            log.size[slot] = size;
            log.on_cp[slot] = on_cp;
        }
        return tracker->MarkRegionAsCpuModified(address, size);
    }
    pthread_t GetGpuCommandProcessorThread() const override { return cp_thread.load(); }

    VideoCore::MemoryTracker* tracker = nullptr;
    std::atomic<pthread_t> cp_thread{};
    FaultLog log;
};

class GuestFaults : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_memory_reserve();
        mem::reset_memory_state();
        s64 offset = -1;
        ASSERT_EQ(mem::direct_allocate(0, INT64_MAX, kLength, 0, 0, &offset), mem::kOk);
        u64 at = kBase;
        ASSERT_EQ(mem::direct_map(&at, kLength, kRW, mem::kMapFixed, offset, 0), mem::kOk);
        ks::test::InstallGpuFaultChain();
        owner.tracker = &tracker;
        pages.OnGpuMap(kBase, kLength);
    }
    void TearDown() override {
        Core::SignalDispatch::Instance()->RemoveAccessViolationHandler(
            &VideoCore::PageManager::GuestFaultSignalHandler, 0);
        mem::reset_memory_state();
    }
    void UploadAll() {
        tracker.ForEachUploadRange(kBase, kLength, false, [](u64, u64) {});
        ASSERT_TRUE(tracker.IsUploadClean(kBase, kLength));
    }

    GuestOwner owner;
    VideoCore::PageManager pages{owner};
    VideoCore::MemoryTracker tracker{pages, 1, true};
};

template <typename T>
void Store(u64 address) {
    T value;
    std::memset(&value, 0xA5, sizeof value);
    *reinterpret_cast<volatile T*>(address) = value;
}

TEST_F(GuestFaults, StoresOnWriterThreadsTrapOncePerWatchedPage) {
    struct Case {
        const char* name;
        u64 offset;
        int width; // 9: an 8-byte store followed by a 1-byte store
        int faults;
        u64 first_size;
    } cases[] = {
        {"1 byte at the last byte of a page", 2 * kPageSize - 1, 1, 1, 1},
        {"4 bytes at a page start", 4 * kPageSize, 4, 1, 8},
        {"8 bytes inside a page", 6 * kPageSize + 64, 8, 1, 8},
        {"8 bytes straddling two pages", 9 * kPageSize - 4, 8, 2, 4},
        {"9 bytes ending on the next page", 12 * kPageSize - 8, 9, 2, 8},
    };
    for (const Case& c : cases) {
        UploadAll();
        owner.log.count = 0;
        std::thread writer{[&] {
            ks::platform::EnsureFaultAltStack();
            const u64 at = kBase + c.offset;
            switch (c.width) {
            case 1: Store<u8>(at); break;
            case 4: Store<u32>(at); break;
            case 8: Store<u64>(at); break;
            default: Store<u64>(at); Store<u8>(at + 8); break;
            }
            Store<u8>(at); // the page is writable now: no second fault
        }};
        writer.join();
        EXPECT_EQ(owner.log.count.load(), c.faults) << c.name;
        EXPECT_EQ(owner.log.address[0], kBase + c.offset) << c.name;
        EXPECT_EQ(owner.log.size[0], c.first_size) << c.name;
        EXPECT_FALSE(owner.log.on_cp[0]) << c.name;
        EXPECT_EQ(*reinterpret_cast<u8*>(kBase + c.offset), 0xA5) << c.name;
        EXPECT_FALSE(tracker.IsUploadClean(kBase + c.offset, 1)) << c.name;
        EXPECT_TRUE(tracker.IsUploadClean(kBase, kPageSize)) << c.name; // untouched page
    }
}

TEST_F(GuestFaults, CommandProcessorFaultsAreHandledInline) {
    UploadAll();
    std::thread cp{[&] {
        ks::platform::EnsureFaultAltStack();
        owner.cp_thread = pthread_self();
        Store<u32>(kBase + 3 * kPageSize);
    }};
    cp.join();
    ASSERT_EQ(owner.log.count.load(), 1);
    EXPECT_TRUE(owner.log.on_cp[0]);
}

TEST_F(GuestFaults, FaultsOutsideGpuMappingsStayUnhandled) {
    ks::platform::FaultContext ctx;
    ctx.code = ks::platform::FaultCode::AccessViolation;
    ctx.access = ks::platform::FaultAccess::Write;
    EXPECT_FALSE(Core::SignalDispatch::Instance()->DispatchAccessViolation(
        &ctx, reinterpret_cast<void*>(kBase + kLength + 16)));
    ctx.access = ks::platform::FaultAccess::Read;
    EXPECT_FALSE(Core::SignalDispatch::Instance()->DispatchAccessViolation(
        &ctx, reinterpret_cast<void*>(kBase)));
    EXPECT_EQ(owner.log.count.load(), 0);
}

} // namespace
