// Services for the GPU side: region queries (with the per-thread cache),
// copies to and from guest memory through the always read-write backing view,
// GPU write protection, the copy lock and the fault-recovery point.
#include <cstring>

#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/region_cache.h"
#include "runtime/memory/runtime_memory.h"

using namespace dovo4::runtime::memory;
namespace plat = ks::platform;

namespace {

// One slot per thread, so a recovery point set by one thread is never taken by a fault on another.
thread_local void* runtime_fault_recover = nullptr;

// The kinds whose offset points into the backing view. Any other kind, reserved included, has no
// bytes to copy here.
bool backed_kind(std::int32_t kind) { return kind == kKindDirect || kind == kKindFlexible; }

// Saturates instead of wrapping: a length of 100 at UINT64_MAX - 10 ends at UINT64_MAX. A wrapped
// end would lie below the address, and the cursor loops would stop at once as if the work were
// done.
std::uint64_t range_end(std::uint64_t address, std::uint64_t length) {
  return length > UINT64_MAX - address ? UINT64_MAX : address + length;
}

// End of the run of touching direct or flexible regions starting at index i.
std::uint64_t backed_run_end(std::size_t i) {
  // The caller holds the map lock and has already checked that region i is backed, since only the
  // followers are tested here.
  const VmaTable& vmas = state().vmas;
  std::uint64_t end = vmas[i].end;
  // Regions 0x1000-0x2000, 0x2000-0x5000 and 0x6000-0x7000 give 0x5000. Only addresses are
  // compared, so neighbours in a run may sit at unrelated pool offsets.
  for (std::size_t j = i + 1; j < vmas.size() && vmas[j].start == end && backed_kind(vmas[j].kind);
       ++j) {
    end = vmas[j].end;
  }
  return end;
}

// The region holding the address under the lock; fills the cache on a hit.
std::ptrdiff_t find_and_cache(std::uint64_t address) {
  const std::ptrdiff_t i = state().vmas.find(address);
  if (i >= 0) region_cache_fill(static_cast<std::size_t>(i));
  return i;
}

// Lets callers pass null for results they don't want. T is deduced from both arguments, which is
// why null hosts need store<void*> and flags need a cast.
template <typename T>
void store(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

extern "C" {

// Holds mappings still across several calls; each lock needs its unlock. The functions below take
// the read side again themselves, so it has to nest.
void runtime_memory_copy_lock() { read_lock(); }
void runtime_memory_copy_unlock() { read_unlock(); }

// Hands out the live counter rather than a value, so a caller can keep comparing it with what it
// last saw.
const std::atomic<std::uint64_t>* runtime_memory_generation() { return &table_generation; }

// Only the base is tested: the caller must pass an offset inside the pool.
void* runtime_memory_backing_pointer(std::uint64_t pool_offset) {
  std::uint8_t* base = state().backing_base.load();
  return base ? base + pool_offset : nullptr;
}

// Copies region by region and returns 0 at the first hole or unbacked region. Bytes copied before
// that point stay written; runtime_memory_gpu_write_backing checks the whole range first instead.
int runtime_memory_write_backing(std::uint64_t address, const void* source, std::uint64_t length) {
  MemoryState& s = state();
  ReadLocked lock;
  std::uint8_t* base = s.backing_base.load();
  const auto* src = static_cast<const std::uint8_t*>(source);
  std::uint64_t cursor = address;
  const std::uint64_t end = range_end(address, length);
  while (cursor < end) {
    const std::ptrdiff_t i = s.vmas.find(cursor);
    if (i < 0 || base == nullptr) return 0;
    const Vma& v = s.vmas[static_cast<std::size_t>(i)];
    if (!backed_kind(v.kind)) return 0;
    const std::uint64_t to = v.end < end ? v.end : end;
    // For a region starting at 0x10000 with pool offset 0x8000, a cursor of 0x11000 writes at base
    // + 0x9000. The source advances by the distance from address, not from the region start.
    std::memcpy(base + v.offset + (cursor - v.start), src + (cursor - address), to - cursor);
    cursor = to;
  }
  return 1;
}

// Returns 0 when nothing was written, 1 when the whole range was, and 2 when at least one region
// was skipped because the GPU may only read it.
int runtime_memory_gpu_write_backing(std::uint64_t address, const void* source,
                                     std::uint64_t length) {
  MemoryState& s = state();
  if (length == 0) return 1;
  // One hold of the lock across the check and the copy, so nothing is written
  // into a range that has a hole, and the regions stay as checked.
  ReadLocked lock;
  if (runtime_memory_is_mapped(address, length) == 0) return 0;
  std::uint8_t* base = s.backing_base.load();
  if (base == nullptr) return 0;
  const auto* src = static_cast<const std::uint8_t*>(source);
  const std::uint64_t end = range_end(address, length);
  int result = 1;
  // The check above proved the range free of gaps and unbacked kinds, so this loop needs no kind
  // test.
  for (std::size_t i = s.vmas.first_ending_above(address);
       i < s.vmas.size() && s.vmas[i].start < end; ++i) {
    const Vma& v = s.vmas[i];
    const std::uint64_t from = v.start > address ? v.start : address;
    const std::uint64_t to = v.end < end ? v.end : end;
    // Only read without write is refused. A region with neither GPU bit is still written, and a
    // skipped region does not stop the ones after it.
    if ((v.prot & (kProtGpuRead | kProtGpuWrite)) == kProtGpuRead) {
      result = 2;
      continue;
    }
    std::memcpy(base + v.offset + (from - v.start), src + (from - address), to - from);
  }
  return result;
}

// Has no failure result: every destination byte is filled, with zeros where there is a gap, an
// unbacked kind or no backing base.
void runtime_memory_read_backing(std::uint64_t address, void* destination, std::uint64_t length) {
  if (length == 0) return;
  MemoryState& s = state();
  ReadLocked lock;
  std::uint8_t* base = s.backing_base.load();
  auto* dst = static_cast<std::uint8_t*>(destination);
  const bool use_cache = region_cache_enabled();
  std::uint64_t cursor = address;
  const std::uint64_t end = range_end(address, length);
  while (cursor < end) {
    std::uint64_t start = 0, region_end = 0, offset = 0;
    std::int32_t kind = 0;
    const RegionCacheEntry* hit = use_cache ? region_cache_lookup(cursor) : nullptr;
    if (hit) {
      start = hit->start, region_end = hit->end, kind = hit->kind, offset = hit->offset;
    } else {
      const std::size_t i = s.vmas.first_ending_above(cursor);
      if (i >= s.vmas.size()) {
        // No region ends above the cursor, so the rest of the destination is cleared in one go.
        std::memset(dst + (cursor - address), 0, end - cursor);
        break;
      }
      const Vma& v = s.vmas[i];
      if (v.start > cursor) {  // a gap: zeros up to the next region
        const std::uint64_t to = v.start < end ? v.start : end;
        std::memset(dst + (cursor - address), 0, to - cursor);
        cursor = to;
        continue;
      }
      // Filled only once the region is known to hold the cursor; a gap must not be cached as the
      // region after it.
      region_cache_fill(i);
      start = v.start, region_end = v.end, kind = v.kind, offset = v.offset;
    }
    const std::uint64_t to = region_end < end ? region_end : end;
    if (backed_kind(kind) && base != nullptr) {
      std::memcpy(dst + (cursor - address), base + offset + (cursor - start), to - cursor);
    } else {
      std::memset(dst + (cursor - address), 0, to - cursor);
    }
    cursor = to;
  }
}

// Succeeds for direct regions only. On 0 the outputs are left untouched, and end is a guest
// address, not a pool offset.
int runtime_memory_direct_phys(std::uint64_t address, std::uint64_t* offset, std::uint64_t* end) {
  MemoryState& s = state();
  ReadLocked lock;
  const RegionCacheEntry* hit = region_cache_enabled() ? region_cache_lookup(address) : nullptr;
  RegionCacheEntry found;
  if (hit) {
    found = *hit;
  } else {
    const std::ptrdiff_t i = find_and_cache(address);
    if (i < 0) return 0;
    const Vma& v = s.vmas[static_cast<std::size_t>(i)];
    // The leading 0 fills a field that is not read below.
    found = RegionCacheEntry{0, v.start, v.end, v.kind, v.offset};
  }
  if (found.kind != kKindDirect) return 0;
  // A region at 0x4000 with pool offset 0x20000 answers 0x20800 for address 0x4800.
  store(offset, found.offset + (address - found.start));
  store(end, found.end);
  return 1;
}

// Returns how many bytes from address are backed without a gap, at most length, and 0 when address
// itself is not backed.
std::uint64_t runtime_memory_clamp(std::uint64_t address, std::uint64_t length) {
  MemoryState& s = state();
  if (region_cache_enabled()) {
    const RegionCacheEntry* hit = region_cache_lookup(address);
    // The cache knows one region, so it can only confirm. With a region ending at 0x5000, 0x1000
    // bytes at 0x4000 are answered here, while 0x1800 bytes need the table to see whether the next
    // region touches.
    if (hit && backed_kind(hit->kind) && hit->end - address >= length) return length;
  }
  ReadLocked lock;
  const std::ptrdiff_t i = find_and_cache(address);
  if (i < 0 || !backed_kind(s.vmas[static_cast<std::size_t>(i)].kind)) return 0;
  const std::uint64_t run = backed_run_end(static_cast<std::size_t>(i)) - address;
  return run < length ? run : length;
}

// Describes the region or the gap around address, and returns 0 above the last region. Backed here
// means any kind but reserved, which is wider than the backed_kind test in
// runtime_memory_region_ext.
int runtime_memory_region(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                          std::int32_t* backed) {
  MemoryState& s = state();
  if (region_cache_enabled()) {
    if (const RegionCacheEntry* hit = region_cache_lookup(address)) {
      store(start, hit->start);
      store(end, hit->end);
      store(backed, static_cast<std::int32_t>(hit->kind != kKindReserved));
      return 1;
    }
  }
  ReadLocked lock;
  const std::size_t i = s.vmas.first_ending_above(address);
  if (i >= s.vmas.size()) return 0;
  const Vma& v = s.vmas[i];
  if (v.start <= address) {
    region_cache_fill(i);
    store(start, v.start);
    store(end, v.end);
    store(backed, static_cast<std::int32_t>(v.kind != kKindReserved));
  } else {
    // With one region ending at 0x2000 and the next starting at 0x5000, address 0x3000 reports the
    // gap 0x2000-0x5000. Before the first region the gap starts at 0.
    store(start, i > 0 ? s.vmas[i - 1].end : std::uint64_t{0});
    store(end, v.start);
    store(backed, 0);
  }
  return 1;
}

// Always searches the table, because run_end depends on neighbours that a cached region does not
// show.
int runtime_memory_region_ext(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                              std::uint64_t* run_end, void** host, std::int32_t* backed) {
  MemoryState& s = state();
  ReadLocked lock;
  const std::size_t i = s.vmas.first_ending_above(address);
  if (i >= s.vmas.size()) return 0;
  const Vma& v = s.vmas[i];
  if (v.start > address) {
    const std::uint64_t gap_start = i > 0 ? s.vmas[i - 1].end : 0;
    store(start, gap_start);
    store(end, v.start);
    store(run_end, v.start);
    store<void*>(host, nullptr);
    store(backed, 0);
    return 1;
  }
  region_cache_fill(i);
  store(start, v.start);
  store(end, v.end);
  if (!backed_kind(v.kind)) {
    store(run_end, v.end);
    store<void*>(host, nullptr);
    store(backed, 0);
    return 1;
  }
  std::uint8_t* base = s.backing_base.load();
  // The run may go on past end, but host is good only up to end: it belongs to the start of this
  // region, and the next one may lie elsewhere in the pool.
  store(run_end, backed_run_end(i));
  store<void*>(host, base ? base + v.offset : nullptr);
  store(backed, 1);
  return 1;
}

int runtime_memory_backing_region(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                                  void** host, std::int32_t* backed) {
  MemoryState& s = state();
  // Shared by the cached, table and gap paths so that they agree. A backed region without a
  // backing base fails before any output is stored.
  auto answer = [&](std::uint64_t a, std::uint64_t b, std::int32_t kind, std::uint64_t offset) {
    std::uint8_t* base = s.backing_base.load();
    const bool is_backed = backed_kind(kind);
    if (is_backed && base == nullptr) return 0;
    store(start, a);
    store(end, b);
    store<void*>(host, is_backed ? base + offset : nullptr);
    store(backed, static_cast<std::int32_t>(is_backed));
    return 1;
  };
  if (region_cache_enabled()) {
    if (const RegionCacheEntry* hit = region_cache_lookup(address)) {
      return answer(hit->start, hit->end, hit->kind, hit->offset);
    }
  }
  ReadLocked lock;
  const std::size_t i = s.vmas.first_ending_above(address);
  if (i >= s.vmas.size()) return 0;
  const Vma& v = s.vmas[i];
  if (v.start > address) {
    // A gap is passed as reserved, which yields a null host and backed 0.
    return answer(i > 0 ? s.vmas[i - 1].end : 0, v.start, kKindReserved, 0);
  }
  region_cache_fill(i);
  return answer(v.start, v.end, v.kind, v.offset);
}

namespace {

// What the game's records say of [address, address + length) for the
// `wanted` host access (a kGameMaps answer): its direct and flexible
// regions, and with `low` the memory runtime_low_map handed out.
int game_maps(std::uint64_t address, std::uint64_t length, unsigned wanted, bool low) {
  MemoryState& s = state();
  ReadLocked lock;
  const std::uint64_t end = range_end(address, length);
  std::uint64_t cursor = address;
  // A refusal is remembered rather than returned, because a hole further on must still turn the
  // answer into kGameMapsNot.
  bool allowed = true;
  const auto take = [&](std::int32_t prot, std::uint64_t piece_end) {
    if ((host_access(prot) & wanted) != wanted) allowed = false;
    cursor = piece_end;
  };
  if (low) {
    // Relies on the pieces being in address order. They can cover only the front of the range;
    // whatever follows must be filled by regions.
    for (const LowPiece& piece : s.low_pieces) {
      if (cursor >= end || piece.start > cursor) break;
      if (piece.end > cursor) take(piece.prot, piece.end);
    }
  }
  // Each region must start at or below the cursor, so the first gap ends the walk. If the low
  // pieces already reached end, the loop never runs.
  for (std::size_t i = s.vmas.first_ending_above(cursor); cursor < end; ++i) {
    if (i >= s.vmas.size() || s.vmas[i].start > cursor || !backed_kind(s.vmas[i].kind)) return kGameMapsNot;
    take(s.vmas[i].prot, s.vmas[i].end);
  }
  return allowed ? kGameMapsAllows : kGameMapsForbids;
}

// Whether [address, address + length) lies in direct and flexible regions
// without a gap, each letting the game have the `wanted` access (0: any).
int backed_through(std::uint64_t address, std::uint64_t length, unsigned wanted) {
  return game_maps(address, length, wanted, false) == kGameMapsAllows ? 1 : 0;
}

}  // namespace

int runtime_memory_is_mapped(std::uint64_t address, std::uint64_t length) {
  if (length == 0) return 1;
  if (region_cache_enabled()) {
    const RegionCacheEntry* hit = region_cache_lookup(address);
    // A miss or a shorter region proves nothing, since the range may continue into a touching
    // region; only the table walk can say no.
    if (hit && backed_kind(hit->kind) && hit->end - address >= length) return 1;
  }
  return backed_through(address, length, 0);
}

int runtime_memory_guest_allows(std::uint64_t address, std::uint64_t length, int write) {
  if (length == 0) return 1;
  return backed_through(address, length, write ? plat::kAccessReadWrite : plat::kAccessRead);
}

int runtime_memory_game_maps(std::uint64_t address, std::uint64_t length, int write) {
  if (length == 0) return kGameMapsAllows;
  // A range that wraps is refused here, because range_end would clamp it instead: 0x200 bytes at
  // UINT64_MAX - 0xFF would wrap to 0x100.
  if (address + length < address) return kGameMapsNot;
  return game_maps(address, length, write ? plat::kAccessReadWrite : plat::kAccessRead, true);
}

int runtime_memory_read_checked(std::uint64_t address, void* destination, std::uint64_t length) {
  // One hold of the lock across the check and the copy, so the range cannot be
  // unmapped in between.
  ReadLocked lock;
  if (runtime_memory_is_mapped(address, length) == 0) return 0;
  runtime_memory_read_backing(address, destination, length);
  return 1;
}

// Returns 0 at the first refused change, with earlier regions already changed. Gaps and unbacked
// regions are skipped and don't count as failures.
int runtime_memory_gpu_protect(std::uint64_t address, std::uint64_t length, int allow_read,
                               int allow_write) {
  MemoryState& s = state();
  if (length == 0) return 1;
  const std::uint64_t page = plat::host_page_size();
  // Protection works on whole host pages, so the range is widened: with 0x1000-byte pages, 0x10
  // bytes at 0x1234 cover 0x1000-0x2000.
  const std::uint64_t first = round_down(address, page);
  const std::uint64_t last = round_up(range_end(address, length), page);
  const unsigned allowed = allow_write  ? plat::kAccessReadWrite
                           : allow_read ? plat::kAccessRead
                                        : plat::kAccessNone;
  ReadLocked lock;
  for (std::size_t i = s.vmas.first_ending_above(first); i < s.vmas.size() && s.vmas[i].start < last;
       ++i) {
    const Vma& v = s.vmas[i];
    if (!backed_kind(v.kind)) continue;
    const unsigned own = host_access(v.prot);
    // Can only narrow what the region's own protection grants, and keeps its execute right.
    // Allowing writes again therefore restores the region's own access, not more.
    const unsigned access = (own & allowed) | (own & plat::kAccessExecute);
    const std::uint64_t a = v.start > first ? v.start : first;
    const std::uint64_t b = v.end < last ? v.end : last;
    // The kernel refuses a protection that would split its mappings past the
    // map-count limit (ENOMEM): the caller must not believe the range watched.
    if (!host_protect(a, b, access)) return 0;
  }
  return 1;
}

// Stores the pointer alone, so the buffer must stay alive until it is taken or replaced; null
// disarms it.
void runtime_set_fault_recover(void* jump_buffer) { runtime_fault_recover = jump_buffer; }

void* runtime_get_fault_recover() { return runtime_fault_recover; }

void* runtime_take_fault_recover(std::uint64_t fault_address) {
  // An address at or above the limit leaves the recovery point armed for a later fault.
  if (fault_address >= kFaultRecoverLimit) return nullptr;
  void* buffer = runtime_fault_recover;
  // Cleared before it is handed out, so a second fault during recovery does not jump to the same
  // buffer again.
  runtime_fault_recover = nullptr;
  return buffer;
}

}  // extern "C"
