// Handing a wait's events to the game's array: the events are taken into
// host memory under the queue's lock and copied out after it is released,
// through the memory front's checked copy, so that an array another thread
// unmaps meanwhile fails the call instead of faulting with the lock held.
#pragma once

#include "gpu/shim/equeue/equeue.h"

namespace Libraries::Kernel {

/// Events one wait hands over at most; the rest wait for the next one.
inline constexpr int kEventsPerWait = 64;
/// DeliverToGame's answer when the game's array cannot be written (before
/// the wait, nothing was taken; after it, the taken events are lost, as the
/// kernel loses those it cannot copy out).
inline constexpr int kDeliveryFault = EqueueInternal::kQueueClosed - 1;

/// Waits as EqueueInternal::WaitForEvents for up to num (at most
/// kEventsPerWait) events and copies them to `out`; counted in the queue's
/// wait tally when `counted`. The count, EqueueInternal::kQueueClosed or
/// kDeliveryFault.
int DeliverToGame(EqueueInternal& queue, OrbisKernelEvent* out, int num, const u32* timeout_us,
                  bool counted);

} // namespace Libraries::Kernel
