// Real guest memory for the cache tests on console addresses: a fresh
// reservation with one read-write window of direct memory, guest stores made
// from a thread of their own (so their faults trap on that thread), and the
// device objects and page manager a buffer cache over that window needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "gpu/shim/signal_dispatch.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "platform/fault_dispatcher.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace ks::test {

/// Resets the memory state and maps `length` bytes of direct memory read-write
/// at `base`; fails the test when it cannot.
inline void MapGuestWindow(std::uint64_t base, std::uint64_t length) {
    namespace mem = dovo4::runtime::memory;
    runtime_memory_reserve();
    mem::reset_memory_state();
    std::int64_t offset = -1;
    ASSERT_EQ(mem::direct_allocate(0, INT64_MAX, length, 0, 0, &offset), mem::kOk);
    std::uint64_t at = base;
    ASSERT_EQ(mem::direct_map(&at, length, mem::kProtCpuRead | mem::kProtCpuWrite,
                              mem::kMapFixed, offset, 0),
              mem::kOk);
}

/// Stores `value` at `address` from a new guest thread and waits for it.
inline void StoreOnGuestThread(std::uint64_t address, std::uint64_t value) {
    std::thread writer{[=] {
        ks::platform::EnsureFaultAltStack();
        *reinterpret_cast<volatile std::uint64_t*>(address) = value;
    }};
    writer.join();
}

/// A buffer cache's surroundings over guest memory: scheduler, runtime and a
/// page manager reporting to the fixture's owner. Fixtures make the cache.
class GuestCacheTest : public VulkanInstanceTest {
protected:
    /// The device objects, and a page manager over [base, base + length)
    /// reporting faults to `owner`.
    void SetUpDevice(VideoCore::PageManagerOwner& owner, std::uint64_t base,
                     std::uint64_t length) {
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
        runtime = std::make_unique<Vulkan::Runtime>(Vk(), *scheduler);
        scheduler->SetSubmitInfoHook([this](Vulkan::SubmitInfo&) { runtime->FlushOnSubmit(); });
        pages = std::make_unique<VideoCore::PageManager>(owner);
        pages->OnGpuMap(base, length);
    }
    /// After the GPU finished and the owner let go of the cache: drops the
    /// fault handler, the cache and the device objects, and resets memory.
    void TearDownDevice() {
        Core::SignalDispatch::Instance()->RemoveAccessViolationHandler(
            &VideoCore::PageManager::GuestFaultSignalHandler, 0);
        cache.reset();
        pages.reset();
        runtime.reset();
        scheduler.reset();
        dovo4::runtime::memory::reset_memory_state();
    }

    VideoCore::NoImages images;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::GuestPort> port;
    std::unique_ptr<VideoCore::BufferCache> cache;
};

} // namespace ks::test
