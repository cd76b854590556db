// The guest region table (sorted, non-overlapping guest regions) and the host
// region table (placeholders and pool views tiling the reserved range).
// Flat sorted arrays searched by binary search; they never shrink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/memory/sorted_array.h"

namespace dovo4::runtime::memory {

struct Vma {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int32_t kind = 0;  // kKindReserved, kKindDirect, kKindFlexible
  std::int32_t prot = 0;
  std::int32_t memory_type = 0;
  std::uint64_t offset = 0;  // pool offset of start (direct and flexible)
};

class VmaTable {
 public:
  VmaTable();

  std::size_t size() const { return items_.size(); }
  const Vma& operator[](std::size_t i) const { return items_[i]; }
  Vma& operator[](std::size_t i) { return items_[i]; }

  // Index of the first region whose end is above the address (size() when none).
  std::size_t first_ending_above(std::uint64_t address) const;
  // Index of the region containing the address, or -1.
  std::ptrdiff_t find(std::uint64_t address) const;
  // Whether any region overlapping [a, b) is mapped (not only reserved).
  bool maps_any(std::uint64_t a, std::uint64_t b) const;

  // Makes room for `more` further records; false when the table cannot grow.
  bool ensure_room(std::size_t more);

  // Cuts the region that strictly contains x into two. 0, or -1 when the
  // table cannot grow.
  int split_at(std::uint64_t x);

  // Splits at a and b and removes every region inside [a, b); `removed` is
  // called for each removed region before it goes. 0, or -1 when a split
  // could not grow the table.
  template <typename OnRemoved>
  int drop_range(std::uint64_t a, std::uint64_t b, OnRemoved&& removed) {
    if (split_at(a) != 0 || split_at(b) != 0) return -1;
    std::size_t first = first_ending_above(a);
    std::size_t last = first;
    while (last < items_.size() && items_[last].end <= b && items_[last].start >= a) {
      removed(items_[last]);
      ++last;
    }
    items_.erase(first, last);
    return 0;
  }

  // Inserts at the sorted place; the caller guarantees there is no overlap.
  // False when the table cannot grow.
  bool insert(const Vma& vma);
  void erase(std::size_t first, std::size_t last);
  void clear() { items_.clear(); }

 private:
  SortedArray<Vma> items_;
};

struct HostRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;  // pool offset when mapped
  std::int32_t mapped = 0;
};

class HostRegionTable {
 public:
  HostRegionTable();

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const HostRegion& operator[](std::size_t i) const { return items_[i]; }
  HostRegion& operator[](std::size_t i) { return items_[i]; }

  std::size_t first_ending_above(std::uint64_t address) const;

  // Makes [a, b) exactly one unmapped record (the host pages must already be
  // a placeholder there) and returns its index. Records cut at a or b keep
  // their mapping, the tail with its pool offset moved along. Returns -1 when
  // [a, b) is not inside the table's span.
  std::ptrdiff_t carve(std::uint64_t a, std::uint64_t b);

  // Marks the record at `index` as a view of the pool at `offset`.
  void set_mapped(std::size_t index, std::uint64_t offset);

  void reset(std::uint64_t start, std::uint64_t end);
  void clear() { items_.clear(); }

 private:
  SortedArray<HostRegion> items_;
};

}  // namespace dovo4::runtime::memory
