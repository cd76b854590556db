// Handing a wait's events to the game's array. Before anything is taken,
// the array is checked for as many records as the queue could deliver (at
// least the first): an array bad from the start fails the call at once and
// loses no event, and a count longer than the memory behind it costs
// nothing. Once events are triggered the array is measured again, and the
// room it has then decides: the wait takes no more events than those
// records hold (what does not fit stays triggered, and the call answers the
// bad address when a triggered event was left where the array ends), into
// host memory under the queue's lock, and copies them out after it is
// released through the memory front's checked copy: an array another
// thread unmaps in that last moment fails the call, and the taken events
// are lost, as the kernel loses those it cannot copy out.
#pragma once

#include "gpu/shim/equeue/equeue.h"

namespace Libraries::Kernel {

/// DeliverToGame's answer when the game's array cannot be written.
inline constexpr int kDeliveryFault = EqueueInternal::kQueueClosed - 1;

/// Waits as EqueueInternal::WaitForEvents for up to num events and copies
/// them to `out`; counted in the queue's wait tally when `counted`. The
/// count, EqueueInternal::kQueueClosed or kDeliveryFault.
int DeliverToGame(EqueueInternal& queue, OrbisKernelEvent* out, int num, const u32* timeout_us,
                  bool counted);

} // namespace Libraries::Kernel
