/*
 * Tallies faults in two fixed hash tables, one keyed by page and one by instruction address, which
 * Drain empties and ranks. Key 0 marks a free slot, and slots are claimed by compare-exchange, so
 * recording takes no lock.
 */
#include "gpu/video_core/page_manager/veh_tracker.h"

#include <algorithm>

#include <fmt/format.h>

namespace VideoCore {

VehTracker g_veh_tracker;
std::atomic<u64> g_guest_image_base{0};
std::atomic<u64> g_guest_image_size{0};

// Probes linearly from the hash. A new key that finds all 64 slots held by others is left out of
// the table, though Record has already added it to the totals.
void VehTracker::Count(Slot (&slots)[kSlots], u64 key, u64 hash) {
    for (u32 k = 0; k < kSlots; ++k) {
        Slot& slot = slots[(hash + k) % kSlots];
        u64 expected = 0;
        if (slot.key.compare_exchange_strong(expected, key) || expected == key) {
            slot.count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

void VehTracker::Record(u64 fault_address, u64 rip, bool is_write) {
    (is_write ? write_faults : read_faults).fetch_add(1, std::memory_order_relaxed);
    // An address in page zero would round down to key 0, the free-slot mark.
    if (fault_address >= 4096) {
        // Address 0x12345678 gives 0x123 ^ 0x12345, low byte 0x66 (102), so probing starts at slot
        // 38.
        const u64 hash = ((fault_address >> 20) ^ (fault_address >> 12)) & 0xFF;
        Count(page_slots, fault_address & ~u64{0xFFF}, hash);
    }
    if (rip != 0) {
        Count(instruction_slots, rip, ((rip >> 20) ^ (rip >> 12) ^ rip) & 0xFF);
    }
}

std::vector<std::pair<u64, u64>> VehTracker::Take(Slot (&slots)[kSlots]) {
    std::vector<std::pair<u64, u64>> taken;
    for (Slot& slot : slots) {
        const u64 count = slot.count.exchange(0);
        const u64 key = slot.key.exchange(0);
        if (key != 0 && count != 0) {
            taken.emplace_back(key, count);
        }
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (taken.size() > kReported) {
        taken.resize(kReported);
    }
    return taken;
}

VehTracker::Summary VehTracker::Drain() {
    Summary summary;
    summary.write_faults = write_faults.exchange(0);
    summary.read_faults = read_faults.exchange(0);
    summary.pages = Take(page_slots);
    summary.instructions = Take(instruction_slots);
    return summary;
}

std::string FormatGuestRip(u64 rip) {
    const u64 base = g_guest_image_base.load(std::memory_order_relaxed);
    const u64 size = g_guest_image_size.load(std::memory_order_relaxed);
    // Subtracting first avoids overflow in base + size; a size of 0 matches nothing.
    if (rip >= base && rip - base < size) {
        return fmt::format("g+{:#x}", rip - base);
    }
    return fmt::format("{:#x}", rip);
}

} // namespace VideoCore
