// The guest address space: reservation of the console range, placement of
// new regions, unmapping, protection changes and the low map area.
//
// Every change is made on the host first and recorded in the tables only once
// the host call succeeded, so a failing host call (for example the kernel's
// limit on mappings) leaves tables and mappings in agreement and the game gets
// the console's out-of-memory error.
#include <cstdio>
#include <cstdlib>

#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime::memory {
namespace plat = ks::platform;

// Keeps the host's mappings, the host region table and the game's own records (vmas) in step.
// Placing, unmapping and protecting share one order: check the request, make room in the tables,
// change the host, update the records, then queue a hook if one is set. Low maps are separate:
// they lie below kGuestBase and are tracked by low_next, low_free and low_pieces. unmap_locked and
// protect_locked leave locking to their caller, while the runtime_ entry points take the write
// lock themselves.
MemoryState& state() {
  static MemoryState* s = new MemoryState();  // lives until the process ends
  return *s;
}

void stop_host_failure(const char* what, std::uint64_t address, std::uint64_t length, int error) {
  runtime_stop_with(kLibraryStopCode, "STOP: %s failed at %p (+0x%llx), error %lu\n", what,
                    reinterpret_cast<void*>(address), static_cast<unsigned long long>(length),
                    static_cast<unsigned long>(error));
}

void stop_message(const char* line) {
  runtime_stop_with(kLibraryStopCode, "%s", line);
}

// CPU and GPU bits count alike, as both end up as one host protection. Write implies read, and so
// does execute: kProtGpuWrite alone gives read-write, kProtCpuExec alone gives read and execute.
unsigned host_access(std::int32_t prot) {
  unsigned access = plat::kAccessNone;
  if (prot & (kProtCpuWrite | kProtGpuWrite)) {
    access = plat::kAccessReadWrite;
  } else if (prot & (kProtCpuRead | kProtGpuRead)) {
    access = plat::kAccessRead;
  }
  if (prot & kProtCpuExec) access |= plat::kAccessRead | plat::kAccessExecute;
  return access;
}

bool prot_valid(std::int32_t prot) { return (prot & ~kProtValidMask) == 0; }

// The length is compared with the room left up to kGuestEnd instead of being added to the address,
// so a huge length cannot wrap around and pass.
bool fixed_range_valid(std::uint64_t address, std::uint64_t length) {
  return length != 0 && address >= kGuestBase && address < kGuestEnd &&
         length <= kGuestEnd - address;
}

namespace {

void log_host_failure(const plat::MemStatus& status, const char* what, std::uint64_t address,
                      std::uint64_t length) {
  std::fprintf(stderr, "Runtime: %s at %p (+0x%llx)\n", plat::describe(status, what).c_str(),
               reinterpret_cast<void*>(address), static_cast<unsigned long long>(length));
}

// The error the game sees for a host call that failed.
std::int32_t guest_error(const plat::MemStatus& status) {
  // Only an invalid argument is told apart; any other host failure reaches the game as out of
  // memory.
  return status.error == plat::MemError::InvalidArgument ? kErrInvalid : kErrNoMemory;
}

bool any_mapped_host_region(std::uint64_t a, std::uint64_t b) {
  const HostRegionTable& regions = state().regions;
  for (std::size_t i = regions.first_ending_above(a); i < regions.size() && regions[i].start < b;
       ++i) {
    if (regions[i].mapped) return true;
  }
  return false;
}

std::size_t carve_host_table(std::uint64_t a, std::uint64_t b) {
  const std::ptrdiff_t index = state().regions.carve(a, b);
  if (index < 0) stop_message("STOP: guest range outside the reservation\n");
  return static_cast<std::size_t>(index);
}

void drop_guest_range(std::uint64_t a, std::uint64_t b) {
  MemoryState& s = state();
  s.vmas.drop_range(a, b, [&s](const Vma& v) {
    // Cuts each covered range that the dropped piece touches back to where the piece starts. With
    // 0x1000 to 0x9000 covered, dropping 0x4000 to 0x6000 leaves 0x1000 to 0x4000; a piece that
    // starts at or below 0x1000 leaves the range empty.
    for (std::size_t k = 0; k < s.covered_from.size(); ++k) {
      if (v.start < s.covered_until[k] && v.end > s.covered_from[k]) {
        s.covered_until[k] = v.start > s.covered_from[k] ? v.start : s.covered_from[k];
      }
    }
    // A flexible record's pool range is freed along with it. Direct memory is not freed here.
    if (v.kind == kKindFlexible) {
      s.counters.flexible_bytes.fetch_sub(v.end - v.start);
      flex_free(v.offset, v.end - v.start);
    }
  });
}

// Finds a free address for the request; 0 and the error when there is none.
std::int32_t find_free_address(const PlaceRequest& r, std::uint64_t* out) {
  const VmaTable& vmas = state().vmas;
  const std::uint64_t hint = *r.address;
  std::uint64_t base;
  // A flexible request with a hint below kFlexibleFloor searches from the floor; other requests
  // start at their hint, but not below kGuestBase.
  if (r.kind == kKindFlexible && hint < kFlexibleFloor) {
    base = kFlexibleFloor;
  } else {
    base = hint > kGuestBase ? hint : kGuestBase;
  }
  if (base >= kGuestEnd) return kErrNoMemory;
  std::uint64_t candidate = round_up(base, r.alignment);
  const MemoryState& s = state();
  // A start inside a covered range moves to that range's end, even where no record lies there.
  for (std::size_t k = 0; k < s.covered_from.size(); ++k) {
    if (s.covered_from[k] <= candidate && candidate < s.covered_until[k]) {
      candidate = round_up(s.covered_until[k], r.alignment);
    }
  }
  std::size_t i = vmas.first_ending_above(candidate);
  // First fit, walking the records upwards. With alignment 0x4000, length 0x8000 and a candidate
  // at 0x10000, a record from 0x14000 to 0x20000 leaves too small a gap, so the candidate becomes
  // 0x20000. A record that a large alignment has already jumped over yields the same candidate
  // again and does no harm.
  for (;;) {
    if (candidate >= kGuestEnd || r.length > kGuestEnd - candidate) return kErrNoMemory;
    if (i >= vmas.size() || vmas[i].start >= candidate + r.length) break;
    candidate = round_up(vmas[i].end, r.alignment);
    ++i;
  }
  *out = candidate;
  return kOk;
}

}  // namespace

std::int32_t place(const PlaceRequest& r) {
  MemoryState& s = state();
  if (s.regions.empty()) runtime_memory_reserve();
  if (r.length == 0 || r.length % kPageSize != 0) return kErrInvalid;

  std::uint64_t address = *r.address;
  if (r.flags & kMapFixed) {
    if (address == 0 || address % kPageSize != 0) return kErrInvalid;
    if (!fixed_range_valid(address, r.length)) return kErrInvalid;
    // Without kMapNoOverwrite a fixed request replaces whatever lies in its range; the old records
    // are dropped further down.
    if ((r.flags & kMapNoOverwrite) && s.vmas.maps_any(address, address + r.length)) return kErrNoMemory;
  } else {
    const std::int32_t found = find_free_address(r, &address);
    if (found != kOk) return found;
  }
  const std::uint64_t end = address + r.length;

  // Room for two splits and the new record, so nothing below can fail halfway.
  if (!s.vmas.ensure_room(3)) return kErrNoMemory;

  const bool backed = r.kind == kKindDirect || r.kind == kKindFlexible;
  if (backed) {
    if (!pool_commit(r.offset, r.length)) return kErrNoMemory;
    void* view = nullptr;
    const plat::MemStatus st = plat::map_view(s.section, r.offset, r.length,
                                              reinterpret_cast<void*>(address), host_access(r.prot),
                                              &view);
    if (!st) {
      log_host_failure(st, "mapping guest memory", address, r.length);
      return guest_error(st);
    }
  } else if (any_mapped_host_region(address, end)) {
    // Pages still mapped under a range that is only being reserved must go. Where nothing is
    // mapped, the host needs no call.
    const plat::MemStatus st = plat::make_placeholder(reinterpret_cast<void*>(address), r.length);
    if (!st) {
      log_host_failure(st, "reserving guest memory", address, r.length);
      return guest_error(st);
    }
  }

  const std::size_t host = carve_host_table(address, end);
  if (backed) s.regions.set_mapped(host, r.offset);
  // The old records go before the new one is inserted, or the drop would take the new one too.
  drop_guest_range(address, end);
  s.vmas.insert(Vma{address, end, r.kind, r.prot, r.memory_type, backed ? r.offset : 0});

  for (std::size_t k = 0; k < s.covered_from.size(); ++k) {
    // Extends a covered range that the new region starts in or directly follows: one ending at
    // 0x8000 grows to 0xC000 for a region from 0x8000 to 0xC000. It has to run after the drop
    // above, which may just have cut the range back to `address`; the test therefore includes
    // equality.
    if (s.covered_from[k] <= address && address <= s.covered_until[k] && end > s.covered_until[k]) {
      s.covered_until[k] = end;
    }
  }
  if (r.kind == kKindFlexible) s.counters.flexible_bytes.fetch_add(r.length);
  if (backed && s.hook_map.load()) queue_hook(kHookMap, address, r.length);
  *r.address = address;
  return kOk;
}

std::int32_t unmap_locked(std::uint64_t address, std::uint64_t length) {
  MemoryState& s = state();
  if (address % kPageSize != 0 || length == 0) return kErrInvalid;
  // Leaves room for rounding the end up to a page without wrapping.
  if (length > UINT64_MAX - address - (kPageSize - 1)) return kErrInvalid;
  const std::uint64_t end = round_up(address + length, kPageSize);

  std::uint64_t cursor = address;
  // Handles one record per round and passes over gaps, so a range with nothing in it succeeds. If
  // a round fails, the pieces before it stay unmapped, in the tables as on the host.
  for (;;) {
    // Looked up afresh each round, because dropping a piece can split or remove records and shift
    // the indexes.
    const std::size_t i = s.vmas.first_ending_above(cursor);
    if (i >= s.vmas.size() || s.vmas[i].start >= end) break;
    const Vma v = s.vmas[i];
    const std::uint64_t a = v.start > cursor ? v.start : cursor;
    const std::uint64_t b = v.end < end ? v.end : end;
    if (!s.vmas.ensure_room(2)) return kErrNoMemory;
    // A reserved record has no view on the host, so only the tables change and no hook is queued.
    if (v.kind != kKindReserved) {
      const plat::MemStatus st = plat::make_placeholder(reinterpret_cast<void*>(a), b - a);
      if (!st) {
        log_host_failure(st, "unmapping guest memory", a, b - a);
        return guest_error(st);
      }
      if (s.hook_unmap.load()) queue_hook(kHookUnmap, a, b - a);
    }
    carve_host_table(a, b);
    drop_guest_range(a, b);
    cursor = b;
  }
  return kOk;
}

// Stops at the first failure and leaves the regions before it changed; protect_locked then
// restores them from its records.
bool host_protect(std::uint64_t a, std::uint64_t b, unsigned access) {
  const HostRegionTable& regions = state().regions;
  for (std::size_t i = regions.first_ending_above(a); i < regions.size() && regions[i].start < b;
       ++i) {
    if (!regions[i].mapped) continue;
    const std::uint64_t from = regions[i].start > a ? regions[i].start : a;
    const std::uint64_t to = regions[i].end < b ? regions[i].end : b;
    const plat::MemStatus st = plat::protect(reinterpret_cast<void*>(from), to - from, access);
    if (!st) {
      log_host_failure(st, "changing page protection", from, to - from);
      return false;
    }
  }
  return true;
}

std::int32_t protect_locked(std::uint64_t address, std::uint64_t length, std::int32_t prot,
                            std::int32_t memory_type) {
  MemoryState& s = state();
  if (!prot_valid(prot)) return kErrInvalid;
  if (address > UINT64_MAX - (kPageSize - 1) || length > UINT64_MAX - (kPageSize - 1) - address) {
    return kErrInvalid;
  }
  // Widens the range to whole pages. Length 0 at a page boundary is therefore a success that does
  // nothing, while length 0 inside a page covers that page.
  const std::uint64_t start = round_down(address, kPageSize);
  const std::uint64_t end = round_up(address + length, kPageSize);
  if (start == end) return kOk;

  // Every byte must be direct or flexible memory, without gaps.
  std::uint64_t cursor = start;
  for (std::size_t i = s.vmas.first_ending_above(start); cursor < end; ++i) {
    if (i >= s.vmas.size() || s.vmas[i].start > cursor || s.vmas[i].kind == kKindReserved) {
      return kErrInvalid;
    }
    cursor = s.vmas[i].end;
  }
  // Room for the two splits is made before the host changes, so recording the result cannot fail
  // afterwards.
  if (!s.vmas.ensure_room(2)) return kErrNoMemory;

  if (!host_protect(start, end, host_access(prot))) {
    // Put back what the tables still say, so the pages match the records.
    for (std::size_t i = s.vmas.first_ending_above(start);
         i < s.vmas.size() && s.vmas[i].start < end; ++i) {
      const std::uint64_t a = s.vmas[i].start > start ? s.vmas[i].start : start;
      const std::uint64_t b = s.vmas[i].end < end ? s.vmas[i].end : end;
      host_protect(a, b, host_access(s.vmas[i].prot));
    }
    return kErrInvalid;
  }
  // After the splits the range begins and ends on record borders, so the loop can set whole
  // records. Protecting 0x4000 to 0x8000 of a record from 0 to 0xC000 makes three records and
  // changes the middle one.
  s.vmas.split_at(start);
  s.vmas.split_at(end);
  for (std::size_t i = s.vmas.first_ending_above(start);
       i < s.vmas.size() && s.vmas[i].start < end; ++i) {
    s.vmas[i].prot = prot;
    // A negative memory_type leaves the type as it was.
    if (memory_type >= 0) s.vmas[i].memory_type = memory_type;
  }
  if (s.hook_invalidate.load()) queue_hook(kHookInvalidate, start, end - start);
  s.counters.protects.fetch_add(1);
  return kOk;
}

}  // namespace dovo4::runtime::memory

using namespace dovo4::runtime::memory;

extern "C" void runtime_memory_reserve() {
  WriteLocked lock;
  MemoryState& s = state();
  // Tested under the lock, so of two callers racing here only one reserves. The table is filled
  // only after the host call succeeded, and being non-empty is what marks the work as done.
  if (!s.regions.empty()) return;
  void* out = nullptr;
  const plat::MemStatus st =
      plat::reserve(reinterpret_cast<void*>(kGuestBase), kGuestEnd - kGuestBase, &out);
  if (!st) {
    stop_host_failure("reserving the PS4 address range (link with --disable-high-entropy-va)",
                      kGuestBase, kGuestEnd - kGuestBase, st.sys_errno);
  }
  s.regions.reset(kGuestBase, kGuestEnd);
}

namespace {

// A span of `span` bytes in the low map area: from a range given back when
// one holds it, else from the area's end; 0 when neither has room.
std::uint64_t take_low_span(MemoryState& s, std::uint64_t span) {
  for (std::size_t i = 0; i < s.low_free.size(); ++i) {
    LowRange& range = s.low_free[i];
    if (range.end - range.start < span) continue;
    const std::uint64_t address = range.start;
    // The span is cut from the front of the free range, which disappears once it is used up.
    range.start += span;
    if (range.start == range.end) s.low_free.erase(s.low_free.begin() + static_cast<std::ptrdiff_t>(i));
    return address;
  }
  // The first test keeps the subtraction in the second from going below zero.
  if (s.low_next > kGuestBase || span > kGuestBase - s.low_next) return 0;
  const std::uint64_t address = s.low_next;
  s.low_next += span;
  return address;
}

// Puts [start, end) back, merged with its free neighbours; a range that
// reaches the area's end moves the end back instead.
void give_low_span(MemoryState& s, std::uint64_t start, std::uint64_t end) {
  auto& list = s.low_free;
  std::size_t at = 0;
  while (at < list.size() && list[at].start < start) ++at;
  // The upper neighbour is merged first, because erasing it leaves `at` right for the lower one.
  // Giving back 0x2000 to 0x3000 between free ranges 0x1000 to 0x2000 and 0x3000 to 0x4000 leaves
  // a single range, 0x1000 to 0x4000.
  if (at < list.size() && list[at].start == end) {
    end = list[at].end;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (at > 0 && list[at - 1].end == start) {
    start = list[at - 1].start;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(--at));
  }
  if (end == s.low_next) {
    s.low_next = start;
    return;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), LowRange{start, end});
}

bool low_span_handed_out(const MemoryState& s, std::uint64_t start, std::uint64_t end) {
  // A span counts as handed out when it lies within the used part of the area and touches no free
  // range, so unmapping the same span twice is ignored the second time.
  if (start < kLowMapStart || end > s.low_next || start >= end) return false;
  for (const LowRange& range : s.low_free)
    if (start < range.end && range.start < end) return false;
  return true;
}

// Splits the low piece holding `at` (if any) in two at `at`.
void split_low_piece(MemoryState& s, std::uint64_t at) {
  auto& pieces = s.low_pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Both comparisons are strict: a piece that already starts or ends at `at` is not split, which
    // would leave an empty piece.
    if (pieces[i].start < at && at < pieces[i].end) {
      const LowPiece tail{at, pieces[i].end, pieces[i].prot};
      pieces[i].end = at;
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i + 1), tail);
      return;
    }
  }
}

void add_low_piece(MemoryState& s, std::uint64_t start, std::uint64_t end, std::int32_t prot) {
  auto& pieces = s.low_pieces;
  std::size_t at = 0;
  while (at < pieces.size() && pieces[at].start < start) ++at;
  pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), LowPiece{start, end, prot});
}

void drop_low_pieces(MemoryState& s, std::uint64_t start, std::uint64_t end) {
  auto& pieces = s.low_pieces;
  std::erase_if(pieces, [&](const LowPiece& p) { return start <= p.start && p.end <= end; });
}

}  // namespace

extern "C" void* runtime_low_map(std::uint64_t size, std::int32_t prot) {
  // The upper bound also protects the rounding below from overflow.
  if (size == 0 || size > kGuestBase) return nullptr;
  size = round_up(size, kPageSize);
  WriteLocked lock;
  MemoryState& s = state();
  for (;;) {
    // The gap is part of the span but is never reserved, so low maps do not touch each other.
    const std::uint64_t address = take_low_span(s, size + kLowMapGap);
    if (address == 0) return nullptr;
    void* out = nullptr;
    // The span is deliberately not given back: the next round would get the same address again.
    // Each failure uses up some of the area, so the loop ends.
    if (!plat::reserve(reinterpret_cast<void*>(address), size, &out)) continue;  // taken by the host
    if (plat::commit(out, size, host_access(prot))) {
      const auto at = reinterpret_cast<std::uint64_t>(out);
      add_low_piece(s, at, at + size, prot);
      return out;
    }
    plat::release(out, size);
    give_low_span(s, address, address + size + kLowMapGap);
    return nullptr;
  }
}

extern "C" void runtime_low_unmap(void* address, std::uint64_t size) {
  const auto start = reinterpret_cast<std::uint64_t>(address);
  if (size == 0 || size > kGuestBase || start % kPageSize != 0) return;
  size = round_up(size, kPageSize);
  WriteLocked lock;
  MemoryState& s = state();
  // The size must be the one given to runtime_low_map, since the gap is expected directly behind
  // it.
  if (start > kGuestBase || !low_span_handed_out(s, start, start + size + kLowMapGap)) return;
  if (!plat::release(address, size)) return;
  // All pieces inside the range go, as runtime_low_protect may have split the map into several.
  drop_low_pieces(s, start, start + size);
  give_low_span(s, start, start + size + kLowMapGap);
}

extern "C" int runtime_low_protect(void* address, std::uint64_t size, std::int32_t prot) {
  const auto start = reinterpret_cast<std::uint64_t>(address);
  if (size == 0 || start + size < start) return 0;
  WriteLocked lock;
  if (!plat::protect(address, size, host_access(prot))) return 0;
  MemoryState& s = state();
  const std::uint64_t end = start + size;
  // Splitting at both ends lets the loop below set whole pieces and leave the rest of the map with
  // its old protection.
  split_low_piece(s, start);
  split_low_piece(s, end);
  for (LowPiece& piece : s.low_pieces)
    if (start <= piece.start && piece.end <= end) piece.prot = prot;
  return 1;
}
