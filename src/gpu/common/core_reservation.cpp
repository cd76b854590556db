/*
 * Chooses the processors one thread should have to itself and narrows the affinity masks of the
 * process's other threads to keep them away. Every query reads the switch and the topology again
 * and runs the same decision rules, so a changed setting or source counts from the next call. The
 * walk over the threads acts only on a dedicated core, and a detached thread repeats it to catch
 * threads that were started or widened since. The shared state is the atomic switch and the
 * topology source behind its mutex.
 */
#include "gpu/common/core_reservation.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "gpu/common/thread.h"
#include "gpu/shim/log.h"
#include "platform/threads.h"

namespace Common {
namespace {

std::atomic<bool> g_core_reservation_enabled{true};
std::mutex g_source_mutex;
TopologySource g_topology_source;

CpuTopology HostTopology() {
    // The machine's processors, not the calling thread's affinity: the
    // command-processor thread asks again after pinning itself to one core.
    CpuTopology topology;
    u64 all = 0;
    for (const auto& core : ks::platform::EnumeratePhysicalCores()) {
        topology.cores.push_back({core.mask, core.efficiency_class});
        all |= core.mask;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The core masks give the count when there are any: masks 0x3 and 0xC make 4. Otherwise the
    // system's online count is used, and at least 1.
    topology.logical_processors =
        all != 0 ? static_cast<u32>(std::popcount(all)) : static_cast<u32>(online > 0 ? online : 1);
    // A 64-bit mask cannot show more than 64 processors, so when it is full the larger system
    // count replaces the bit count.
    if (online > 64 && all == ~u64{0}) {
        topology.logical_processors = static_cast<u32>(online);
    }
    return topology;
}

u64 LowBits(u32 n) {
    // Shifting a 64-bit value by 64 is undefined, so that case is split off. LowBits(6) is 0x3F.
    return n >= 64 ? ~u64{0} : (u64{1} << n) - 1;
}

u64 ProcessMask() {
    u64 mask = 0;
    // 0 stands for unknown here; callers then apply no process limit instead of treating it as an
    // empty one.
    return ks::platform::GetProcessAffinity(&mask) ? mask : 0;
}

} // namespace

void SetTopologySource(TopologySource source) {
    std::scoped_lock lock{g_source_mutex};
    g_topology_source = std::move(source);
}

CpuTopology ReadTopology() {
    TopologySource source;
    {
        // The source is copied under the lock but called outside it, so a slow source blocks
        // nobody and one that calls SetTopologySource does not deadlock.
        std::scoped_lock lock{g_source_mutex};
        source = g_topology_source;
    }
    return source ? source() : HostTopology();
}

std::vector<CoreInfo> SortPhysicalCores(std::vector<CoreInfo> cores) {
    // An empty mask has no lowest processor to sort by, and choosing it would read as no
    // reservation. After the sort, back() is the core of the highest class with the highest first
    // processor, which the decision relies on.
    std::erase_if(cores, [](const CoreInfo& core) { return core.mask == 0; });
    std::stable_sort(cores.begin(), cores.end(), [](const CoreInfo& a, const CoreInfo& b) {
        if (a.efficiency_class != b.efficiency_class) {
            return a.efficiency_class < b.efficiency_class;
        }
        return std::countr_zero(a.mask) < std::countr_zero(b.mask);
    });
    return cores;
}

// Tries three choices in turn. With one class and cores 0x03, 0x0C, 0x30 and 0xC0, processor 7
// shares its core with 6, so the first choice fails; four cores are enough for the second, which
// reserves 0xC0 as dedicated.
CoreReservation DecideReservedCores(bool enabled, const CpuTopology& topology) {
    if (!enabled || topology.logical_processors < 6) {
        return {};
    }
    const auto cores = SortPhysicalCores(topology.cores);
    if (cores.empty()) {
        return {};
    }
    const u8 top_class = cores.back().efficiency_class;
    constexpr u64 kProcessor7 = u64{1} << 7;
    constexpr u64 kProcessors0To6 = kProcessor7 - 1;
    const auto with7 = std::find_if(cores.begin(), cores.end(),
                                    [](const CoreInfo& core) { return (core.mask & kProcessor7) != 0; });
    // Processor 7's core wins when it contains none of processors 0 to 6 and no listed core is of
    // a higher class.
    if (with7 != cores.end() && (with7->mask & kProcessors0To6) == 0 &&
        with7->efficiency_class >= top_class) {
        return {with7->mask, true};
    }
    if (cores.size() >= 4) {
        return {cores.back().mask, true};
    }
    // With fewer than four cores, giving one up entirely would cost the other threads too much of
    // the machine, so it is only a place to pin to. Cores 0x0F and 0xF0 give 0xF0, not dedicated.
    if (with7 != cores.end()) {
        return {with7->mask, false};
    }
    return {};
}

CoreReservation DecideReservedCores() {
    const bool enabled = IsCoreReservationEnabled();
    const CpuTopology topology = ReadTopology();
    if (enabled && topology.logical_processors >= 6) {
        static std::once_flag log_once;
        std::call_once(log_once, [&] {
            const auto cores = SortPhysicalCores(topology.cores);
            if (cores.empty()) {
                return;
            }
            const u8 top = cores.back().efficiency_class;
            u32 performant = 0;
            u32 efficient = 0;
            u64 performant_mask = 0;
            u64 efficient_mask = 0;
            for (const auto& core : cores) {
                if (core.efficiency_class >= top) {
                    ++performant;
                    performant_mask |= core.mask;
                } else {
                    ++efficient;
                    efficient_mask |= core.mask;
                }
            }
            LOG_INFO(Common,
                     "CPU topology: {} performant cores (mask={:#x}, class {}), {} efficient cores "
                     "(mask={:#x})",
                     performant, performant_mask, top, efficient, efficient_mask);
        });
    }
    return DecideReservedCores(enabled, topology);
}

void SetCoreReservationEnabled(bool on) {
    g_core_reservation_enabled.store(on, std::memory_order_relaxed);
}

bool IsCoreReservationEnabled() {
    return g_core_reservation_enabled.load(std::memory_order_relaxed);
}

u64 GetReservedCoreMask() {
    return DecideReservedCores().mask;
}

u64 GetExclusionStripMask() {
    const auto decision = DecideReservedCores();
    return decision.dedicated ? decision.mask : 0;
}

bool SetCurrentThreadAffinityMask(u64 mask) {
    const u32 n = ReadTopology().logical_processors;
    if (n == 0) {
        return false;
    }
    // Callers pass complements such as ~0xC0, whose high bits name processors that do not exist;
    // with 8 processors this leaves 0x3F.
    mask &= LowBits(n);
    if (mask == 0) {
        return false;
    }
    // A thread never leaves the processors the process was given (a user's
    // taskset, a job's limit): a mask wholly outside them is refused, as
    // the host refuses a thread mask that is not part of the process's.
    const u64 process = ProcessMask();
    if (process != 0 && (process & mask) == 0) {
        LOG_WARNING(Common, "SetThreadAffinityMask({:#x}) failed: the process may run only on {:#x}", mask,
                    process);
        return false;
    }
    if (process != 0) {
        mask &= process;
    }
    if (!ks::platform::SetThreadAffinity(0, mask)) {
        LOG_WARNING(Common, "SetThreadAffinityMask({:#x}) failed: {}", mask, std::strerror(errno));
        return false;
    }
    return true;
}

u32 ExcludeReservedCoresFromAllOtherThreads() {
    const auto decision = DecideReservedCores();
    if (decision.mask == 0) {
        return 0;
    }
    if (!decision.dedicated) {
        LOG_INFO(Common, "ExcludeReservedCores: reserved={:#x} is not a dedicated physical core, no walk",
                 decision.mask);
        return 0;
    }
    const u64 reserved = decision.mask;
    const u64 host = LowBits(ReadTopology().logical_processors);
    // If the reserved core is all the host has, the other threads would have nowhere to run.
    if ((host & ~reserved) == 0) {
        return 0;
    }
    const auto threads = ks::platform::ProcessThreadIds();
    if (threads.empty()) {
        LOG_WARNING(Common, "ExcludeReservedCores: listing the process's threads failed: {}",
                    std::strerror(errno));
        return 0;
    }
    const int self = ks::platform::CurrentThreadId();
    u32 narrowed = 0;
    for (const int tid : threads) {
        if (tid == self) {
            continue;
        }
        u64 mask = 0;
        u64 next = 0;
        if (ks::platform::GetThreadAffinity(tid, &mask)) {
            // Threads already off the core are left alone and not counted, so a repeated walk with
            // nothing to change returns 0 and logs nothing.
            if ((mask & reserved) == 0) {
                continue;
            }
            // Only the reserved bits go, which keeps a thread's own narrower choice: without 0xC0,
            // 0xF0 becomes 0x30. A thread confined to the reserved core gets 0 and is left as it
            // is.
            next = mask & ~reserved;
        } else {
            // The thread's mask could not be read, so it is offered every processor the process
            // may use except the reserved ones.
            const u64 process = ProcessMask();
            next = host & ~reserved & (process != 0 ? process : ~u64{0});
        }
        // A thread that ended meanwhile simply fails here and is skipped.
        if (next != 0 && ks::platform::SetThreadAffinity(tid, next)) {
            ++narrowed;
        }
    }
    if (narrowed > 0) {
        LOG_INFO(Common, "ExcludeReservedCores: reserved={:#x} host={:#x} narrowed={}", reserved, host,
                 narrowed);
    }
    return narrowed;
}

void StartPeriodicAffinityRewalk() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread{[] {
            SetCurrentThreadName("Mirrowen:AffinityW");
            // A new thread inherits its creator's affinity, which may be the reserved core itself,
            // and the walk skips the thread that runs it. This thread therefore has to move itself
            // off first.
            if (const u64 mask = GetReservedCoreMask(); mask != 0) {
                SetCurrentThreadAffinityMask(~mask);
            }
            // Each round decides afresh, so switching the reservation off ends further narrowing,
            // but masks already narrowed are not widened again.
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds{5});
                ExcludeReservedCoresFromAllOtherThreads();
            }
        }}.detach();
    });
}

} // namespace Common
