/*
 * Gathers how long threads waited on each event queue and turns it into a one-line report. Tallies
 * arrive by two paths: RecordEqueueWait adds to a shared list under its mutex, and
 * DrainEqueuePerfSummary takes the tallies of the existing queues and feeds them through the same
 * function. Queues with equal names therefore merge into one entry. The drain then empties the
 * list, so each report covers only the time since the previous one.
 */
#include "gpu/shim/equeue/wait_stats.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "gpu/shim/equeue/equeue_table.h"

namespace Libraries::Kernel {
namespace {

struct EqueueWaitStat {
    std::string name;
    u64 waits = 0;
    u64 wait_ns = 0;
    u64 events = 0;
};

std::mutex equeue_wait_mutex;
std::vector<EqueueWaitStat> equeue_wait_stats; // guarded by equeue_wait_mutex

constexpr std::size_t kReportedQueues = 4;

} // namespace

void RecordEqueueWait(std::string_view queue_name, u64 wait_ns, u64 events, u64 waits) {
    std::scoped_lock lock{equeue_wait_mutex};
    auto it = std::find_if(equeue_wait_stats.begin(), equeue_wait_stats.end(),
                           [&](const EqueueWaitStat& stat) { return stat.name == queue_name; });
    if (it == equeue_wait_stats.end()) {
        it = equeue_wait_stats.insert(equeue_wait_stats.end(),
                                      EqueueWaitStat{std::string{queue_name}});
    }
    it->waits += waits;
    it->wait_ns += wait_ns;
    it->events += events;
}

std::string DrainEqueuePerfSummary() {
    std::vector<EqueueWaitStat> live;
    // Tallies are collected first and recorded after the walk, which keeps equeue_wait_mutex from
    // being taken inside the callback.
    ForEachEqueue([&](EqueueInternal& queue) {
        const EqueueInternal::WaitTally tally = queue.TakeWaitTally();
        if (tally.waits != 0) {
            live.push_back({queue.Name(), tally.waits, tally.wait_ns, tally.events});
        }
    });
    for (const EqueueWaitStat& stat : live) {
        // The argument order differs from the struct's field order: waits comes last here.
        RecordEqueueWait(stat.name, stat.wait_ns, stat.events, stat.waits);
    }
    std::vector<EqueueWaitStat> stats;
    {
        std::scoped_lock lock{equeue_wait_mutex};
        // Swapping empties the shared list in one step, so sorting and formatting run without the
        // lock.
        stats.swap(equeue_wait_stats);
    }
    if (stats.empty()) {
        return "none";
    }
    std::sort(stats.begin(), stats.end(),
              [](const EqueueWaitStat& a, const EqueueWaitStat& b) { return a.wait_ns > b.wait_ns; });
    std::string summary;
    for (std::size_t i = 0; i < std::min(stats.size(), kReportedQueues); ++i) {
        if (i != 0) {
            summary += ';';
        }
        // Whole milliseconds, rounded down: 3 waits totalling 2,500,000 ns with 4 events on
        // "kqueue5" give "kqueue5:3/2ms(ev=4)".
        summary += fmt::format("{}:{}/{}ms(ev={})", stats[i].name, stats[i].waits,
                               stats[i].wait_ns / 1'000'000, stats[i].events);
    }
    return summary;
}

} // namespace Libraries::Kernel
