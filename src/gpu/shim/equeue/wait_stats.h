// Per-queue wait statistics of sceKernelWaitEqueue, drained by the
// rasterizer's periodic performance report.
#pragma once

#include <string>
#include <string_view>

#include "gpu/shim/types.h"

namespace Libraries::Kernel {

/// Adds one wait of the named queue. Never called with a queue mutex held.
void RecordEqueueWait(std::string_view queue_name, u64 wait_ns, u64 events);

/// "none" without records; otherwise the (up to) four queues with the
/// longest wait time, largest first, as "name:waits/ms(ev=events)" joined
/// by ";". Empties the records.
std::string DrainEqueuePerfSummary();

} // namespace Libraries::Kernel
