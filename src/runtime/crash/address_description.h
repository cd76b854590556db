#pragma once
// Names an address for the crash report: an offset into the game image, a
// host module plus offset (from the host layer's module snapshot, which is
// read without locks), or the bare address.

#include <cstdint>

#include "runtime/crash/report_text.h"

namespace dovo4::runtime::crash {

// The loaded game image; until it is set no address is a guest offset.
// Also refreshes the host module snapshot.
void set_guest_image(uint64_t base, uint64_t size);

// Largest distance above the image base that still counts as a guest offset.
inline constexpr uint64_t kGuestOffsetReach = 0x1FFFFFFF;

// Appends the description of `address` to `out` (at most 324 characters).
void describe_address(uint64_t address, ReportText& out);

} // namespace dovo4::runtime::crash
