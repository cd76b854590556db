// Lock-free counts of guest faults on watched pages, by page and by guest
// instruction address, for the performance log.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "gpu/shim/types.h"

namespace VideoCore {

class VehTracker {
public:
    static constexpr u32 kSlots = 64;
    static constexpr std::size_t kReported = 3;

    struct Summary {
        u64 write_faults;
        u64 read_faults;
        std::vector<std::pair<u64, u64>> pages;        // (page, count), largest first
        std::vector<std::pair<u64, u64>> instructions; // (address, count), largest first
    };

    void Record(u64 fault_address, u64 rip, bool is_write);
    /// The counts since the last drain (at most three keys per table).
    Summary Drain();

private:
    struct Slot {
        std::atomic<u64> key{0};
        std::atomic<u64> count{0};
    };
    static void Count(Slot (&slots)[kSlots], u64 key, u64 hash);
    static std::vector<std::pair<u64, u64>> Take(Slot (&slots)[kSlots]);

    Slot page_slots[kSlots];
    Slot instruction_slots[kSlots];
    std::atomic<u64> write_faults{0};
    std::atomic<u64> read_faults{0};
};

extern VehTracker g_veh_tracker;
/// The guest image's place, set by the GPU library's image-patch entry.
extern std::atomic<u64> g_guest_image_base;
extern std::atomic<u64> g_guest_image_size;

/// "g+0x..." for an address inside the guest image, else "0x...".
std::string FormatGuestRip(u64 rip);

} // namespace VideoCore
