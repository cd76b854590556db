// The console kernel's memory calls: direct memory allocation, mapping and
// release, flexible memory, reserved ranges, protection, queries and batches.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstring>

#include "runtime/memory/guest_access.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory {
namespace {

// A mapping a call made: where, how long, its kind and (direct and
// flexible) the pool offset of its start.
struct MadeMapping {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  std::int32_t kind = kKindReserved;
  std::uint64_t offset = 0;
};

bool alignment_valid(std::uint64_t alignment) {
  return alignment > 0x3FFF && (alignment & (alignment - 1)) == 0 &&
         alignment <= pool_size_bytes();
}

std::uint64_t normalise_alignment(std::uint64_t alignment) {
  return alignment == 0 ? kPageSize : alignment;
}

// The in-use block containing the pool offset, or null.
DirectBlock* block_at(std::uint64_t offset) {
  for (DirectBlock& b : state().blocks) {
    if (b.in_use && b.start <= offset && offset - b.start < b.size) return &b;
  }
  return nullptr;
}

// [offset, offset + length) is covered by allocated blocks without a gap.
bool blocks_cover(std::uint64_t offset, std::uint64_t length) {
  if (length > UINT64_MAX - offset) return false;
  const std::uint64_t end = offset + length;
  for (std::uint64_t cursor = offset; cursor < end;) {
    const DirectBlock* b = block_at(cursor);
    if (!b) return false;
    cursor = b->start + b->size;
  }
  return true;
}

DirectBlock* free_block_slot() {
  for (DirectBlock& b : state().blocks) {
    if (!b.in_use) return &b;
  }
  return nullptr;
}

std::uint64_t page_round_up_checked(std::uint64_t length) {
  return length > UINT64_MAX - (kPageSize - 1) ? 0 : round_up(length, kPageSize);
}

// The argument checks of a direct map (write side held).
std::int32_t direct_map_checks(const std::uint64_t* address, std::uint64_t length,
                               std::int32_t prot, std::int64_t offset, std::uint64_t alignment) {
  if (address == nullptr || offset < 0 || length == 0) return kErrInvalid;
  if (static_cast<std::uint64_t>(offset) % kPageSize != 0 || length % kPageSize != 0) {
    return kErrInvalid;
  }
  if (!alignment_valid(normalise_alignment(alignment)) || !prot_valid(prot)) return kErrInvalid;
  if (!blocks_cover(static_cast<std::uint64_t>(offset), length)) return kErrInvalid;
  return kOk;
}

bool replaces_fixed(std::int32_t flags) {
  return (flags & kMapFixed) != 0 && (flags & kMapNoOverwrite) == 0;
}

// Direct map under the write side: checks and placement.
std::int32_t direct_map_locked(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                               std::int32_t flags, std::int64_t offset, std::uint64_t alignment) {
  const std::int32_t checked = direct_map_checks(address, length, prot, offset, alignment);
  if (checked != kOk) return checked;
  const DirectBlock* block = block_at(static_cast<std::uint64_t>(offset));
  PlaceRequest r;
  r.address = address;
  r.length = length;
  r.prot = prot;
  r.flags = flags;
  r.alignment = normalise_alignment(alignment);
  r.kind = kKindDirect;
  r.memory_type = block ? block->memory_type : 0;
  r.offset = static_cast<std::uint64_t>(offset);
  const std::int32_t placed = place(r);
  if (placed == kOk) state().counters.maps.fetch_add(1);
  return placed;
}

// Flexible map under the write side: checks, pages of the flexible area and
// placement.
std::int32_t map_flexible_locked(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                                 std::int32_t flags) {
  MemoryState& s = state();
  if (address == nullptr || length == 0 || length % kPageSize != 0 || !prot_valid(prot)) {
    return kErrInvalid;
  }
  if (length > kFlexibleBudget || s.counters.flexible_bytes.load() + length > kFlexibleBudget) {
    return kErrNoMemory;
  }
  if (!pool_create()) return kErrNoMemory;
  const std::int64_t first = flex_alloc(length / kPageSize);
  if (first < 0) return kErrNoMemory;
  const std::uint64_t offset = pool_size_bytes() + static_cast<std::uint64_t>(first) * kPageSize;
  PlaceRequest r;
  r.address = address;
  r.length = length;
  r.prot = prot;
  r.flags = flags;
  r.alignment = kPageSize;
  r.kind = kKindFlexible;
  r.memory_type = 0;
  r.offset = offset;
  const std::int32_t placed = place(r);
  if (placed != kOk) {
    flex_free(offset, length);
    return placed;
  }
  s.counters.flexible_maps.fetch_add(1);
  return kOk;
}

// The address argument of a map call is the game's: its hint is read and the
// place the result goes is found writable before anything is mapped, and
// neither is touched while the lock is held (a store into a page the GPU
// side watches runs its fault handler, which must not wait behind the lock).
// False for a pointer that names no usable memory; a null one reads as 0.
bool load_address_argument(std::uint64_t* guest, std::uint64_t* hint) {
  *hint = 0;
  if (guest == nullptr) return true;
  return guest_load(guest, *hint) && runtime_guest_prepare_destination(guest, sizeof *guest) == 0;
}

// Unmap under the write side whose unmap events the caller already delivered.
std::int32_t unmap_told(std::uint64_t address, std::uint64_t length) {
  const std::size_t mark = hook_mark();
  const std::int32_t result = unmap_locked(address, length);
  discard_hooks_since(mark, kHookUnmap);
  return result;
}

// The pool offset of the region a call just placed at `address` (write side
// held), for taking the mapping back later.
std::uint64_t placed_offset(std::uint64_t address) {
  const std::ptrdiff_t i = state().vmas.find(address);
  return i < 0 ? 0 : state().vmas[static_cast<std::size_t>(i)].offset;
}

// [address, address + length) is still the mapping a call made there: regions
// of its kind whose pool offsets run on from `offset` without a gap (a
// protection change may have split it; nothing else may have replaced it).
bool still_the_mapping(const MadeMapping& made) {
  const VmaTable& vmas = state().vmas;
  const std::uint64_t end = made.address + made.length;
  std::uint64_t cursor = made.address;
  for (std::size_t i = vmas.first_ending_above(made.address); i < vmas.size() && cursor < end; ++i) {
    const Vma& v = vmas[i];
    if (v.start != cursor || v.kind != made.kind) return false;
    if (made.kind != kKindReserved && v.offset != made.offset + (v.start - made.address)) return false;
    cursor = v.end;
  }
  return cursor >= end;
}

// A map call whose result cannot be stored (the slot was unmapped or made
// read-only meanwhile) answers 0x8002000E: the game never learns where the
// mapping went, so it cannot use or free it, and the call takes it back
// (the GPU side told as for an unmap). Only while it is still that mapping.
void take_back(const MadeMapping& made, const void* slot) {
  MemoryState& s = state();
  std::fprintf(stderr,
               "Runtime: %s at %p (size=%llu) taken back: its result cannot be stored at %p\n",
               made.kind == kKindDirect ? "direct memory mapped" :
               made.kind == kKindFlexible ? "flexible memory mapped" : "virtual range reserved",
               reinterpret_cast<void*>(made.address), static_cast<unsigned long long>(made.length), slot);
  gpu_quiesce_range(made.address, made.length);
  MappingChange change;
  {
    ReadLocked lock;
    if (!still_the_mapping(made)) return;
  }
  if (HookFn unmap = s.hook_unmap.load(); unmap && made.kind != kKindReserved) unmap(made.address, made.length);
  WriteLocked lock;
  unmap_told(made.address, made.length);
}

// Stores a map call's result, taking the mapping back when it cannot.
std::int32_t store_result(std::uint64_t* slot, const MadeMapping& made) {
  if (guest_store(slot, made.address)) return kOk;
  take_back(made, slot);
  return kErrFault;
}

}  // namespace

std::uint64_t direct_size() { return pool_size_bytes(); }

std::int32_t direct_allocate(std::int64_t search_start, std::int64_t search_end,
                             std::uint64_t length, std::uint64_t alignment,
                             std::int32_t memory_type, std::int64_t* offset) {
  MemoryState& s = state();
  alignment = normalise_alignment(alignment);
  if (search_start < 0 || search_end < 0 || offset == nullptr || length == 0 ||
      length % kPageSize != 0 || !alignment_valid(alignment) || memory_type < 0 ||
      memory_type > kMaxMemoryType) {
    return kErrInvalid;
  }
  const std::uint64_t direct = pool_size_bytes();
  const std::uint64_t first = static_cast<std::uint64_t>(search_start);
  const std::uint64_t end =
      static_cast<std::uint64_t>(search_end) < direct ? static_cast<std::uint64_t>(search_end) : direct;
  if (first >= end || end - first < length) return kErrNoDirect;
  // Where the offset goes is the game's memory: checked before anything is
  // allocated, written once the lock is let go.
  if (runtime_guest_prepare_destination(offset, sizeof *offset) != 0) return kErrFault;

  std::uint64_t candidate = 0;
  {
    WriteLocked lock;
    if (!pool_create()) return kErrNoMemory;
    DirectBlock* slot = free_block_slot();
    if (!slot) return kErrNoDirect;
    // The lowest aligned offset at or after the search start whose range
    // meets no allocated block. Blocks never overlap, so sorted by start they
    // are sorted by end too and one sweep finds it.
    thread_local std::array<std::pair<std::uint64_t, std::uint64_t>, kDirectBlockSlots> used;
    std::size_t count = 0;
    for (const DirectBlock& b : s.blocks) {
      if (b.in_use) used[count++] = {b.start, b.start + b.size};
    }
    std::sort(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(count));
    candidate = round_up(first, alignment);
    for (std::size_t i = 0; i < count; ++i) {
      if (candidate > end || end - candidate < length) return kErrNoDirect;
      if (used[i].second <= candidate) continue;
      if (used[i].first >= candidate + length) break;
      candidate = round_up(used[i].second, alignment);
    }
    if (candidate > end || end - candidate < length) return kErrNoDirect;
    *slot = DirectBlock{candidate, length, memory_type, 1};
    s.counters.allocations.fetch_add(1);
    s.counters.live_bytes.fetch_add(length);
  }
  if (!guest_store(offset, static_cast<std::int64_t>(candidate))) {
    // The memory went away since the check: nothing stays allocated.
    direct_release(static_cast<std::int64_t>(candidate), length);
    return kErrFault;
  }
  std::printf("Runtime: direct allocation offset=0x%llx, size=%llu bytes, type=%d\n",
              static_cast<unsigned long long>(candidate), static_cast<unsigned long long>(length),
              memory_type);
  return kOk;
}

std::int32_t direct_map(std::uint64_t* guest_address, std::uint64_t length, std::int32_t prot,
                        std::int32_t flags, std::int64_t offset, std::uint64_t alignment) {
  MemoryState& s = state();
  std::uint64_t hint = 0;
  if (!load_address_argument(guest_address, &hint)) return kErrFault;
  std::uint64_t placed = hint;
  std::uint64_t* const address = guest_address ? &placed : nullptr;
  if (flags & kMapFixed) gpu_quiesce_range(hint, length);
  std::int32_t result;
  {
    MappingChange change;
    write_lock();
    if (replaces_fixed(flags) && s.hook_unmap.load() &&
        direct_map_checks(address, length, prot, offset, alignment) == kOk &&
        hint % kPageSize == 0 && fixed_range_valid(hint, length)) {
      flush_unmap_outside_write_lock(false, hint, length);
    }
    result = direct_map_locked(address, length, prot, flags, offset, alignment);
    write_unlock();
    flush_hooks();
  }
  if (result != kOk) return result;
  std::printf("Runtime: mapped direct memory %p (hint %p), size=%llu, prot=0x%x\n",
              reinterpret_cast<void*>(placed), reinterpret_cast<void*>(hint),
              static_cast<unsigned long long>(length), static_cast<unsigned>(prot));
  return store_result(guest_address, {placed, length, kKindDirect, static_cast<std::uint64_t>(offset)});
}

std::int32_t direct_map_named(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                              std::int32_t flags, std::int64_t offset, std::uint64_t alignment,
                              const char* /*name*/) {
  return direct_map(address, length, prot, flags, offset, alignment);
}

std::int32_t map_flexible(std::uint64_t* guest_address, std::uint64_t length, std::int32_t prot,
                          std::int32_t flags) {
  MemoryState& s = state();
  std::uint64_t hint = 0;
  if (!load_address_argument(guest_address, &hint)) return kErrFault;
  std::uint64_t placed = hint;
  std::uint64_t* const address = guest_address ? &placed : nullptr;
  if (flags & kMapFixed) gpu_quiesce_range(hint, length);
  std::int32_t result;
  std::uint64_t pool_offset = 0;
  {
    MappingChange change;
    write_lock();
    if (replaces_fixed(flags) && s.hook_unmap.load() && address && hint != 0 &&
        hint % kPageSize == 0 && length % kPageSize == 0 && prot_valid(prot) &&
        fixed_range_valid(hint, length) &&
        s.counters.flexible_bytes.load() + length <= kFlexibleBudget) {
      flush_unmap_outside_write_lock(false, hint, length);
    }
    result = map_flexible_locked(address, length, prot, flags);
    if (result == kOk) pool_offset = placed_offset(placed);
    write_unlock();
    flush_hooks();
  }
  if (result != kOk) {
    std::fprintf(stderr, "Runtime: flexible map of %llu bytes failed (0x%x), in use=%llu\n",
                 static_cast<unsigned long long>(length), static_cast<unsigned>(result),
                 static_cast<unsigned long long>(s.counters.flexible_bytes.load()));
    return result;
  }
  std::printf("Runtime: mapped flexible memory %p (hint %p), size=%llu, prot=0x%x\n",
              reinterpret_cast<void*>(placed), reinterpret_cast<void*>(hint),
              static_cast<unsigned long long>(length), static_cast<unsigned>(prot));
  return store_result(guest_address, {placed, length, kKindFlexible, pool_offset});
}

std::int32_t map_flexible_named(std::uint64_t* address, std::uint64_t length, std::int32_t prot,
                                std::int32_t flags, const char* /*name*/) {
  return map_flexible(address, length, prot, flags);
}

std::int32_t reserve_range(std::uint64_t* guest_address, std::uint64_t length, std::int32_t flags,
                           std::uint64_t alignment) {
  MemoryState& s = state();
  alignment = normalise_alignment(alignment);
  if (guest_address == nullptr || length == 0 || length % kPageSize != 0 ||
      !alignment_valid(alignment)) {
    return kErrInvalid;
  }
  std::uint64_t placed = 0;
  if (!load_address_argument(guest_address, &placed)) return kErrFault;
  std::uint64_t* const address = &placed;
  std::int32_t result;
  {
    WriteLocked lock;
    const std::uint64_t wanted = *address;
    if ((flags & kMapFixed) && fixed_range_valid(wanted, length) &&
        s.vmas.first_ending_above(wanted) < s.vmas.size() &&
        s.vmas[s.vmas.first_ending_above(wanted)].start < wanted + length) {
      return kErrNoMemory;
    }
    PlaceRequest r;
    r.address = address;
    r.length = length;
    r.prot = 0;
    r.flags = flags;
    r.alignment = alignment;
    r.kind = kKindReserved;
    result = place(r);
  }
  if (result != kOk) return result;
  std::printf("Runtime: reserved virtual range %p, size=%llu\n",
              reinterpret_cast<void*>(placed), static_cast<unsigned long long>(length));
  return store_result(guest_address, {placed, length, kKindReserved, 0});
}

std::int32_t direct_unmap(std::uint64_t address, std::uint64_t length) {
  MemoryState& s = state();
  gpu_quiesce_range(address, length);
  const std::uint64_t rounded = page_round_up_checked(length);
  // Nothing can be mapped into the range between the notice and the unmap.
  MappingChange change;
  if (HookFn unmap = s.hook_unmap.load();
      unmap && address % kPageSize == 0 && length != 0 && rounded != 0) {
    unmap(address, rounded);
  }
  WriteLocked lock;
  return unmap_told(address, length);
}

std::int32_t release_flexible(std::uint64_t address, std::uint64_t length) {
  return direct_unmap(address, length);
}

std::int32_t direct_release(std::int64_t offset, std::uint64_t length) {
  MemoryState& s = state();
  gpu_quiesce();
  if (offset < 0 || static_cast<std::uint64_t>(offset) % kPageSize != 0 ||
      length % kPageSize != 0) {
    return kErrInvalid;
  }
  if (length == 0) return kOk;
  const std::uint64_t first = static_cast<std::uint64_t>(offset);
  if (length > UINT64_MAX - first) return kErrInvalid;
  const std::uint64_t last = first + length;

  MappingChange change;
  write_lock();
  auto fail = [](std::int32_t error) {
    write_unlock();
    flush_hooks();
    return error;
  };
  // A block that keeps bytes on both sides of the range needs a second slot
  // for the part after it; without one nothing is released, so no byte of
  // the game's memory can become free while still in use. Checked before the
  // GPU side is told anything, and again once the lock was let go for it.
  const auto out_of_slots = [&] {
    for (const DirectBlock& b : s.blocks)
      if (b.in_use && b.start < first && b.start + b.size > last && free_block_slot() == nullptr)
        return true;
    return false;
  };
  if (!blocks_cover(first, length)) return fail(kErrInvalid);
  if (out_of_slots()) return fail(kErrNoMemory);
  if (s.hook_unmap.load()) {
    flush_unmap_outside_write_lock(true, first, length);
    if (!blocks_cover(first, length)) return fail(kErrInvalid);
    if (out_of_slots()) return fail(kErrNoMemory);
  }

  // Unmap every guest mapping of the range.
  for (std::size_t i = 0; i < s.vmas.size();) {
    const Vma v = s.vmas[i];
    const std::uint64_t off_end = v.offset + (v.end - v.start);
    if (v.kind != kKindDirect || off_end <= first || v.offset >= last) {
      ++i;
      continue;
    }
    const std::uint64_t a = v.start + ((v.offset > first ? v.offset : first) - v.offset);
    const std::uint64_t b = v.start + ((off_end < last ? off_end : last) - v.offset);
    const std::int32_t unmapped = unmap_told(a, b - a);
    if (unmapped != kOk) return fail(unmapped);
    i = s.vmas.first_ending_above(a);
  }

  // The bytes are gone before the range can be handed out again: zeroed
  // while the write side is still held.
  pool_zero(first, length);
  for (DirectBlock& b : s.blocks) {
    if (!b.in_use || b.start >= last || b.start + b.size <= first) continue;
    const std::uint64_t b_end = b.start + b.size;
    const std::uint64_t cut_from = b.start > first ? b.start : first;
    const std::uint64_t cut_to = b_end < last ? b_end : last;
    s.counters.live_bytes.fetch_sub(cut_to - cut_from);
    const bool head = b.start < first;
    const bool tail = b_end > last;
    if (head && tail) {
      DirectBlock* spare = free_block_slot();  // checked above
      *spare = DirectBlock{last, b_end - last, b.memory_type, 1};
      b.size = first - b.start;
    } else if (head) {
      b.size = first - b.start;
    } else if (tail) {
      b.size = b_end - last;
      b.start = last;
    } else {
      b = DirectBlock{};
    }
  }
  write_unlock();
  flush_hooks();
  return kOk;
}

std::int32_t kernel_mprotect(std::uint64_t address, std::uint64_t length, std::int32_t prot) {
  std::int32_t result;
  {
    WriteLocked lock;
    result = protect_locked(address, length, prot, -1);
  }
  flush_hooks();
  return result;
}

std::int32_t query_protection(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                              std::int32_t* prot) {
  MemoryState& s = state();
  std::uint64_t first = 0, last = 0;
  std::int32_t p = 0;
  {
    // The answer is stored once the lock is let go (see load_address_argument).
    ReadLocked lock;
    const std::ptrdiff_t found = s.vmas.find(address);
    if (found < 0 || s.vmas[static_cast<std::size_t>(found)].kind == kKindReserved) {
      return kErrNoRegion;
    }
    const auto i = static_cast<std::size_t>(found);
    p = s.vmas[i].prot;
    auto joins = [&](std::size_t a, std::size_t b) {
      return s.vmas[a].end == s.vmas[b].start && s.vmas[b].kind != kKindReserved &&
             s.vmas[a].kind != kKindReserved && s.vmas[a].prot == p && s.vmas[b].prot == p;
    };
    std::size_t lo = i, hi = i;
    while (lo > 0 && joins(lo - 1, lo)) --lo;
    while (hi + 1 < s.vmas.size() && joins(hi, hi + 1)) ++hi;
    first = s.vmas[lo].start;
    last = s.vmas[hi].end;
  }
  if ((start && !guest_store(start, first)) || (end && !guest_store(end, last)) ||
      (prot && !guest_store(prot, p))) {
    return kErrFault;
  }
  s.counters.queries.fetch_add(1);
  return kOk;
}

std::int32_t virtual_query(std::uint64_t address, std::int32_t flags, VirtualQueryInfo* info,
                           std::uint64_t size) {
  MemoryState& s = state();
  if (info == nullptr || size != sizeof(VirtualQueryInfo)) return kErrInvalid;
  VirtualQueryInfo record{};
  {
    // The record is stored once the lock is let go (see load_address_argument).
    ReadLocked lock;
    const std::size_t i = s.vmas.first_ending_above(address);
    if (i >= s.vmas.size()) return kErrNoRegion;
    const Vma& v = s.vmas[i];
    if (v.start > address && (flags & 1) == 0) return kErrNoRegion;
    record.start = v.start;
    record.end = v.end;
    record.offset = v.kind == kKindDirect ? v.offset : 0;
    record.prot = v.prot;
    record.memory_type = v.memory_type;
    const char* name = "reserved";
    if (v.kind == kKindDirect) {
      record.flags = 0x12;
      name = "direct";
    } else if (v.kind == kKindFlexible) {
      record.flags = 0x11;
      name = "flexible";
    }
    std::strncpy(record.name, name, sizeof record.name - 1);
  }
  if (!guest_store(info, record)) return kErrFault;
  s.counters.queries.fetch_add(1);
  return kOk;
}

std::int32_t kernel_mlock(std::uint64_t, std::uint64_t) { return kOk; }

std::int32_t direct_memory_type(std::int64_t offset, std::int32_t* memory_type,
                                std::int64_t* start, std::int64_t* end) {
  DirectBlock found;
  {
    // The answers are stored once the lock is let go (see load_address_argument).
    ReadLocked lock;
    const DirectBlock* b = offset < 0 ? nullptr : block_at(static_cast<std::uint64_t>(offset));
    if (!b) return kErrNoRegion;
    found = *b;
  }
  if ((memory_type && !guest_store(memory_type, found.memory_type)) ||
      (start && !guest_store(start, static_cast<std::int64_t>(found.start))) ||
      (end && !guest_store(end, static_cast<std::int64_t>(found.start + found.size)))) {
    return kErrFault;
  }
  return kOk;
}

std::int32_t batch_map(BatchMapEntry* entries, std::int32_t count, std::int32_t* processed) {
  return batch_map2(entries, count, processed, kMapFixed);
}

std::int32_t batch_map2(BatchMapEntry* entries, std::int32_t count, std::int32_t* processed,
                        std::int32_t flags) {
  MemoryState& s = state();
  if (entries == nullptr || count < 0) return kErrInvalid;
  // The entries and the count of those done are the game's memory: each
  // entry is read through the checked copy (an unreadable one ends the batch
  // with the bad-address code), the count is found writable before anything
  // is done, and nothing is stored there while the lock is held.
  if (processed && runtime_guest_prepare_destination(processed, sizeof *processed) != 0) {
    return kErrFault;
  }
  gpu_quiesce();
  MappingChange change;
  if (HookFn unmap = s.hook_unmap.load()) {
    for (std::int32_t i = 0; i < count; ++i) {
      BatchMapEntry e;
      if (!guest_load(&entries[i], e)) break;
      const std::uint64_t rounded = page_round_up_checked(e.length);
      if (e.operation == kBatchUnmap && e.length != 0 && rounded != 0 &&
          e.start % kPageSize == 0) {
        unmap(e.start, rounded);
      }
    }
  }

  write_lock();
  if (s.hook_unmap.load() && replaces_fixed(flags)) {
    // When the tables changed while the lock was let go, the GPU side is told
    // again from the first entry, a bounded number of times; what changes
    // after that is told through the queued unmap events.
    constexpr int kMaxRestarts = 4;
    int restarts = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      BatchMapEntry e;
      if (!guest_load(&entries[i], e)) break;
      const std::uint64_t rounded = page_round_up_checked(e.length);
      if ((e.operation == kBatchMapDirect || e.operation == kBatchMapFlexible) && e.start != 0 &&
          e.start % kPageSize == 0 && rounded != 0 &&
          flush_unmap_outside_write_lock(false, e.start, rounded) == 2 &&
          restarts < kMaxRestarts) {
        ++restarts;
        i = -1;
      }
    }
  }

  std::int32_t result = kOk;
  std::int32_t done = 0;
  // Map operations without a fixed address return theirs in the entry.
  std::vector<std::pair<std::int32_t, MadeMapping>> placed;
  for (; done < count; ++done) {
    BatchMapEntry e;
    if (!guest_load(&entries[done], e)) {
      result = kErrFault;
      std::fprintf(stderr, "Runtime: batch_map entry %d/%d at %p is not readable\n", done, count,
                   static_cast<void*>(&entries[done]));
      break;
    }
    const std::uint64_t asked = e.start;
    switch (e.operation) {
      case kBatchMapDirect:
        result = direct_map_locked(&e.start, e.length, e.prot, flags, e.offset, 0);
        break;
      case kBatchUnmap:
        result = unmap_told(e.start, e.length);
        break;
      case kBatchProtect:
        result = protect_locked(e.start, e.length, e.prot, -1);
        break;
      case kBatchMapFlexible:
        result = map_flexible_locked(&e.start, e.length, e.prot, flags);
        break;
      case kBatchTypeProtect:
        result = protect_locked(e.start, e.length, e.prot, e.memory_type);
        break;
      default:
        result = kErrInvalid;
        break;
    }
    if (result == kOk && e.start != asked) {
      const bool direct = e.operation == kBatchMapDirect;
      placed.emplace_back(done, MadeMapping{e.start, e.length, direct ? kKindDirect : kKindFlexible,
                                            direct ? static_cast<std::uint64_t>(e.offset)
                                                   : placed_offset(e.start)});
    }
    if (result != kOk) {
      std::fprintf(stderr,
                   "Runtime: batch_map entry %d/%d op=%d start=%p len=%llu off=0x%llx prot=0x%x "
                   "FAILED (0x%x)\n",
                   done, count, e.operation, reinterpret_cast<void*>(e.start),
                   static_cast<unsigned long long>(e.length),
                   static_cast<unsigned long long>(e.offset), static_cast<unsigned>(e.prot),
                   static_cast<unsigned>(result));
      break;
    }
  }
  write_unlock();
  flush_hooks();
  for (const auto& [index, made] : placed) {
    if (store_result(&entries[index].start, made) != kOk && result == kOk) result = kErrFault;
  }
  if (processed && !guest_store(processed, done) && result == kOk) result = kErrFault;
  return result;
}

}  // namespace dovo4::runtime::memory

using namespace dovo4::runtime::memory;

extern "C" std::uint64_t runtime_memory_alloc_flexible_page(std::uint64_t size) {
  if (size == 0 || size > kFlexibleBudget) return 0;
  std::uint64_t address = 0;
  MappingChange change;
  write_lock();
  const std::int32_t result = map_flexible_locked(
      &address, round_up(size, kPageSize),
      kProtCpuRead | kProtCpuWrite | kProtGpuRead | kProtGpuWrite, 0);
  write_unlock();
  flush_hooks();
  return result == kOk ? address : 0;
}

extern "C" void runtime_memory_report() {
  MemoryState& s = state();
  std::size_t regions;
  {
    ReadLocked lock;
    regions = s.vmas.size();
  }
  const Counters& c = s.counters;
  std::printf("Runtime: direct memory allocations=%zu, maps=%zu, live=%llu, budget=%llu\n",
              static_cast<std::size_t>(c.allocations.load()), static_cast<std::size_t>(c.maps.load()),
              static_cast<unsigned long long>(c.live_bytes.load()),
              static_cast<unsigned long long>(pool_size_bytes()));
  std::printf("Runtime: flexible maps=%zu, in use=%llu, protects=%zu, queries=%zu, regions=%zu\n",
              static_cast<std::size_t>(c.flexible_maps.load()),
              static_cast<unsigned long long>(c.flexible_bytes.load()),
              static_cast<std::size_t>(c.protects.load()), static_cast<std::size_t>(c.queries.load()),
              regions);
}
