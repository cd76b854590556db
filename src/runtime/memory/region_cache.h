// The per-thread cache of recent region lookups. An entry is used only while
// the generation it was filled under is current and even, so lookups can
// skip the lock and the search as long as no mapping changed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dovo4::runtime::memory {

struct RegionCacheEntry {
  std::uint64_t generation = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int32_t kind = 0;
  std::uint64_t offset = 0;
};

// The entry holding the address, or null (also while a writer holds the lock).
const RegionCacheEntry* region_cache_lookup(std::uint64_t address);
// Lock-free answers are allowed (bit 0 of runtime_disabled_optimizations clear).
bool region_cache_enabled();

}  // namespace dovo4::runtime::memory
