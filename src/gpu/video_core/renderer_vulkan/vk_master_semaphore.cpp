/*
 * Tracks the GPU's progress as a rising tick on a timeline semaphore, with `gpu_tick` as the
 * host's copy of the last value seen. Waiting checks that copy first, then refreshes it from the
 * driver, and blocks only if the tick is still ahead. The host can also raise the counter itself.
 * A timeline never goes back, so an old copy can delay an answer but not give a false "reached".
 */
#include "gpu/video_core/renderer_vulkan/vk_master_semaphore.h"

#include <limits>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_loss_stop.h"

namespace Vulkan {

// The counter starts at 0, so waiting for tick 0 succeeds at once and the first signal must be at
// least 1.
Semaphore::Semaphore(const Instance& instance_) : instance{instance_} {
    const vk::SemaphoreTypeCreateInfo type_info{
        .semaphoreType = vk::SemaphoreType::eTimeline,
        .initialValue = 0,
    };
    const vk::SemaphoreCreateInfo info{.pNext = &type_info};
    const vk::Result result =
        instance.GetDevice().createSemaphore(&info, nullptr, &semaphore, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create master semaphore: {}",
               ResultName(result));
}

// Destroys through the referenced Instance, which therefore has to outlive the semaphore.
Semaphore::~Semaphore() {
    if (semaphore) {
        instance.GetDevice().destroySemaphore(semaphore, nullptr, Dispatcher());
    }
}

vk::Result Semaphore::ReadCounter(u64& value) const {
    return instance.GetDevice().getSemaphoreCounterValue(semaphore, &value, Dispatcher());
}

// Moves `gpu_tick` forward, never back, though several threads may do so at once. Suppose this
// thread knows 5 and reads 7 while another stores 8: the exchange fails, `known` becomes 8, and
// the counter is read again.
void Semaphore::Refresh() {
    u64 known = gpu_tick.load(std::memory_order_acquire);
    for (;;) {
        u64 counter = 0;
        const vk::Result result = ReadCounter(counter);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to get master semaphore value: {}",
                   ResultName(result));
        // Another thread has already published a newer value than the one read here.
        if (counter < known) {
            return;
        }
        if (gpu_tick.compare_exchange_weak(known, counter, std::memory_order_acq_rel)) {
            return;
        }
        // Another thread moved it meanwhile; `known` holds its value now.
    }
}

// Returns false only when the wait failed. The longest timeout is about 584 years, and should it
// expire the wait begins again.
bool Semaphore::Wait(u64 tick) {
    for (;;) {
        switch (WaitFor(tick, std::numeric_limits<u64>::max())) {
        case WaitStatus::Reached:
            return true;
        case WaitStatus::Failed:
            return false;
        case WaitStatus::TimedOut:
            break;
        }
    }
}

Semaphore::WaitStatus Semaphore::WaitFor(u64 tick, u64 timeout_ns) {
    if (KnownGpuTick() >= tick) {
        return WaitStatus::Reached;
    }
    // The copy may lag behind the GPU, and reading the counter is cheaper than a blocking wait.
    Refresh();
    if (KnownGpuTick() >= tick) {
        return WaitStatus::Reached;
    }
    const vk::SemaphoreWaitInfo info{
        .semaphoreCount = 1,
        .pSemaphores = &semaphore,
        .pValues = &tick,
    };
    const vk::Result result = instance.GetDevice().waitSemaphores(&info, timeout_ns, Dispatcher());
    if (result == vk::Result::eTimeout) {
        return WaitStatus::TimedOut;
    }
    if (result != vk::Result::eSuccess) {
        // Does not return on a lost device; the log line below is for the remaining errors.
        if (result == vk::Result::eErrorDeviceLost) {
            StopOnLostDevice(fmt::format("waiting for tick {}", tick));
        }
        LOG_ERROR(Render_Vulkan, "Waiting for tick {} failed: {}", tick, ResultName(result));
        return WaitStatus::Failed;
    }
    // The counter may have passed `tick` by now, so the copy takes the actual value.
    Refresh();
    return WaitStatus::Reached;
}

void Semaphore::SignalFromHost(u64 tick) {
    u64 counter = 0;
    // A timeline signal must exceed the current value, so a tick already reached is left alone. If
    // the read fails, the signal is still tried and its own result is logged.
    if (ReadCounter(counter) == vk::Result::eSuccess && counter >= tick) {
        return;
    }
    const vk::SemaphoreSignalInfo info{.semaphore = semaphore, .value = tick};
    const vk::Result result = instance.GetDevice().signalSemaphore(&info, Dispatcher());
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Signalling tick {} from the host failed: {}", tick,
                  ResultName(result));
        return;
    }
    Refresh();
}

} // namespace Vulkan
