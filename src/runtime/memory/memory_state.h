// The memory emulation's module state and the operations its parts share.
// Everything here is internal to the component; the game and the GPU side use
// runtime_memory.h and kernel_memory.h.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

#include "platform/memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/region_tables.h"

namespace dovo4::runtime::memory {

struct DirectBlock {
  std::uint64_t start = 0;  // pool offset
  std::uint64_t size = 0;
  std::int32_t memory_type = 0;
  std::int32_t in_use = 0;
};

enum HookKind : std::int32_t { kHookMap = 0, kHookUnmap = 1, kHookInvalidate = 2 };

struct HookEvent {
  std::int32_t kind = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

using HookFn = void (*)(std::uint64_t address, std::uint64_t length);
using QuiesceFn = void (*)();

struct Counters {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> maps{0};
  std::atomic<std::uint64_t> live_bytes{0};
  std::atomic<std::uint64_t> flexible_maps{0};
  std::atomic<std::uint64_t> flexible_bytes{0};
  std::atomic<std::uint64_t> protects{0};
  std::atomic<std::uint64_t> queries{0};
};

struct LowRange {
  std::uint64_t start, end;
};

// Memory runtime_low_map handed out, with the protection it has now; the
// game's own record of what it may touch below the console range.
struct LowPiece {
  std::uint64_t start, end;
  std::int32_t prot;
};

struct MemoryState {
  VmaTable vmas;
  HostRegionTable regions;
  std::array<DirectBlock, kDirectBlockSlots> blocks{};
  std::bitset<kFlexiblePages> flex_bitmap;

  // Hook queue: a ring of kHookQueueSize events, oldest first.
  std::array<HookEvent, kHookQueueSize> pending{};
  std::size_t pending_head = 0;
  std::size_t pending_count = 0;

  std::atomic<HookFn> hook_map{nullptr};
  std::atomic<HookFn> hook_unmap{nullptr};
  std::atomic<HookFn> hook_invalidate{nullptr};
  std::atomic<HookFn> hook_note_write{nullptr};
  std::atomic<QuiesceFn> gpu_wait_idle{nullptr};
  std::atomic<QuiesceFn> gpu_drain_stream_copies{nullptr};

  // The pool: direct memory, then the flexible area.
  ks::platform::Section section;
  std::atomic<std::uint8_t*> backing_base{nullptr};
  bool commit_on_map = false;

  // Free placement starts its search at one of two floors; [floor, until)
  // is known to be occupied without a gap, so the search may skip it.
  std::array<std::uint64_t, 2> covered_from{kGuestBase, kFlexibleFloor};
  std::array<std::uint64_t, 2> covered_until{kGuestBase, kFlexibleFloor};

  // The low map area hands out [kLowMapStart, low_next); ranges given back
  // in it wait in low_free (sorted, merged with their neighbours), each
  // with the gap that followed it.
  std::uint64_t low_next = kLowMapStart;
  std::vector<LowRange> low_free;
  // What of the handed-out spans is mapped (the gap after each is not),
  // sorted, split where runtime_low_protect changed part of a map.
  std::vector<LowPiece> low_pieces;
  Counters counters;
};

MemoryState& state();

// ---- fatal stops ----------------------------------------------------------------
[[noreturn]] void stop_host_failure(const char* what, std::uint64_t address, std::uint64_t length,
                                    int error);
[[noreturn]] void stop_message(const char* line);

// ---- pool (pool.cpp) ------------------------------------------------------------
std::uint64_t pool_size_bytes();
bool pool_create();  // under the write side; false when it could not be made
// Allocates the pool's pages now when commit_on_map is set; false (after the
// message) when the system cannot hold them.
bool pool_commit(std::uint64_t offset, std::uint64_t size);
void pool_zero(std::uint64_t offset, std::uint64_t size);
// First run of `pages` free flexible pages, marked used; -1 when none.
std::int64_t flex_alloc(std::uint64_t pages);
void flex_free(std::uint64_t pool_offset, std::uint64_t size);

// ---- address space (address_space.cpp) -------------------------------------------
unsigned host_access(std::int32_t prot);
bool prot_valid(std::int32_t prot);
bool fixed_range_valid(std::uint64_t address, std::uint64_t length);

struct PlaceRequest {
  std::uint64_t* address = nullptr;  // in: hint or fixed address; out: result
  std::uint64_t length = 0;
  std::int32_t prot = 0;
  int flags = 0;
  std::uint64_t alignment = kPageSize;
  std::int32_t kind = kKindReserved;
  std::int32_t memory_type = 0;
  std::uint64_t offset = 0;
};
std::int32_t place(const PlaceRequest& request);
std::int32_t unmap_locked(std::uint64_t address, std::uint64_t length);
std::int32_t protect_locked(std::uint64_t address, std::uint64_t length, std::int32_t prot,
                            std::int32_t memory_type);
// Applies host access to the mapped views inside [a, b); false on failure.
bool host_protect(std::uint64_t a, std::uint64_t b, unsigned access);

// ---- hooks (gpu_hooks.cpp) --------------------------------------------------------
void queue_hook(std::int32_t kind, std::uint64_t start, std::uint64_t length);
// Position in the queue, and dropping the events of one kind queued after it
// (used where the caller already told the GPU side).
std::size_t hook_mark();
void discard_hooks_since(std::size_t mark, std::int32_t kind);
void flush_hooks();
int flush_unmap_outside_write_lock(bool by_offset, std::uint64_t start, std::uint64_t length);
// Waits until the GPU side reads no guest memory (idle, or blocked in a wait
// on a guest word), then drains the stream copies; before a mapping change.
void gpu_quiesce();
// As gpu_quiesce for a change of [start, start + length) alone: nothing to
// wait for when no memory is mapped there (the GPU can neither hold nor read
// it).
void gpu_quiesce_range(std::uint64_t start, std::uint64_t length);

// ---- region cache (region_cache.cpp) ---------------------------------------------
void region_cache_fill(std::size_t vma_index);

}  // namespace dovo4::runtime::memory
