// Host memory on Linux: mmap/mprotect/munmap for reservations and views,
// memfd for sections. See memory.h for the model.
#include "platform/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#ifndef MAP_FIXED_NOREPLACE
// Supplied for C library headers that lack it. A kernel that does not know the flag treats the
// address as a hint, so callers must compare the address they get with the one they asked for.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace ks::platform {
namespace {

// The ranges this layer reserved: start -> end.
struct Reservations {
  // Guards `ranges`; release() also holds it across its munmap.
  std::mutex mutex;
  std::map<std::uintptr_t, std::uintptr_t> ranges;
};

Reservations& reservations() {
  static Reservations r;
  return r;
}

// Write access brings read with it, so kAccessWrite alone (2) becomes PROT_READ | PROT_WRITE.
int host_prot(unsigned access) {
  int prot = PROT_NONE;
  if (access & kAccessRead) prot |= PROT_READ;
  if (access & kAccessWrite) prot |= PROT_WRITE | PROT_READ;
  if (access & kAccessExecute) prot |= PROT_EXEC;
  return prot;
}

unsigned access_of_perms(const char* perms) {
  unsigned access = kAccessNone;
  if (perms[0] == 'r') access |= kAccessRead;
  if (perms[1] == 'w') access |= kAccessWrite;
  if (perms[2] == 'x') access |= kAccessExecute;
  return access;
}

// Turns a failed call's errno into a status; ENOMEM near the mapping limit is
// the limit, not a lack of memory.
MemStatus failure(int err) {
  MemStatus s;
  s.sys_errno = err;
  switch (err) {
    case EINVAL:
      s.error = MemError::InvalidArgument;
      break;
    case EEXIST:
      s.error = MemError::AddressInUse;
      break;
    case ENOSPC:
      s.error = MemError::NoSpace;
      break;
    case ENOMEM: {
      // Splitting one mapping may need a couple of new entries.
      const std::size_t limit = mapping_limit();
      // The margin of 3 leaves room for the entries a split needs: with a limit of 65530, ENOMEM
      // counts as MapCountLimit from 65527 mappings on. A limit of 0 means it could not be read,
      // and the error stays OutOfMemory.
      s.error = (limit != 0 && mapping_count() + 3 >= limit) ? MemError::MapCountLimit
                                                              : MemError::OutOfMemory;
      break;
    }
    default:
      s.error = MemError::Failed;
      break;
  }
  return s;
}

MemStatus invalid() { return MemStatus{MemError::InvalidArgument, EINVAL}; }

bool page_aligned(const void* address, std::size_t size) {
  const std::size_t page = host_page_size();
  return (reinterpret_cast<std::uintptr_t>(address) % page) == 0 && size % page == 0;
}

// Checks that a MAP_FIXED request stays inside one reservation.
bool fixed_allowed(const void* address, std::size_t size) {
  // The size test is needed here because both other checks accept an empty range.
  return size != 0 && page_aligned(address, size) && is_reserved(address, size);
}

// After a failed MAP_FIXED inside a reservation, make sure no hole was left
// where another mapping could land: fill whatever is unmapped with a placeholder.
// When the old mapping is still there, the kernel refuses and nothing changes.
void refill_hole(void* address, std::size_t size) {
  void* p = mmap(address, size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that took the address as a hint may have put the mapping elsewhere; that stray one is
  // removed again.
  if (p != MAP_FAILED && p != address) munmap(p, size);
}

// Gives 0 both when the file cannot be opened and when it holds no number, so callers must take 0
// as "unknown".
std::size_t read_number_file(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  unsigned long long value = 0;
  if (std::fscanf(f, "%llu", &value) != 1) value = 0;
  std::fclose(f);
  return static_cast<std::size_t>(value);
}

}  // namespace

const char* mem_error_name(MemError error) {
  // The texts and the MemError values expand from the same KS_MEM_ERRORS list, so a value's number
  // is its index here. The bound check below covers a number outside that list.
  static constexpr const char* kTexts[] = {
#define KS_MEM_ERROR_TEXT(name, text) text,
      KS_MEM_ERRORS(KS_MEM_ERROR_TEXT)
#undef KS_MEM_ERROR_TEXT
  };
  const auto i = static_cast<std::size_t>(error);
  return i < std::size(kTexts) ? kTexts[i] : "unknown error";
}

std::string describe(const MemStatus& status, const char* what) {
  std::string text = what ? what : "memory";
  text += ": ";
  text += mem_error_name(status.error);
  if (status.error == MemError::MapCountLimit) {
    text += " (vm.max_map_count = " + std::to_string(mapping_limit()) + ")";
  }
  if (status.sys_errno != 0) {
    text += " (errno " + std::to_string(status.sys_errno) + ")";
  }
  return text;
}

std::size_t host_page_size() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

MemStatus reserve(void* address, std::size_t size, void** out, std::size_t alignment) {
  if (out) *out = nullptr;
  const std::size_t page = host_page_size();
  if (size == 0 || size % page != 0) return invalid();
  if (alignment == 0) alignment = page;
  // A power of two shares no bit with the number below it: 0x10000 & 0xFFFF is 0, while 0x18000 &
  // 0x17FFF leaves 0x10000 and is refused.
  if ((alignment & (alignment - 1)) != 0 || alignment % page != 0) return invalid();
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

  void* result = nullptr;
  if (address != nullptr) {
    if (reinterpret_cast<std::uintptr_t>(address) % alignment != 0) return invalid();
    void* p = mmap(address, size, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return failure(errno);
    if (p != address) {  // a kernel without MAP_FIXED_NOREPLACE took it as a hint
      munmap(p, size);
      return MemStatus{MemError::AddressInUse, EEXIST};
    }
    result = p;
  } else {
    // mmap promises only page alignment, so a larger one is found by mapping `alignment` bytes too
    // many and trimming. For size 0x20000 and alignment 0x10000, 0x30000 bytes are mapped; if they
    // land at 0x7f0000003000, the aligned start is 0x7f0000010000, and 0xD000 bytes before it and
    // 0x3000 after it are unmapped.
    const std::size_t padded = size + (alignment > page ? alignment : 0);
    // The sum wrapped around, so no such range can exist.
    if (padded < size) return invalid();
    void* p = mmap(nullptr, padded, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) return failure(errno);
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (base + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    if (aligned > base) munmap(p, aligned - base);
    const std::uintptr_t tail = base + padded - (aligned + size);
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    result = reinterpret_cast<void*>(aligned);
  }

  {
    auto& r = reservations();
    std::lock_guard lock(r.mutex);
    const auto start = reinterpret_cast<std::uintptr_t>(result);
    // Recorded only now, after trimming, so the entry covers exactly what the caller gets and what
    // release() must be given back.
    r.ranges[start] = start + size;
  }
  if (out) *out = result;
  return {};
}

MemStatus release(void* address, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  auto& r = reservations();
  // Held until the entry is erased. Once munmap returns, the kernel may give the same address to a
  // reserve() on another thread; its new entry has to wait for this lock, or the erase below would
  // remove it.
  std::lock_guard lock(r.mutex);
  const auto it = r.ranges.find(start);
  if (it == r.ranges.end() || it->second - it->first != size) return invalid();
  if (munmap(address, size) != 0) return failure(errno);
  r.ranges.erase(it);
  return {};
}

bool is_reserved(const void* address, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t end = start + size;
  if (end < start) return false;
  auto& r = reservations();
  std::lock_guard lock(r.mutex);
  // upper_bound finds the first reservation starting above `start`, so the one before it is the
  // only candidate. With 0x10000-0x30000 and 0x50000-0x60000 recorded, a query for 0x20000 steps
  // back from the second to the first. Reservations that touch are not joined, so a range across
  // two of them is refused.
  auto it = r.ranges.upper_bound(start);
  if (it == r.ranges.begin()) return false;
  --it;
  return it->first <= start && end <= it->second;
}

MemStatus make_placeholder(void* address, std::size_t size) {
  if (!fixed_allowed(address, size)) return invalid();
  // MAP_FIXED swaps the old pages for inaccessible ones in one call; a separate munmap first would
  // open a gap that another thread's mapping could take.
  void* p = mmap(address, size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) {
    // Saved first, because the mmap inside refill_hole may overwrite errno.
    const int err = errno;
    refill_hole(address, size);
    return failure(err);
  }
  return {};
}

MemStatus commit(void* address, std::size_t size, unsigned access) {
  if (!fixed_allowed(address, size)) return invalid();
  // Changing the access is enough: a placeholder is already a private anonymous mapping, whose
  // pages read as zeros when first touched.
  if (mprotect(address, size, host_prot(access)) != 0) return failure(errno);
  return {};
}

// Needs a fresh mapping, since mprotect to no access would keep the old contents and their memory.
MemStatus decommit(void* address, std::size_t size) { return make_placeholder(address, size); }

// Unlike commit(), this does not ask for a reservation, so it also works on views the kernel
// placed itself.
MemStatus protect(void* address, std::size_t size, unsigned access) {
  if (size == 0 || !page_aligned(address, size)) return invalid();
  if (mprotect(address, size, host_prot(access)) != 0) return failure(errno);
  return {};
}

MemStatus create_section(const char* name, std::uint64_t size, Section* out) {
  if (!out) return invalid();
  *out = Section{};
  const int fd = memfd_create(name ? name : "ks-section", MFD_CLOEXEC);
  if (fd < 0) return failure(errno);
  // Sets the length without allocating pages. On failure the descriptor is closed here and `*out`
  // stays an invalid section.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int err = errno;
    close(fd);
    return failure(err);
  }
  out->fd = fd;
  out->size = size;
  return {};
}

// Views already mapped stay usable, because a mapping keeps its file alive without the descriptor.
// The reset to -1 makes a second call do nothing.
void close_section(Section* section) {
  if (section && section->fd >= 0) {
    close(section->fd);
    section->fd = -1;
    section->size = 0;
  }
}

MemStatus map_view(const Section& section, std::uint64_t offset, std::size_t size, void* address,
                   unsigned access, void** out) {
  if (out) *out = nullptr;
  // Comparing `size` with what remains after `offset` avoids an overflowing offset + size; the
  // subtraction cannot go below zero because `offset` was checked just before.
  if (!section.valid() || size == 0 || offset > section.size || size > section.size - offset ||
      offset % host_page_size() != 0) {
    return invalid();
  }
  int flags = MAP_SHARED;
  if (address != nullptr) {
    if (!fixed_allowed(address, size)) return invalid();
    flags |= MAP_FIXED;
  }
  void* p = mmap(address, size, host_prot(access), flags, section.fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    const int err = errno;
    // Only a view at a wanted address can leave a hole inside a reservation; when the kernel was
    // to choose, there is nothing to refill.
    if (address != nullptr) refill_hole(address, size);
    return failure(err);
  }
  if (out) *out = p;
  return {};
}

MemStatus unmap_view(void* address, std::size_t size) {
  // Tested first so that a view inside a reservation is never simply unmapped, which would let
  // unrelated mappings land in the reserved range.
  if (is_reserved(address, size)) return make_placeholder(address, size);
  if (size == 0 || !page_aligned(address, size)) return invalid();
  if (munmap(address, size) != 0) return failure(errno);
  return {};
}

MemStatus commit_section(const Section& section, std::uint64_t offset, std::uint64_t size) {
  if (!section.valid() || offset > section.size || size > section.size - offset) return invalid();
  if (size == 0) return {};
  // Mode 0 would lengthen the file if the range passed its end; the bounds check above keeps the
  // section's size fixed.
  if (fallocate(section.fd, 0, static_cast<off_t>(offset), static_cast<off_t>(size)) != 0) {
    return failure(errno);
  }
  return {};
}

MemStatus zero_section(const Section& section, std::uint64_t offset, std::uint64_t size) {
  if (!section.valid() || offset > section.size || size > section.size - offset) return invalid();
  if (size == 0) return {};
  // Linux accepts PUNCH_HOLE only together with KEEP_SIZE. Whole pages are freed, and partly
  // covered pages at the edges are zeroed in place.
  if (fallocate(section.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(size)) != 0) {
    return failure(errno);
  }
  return {};
}

MemStatus query(const void* address, MemInfo* out) {
  if (!out) return invalid();
  *out = MemInfo{};
  const auto addr = reinterpret_cast<std::uintptr_t>(address);
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return failure(errno);
  char line[512];
  std::uintptr_t gap_start = 0;
  std::uintptr_t gap_end = UINTPTR_MAX;
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long start = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) != 3) continue;
    // The kernel lists mappings by rising address, so each one below the address moves the gap's
    // start up, and the first one above it sets the gap's end. With 0x1000-0x2000 and
    // 0x5000-0x6000 mapped, 0x3000 gives the gap 0x2000-0x5000.
    if (addr >= end) {
      gap_start = end;
      continue;
    }
    if (addr < start) {
      gap_end = start;
      break;
    }
    out->start = start;
    out->end = end;
    out->access = access_of_perms(perms);
    out->mapped = true;
    // The fourth permission letter is 's' for a shared mapping and 'p' for a private one.
    out->shared = perms[3] == 's';
    found = true;
    break;
  }
  std::fclose(f);
  if (!found) {
    out->start = gap_start;
    out->end = gap_end;
  }
  out->reserved = is_reserved(address, 1);
  return {};
}

std::size_t mapping_count() {
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return 0;
  std::size_t lines = 0;
  // Each mapping is one line. Counting newlines by character needs no line buffer, so a long path
  // cannot be counted twice.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') ++lines;
  }
  std::fclose(f);
  return lines;
}

// Read afresh on each call, so a limit changed while the process runs is seen.
std::size_t mapping_limit() { return read_number_file("/proc/sys/vm/max_map_count"); }

void release_free_heap() { malloc_trim(0); }

}  // namespace ks::platform
