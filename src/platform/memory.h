// Host memory: address-space reservations, placeholders, commits, protections
// and shared-memory sections with views at fixed addresses.
//
// The model:
// - A reservation is an inaccessible range (PROT_NONE, MAP_NORESERVE) that
//   this layer took from the kernel without replacing anything already there
//   (MAP_FIXED_NOREPLACE for a wanted address). Every reservation is recorded.
// - Inside a reservation, any sub-range is either a placeholder (inaccessible,
//   no backing), committed private memory, or a view of a section. Only there
//   does this layer map over existing pages (MAP_FIXED); a request that
//   reaches outside every reservation is refused with InvalidArgument.
// - Placeholders need no explicit split or join: mapping over part of a
//   placeholder or of a view keeps the rest untouched, with its protection.
// - A section is a memfd sized sparsely with ftruncate; its pages cost memory
//   only once touched or committed (fallocate). Several views of a section
//   share their bytes.
//
// Every call returns a MemStatus. ENOMEM caused by the kernel's limit on the
// number of mappings (vm.max_map_count) is reported as MapCountLimit so the
// caller can say so plainly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ks::platform {

// Page access bits; combinations are allowed (Read | Write | Execute).
enum Access : unsigned {
  kAccessNone = 0,
  kAccessRead = 1,
  kAccessWrite = 2,
  kAccessExecute = 4,
  kAccessReadWrite = kAccessRead | kAccessWrite,
};

#define KS_MEM_ERRORS(X)                                                         \
  X(None, "no error")                                                            \
  X(InvalidArgument, "invalid argument")                                         \
  X(AddressInUse, "the address range is already in use")                         \
  X(OutOfMemory, "out of memory")                                                \
  X(MapCountLimit, "the kernel's limit on the number of mappings is reached")    \
  X(NoSpace, "no space left for the section's pages")                            \
  X(Failed, "the system call failed")

enum class MemError : uint8_t {
#define KS_MEM_ERROR_ENUM(name, text) name,
  KS_MEM_ERRORS(KS_MEM_ERROR_ENUM)
#undef KS_MEM_ERROR_ENUM
};

const char* mem_error_name(MemError error);

struct MemStatus {
  MemError error = MemError::None;
  int sys_errno = 0;  // errno of the failing call, 0 when none

  bool ok() const { return error == MemError::None; }
  explicit operator bool() const { return ok(); }
};

// One line for logs, e.g. "mmap: the kernel's limit on the number of mappings
// is reached (vm.max_map_count = 65530) (errno 12)".
std::string describe(const MemStatus& status, const char* what);

std::size_t host_page_size();

// --- reservations -----------------------------------------------------------

// Reserves [address, address + size) with no access. A null address lets the
// kernel choose; `alignment` (a power of two, 0 for the page size) then
// applies. A wanted address that is already (partly) mapped fails with
// AddressInUse and leaves the existing mapping alone.
MemStatus reserve(void* address, std::size_t size, void** out, std::size_t alignment = 0);

// Gives a whole reservation (exactly as reserved) back to the kernel.
MemStatus release(void* address, std::size_t size);

// True when [address, address + size) lies inside one reservation.
bool is_reserved(const void* address, std::size_t size);

// --- placeholders and private memory inside a reservation --------------------

// Turns the range back into a placeholder: views and commits are dropped, the
// pages become inaccessible and cost nothing.
MemStatus make_placeholder(void* address, std::size_t size);

// Commits private zero-filled memory over the range with the given access.
// Pages already committed keep their contents (only the access changes).
MemStatus commit(void* address, std::size_t size, unsigned access);

// Drops the contents of committed private pages (they read as zeros when
// committed again) and makes them inaccessible.
MemStatus decommit(void* address, std::size_t size);

// Changes the access of mapped pages (private or views).
MemStatus protect(void* address, std::size_t size, unsigned access);

// --- sections and views ----------------------------------------------------------

struct Section {
  int fd = -1;
  std::uint64_t size = 0;
  bool valid() const { return fd >= 0; }
};

// Creates a sparse shared-memory section of `size` bytes (no pages allocated).
MemStatus create_section(const char* name, std::uint64_t size, Section* out);
void close_section(Section* section);

// Maps [offset, offset + size) of the section. With a null address the kernel
// chooses and `*out` receives it; otherwise the view replaces whatever lies at
// the address, which must be inside a reservation.
MemStatus map_view(const Section& section, std::uint64_t offset, std::size_t size, void* address,
                   unsigned access, void** out);

// Removes a view: inside a reservation it becomes a placeholder again, else
// the range is unmapped.
MemStatus unmap_view(void* address, std::size_t size);

// Allocates the section's pages for [offset, offset + size) now, so that later
// touches cannot fail; NoSpace when the system cannot hold them.
MemStatus commit_section(const Section& section, std::uint64_t offset, std::uint64_t size);

// Zeroes [offset, offset + size) of the section and gives its pages back to
// the system (every view then reads zeros there).
MemStatus zero_section(const Section& section, std::uint64_t offset, std::uint64_t size);

// --- queries -------------------------------------------------------------------------

struct MemInfo {
  std::uintptr_t start = 0;  // the run of equal state containing the address
  std::uintptr_t end = 0;
  unsigned access = kAccessNone;
  bool mapped = false;    // something is mapped (including placeholders)
  bool reserved = false;  // inside one of this layer's reservations
  bool shared = false;    // a view of a section
};

// Describes the mapping that contains the address (from /proc/self/maps; meant
// for diagnostics and tests, not hot paths). Without a mapping, `mapped` is
// false and [start, end) is the gap around the address.
MemStatus query(const void* address, MemInfo* out);

// The number of mappings the process has and the kernel's limit.
std::size_t mapping_count();
std::size_t mapping_limit();

// Hands the heap's free memory back to the system (the C library otherwise
// keeps it for later allocations), after a large amount was freed.
void release_free_heap();

}  // namespace ks::platform
