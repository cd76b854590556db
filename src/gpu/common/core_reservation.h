// Keeping the command-processor thread on a physical core of its own.
//
// The command-processor thread, after naming itself:
//   if (const u64 mask = Common::GetReservedCoreMask()) {
//       Common::SetCurrentThreadAffinityMask(mask);
//       Common::ExcludeReservedCoresFromAllOtherThreads();
//       Common::StartPeriodicAffinityRewalk();   // repeats the exclusion every 5 s
//   }
// Each copy-lane worker:
//   if (const u64 strip = Common::GetExclusionStripMask()) {
//       Common::SetCurrentThreadAffinityMask(~strip);
//   }
//
// The decision is made afresh on every query from the processor topology,
// which tests may replace (SetTopologySource). No reservation with fewer than
// 6 logical processors or when switched off.
#pragma once

#include <functional>
#include <vector>

#include "gpu/shim/types.h"

namespace Common {

/// One physical core: its logical processors and how fast its kind is.
struct CoreInfo {
    u64 mask = 0;
    u8 efficiency_class = 0;
};

/// What the decision reads: logical processor count and the physical cores.
struct CpuTopology {
    u32 logical_processors = 0;
    std::vector<CoreInfo> cores;
};

/// The reserved processors (0 = none) and whether they form one whole
/// physical core that every other thread must leave.
struct CoreReservation {
    u64 mask = 0;
    bool dedicated = false;
};

using TopologySource = std::function<CpuTopology()>;

/// Replaces where the topology comes from; an empty function restores the host's.
void SetTopologySource(TopologySource source);
/// The topology as the decision sees it now.
CpuTopology ReadTopology();

/// Sorts cores by efficiency class, ties by their lowest processor.
std::vector<CoreInfo> SortPhysicalCores(std::vector<CoreInfo> cores);

/// The decision rules on a given topology (no logging, no host calls).
CoreReservation DecideReservedCores(bool enabled, const CpuTopology& topology);
/// The decision on the current topology and setting; logs the topology once.
CoreReservation DecideReservedCores();

void SetCoreReservationEnabled(bool on);
bool IsCoreReservationEnabled();

/// The decision's mask (0 when off or not possible).
u64 GetReservedCoreMask();
/// The decision's mask when dedicated, else 0.
u64 GetExclusionStripMask();

/// Pins the calling thread to mask (cut to the processors that exist and to
/// the process's own processors); false when nothing is left or the host refuses.
bool SetCurrentThreadAffinityMask(u64 mask);

/// Moves every other thread of the process off the reserved core; returns
/// how many threads were narrowed.
u32 ExcludeReservedCoresFromAllOtherThreads();

/// Starts, once per process, a thread "Mirrowen:AffinityW" that repeats the
/// exclusion every 5 seconds.
void StartPeriodicAffinityRewalk();

} // namespace Common
