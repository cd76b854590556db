/*
 * Keeps two sorted arrays of half-open ranges, one for guest regions and one for the host's
 * placeholders and views. Searches in both start from the first record whose end lies above an
 * address, which works because records never overlap. Changes cut records at the borders first,
 * moving pool offsets along with the cut. Indexes go stale once records are inserted or erased.
 */
#include "runtime/memory/region_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/memory/memory_layout.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime::memory {

// ---- guest regions -------------------------------------------------------------

VmaTable::VmaTable() : items_(kInitialTableCapacity) {}

std::size_t VmaTable::first_ending_above(std::uint64_t address) const {
  const auto it = std::upper_bound(items_.begin(), items_.end(), address,
                                   [](std::uint64_t a, const Vma& v) { return a < v.end; });
  return static_cast<std::size_t>(it - items_.begin());
}

std::ptrdiff_t VmaTable::find(std::uint64_t address) const {
  const std::size_t i = first_ending_above(address);
  if (i < items_.size() && items_[i].start <= address) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Gaps count as unmapped, so a range with no region at all gives false.
bool VmaTable::maps_any(std::uint64_t a, std::uint64_t b) const {
  for (std::size_t i = first_ending_above(a); i < items_.size() && items_[i].start < b; ++i) {
    if (items_[i].kind != kKindReserved) return true;
  }
  return false;
}

bool VmaTable::ensure_room(std::size_t more) { return items_.ensure_room(more); }

int VmaTable::split_at(std::uint64_t x) {
  const std::ptrdiff_t found = find(x);
  if (found < 0) return 0;
  const auto i = static_cast<std::size_t>(found);
  if (items_[i].start == x) return 0;
  // Room is secured before any record changes, so a failed split leaves the table as it was.
  if (!ensure_room(1)) return -1;
  Vma second = items_[i];
  second.start = x;
  // Cutting a direct region [0x10000, 0x20000) with offset 0x4000 at 0x14000 gives the second half
  // offset 0x8000.
  if (second.kind != kKindReserved) second.offset = items_[i].offset + (x - items_[i].start);
  items_[i].end = x;
  items_.insert(i + 1, second);
  return 0;
}

bool VmaTable::insert(const Vma& vma) {
  if (!ensure_room(1)) return false;
  const std::size_t i = first_ending_above(vma.start);
  items_.insert(i, vma);
  return true;
}

void VmaTable::erase(std::size_t first, std::size_t last) { items_.erase(first, last); }

// ---- host regions --------------------------------------------------------------

HostRegionTable::HostRegionTable() : items_(kInitialTableCapacity) {}

std::size_t HostRegionTable::first_ending_above(std::uint64_t address) const {
  const auto it = std::upper_bound(items_.begin(), items_.end(), address,
                                   [](std::uint64_t a, const HostRegion& r) { return a < r.end; });
  return static_cast<std::size_t>(it - items_.begin());
}

// Replaces the records touching [a, b) with up to three: what is left before a, the unmapped
// middle, and what is left after b. Carving [0x14000, 0x18000) from a view of [0x10000, 0x20000)
// at offset 0x8000 leaves a head at 0x8000 and a tail at 0x10000.
std::ptrdiff_t HostRegionTable::carve(std::uint64_t a, std::uint64_t b) {
  const std::size_t first = first_ending_above(a);
  if (first == items_.size() || a < items_[first].start || a >= b) return -1;
  // The last byte is looked up, not b, which would pick the following record when b is a border.
  std::size_t last = first_ending_above(b - 1);
  if (last == items_.size()) return -1;

  const HostRegion head = items_[first];
  const HostRegion tail = items_[last];
  if (first == last && !head.mapped && head.start == a && head.end == b) {
    return static_cast<std::ptrdiff_t>(first);
  }

  HostRegion pieces[3];
  std::size_t count = 0;
  if (head.start < a) {
    pieces[count++] = HostRegion{head.start, a, head.offset, head.mapped};
  }
  const std::size_t middle = count;
  pieces[count++] = HostRegion{a, b, 0, 0};
  if (b < tail.end) {
    pieces[count++] = HostRegion{b, tail.end, tail.mapped ? tail.offset + (b - tail.start) : 0,
                                 tail.mapped};
  }

  const std::size_t replaced = last - first + 1;
  // The worst case turns one record into three, a growth of two.
  if (!items_.ensure_room(2)) {
    std::fputs("Out of memory (host regions)\n", stdout);
    runtime_stop(1);
  }
  // Blank records only make up the number; the copy below overwrites them, which is why head and
  // tail were saved by value.
  for (std::size_t n = replaced; n < count; ++n) items_.insert(first, HostRegion{});
  if (count < replaced) items_.erase(first, first + (replaced - count));
  for (std::size_t i = 0; i < count; ++i) items_[first + i] = pieces[i];
  return static_cast<std::ptrdiff_t>(first + middle);
}

void HostRegionTable::set_mapped(std::size_t index, std::uint64_t offset) {
  items_[index].mapped = 1;
  items_[index].offset = offset;
}

void HostRegionTable::reset(std::uint64_t start, std::uint64_t end) {
  items_.clear();
  items_.ensure_room(1);
  items_.insert(0, HostRegion{start, end, 0, 0});
}

}  // namespace dovo4::runtime::memory
