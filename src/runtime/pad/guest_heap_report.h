#pragma once
// The periodic report of the game's heap statistics (KS_FRAME_STATS): every
// five seconds, when the served game's import stub of its allocator
// statistics function stands at its fixed address, that function is called
// on the reading game thread and its figures printed.

#include <cstdint>

namespace dovo4::runtime::pad {

inline constexpr uint64_t kHeapStatsStub = 0x8056FF8C0;

struct HeapReport {
    bool settings_read = false;
    bool enabled = false;
    bool reported_once = false;
    uint64_t last_us = 0;
    bool failure_printed = false;
};

void report_guest_heap(HeapReport& report, uint64_t now_us);

} // namespace dovo4::runtime::pad
