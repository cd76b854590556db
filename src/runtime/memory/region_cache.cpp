/*
 * Keeps copies of guest regions in a small array per thread, so the entries themselves need no
 * lock. Filling tags a copy with the table generation, and a lookup accepts it only under that
 * same number. A changed generation therefore outdates the old entries without anyone clearing
 * them.
 */
#include "runtime/memory/region_cache.h"

#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory {
namespace {

constexpr std::size_t kEntries = 16;
thread_local RegionCacheEntry region_cache[kEntries];
thread_local std::uint32_t region_cache_next = 0;
thread_local std::uint32_t region_cache_last = 0;

bool hits(const RegionCacheEntry& e, std::uint64_t generation, std::uint64_t address) {
  return e.generation == generation && e.end != 0 && e.start <= address && address < e.end;
}

}  // namespace

bool region_cache_enabled() {
  return (runtime_disabled_optimizations.load(std::memory_order_relaxed) & 1) == 0;
}

// The table must hold still from the generation load to the copy, or the entry would carry a
// generation its bounds do not belong to.
void region_cache_fill(std::size_t vma_index) {
  const VmaTable& vmas = state().vmas;
  const std::uint64_t generation = table_generation.load(std::memory_order_acquire);
  if (vma_index >= vmas.size() || (generation & 1) != 0) return;
  const Vma& v = vmas[vma_index];
  // Slots are taken in turn, so a thread's 17th fill overwrites slot 0.
  const std::uint32_t slot = region_cache_next++ % kEntries;
  region_cache[slot] = RegionCacheEntry{generation, v.start, v.end, v.kind, v.offset};
  region_cache_last = slot;
}

// The result points into this thread's array and holds only until a later fill reuses the slot.
const RegionCacheEntry* region_cache_lookup(std::uint64_t address) {
  const std::uint64_t generation = table_generation.load(std::memory_order_acquire);
  if ((generation & 1) != 0) return nullptr;
  if (hits(region_cache[region_cache_last], generation, address)) {
    return &region_cache[region_cache_last];
  }
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    if (hits(region_cache[i], generation, address)) {
      region_cache_last = i;
      return &region_cache[i];
    }
  }
  return nullptr;
}

}  // namespace dovo4::runtime::memory
