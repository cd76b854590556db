// Real guest stores to uploaded (write-watched) memory trap on the writing
// thread; the handler marks the pages CPU-modified and the store completes.
// Every case runs on both page-watch routes (read-only pages, userfaultfd
// write protection); the second is skipped where the kernel refuses it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <immintrin.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gpu/shim/signal_dispatch.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "page_watch/recording_page_manager.h"
#include "gpu/video_core/buffer_cache/memory_tracker.h"
#include "platform/fault_dispatcher.h"
#include "runtime/crash/crash_report.h"
#include "platform/write_protect.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/recovery_point.h"
#include "temp_dir/temp_dir.h"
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
        GiveBackWhenDue();
        const int slot = log.count.fetch_add(1);
        if (slot < FaultLog::kSlots) {
            log.address[slot] = address;
            log.size[slot] = size;
            log.on_cp[slot] = on_cp;
        }
        if (gpu_bytes) ReadBack(address, size);
        const bool changed = tracker->MarkRegionAsCpuModified(address, size);
        return changed || as_rasterizer;
    }
    bool ReadMemory(u64 address, u64 size, bool) override {
        if (gpu_bytes && IsMapped(address, size)) {
            ReadBack(address, size);
            return true;
        }
        return as_rasterizer && IsMapped(address, size);
    }
    /// As the caches' readback: the GPU's bytes of the GPU-written pages of
    /// the range land in guest memory (through the backing), then the pages
    /// lose their GPU mark and, in readbacks mode 2, their read watcher.
    void ReadBack(u64 address, u64 size) {
        for (u64 page = address & ~(kPageSize - 1); page < address + size; page += kPageSize) {
            if (!tracker->IsRegionGpuModified(page, kPageSize)) continue;
            u8 bytes[kPageSize];
            for (u64 i = 0; i < kPageSize; ++i) bytes[i] = gpu_bytes(page + i);
            runtime_memory_write_backing(page, bytes, kPageSize);
            tracker->UnmarkRegionAsGpuModified(page, kPageSize, false);
        }
    }
    pthread_t GetGpuCommandProcessorThread() const override { return cp_thread.load(); }
    /// Makes the page kept out behind the watchers' back writable again once
    /// its time has come (a fault report is the first to see it).
    void GiveBackWhenDue() {
        u64 page = give_back_page.load();
        if (page == 0 || std::chrono::steady_clock::now().time_since_epoch().count() <
                             give_back_at.load()) {
            return;
        }
        if (give_back_page.compare_exchange_strong(page, 0)) {
            mprotect(reinterpret_cast<void*>(page), kPageSize, PROT_READ | PROT_WRITE);
        }
    }

    VideoCore::MemoryTracker* tracker = nullptr;
    std::atomic<pthread_t> cp_thread{};
    FaultLog log;
    // Answers as the rasterizer does: a report on a mapped range is taken
    // whether or not the pages changed state.
    bool as_rasterizer = false;
    // A page made read-only behind the watchers' back, and when (on the
    // steady clock) a fault report gives it back; 0: none.
    std::atomic<u64> give_back_page{0};
    std::atomic<std::chrono::steady_clock::rep> give_back_at{0};
    // What the GPU wrote at an address, when GPU-written pages are read
    // back (a fault on them brings these bytes back, as the caches do).
    u8 (*gpu_bytes)(u64 address) = nullptr;
};

using VideoCore::WatchRoute;

/// Guest memory at kBase, mapped as the game maps it (shared memory).
void MapGuestRange() {
    runtime_memory_reserve();
    mem::reset_memory_state();
    s64 offset = -1;
    ASSERT_EQ(mem::direct_allocate(0, INT64_MAX, kLength, 0, 0, &offset), mem::kOk);
    u64 at = kBase;
    ASSERT_EQ(mem::direct_map(&at, kLength, kRW, mem::kMapFixed, offset, 0), mem::kOk);
    ks::test::InstallGpuFaultChain();
}

class GuestFaults : public ::testing::TestWithParam<WatchRoute> {
protected:
    void SetUp() override {
        Fresh();
        if (pages->Route() != GetParam()) {
            GTEST_SKIP() << "the kernel refuses userfaultfd write protection";
        }
    }
    /// Guest memory mapped anew, and a page manager and tracker that watch nothing.
    void Fresh() {
        tracker.reset();
        pages.reset();
        MapGuestRange();
        pages = std::make_unique<VideoCore::PageManager>(
            owner, VideoCore::PageManager::MakeImpl(owner, GetParam()));
        tracker = std::make_unique<VideoCore::MemoryTracker>(*pages, 1, true);
        owner.tracker = tracker.get();
        owner.log.count = 0;
        pages->OnGpuMap(kBase, kLength);
    }
    void TearDown() override {
        Core::SignalDispatch::Instance()->RemoveAccessViolationHandler(
            &VideoCore::PageManager::GuestFaultSignalHandler, 0);
        mem::reset_memory_state();
    }
    void UploadAll() {
        tracker->ForEachUploadRange(kBase, kLength, false, [](u64, u64) {});
        ASSERT_TRUE(tracker->IsUploadClean(kBase, kLength));
    }
    bool Clean(u64 address, u64 size) const {
        return tracker->IsUploadClean(address, size);
    }

    GuestOwner owner;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::MemoryTracker> tracker;
};

std::string RouteName(const ::testing::TestParamInfo<WatchRoute>& info) {
    return info.param == WatchRoute::Signal ? "ReadOnlyPages" : "Userfaultfd";
}

INSTANTIATE_TEST_SUITE_P(Routes, GuestFaults,
                         ::testing::Values(WatchRoute::Signal, WatchRoute::WriteProtect),
                         RouteName);

template <typename T>
void Store(u64 address) {
    T value;
    std::memset(&value, 0xA5, sizeof value);
    *reinterpret_cast<volatile T*>(address) = value;
}

TEST_P(GuestFaults, StoresOnWriterThreadsTrapOncePerWatchedPage) {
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
        EXPECT_FALSE(Clean(kBase + c.offset, 1)) << c.name;
        EXPECT_TRUE(Clean(kBase, kPageSize)) << c.name; // untouched page
    }
}

TEST_P(GuestFaults, CommandProcessorFaultsAreHandledInline) {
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

TEST_P(GuestFaults, FaultsOutsideGpuMappingsStayUnhandled) {
    ks::platform::FaultContext ctx;
    ctx.code = ks::platform::FaultCode::AccessViolation;
    ctx.access = ks::platform::FaultAccess::Write;
    EXPECT_FALSE(Core::SignalDispatch::Instance()->DispatchAccessViolation(
        &ctx, reinterpret_cast<void*>(kBase + kLength + 16)));
    ctx.access = ks::platform::FaultAccess::Read;
    EXPECT_FALSE(Core::SignalDispatch::Instance()->DispatchAccessViolation(
        &ctx, reinterpret_cast<void*>(kBase)));
    // Nor is an instruction fetch from a watched page: the watchers never
    // take execution away.
    UploadAll();
    ctx.access = ks::platform::FaultAccess::Execute;
    EXPECT_FALSE(Core::SignalDispatch::Instance()->DispatchAccessViolation(
        &ctx, reinterpret_cast<void*>(kBase)));
    EXPECT_EQ(owner.log.count.load(), 0);
}

// The instructions a game's stores come as; each run on a second thread, and
// the plain store also on the test's own thread.
void RepMovsb(u64 to, const u8* from, u64 count) {
    void* destination = reinterpret_cast<void*>(to);
    const void* source = from;
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
}

TEST_P(GuestFaults, EveryKindOfStoreIsCaught) {
    static const u8 kBytes[3 * kPageSize] = {1, 2, 3};
    struct Case {
        const char* name;
        u64 offset;
        u64 size;
        bool own_thread;
        void (*write)(u64 at);
    } cases[] = {
        {"plain 8-byte store, own thread", 2 * kPageSize + 8, 8, true,
         [](u64 at) { Store<u64>(at); }},
        {"plain 8-byte store, second thread", 2 * kPageSize + 8, 8, false,
         [](u64 at) { Store<u64>(at); }},
        {"16-byte vector store straddling two pages", 4 * kPageSize - 8, 16, false,
         [](u64 at) {
             _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_set1_epi8(0x5A));
         }},
        {"non-temporal store", 6 * kPageSize + 64, 8, false,
         [](u64 at) {
             _mm_stream_si64(reinterpret_cast<long long*>(at), 0x5A5A);
             _mm_sfence();
         }},
        {"locked compare-exchange", 7 * kPageSize + 16, 8, false,
         [](u64 at) {
             u64 expected = *reinterpret_cast<volatile u64*>(at);
             __atomic_compare_exchange_n(reinterpret_cast<u64*>(at), &expected, expected + 1,
                                         false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
         }},
        {"rep movsb over three pages", 8 * kPageSize + 100, 2 * kPageSize, false,
         [](u64 at) { RepMovsb(at, kBytes, 2 * kPageSize); }},
        {"memcpy over three pages", 11 * kPageSize + 40, 2 * kPageSize + 100, false,
         [](u64 at) { std::memcpy(reinterpret_cast<void*>(at), kBytes, 2 * kPageSize + 100); }},
    };
    for (const Case& c : cases) {
        std::memset(reinterpret_cast<void*>(kBase), 0xEE, kLength);
        UploadAll();
        const u64 at = kBase + c.offset;
        if (c.own_thread) {
            ks::platform::EnsureFaultAltStack();
            c.write(at);
        } else {
            std::thread writer{[&] {
                ks::platform::EnsureFaultAltStack();
                c.write(at);
            }};
            writer.join();
        }
        const u8* bytes = reinterpret_cast<const u8*>(at);
        EXPECT_TRUE(std::any_of(bytes, bytes + c.size, [](u8 b) { return b != 0xEE; })) << c.name;
        const u64 first_page = at & ~(kPageSize - 1);
        for (u64 page = first_page; page < at + c.size; page += kPageSize) {
            EXPECT_FALSE(Clean(page, 1)) << c.name << ": page " << (page - kBase) / kPageSize;
        }
        EXPECT_TRUE(Clean(kBase, kPageSize)) << c.name; // untouched page
    }
}

/// Reads a byte under a recovery point, as the runtime's and the command
/// processor's host reads of guest memory do: false when the read came back
/// through it.
bool RecoverableRead(u64 at) {
    return dovo4::runtime::with_recovery_point([at] { (void)*reinterpret_cast<volatile u8*>(at); });
}

/// The game's own access, without a recovery point, in a child: the crash
/// report ends it with exit code 3 (its log lands in the folder the parent
/// names in KS_TEST_CRASH_FOLDER).
[[noreturn]] void GameAccess(u64 at, bool store) {
    const char* folder = getenv("KS_TEST_CRASH_FOLDER");
    if (folder == nullptr || chdir(folder) != 0) _exit(2);
    ks::platform::SetUnhandledFaultHandler(dovo4::runtime::crash::fatal_exception);
    ks::platform::EnsureFaultAltStack();
    if (store) {
        *reinterpret_cast<volatile u8*>(at) = 1;
    } else {
        (void)*reinterpret_cast<volatile u8*>(at);
    }
    _exit(0);
}

// An access the game's own protection forbids is never the watchers' fault,
// whether or not they watch the page: the handler leaves it, a host access
// under a recovery point comes back through it (EFAULT for the runtime's
// copies) and the game's own access ends in the crash report, on both routes,
// each within a second. An access the game allows on a watched page is still
// the watchers' (the control row).
TEST_P(GuestFaults, AccessesTheGameForbidsAreLeftToRecoveryAndTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        s32 prot;      // the game's protection of the victim page
        bool store;    // a store, else a read
        bool watched;  // uploaded first: the watchers hold its pages read-only
        bool taken;    // the watchers' fault: handled, the access goes through
    } rows[] = {
        {"read of a no-access page the watchers hold", 0, false, true, false},
        {"read of a no-access page nobody watches", 0, false, false, false},
        {"store into a read-only page the watchers hold", mem::kProtCpuRead | mem::kProtGpuRead, true,
         true, false},
        {"store into a read-only page nobody watches", mem::kProtCpuRead | mem::kProtGpuRead, true,
         false, false},
        {"store into a watched page the game may write", kRW, true, true, true},
    };
    constexpr u64 kVictim = kBase + 2 * mem::kPageSize;
    // Made by the test's own process; the death tests' children, which run
    // the test again up to their row, find it named already.
    std::optional<ks::testing::TempDir> crash_folder;
    if (getenv("KS_TEST_CRASH_FOLDER") == nullptr) {
        crash_folder.emplace("ks_forbidden_access");
        setenv("KS_TEST_CRASH_FOLDER", crash_folder->path().c_str(), 1);
    }
    owner.as_rasterizer = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh();
        if (row.watched) UploadAll();
        // The game's protection change lifts the watchers' own (the
        // invalidation that follows it is not wired here): the control row
        // keeps its watched pages as they are.
        if (row.prot != kRW) {
            ASSERT_EQ(mem::kernel_mprotect(kVictim, mem::kPageSize, row.prot), mem::kOk);
        }
        const u64 at = kVictim + 3 * kPageSize + 40;
        std::chrono::duration<double> took{};
        bool through = false;
        std::thread host{[&] {
            ks::platform::EnsureFaultAltStack();
            const auto start = std::chrono::steady_clock::now();
            through = row.store ? runtime_guest_prepare_destination(reinterpret_cast<void*>(at), 8) == 0
                                : RecoverableRead(at);
            took = std::chrono::steady_clock::now() - start;
        }};
        host.join();
        EXPECT_EQ(through, row.taken);
        EXPECT_EQ(owner.log.count.load(), row.taken ? 1 : 0) << "reported to the caches";
        // A hang, not a slow access: the slowest of five runs on two busy
        // cores took 0.09 s.
        EXPECT_LT(took.count(), 30.0);
        std::printf("  %s: %s in %.3f ms\n", row.name, through ? "went through" : "recovered",
                    took.count() * 1e3);
        if (!row.taken) {
            EXPECT_EXIT(GameAccess(at, row.store), ::testing::ExitedWithCode(3),
                        row.store ? "Fault: write access" : "Fault: read access");
        }
    }
    owner.as_rasterizer = false;
    if (crash_folder) unsetenv("KS_TEST_CRASH_FOLDER");
}

// Threads storing into one watched page at once: the first fault lifts the
// watchers, the others fault on a page already lifted (or being lifted) and
// are taken all the same; every store lands. Each thread stores with one
// instruction at one address in every round, and the rounds, each soon after
// the one before, span more than the retry bound: a thread's faults in two
// rounds are two accesses (the page was watched anew between them), never
// one retried for too long. (A store passed on would find no recovery point
// armed: the crash report.)
TEST_P(GuestFaults, StoresRacingIntoOneWatchedPageAllLand) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 70;
    constexpr auto kBetweenRounds = std::chrono::milliseconds(100);
    owner.as_rasterizer = true;
    const u64 page = kBase + 5 * kPageSize;
    std::atomic<int> round{-1};
    std::atomic<int> done{0};
    std::atomic<long> slowest_us{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            ks::platform::EnsureFaultAltStack();
            for (int r = 0; r < kRounds; ++r) {
                while (round.load(std::memory_order_acquire) < r) {
                    std::this_thread::yield();
                }
                const auto start = std::chrono::steady_clock::now();
                reinterpret_cast<volatile u32*>(page)[t] = static_cast<u32>(r + 1);
                const long us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
                long seen = slowest_us.load();
                while (us > seen && !slowest_us.compare_exchange_weak(seen, us)) {
                }
                done.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    const auto first = std::chrono::steady_clock::now();
    std::chrono::duration<double> slowest_round{};
    for (int r = 0; r < kRounds; ++r) {
        if (r != 0) std::this_thread::sleep_for(kBetweenRounds);
        UploadAll();  // the page is watched again
        done.store(0);
        round.store(r, std::memory_order_release);
        const auto released = std::chrono::steady_clock::now();
        // Waits for the round's stores; on two busy cores the slowest round
        // took 0.17 s in three runs (at most 9 s in five runs before).
        const auto deadline = released + std::chrono::seconds(60);
        while (done.load(std::memory_order_acquire) < kThreads &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        slowest_round = std::max(slowest_round, std::chrono::duration<double>(
                                                    std::chrono::steady_clock::now() - released));
        ASSERT_EQ(done.load(), kThreads) << "round " << r;
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(reinterpret_cast<volatile u32*>(page)[t], static_cast<u32>(r + 1));
        }
    }
    const std::chrono::duration<double> span = std::chrono::steady_clock::now() - first;
    for (std::thread& writer : writers) writer.join();
    EXPECT_GT(span.count(), 6.0) << "the rounds must outlast the retry bound";
    std::printf("  %d rounds of %d stores over %.1f s, slowest store %ld us, slowest round %.3f s\n",
                kRounds, kThreads, span.count(), slowest_us.load(), slowest_round.count());
    owner.as_rasterizer = false;
}

// One store (one instruction, one address) kept out of a page made
// read-only behind the watchers' back (no watcher holds it, the game may
// write it), again and again from one thread: the handler takes each fault
// as one the watchers may still be lifting and retries it, until the page
// comes back (the store lands) or the episode outlasts the bound of 5 s
// (it is left to the recovery point: EFAULT). The bound is measured over one
// episode: one shorter than it lands however long ago the same site first
// faulted, and after one passed on the next is retried anew.
TEST_P(GuestFaults, AStoreKeptOutByAnotherProtectionIsRetriedForItsEpisodesBound) {
    struct Row {
        const char* name;
        double pause_before;  // seconds after the row before
        double given_back_after;  // seconds after the store began; < 0: never
        bool lands;
    } rows[] = {
        {"kept out 2.5 s", 0, 2.5, true},
        {"the same site 1.5 s later, kept out 2.5 s", 1.5, 2.5, true},
        {"the same site 1.5 s later, kept out for good", 1.5, -1, false},
        {"the same site 1.5 s after that, kept out 0.5 s", 1.5, 0.5, true},
        {"the same site at once, not kept out", 0, 0, true},
    };
    owner.as_rasterizer = true;
    const u64 at = kBase + 9 * kPageSize;
    // One thread for every row: every fault has the same instruction.
    std::thread host{[&] {
        ks::platform::EnsureFaultAltStack();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::this_thread::sleep_for(std::chrono::duration<double>(row.pause_before));
            const int reports_before = owner.log.count.load();
            const auto start = std::chrono::steady_clock::now();
            if (row.given_back_after != 0) {
                const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(
                                                 row.given_back_after > 0 ? row.given_back_after : 1e6));
                owner.give_back_at.store(due.time_since_epoch().count());
                ASSERT_EQ(mprotect(reinterpret_cast<void*>(at), kPageSize, PROT_READ), 0);
                owner.give_back_page.store(at);
            }
            const int result = runtime_guest_prepare_destination(reinterpret_cast<void*>(at), 8);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            const u64 left = owner.give_back_page.exchange(0);
            if (left != 0) {
                ASSERT_EQ(mprotect(reinterpret_cast<void*>(left), kPageSize, PROT_READ | PROT_WRITE), 0);
            }
            EXPECT_EQ(result, row.lands ? 0 : -EFAULT);
            if (row.given_back_after > 0) {
                EXPECT_GE(took.count(), row.given_back_after);
            }
            if (!row.lands) {
                EXPECT_GE(took.count(), 5.0) << "passed on before the bound";
            }
            // A hang, not a slow episode: on two busy cores the slowest of
            // five runs took 11.5 s (the row kept out for good).
            EXPECT_LT(took.count(), 60.0);
            if (row.given_back_after != 0) {
                EXPECT_GT(owner.log.count.load(), reports_before) << "taken as a fault the watchers just lifted";
            }
            std::printf("  %s: %s after %.3f s\n", row.name, result == 0 ? "landed" : "passed on",
                        took.count());
        }
    }};
    host.join();
    owner.as_rasterizer = false;
}

// A system call writing into a watched page gets EFAULT on both routes (the
// kernel does not deliver the fault to the handler): nothing lands unseen.
// The runtime's own way, touching the destination first, lands and is seen.
TEST_P(GuestFaults, SystemCallWritesIntoWatchedPagesFailOrAreSeen) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const char message[] = "written by read";
    const u64 at = kBase + 5 * kPageSize + 100;
    UploadAll();
    ASSERT_EQ(write(pipe_ends[1], message, sizeof message), static_cast<ssize_t>(sizeof message));
    errno = 0;
    const ssize_t direct = read(pipe_ends[0], reinterpret_cast<void*>(at), sizeof message);
    if (direct == static_cast<ssize_t>(sizeof message)) {
        EXPECT_FALSE(Clean(at, sizeof message)) << "the kernel's write landed unseen";
    } else {
        EXPECT_EQ(direct, -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_NE(std::memcmp(reinterpret_cast<void*>(at), message, sizeof message), 0);
        EXPECT_TRUE(Clean(at, sizeof message));
        ASSERT_EQ(runtime_guest_prepare_destination(reinterpret_cast<void*>(at), sizeof message),
                  0);
        EXPECT_FALSE(Clean(at, sizeof message));
        EXPECT_EQ(read(pipe_ends[0], reinterpret_cast<void*>(at), sizeof message),
                  static_cast<ssize_t>(sizeof message));
        EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(at), message, sizeof message), 0);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

/// The GPU's bytes in the readbacks test: never 0 but at one offset of
/// each page, which ends a string there.
u8 GpuByte(u64 address) {
    constexpr u64 kStringEnd = 0x7FF;
    return (address & (kPageSize - 1)) == kStringEnd ? 0 : static_cast<u8>(address % 251 + 1);
}

/// The game's own load of a byte (a read-watched page faults and comes back).
u8 GameLoad(u64 address) {
    return *reinterpret_cast<volatile const u8*>(address);
}

// Readbacks mode 2: pages the GPU wrote are read-watched (no access) until a
// read brings their GPU bytes back. The runtime's reads of such memory for
// the game (the checked copy, the source check, a path, a host write() of a
// game buffer to a file or a pipe) pass on the GPU's bytes, and its writes
// into it (a host read() from a file or a pipe) land between them; every
// call whole, the bytes those the game's own loads see. Each row again with
// the page watched anew between the runtime's touch and its system call
// (the call does it itself, as the GPU side may at any moment), and with
// the game's own protection taking the page away (-EFAULT, nothing moved).
TEST_P(GuestFaults, RuntimeAccessesOfGpuWrittenPagesSeeWhatTheGameSees) {
    constexpr u64 kStale = 0xEE; // the game's bytes before the GPU wrote
    constexpr u64 kAt = 3 * kPageSize + 0xFC0; // buffers and a string that cross into the next page
    constexpr size_t kBytes = 0x100;
    constexpr long kStringLength = 0x40 + 0x7FF; // to the next page's 0x7FF
    enum class Call { CopyIn, CheckSource, ReadString, WriteFile, WritePipe, ReadFile, ReadPipe };
    struct Row {
        const char* name;
        Call call;
    } rows[] = {
        {"checked copy", Call::CopyIn},           {"source check", Call::CheckSource},
        {"path string", Call::ReadString},        {"write() to a file", Call::WriteFile},
        {"write() to a pipe", Call::WritePipe},   {"read() from a file", Call::ReadFile},
        {"read() from a pipe", Call::ReadPipe},
    };
    enum class Page { GpuWritten, WatchedAnew, GameForbids };
    const std::pair<Page, const char*> pages_kinds[] = {{Page::GpuWritten, "GPU-written"},
                                                        {Page::WatchedAnew, "watched anew before the call"},
                                                        {Page::GameForbids, "no access by the game"}};
    ks::testing::TempDir folder{"ks_readback_calls"};
    u8 file_bytes[kBytes];
    for (size_t i = 0; i < kBytes; ++i) file_bytes[i] = static_cast<u8>(0x30 + i % 61);

    owner.gpu_bytes = GpuByte;
    for (const Row& row : rows) {
        const bool system_call = row.call != Call::CopyIn && row.call != Call::CheckSource && row.call != Call::ReadString;
        for (const auto& [kind, kind_name] : pages_kinds) {
            if (kind == Page::WatchedAnew && !system_call) continue;
            SCOPED_TRACE(std::string(row.name) + ", " + kind_name);
            Fresh();
            tracker = std::make_unique<VideoCore::MemoryTracker>(*pages, 2, true);
            owner.tracker = tracker.get();
            const u64 at = kBase + kAt;
            std::memset(reinterpret_cast<void*>(kBase), static_cast<int>(kStale), kLength);
            // Written by the GPU: read-watched, its bytes not in guest memory.
            tracker->ForEachUploadRange(kBase, kLength, true, [](u64, u64) {});
            if (kind == Page::GameForbids) {
                ASSERT_EQ(mem::kernel_mprotect(kBase + 3 * kPageSize, 2 * kPageSize, 0), mem::kOk);
            }
            // The GPU side watches the pages anew, once, just before the call.
            const bool rewatch = kind == Page::WatchedAnew;
            bool rewatched = false;
            const auto watch_anew = [&] {
                if (rewatch && !rewatched) {
                    rewatched = true;
                    tracker->ForEachUploadRange(kBase, kLength, true, [](u64, u64) {});
                }
            };
            const bool allowed = kind != Page::GameForbids;
            const bool into = row.call == Call::ReadFile || row.call == Call::ReadPipe;
            const bool pipe_call = row.call == Call::WritePipe || row.call == Call::ReadPipe;
            int ends[2] = {-1, -1};
            int fd = -1;
            if (pipe_call) {
                ASSERT_EQ(pipe(ends), 0);
                if (into) ASSERT_EQ(write(ends[1], file_bytes, kBytes), static_cast<ssize_t>(kBytes));
            } else if (row.call == Call::WriteFile || row.call == Call::ReadFile) {
                fd = open((folder.path() / "file").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
                ASSERT_GE(fd, 0);
                if (into) ASSERT_EQ(write(fd, file_bytes, kBytes), static_cast<ssize_t>(kBytes));
            }
            u8 seen[kBytes] = {};
            char text[kPageSize] = {};
            long result = 0;
            std::thread host{[&] {
                ks::platform::EnsureFaultAltStack();
                void* guest = reinterpret_cast<void*>(at);
                switch (row.call) {
                case Call::CopyIn:
                    result = runtime_guest_copy_in(seen, guest, kBytes);
                    break;
                case Call::CheckSource:
                    result = runtime_guest_check_source(guest, kBytes);
                    break;
                case Call::ReadString:
                    result = runtime_guest_read_string(static_cast<const char*>(guest), text, sizeof text);
                    break;
                default: {
                    // The system call itself: the file's positioned calls, a
                    // pipe's plain ones.
                    const int io = pipe_call ? ends[into ? 0 : 1] : fd;
                    result = dovo4::runtime::guest_transfer(io, guest, kBytes, into,
                                                            [&](void* bytes, size_t n, size_t done) -> long {
                                                                watch_anew();
                                                                const off_t offset = static_cast<off_t>(done);
                                                                if (pipe_call)
                                                                    return into ? read(io, bytes, n) : write(io, bytes, n);
                                                                return into ? pread(io, bytes, n, offset)
                                                                            : pwrite(io, bytes, n, offset);
                                                            });
                }
                }
            }};
            host.join();
            if (!allowed) {
                EXPECT_EQ(result, -EFAULT);
            } else if (row.call == Call::CheckSource || row.call == Call::CopyIn) {
                EXPECT_EQ(result, 0);
            } else if (row.call == Call::ReadString) {
                EXPECT_EQ(result, kStringLength);
            } else {
                EXPECT_EQ(result, static_cast<long>(kBytes));
            }
            // What the call passed on.
            if (allowed && row.call == Call::WriteFile) {
                EXPECT_EQ(pread(fd, seen, kBytes, 0), static_cast<ssize_t>(kBytes));
            } else if (allowed && row.call == Call::WritePipe && result > 0) {
                EXPECT_EQ(read(ends[0], seen, kBytes), static_cast<ssize_t>(kBytes));
            }
            if (allowed) {
                // The guest bytes as they are (the watchers' protection
                // lifted without a readback), which the game's loads see.
                ASSERT_EQ(mem::kernel_mprotect(kBase, kLength, kRW), mem::kOk);
                const size_t checked = row.call == Call::ReadString ? kStringLength : kBytes;
                size_t guest_wrong = 0, passed_wrong = 0;
                for (size_t i = 0; i < checked; ++i) {
                    const u8 want = into ? file_bytes[i] : GpuByte(at + i);
                    guest_wrong += GameLoad(at + i) != want;
                    if (row.call == Call::ReadString) {
                        passed_wrong += static_cast<u8>(text[i]) != want;
                    } else if (!into && row.call != Call::CheckSource) {
                        passed_wrong += seen[i] != want;
                    }
                }
                EXPECT_EQ(guest_wrong, 0u) << "of " << checked << " bytes in guest memory";
                EXPECT_EQ(passed_wrong, 0u) << "of " << checked << " bytes passed on";
                if (into) {
                    // The GPU's bytes around the call's stay.
                    EXPECT_EQ(GameLoad(at - 1), GpuByte(at - 1));
                    EXPECT_EQ(GameLoad(at + kBytes), GpuByte(at + kBytes));
                }
            } else if (into && pipe_call) {
                // Nothing was taken out of the pipe.
                u8 left[kBytes];
                EXPECT_EQ(read(ends[0], left, kBytes), static_cast<ssize_t>(kBytes));
            }
            EXPECT_EQ(rewatched, rewatch) << "the call ran";
            for (int end : ends)
                if (end >= 0) close(end);
            if (fd >= 0) close(fd);
        }
    }
    owner.gpu_bytes = nullptr;
}

// As a container's seccomp profile does: userfaultfd and the device's
// descriptor request fail with EPERM.
bool RefuseUserfaultfd() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_userfaultfd, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, USERFAULTFD_IOC_NEW, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Asked for userfaultfd where the kernel refuses it, the page manager takes
// read-only pages, and a store is still caught. In a child process: the
// refusal cannot be lifted.
[[noreturn]] void StoreWithUserfaultfdRefused() {
    if (!RefuseUserfaultfd()) _exit(2);
    std::string why_not;
    if (ks::platform::WriteProtector::Open(&why_not) != nullptr) _exit(3);
    MapGuestRange();
    GuestOwner owner;
    VideoCore::PageManager pages{owner,
                                 VideoCore::PageManager::MakeImpl(owner, WatchRoute::WriteProtect)};
    if (pages.Route() != WatchRoute::Signal) _exit(4);
    VideoCore::MemoryTracker tracker{pages, 1, true};
    owner.tracker = &tracker;
    pages.OnGpuMap(kBase, kLength);
    tracker.ForEachUploadRange(kBase, kLength, false, [](u64, u64) {});
    ks::platform::EnsureFaultAltStack();
    Store<u64>(kBase + 2 * kPageSize);
    if (owner.log.count.load() != 1 || tracker.IsUploadClean(kBase + 2 * kPageSize, 8)) _exit(5);
    std::fprintf(stderr, "refused: %s\n", why_not.c_str());
    _exit(0);
}

TEST(GuestFaultRoutes, ARefusedUserfaultfdFallsBackToReadOnlyPages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StoreWithUserfaultfdRefused(), ::testing::ExitedWithCode(0),
                "refused: userfaultfd: Operation not permitted");
}

} // namespace
