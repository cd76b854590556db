/*
 * Takes the shared tables, hooks, pool and counters back to their start values under one hold of
 * the write lock.
 */
#include "runtime/memory/memory_reset.h"

#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_state.h"

namespace dovo4::runtime::memory {

void reset_memory_state() {
  MemoryState& s = state();
  WriteLocked lock;
  if (!s.regions.empty()) {
    // The host range becomes one placeholder again before the table says so, because carve expects
    // unmapped records to be placeholders already.
    ks::platform::make_placeholder(reinterpret_cast<void*>(kGuestBase), kGuestEnd - kGuestBase);
    s.regions.reset(kGuestBase, kGuestEnd);
  }
  s.vmas.clear();
  // Both floors are free again, so the search for space may skip nothing.
  s.covered_until = s.covered_from;
  s.blocks.fill(DirectBlock{});
  s.flex_bitmap.reset();
  s.pending_head = s.pending_count = 0;
  s.hook_map.store(nullptr);
  s.hook_unmap.store(nullptr);
  s.hook_invalidate.store(nullptr);
  s.hook_note_write.store(nullptr);
  s.gpu_wait_idle.store(nullptr);
  s.gpu_drain_stream_copies.store(nullptr);
  if (s.backing_base.load()) pool_zero(0, s.section.size);
  s.counters.allocations = 0;
  s.counters.maps = 0;
  s.counters.live_bytes = 0;
  s.counters.flexible_maps = 0;
  s.counters.flexible_bytes = 0;
  s.counters.protects = 0;
  s.counters.queries = 0;
}

}  // namespace dovo4::runtime::memory
