// GPU-written buffers read back when guest threads touch them, with real
// guest memory, real protections and faults, and the real command processor
// thread: a store first brings the GPU's bytes back (readbacks mode 1), a
// load faults and reads them back (mode 2), two threads faulting on one
// window both see them, and GPU writes racing the loads never leave a load
// with bytes older than the GPU's last write before it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpu/shim/signal_dispatch.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "guest_window.h"
#include "page_watch/recording_page_manager.h"
#include "platform/fault_dispatcher.h"
#include "runtime/memory/memory_reset.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using VideoCore::BufferCache;
using Flags = VideoCore::ObtainBufferFlags;
using ks::test::StoreOnGuestThread;

constexpr u64 kPage = 4096;
constexpr u64 kBase = 0x2600000000ull;
constexpr u64 kLength = 1ull << 20;
// The GPU writes pages 0 to 15 of the window. The addresses loaded and stored below all lie inside
// them.
constexpr u64 kWritten = 64 * 1024;

/// The rasterizer's part of the page manager: faults go to the cache.
class CacheOwner : public ks::test::FixedRangeOwner {
public:
    CacheOwner() : FixedRangeOwner{kBase, kLength} {}
    // Returning false says the range does not belong to this owner. For its own range the cache
    // does the work on the faulting thread's call, and on_cp tells it whether that thread is the
    // command processor.
    bool InvalidateMemory(u64 address, u64 size, bool on_cp) override {
        if (!IsMapped(address, size)) return false;
        cache->InvalidateMemory(address, size, on_cp);
        return true;
    }
    bool ReadMemory(u64 address, u64 size, bool on_cp) override {
        if (!IsMapped(address, size)) return false;
        cache->ReadMemory(address, size, false, on_cp);
        return true;
    }
    pthread_t GetGpuCommandProcessorThread() const override { return cp_thread; }

    // Set by MakeCache and cleared during teardown. Both handlers use it unchecked, so a test must
    // make its cache before anything can fault in the window.
    BufferCache* cache = nullptr;
    pthread_t cp_thread{};
};

class GuestReadbacks : public ks::test::GuestCacheTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // On a skip nothing below is built and the scheduler stays null, which TearDown uses to
        // tell the two cases apart.
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(ks::test::MapGuestWindow(kBase, kLength));
        // 0x11 marks bytes the GPU has not replaced, so a load that sees it read guest memory as
        // it was before any GPU write.
        std::memset(reinterpret_cast<void*>(kBase), 0x11, kLength);
        ks::test::InstallGpuFaultChain();
        AmdGpu::Liverpool::Settings settings;
        settings.core_reserve = false;
        settings.cp_spin_us = 0;
        gpu = std::make_unique<AmdGpu::Liverpool>(settings);
        // The command runs on the command processor thread, so pthread_self gives that thread's
        // id. Waiting for it ensures the id is set before the page manager can ask.
        gpu->SendCommand<true>([this] { owner.cp_thread = pthread_self(); });
        SetUpDevice(owner, kBase, kLength);
        port = VideoCore::MakeRuntimeGuestPort(gpu.get());
    }
    void TearDown() override {
        if (scheduler) {
            // Finish runs on the command processor thread, where the tests' other scheduler calls
            // run too. The processor is then destroyed before the cache pointer is cleared and the
            // device torn down, because its commands use them.
            gpu->SendCommand<true>([this] { EXPECT_TRUE(scheduler->Finish()); });
            gpu.reset();
            owner.cache = nullptr;
            TearDownDevice();
        }
        VulkanInstanceTest::TearDown();
    }
    void MakeCache(s32 mode, u64 window) {
        VideoCore::BufferCacheOptions options;
        options.arena_bits = 20;
        options.stream_size = 4 << 20;
        options.readbacks_mode = mode;
        options.readback_window = window;
        cache = std::make_unique<BufferCache>(Vk(), *scheduler, *runtime, *pages, images, *port,
                                              options);
        owner.cache = cache.get();
    }
    /// A dispatch writing `value` over the first kWritten bytes (posted and
    /// waited for, or only posted).
    void GpuWrite(u32 value, bool wait = true) {
        // The value is captured by copy because a posted command may run after GpuWrite has
        // returned.
        auto work = [this, value] {
            // Obtaining the range as written marks its pages GPU-modified and sets the protection
            // for the mode, which is what makes later guest accesses fault.
            const auto [buffer, offset] = cache->ObtainBuffer(kBase, kWritten, Flags::Written);
            runtime->FillBuffer(const_cast<VideoCore::Buffer*>(buffer), offset, kWritten, value);
            scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
        };
        if (wait) {
            gpu->SendCommand<true>(std::move(work));
        } else {
            gpu->SendCommand<false>(std::move(work));
        }
    }
    // Loads from a new thread so that a fault comes from a guest thread and not from the command
    // processor. The alternate signal stack must exist before the load, as the fault handler runs
    // on it, and volatile keeps the load from being optimized away.
    static u64 LoadOnGuestThread(u64 address) {
        u64 value = 0;
        std::thread reader{[&] {
            ks::platform::EnsureFaultAltStack();
            value = *reinterpret_cast<volatile u64*>(address);
        }};
        reader.join();
        return value;
    }
    // Repeats one byte over eight, so 0xA5 gives 0xA5A5A5A5A5A5A5A5. A load that mixed old and new
    // bytes would match no pattern.
    static u64 Pattern(u8 byte) {
        u64 value;
        std::memset(&value, byte, sizeof(value));
        return value;
    }

    CacheOwner owner;
    std::unique_ptr<AmdGpu::Liverpool> gpu;
};

struct AccessCase {
    const char* name;
    s32 mode;
    bool store;
    u8 loaded; // the byte a load at the address sees afterwards (stores: unused)
};

class GuestAccesses : public GuestReadbacks, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(GuestAccesses, BringTheGpusBytesBackByMode) {
    const AccessCase& c = GetParam();
    MakeCache(c.mode, 0);
    GpuWrite(0xA5A5A5A5);
    const u64 address = kBase + 3 * kPage + 16;
    if (c.store) {
        StoreOnGuestThread(address, 0x0102030405060708ull);
        // The two loads together check the order: the GPU's bytes come back first and the store
        // lands on top. A late read back would overwrite the stored value, and a missing one would
        // leave 0x11 beside it.
        EXPECT_EQ(LoadOnGuestThread(address), 0x0102030405060708ull);
        EXPECT_EQ(LoadOnGuestThread(address + 8), Pattern(0xA5)) << "the rest of the page";
    } else {
        EXPECT_EQ(LoadOnGuestThread(address), Pattern(c.loaded));
    }
    const auto& stats = cache->ReadbackStats();
    const bool read_back = c.store || c.mode == 2;
    // One access causes exactly one read back. The loads that follow a store find the bytes
    // already in guest memory and add none.
    EXPECT_EQ(stats.offloaded.load() + stats.synchronous.load(), read_back ? 1u : 0u);
    EXPECT_EQ(stats.offloaded.load(), read_back ? 1u : 0u) << "guest threads read back themselves";
}

// Mode 1 leaves pages readable, so a load there does not fault and still sees the old 0x11. Mode 2
// traps loads and stores alike.
INSTANTIATE_TEST_SUITE_P(
    Modes, GuestAccesses,
    ::testing::Values(AccessCase{"StoreInMode1ReadsThePageBackFirst", 1, true, 0},
                      AccessCase{"LoadInMode1IsNotWatched", 1, false, 0x11},
                      AccessCase{"LoadInMode2FaultsAndReadsBack", 2, false, 0xA5},
                      AccessCase{"StoreInMode2ReadsBackToo", 2, true, 0}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(GuestReadbacks, TwoThreadsFaultingOnOneWindowBothSeeTheGpusBytes) {
    // A 16 KiB window is four pages. The readers touch pages 4 and 6, two different pages of the
    // same window.
    MakeCache(2, 16 * 1024);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const u32 value = 0x01010101u * static_cast<u32>(round + 1);
        GpuWrite(value);
        std::atomic<bool> go{false};
        u64 seen[2] = {};
        std::vector<std::thread> readers;
        for (int t = 0; t < 2; ++t) {
            readers.emplace_back([&, t] {
                ks::platform::EnsureFaultAltStack();
                // Both threads spin until released, with their signal stacks ready, so that their
                // faults come as close together as possible.
                while (!go.load()) {
                }
                seen[t] = *reinterpret_cast<volatile u64*>(kBase + 4 * kPage + t * 2 * kPage);
            });
        }
        go = true;
        for (std::thread& reader : readers) {
            reader.join();
        }
        EXPECT_EQ(seen[0], Pattern(static_cast<u8>(round + 1)));
        EXPECT_EQ(seen[1], Pattern(static_cast<u8>(round + 1)));
    }
    const auto& stats = cache->ReadbackStats();
    // Each of the 8 rounds needs at least one read back. The bound is not exact because the second
    // fault may share the first one's work or cause its own.
    EXPECT_GE(stats.offloaded.load() + stats.synchronous.load(), 8u);
}

TEST_F(GuestReadbacks, GpuWritesRacingLoadsNeverLeaveOlderBytes) {
    MakeCache(2, 0);
    u8 last = 0;
    // Rounds stop at 16, so the product stays one repeated byte (16 gives 0x10101010) and no round
    // matches the initial 0x11.
    for (u8 round = 1; round <= 16; ++round) {
        SCOPED_TRACE(static_cast<int>(round));
        // The write is posted, not waited for: the load races it.
        GpuWrite(0x01010101u * round, false);
        const u64 seen = LoadOnGuestThread(kBase + 5 * kPage);
        // The load may run before or after the posted write, so this round's value and the
        // previous one are both right. In the first round the previous bytes are the initial fill.
        EXPECT_TRUE(seen == Pattern(round) || seen == Pattern(last) ||
                    (last == 0 && seen == Pattern(0x11)))
            << std::hex << seen;
        // Once the command processor ran the write, a load sees it.
        gpu->SendCommand<true>([] {});
        EXPECT_EQ(LoadOnGuestThread(kBase + 5 * kPage), Pattern(round));
        last = round;
    }
}

} // namespace
