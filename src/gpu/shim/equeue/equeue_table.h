// The process-wide table of event queues, keyed by the low 32 bits of the
// handle the game holds. Lookups share one lock; creation and deletion take
// it alone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gpu/shim/equeue/equeue.h"

namespace Libraries::Kernel {

/// The next queue handle: 0x40000 for the first queue of a run, then each
/// following integer; shared by every way of creating a queue.
s64 NextEqueueHandle();

/// Creates a queue under the next handle and enters it in the table.
std::shared_ptr<EqueueInternal> CreateEqueue(std::string name);
/// Creates a queue under a given handle (the handle comes from NextEqueueHandle).
std::shared_ptr<EqueueInternal> CreateEqueue(s64 handle, std::string name);

/// The queue of a handle, or null when the handle is unknown.
std::shared_ptr<EqueueInternal> GetEqueue(s64 handle);

/// The same answer from a per-thread memo of the last lookup, which holds
/// the queue alive and is reused while no queue was created or deleted: the
/// game's calls look up without writing shared memory. The reference stays
/// valid until the calling thread's next lookup.
const std::shared_ptr<EqueueInternal>& LookupEqueue(s64 handle);

/// Removes the queue from the table and closes it (its waiters wake up and
/// return EqueueInternal::kQueueClosed); false for an unknown handle. Its
/// wait tally goes to the wait summary.
bool DeleteEqueue(s64 handle);

/// Calls fn for every queue in the table (under the table's shared lock).
void ForEachEqueue(const std::function<void(EqueueInternal&)>& fn);

} // namespace Libraries::Kernel
