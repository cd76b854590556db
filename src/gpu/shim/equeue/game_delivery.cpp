#include "gpu/shim/equeue/game_delivery.h"

#include <algorithm>
#include <vector>

#include "runtime/memory/guest_access.h"

namespace Libraries::Kernel {
namespace {

// The records of the game's array, from `out` on, that a wait may fill,
// measured outside the queue's lock (the check touches the pages, and the
// GPU side's fault handler may run).
class ArrayRoom {
public:
    ArrayRoom(OrbisKernelEvent* out, int num) : out{out}, num{num} {}

    /// Measures the records up to `wanted` (at most num) as they are now,
    /// whatever an earlier measure found: the longest run from the first
    /// record on that can be stored (a run that can is one whose every
    /// shorter run can, so it is found by halving).
    void Measure(std::size_t wanted) {
        const int target = static_cast<int>(std::min<std::size_t>(wanted, static_cast<std::size_t>(num)));
        int storable = 0;
        int unstorable = target + 1;
        if (Storable(target)) {
            storable = target;
        } else {
            unstorable = target;
        }
        while (unstorable - storable > 1) {
            const int middle = storable + (unstorable - storable) / 2;
            (Storable(middle) ? storable : unstorable) = middle;
        }
        records = storable;
        ends = records < target;
    }

    int Records() const {
        return records;
    }
    /// The array ends (or went) before the count the game named.
    bool Ends() const {
        return ends;
    }

private:
    /// The first `count` records can be stored.
    bool Storable(int count) const {
        return count == 0 || runtime_guest_prepare_variable(out, sizeof(OrbisKernelEvent) * count) == 0;
    }

    OrbisKernelEvent* const out;
    const int num;
    int records = 0;
    bool ends = false;
};

u64 Nanoseconds(EqueueClock::duration elapsed) {
    return static_cast<u64>(std::chrono::nanoseconds{elapsed}.count());
}

} // namespace

int DeliverToGame(EqueueInternal& queue, OrbisKernelEvent* out, int num, const u32* timeout_us,
                  bool counted) {
    if (num <= 0) {
        return 0;
    }
    ArrayRoom room{out, num};
    const std::size_t bound = std::max<std::size_t>(queue.DeliverableBound(), 1);
    room.Measure(bound);
    if (room.Records() == 0) {
        return kDeliveryFault;
    }
    const auto limit = EqueueInternal::WaitLimit::After(timeout_us);
    const auto start = EqueueClock::now();
    std::vector<OrbisKernelEvent> taken;
    for (;;) {
        const EqueueInternal::Pending pending = queue.WaitForPending(limit);
        if (pending.count == EqueueInternal::kQueueClosed) {
            return EqueueInternal::kQueueClosed;
        }
        int count = 0;
        bool more = false;
        if (pending.count > 0) {
            // The room the array has now decides, not the room it had when
            // the wait began: pages may have come or gone during the sleep,
            // and events may have been registered.
            room.Measure(std::max(bound, static_cast<std::size_t>(pending.count)));
            if (room.Records() == 0) {
                return kDeliveryFault; // nothing taken: the events stay triggered
            }
            taken.resize(static_cast<std::size_t>(room.Records()));
            count = queue.TakeTriggered(taken.data(), room.Records(), pending.small_timers, &more);
            if (count == EqueueInternal::kQueueClosed) {
                return EqueueInternal::kQueueClosed;
            }
            if (count == 0 && !limit.Passed()) {
                continue; // another waiter took them first
            }
        }
        if (counted) {
            queue.CountWait(limit.poll ? 0 : Nanoseconds(EqueueClock::now() - start), count);
        }
        if (count == 0) {
            return 0;
        }
        if (runtime_guest_copy_out(out, taken.data(), sizeof(OrbisKernelEvent) * count) != 0) {
            return kDeliveryFault;
        }
        // A triggered event left over would go where the array ends.
        return more && room.Ends() ? kDeliveryFault : count;
    }
}

} // namespace Libraries::Kernel
