#include "gpu/shim/equeue/game_delivery.h"

#include <algorithm>
#include <array>

#include "runtime/memory/guest_access.h"

namespace Libraries::Kernel {

int DeliverToGame(EqueueInternal& queue, OrbisKernelEvent* out, int num, const u32* timeout_us,
                  bool counted) {
    const int wanted = std::clamp(num, 0, kEventsPerWait);
    const std::size_t room = sizeof(OrbisKernelEvent) * static_cast<std::size_t>(wanted);
    // Checked before anything is taken: an array that is bad from the start
    // loses no event.
    if (runtime_guest_prepare_destination(out, room) != 0) {
        return kDeliveryFault;
    }
    std::array<OrbisKernelEvent, kEventsPerWait> taken;
    const int delivered = counted ? queue.CountedWaitForEvents(taken.data(), wanted, timeout_us)
                                  : queue.WaitForEvents(taken.data(), wanted, timeout_us);
    if (delivered <= 0) {
        return delivered;
    }
    const std::size_t bytes = sizeof(OrbisKernelEvent) * static_cast<std::size_t>(delivered);
    return runtime_guest_copy_out(out, taken.data(), bytes) == 0 ? delivered : kDeliveryFault;
}

} // namespace Libraries::Kernel
