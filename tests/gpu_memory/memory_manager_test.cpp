// The GPU side's guest-memory front over the real memory emulation. Layout,
// in 16 KiB pages from kBase:
//   [0, 2) direct A | [2, 3) gap | [3, 4) reserved | [4, 6) direct C | [6, 7) direct D
// C and D touch, so they form one backed run. Every byte of a mapped page
// holds Pattern(address).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gpu/core/memory/address_space.h"
#include "gpu/core/memory/memory_manager.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"

namespace {

namespace mem = dovo4::runtime::memory;
using Core::MemoryManager;

// Every address and length in the layout is a multiple of this page size. Pattern shifts by 14,
// the page size in bits, so it depends on pages being 16 KiB.
constexpr u64 P = mem::kPageSize;
constexpr u64 kBase = 0x2400000000ull;
constexpr s32 kRW = mem::kProtCpuRead | mem::kProtCpuWrite;
// Only the page mapped at +8 uses this. Pages mapped with plain kRW are reported to the rasterizer
// too, as the replay check shows.
constexpr s32 kGpuRW = kRW | mem::kProtGpuRead | mem::kProtGpuWrite;

// The value changes every 16 bytes and also mixes in the page number, so data taken from the wrong
// page does not match. Pattern(kBase) is 0x5A, and both kBase + 16 and kBase + P give 0x5B.
u8 Pattern(u64 address) {
    return static_cast<u8>((address >> 4) ^ (address >> 14) ^ 0x5A);
}

// Builds the bytes a tolerant read must return: the pattern where a half-open [start, end) range
// covers the address, and zero elsewhere.
std::vector<u8> Expected(u64 address, u64 length, const std::vector<std::pair<u64, u64>>& backed) {
    std::vector<u8> bytes(length, 0);
    for (u64 i = 0; i < length; ++i) {
        const u64 a = address + i;
        // For address ~0 - 15 and length 64, i = 16 makes a zero. The loop stops there and the
        // last 48 bytes stay zero.
        if (a < address) break; // wrapped
        for (const auto& [start, end] : backed) {
            if (a >= start && a < end) bytes[i] = Pattern(a);
        }
    }
    return bytes;
}

class GpuMemoryFront : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the mappings of an earlier test lets the fixed-address calls below build the
        // same layout each time.
        runtime_memory_reserve();
        mem::reset_memory_state();
        MapDirect(kBase, 2 * P);
        u64 reserved = kBase + 3 * P;
        ASSERT_EQ(mem::reserve_range(&reserved, P, mem::kMapFixed, 0), mem::kOk);
        MapDirect(kBase + 4 * P, 2 * P);
        // D is a separate mapping from C although the addresses touch. Clamping sees one run of 3
        // * P, while the rasterizer is told of two mappings.
        MapDirect(kBase + 6 * P, P);
    }
    void TearDown() override {
        // The recorder is a local of the test body and is gone by now, so both routes to it are
        // cut before the reset drops the mappings.
        MemoryManager::Instance()->SetRasterizer(nullptr);
        MemoryManager::s_unmap_drain.store(nullptr);
        mem::reset_memory_state();
    }

    // Allocates direct memory, maps it at exactly this address and fills it through the guest
    // address, so prot must include CPU write. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void MapDirect(u64 address, u64 length, s32 prot = kRW) {
        s64 offset = -1;
        ASSERT_EQ(mem::direct_allocate(0, INT64_MAX, length, 0, 0, &offset), mem::kOk);
        u64 at = address;
        ASSERT_EQ(mem::direct_map(&at, length, prot, mem::kMapFixed, offset, 0), mem::kOk);
        // direct_map takes the address by pointer and may write it back; a fixed mapping must
        // leave it unchanged.
        ASSERT_EQ(at, address);
        for (u64 a = address; a < address + length; ++a) {
            *reinterpret_cast<u8*>(a) = Pattern(a);
        }
    }

    // Runs the check on this thread (its own cache) and on a thread that
    // counts as the command processor's (the GPU cache), twice each.
    static void OnBothCaches(const std::function<void(const char*)>& check) {
        check("thread cache, cold");
        check("thread cache, warm");
        // The lambda captures check by reference, which is fine because the thread is joined
        // before this function returns.
        std::thread gpu{[&] {
            MemoryManager::gpu_thread_token_.store(pthread_self());
            check("gpu cache, cold");
            check("gpu cache, warm");
            // Thread ids can be reused after a join, so the token is cleared before the thread
            // ends. Otherwise a later thread could count as the command processor's.
            MemoryManager::gpu_thread_token_.store(pthread_t{});
        }};
        gpu.join();
    }

    MemoryManager& memory = *MemoryManager::Instance();
};

struct RangeCase {
    const char* what;
    u64 address;
    u64 length;
    // Bytes backed without a break from address on, capped at length. It is 0 when the first byte
    // itself is not backed.
    u64 backed_bytes; // ClampRangeSize
};

// "A into the gap" covers pages 1 to 4. The clamp stops after page 1 and gives P, yet the copy
// must also hold page 4's pattern, since copying goes on past holes. "Run C and D and beyond"
// starts at page 5 and finds pages 5 and 6, so 2 * P.
const RangeCase kRangeCases[] = {
    {"whole A", kBase, 2 * P, 2 * P},
    {"A into the gap", kBase + P, 4 * P, P},
    {"one byte of A", kBase + P + 7, 1, 1},
    {"length 0", kBase, 0, 0},
    {"gap", kBase + 2 * P + 16, P / 2, 0},
    {"reserved", kBase + 3 * P, P, 0},
    {"run C and D", kBase + 4 * P, 3 * P, 3 * P},
    {"run C and D and beyond", kBase + 5 * P, 8 * P, 2 * P},
    {"below the console range", 0x10000, P, 0},
    {"above the console range", 0xFC00000000ull, P, 0},
    {"wraps past 2^64", ~0ull - 15, 64, 0},
    {"before the first region", mem::kGuestBase, P, 0},
};

// Must match what SetUp maps. C and D are merged into one range, and the reserved page is left out
// because it reads as zeros.
const std::vector<std::pair<u64, u64>> kBacked = {{kBase, kBase + 2 * P},
                                                  {kBase + 4 * P, kBase + 7 * P}};

TEST_F(GpuMemoryFront, ClampAndCopyTable) {
    OnBothCaches([&](const char* cache) {
        for (const RangeCase& c : kRangeCases) {
            SCOPED_TRACE(std::string{cache} + ": " + c.what);
            EXPECT_EQ(memory.ClampRangeSize(c.address, c.length), c.backed_bytes);
            // The 0xEE fill exposes bytes the copy skips: unbacked bytes must be written as zero,
            // not left alone.
            std::vector<u8> copy(c.length, 0xEE);
            memory.CopySparseMemory(c.address, copy.data(), c.length);
            EXPECT_EQ(copy, Expected(c.address, c.length, kBacked));
            std::vector<u8> backing(c.length, 0xEE);
            memory.ReadBacking(c.address, backing.data(), c.length);
            EXPECT_EQ(backing, Expected(c.address, c.length, kBacked));
        }
    });
}

TEST_F(GpuMemoryFront, ResolvesConsoleAddressesToTheirBacking) {
    OnBothCaches([&](const char* cache) {
        SCOPED_TRACE(cache);
        // A non-null start value makes the nullptr checks below prove that a failed resolve
        // overwrites the pointer.
        void* host = reinterpret_cast<void*>(1);
        EXPECT_EQ(memory.ClampRangeAndResolve(kBase + 100, P, &host), P);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(*static_cast<u8*>(host), Pattern(kBase + 100));
        // P bytes from offset 100 run into A's second page, so the resolved pointer must stay
        // contiguous across a page boundary.
        EXPECT_EQ(std::memcmp(host, reinterpret_cast<void*>(kBase + 100), P), 0);

        host = reinterpret_cast<void*>(1);
        EXPECT_EQ(memory.ClampRangeAndResolve(kBase + 2 * P, P, &host), 0u);
        EXPECT_EQ(host, nullptr);
        host = reinterpret_cast<void*>(1);
        EXPECT_EQ(memory.ClampRangeAndResolve(0x10000, P, &host), 0u);
        EXPECT_EQ(host, nullptr);
    });
}

TEST_F(GpuMemoryFront, AMappingChangeRetiresCachedAnswers) {
    OnBothCaches([&](const char* cache) {
        SCOPED_TRACE(cache);
        // Puts an answer into this thread's cache, so the check after the unmap would catch a
        // stale one.
        ASSERT_EQ(memory.ClampRangeSize(kBase, 2 * P), 2 * P);
        ASSERT_EQ(mem::direct_unmap(kBase, 2 * P), mem::kOk);
        EXPECT_EQ(memory.ClampRangeSize(kBase, 2 * P), 0u);
        std::vector<u8> copy(P, 0xEE);
        memory.CopySparseMemory(kBase, copy.data(), P);
        EXPECT_EQ(copy, std::vector<u8>(P, 0));
        // The check runs four times, and each pass needs A mapped again at its start.
        MapDirect(kBase, 2 * P);
        EXPECT_EQ(memory.ClampRangeSize(kBase, 2 * P), 2 * P);
    });
}

TEST_F(GpuMemoryFront, WritesAreAllOrNothing) {
    const u64 values[2] = {0x1122334455667788ull, 0x99AABBCCDDEEFF00ull};
    // Sixteen bytes from P - 8 put one value on each of A's two pages, so a write may cross pages
    // inside a backed run.
    EXPECT_TRUE(memory.TryWriteBacking(kBase + P - 8, values, sizeof values));
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(kBase + P - 8), values, sizeof values), 0);

    const struct {
        const char* what;
        u64 address;
    } refused[] = {
        {"into the gap", kBase + 2 * P - 8},
        {"reserved", kBase + 3 * P},
        {"below the console range", 0x10000},
        {"wrapping", ~0ull - 7},
    };
    // In "into the gap" the first 8 bytes are backed and the last 8 are not. The backed half must
    // keep its old contents, which shows that the range is checked before anything is written.
    for (const auto& c : refused) {
        const std::vector<u8> before = Expected(c.address, 8, kBacked);
        EXPECT_FALSE(memory.TryWriteBacking(c.address, values, sizeof values)) << c.what;
        std::vector<u8> after(8);
        memory.CopySparseMemory(c.address, after.data(), 8);
        EXPECT_EQ(after, before) << c.what;
    }
    // A write of length 0 at a mapped address succeeds.
    EXPECT_TRUE(memory.TryWriteBacking(kBase, values, 0));
}

TEST_F(GpuMemoryFront, UsableRegionsAreTheConsoleRange) {
    const auto regions = Core::AddressSpace::GetUsableRegions();
    ASSERT_EQ(regions.iterative_size(), 1u);
    EXPECT_EQ(regions.begin()->lower(), 0x1000000000ull);
    // The upper bound is exclusive: the table's "above the console range" row starts at this very
    // address.
    EXPECT_EQ(regions.begin()->upper(), 0xFC00000000ull);
}

// Records what the memory front tells the rasterizer, in order, shared with
// the drain hook.
struct RecordingRasterizer final : Core::RasterizerMemoryInterface {
    void RegisterMemory(u64 a, u64 s) override { Add("register", a, s); }
    void MapMemory(u64 a, u64 s) override { Add("map", a, s); }
    void UnmapMemory(u64 a, u64 s) override { Add("unmap", a, s); }
    void InvalidateMemory(u64 a, u64 s, bool from_gpu) override {
        Add(from_gpu ? "invalidate-gpu" : "invalidate", a, s);
    }
    // Events are written in pages relative to kBase, so "map +4 2" means two pages from kBase + 4
    // * P. The lock covers calls from other threads.
    void Add(const char* kind, u64 a, u64 s) {
        std::scoped_lock lock{mutex};
        events.push_back(std::string{kind} + " +" + std::to_string((a - kBase) / P) + " " +
                         std::to_string(s / P));
    }
    // Empties the list while returning it, so each expectation sees only what happened since the
    // previous one.
    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(events, {});
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// The drain hook is a lambda without captures and reaches the recorder through this pointer, so it
// has to be set before the hook can run.
RecordingRasterizer* g_recorder = nullptr;

TEST_F(GpuMemoryFront, RasterizerSeesReplayedMapsUnmapsAfterTheDrainAndInvalidations) {
    RecordingRasterizer recorder;
    g_recorder = &recorder;
    MemoryManager::s_unmap_drain.store([](u64 a, u64 s) { g_recorder->Add("drain", a, s); });

    // Attaching replays the existing mappings in address order, each as register then map. The
    // reserved page is not among them.
    memory.SetRasterizer(&recorder);
    EXPECT_EQ(recorder.Take(),
              (std::vector<std::string>{"register +0 2", "map +0 2", "register +4 2", "map +4 2",
                                        "register +6 1", "map +6 1"}));

    // The drain hook has to run before the rasterizer hears of the unmap.
    ASSERT_EQ(mem::direct_unmap(kBase + 4 * P, 2 * P), mem::kOk);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"drain +4 2", "unmap +4 2"}));

    // Only the mapping itself is reported; MapDirect's pattern fill through the guest address adds
    // no event.
    MapDirect(kBase + 8 * P, P, kGpuRW);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"register +8 1", "map +8 1"}));

    runtime_memory_note_write(kBase + 8 * P, P);
    memory.InvalidateMemory(kBase, 2 * P);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"invalidate +8 1", "invalidate +0 2"}));

    // Detached: the hooks stay installed but reach nobody.
    memory.SetRasterizer(nullptr);
    // g_recorder is still set here, so the empty list also shows that the drain hook is not called
    // without a rasterizer.
    ASSERT_EQ(mem::direct_unmap(kBase, 2 * P), mem::kOk);
    memory.InvalidateMemory(kBase, P);
    EXPECT_TRUE(recorder.Take().empty());
    g_recorder = nullptr;
}

} // namespace
