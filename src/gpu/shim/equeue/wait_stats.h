// Per-queue wait statistics of sceKernelWaitEqueue, drained by the
// rasterizer's periodic performance report. Each queue tallies its own waits
// under its mutex; deleted queues leave their tally here.
#pragma once

#include <string>
#include <string_view>

#include "gpu/shim/types.h"

namespace Libraries::Kernel {

/// Adds waits of the named queue. Never called with a queue mutex held.
void RecordEqueueWait(std::string_view queue_name, u64 wait_ns, u64 events, u64 waits = 1);

/// Takes every queue's tally, merges them by name with the recorded ones and
/// returns "none" when there are none; otherwise the (up to) four names
/// with the longest wait time, largest first, as "name:waits/ms(ev=events)"
/// joined by ";". Everything starts again from zero.
std::string DrainEqueuePerfSummary();

} // namespace Libraries::Kernel
