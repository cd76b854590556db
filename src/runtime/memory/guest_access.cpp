// Checked host access to memory a game pointer names: mapping through
// mincore(2), reads and writes of guest memory with host instructions under
// the memory emulation's fault recovery point (so that a page the GPU side
// took away, write-watched or read-watched until its GPU bytes come back,
// is handed back by its fault handler first, as for the game's own access);
// above guest memory, through the kernel's process-memory calls.
#include "runtime/memory/guest_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/fault_dispatcher.h"
#include "runtime/memory/recovery_point.h"
#include "runtime/memory/runtime_memory.h"

namespace {

constexpr uintptr_t kPage = 4096;
// Guest memory lies below 1 TiB; only there does the fault handler recover a
// host access (and only there may the GPU side protect pages). Above it the
// host's own calls report a bad address themselves.
constexpr uintptr_t kRecoverableEnd = uintptr_t{1} << 40;
constexpr size_t kMincoreSpan = 4096 * kPage; // one page-state byte per page

// The guest pages this thread last found mapped and writable (a few: a
// game's stack, its mutexes and its records take turns), all found in one
// mapping generation (even: no change in progress); a new generation empties
// the list.
constexpr size_t kKnownPages = 4;
struct KnownPages {
    uintptr_t pages[kKnownPages] = {};
    size_t next = 0;
    uint64_t generation = 1;
};
thread_local KnownPages known;

uint64_t mapping_generation() { return runtime_memory_generation()->load(std::memory_order_acquire); }

// The one guest page [start, start + len) lies in, or 0.
uintptr_t single_guest_page(uintptr_t start, size_t len) {
    if (start == 0 || start >= kRecoverableEnd || len == 0 || len > kPage) return 0;
    const uintptr_t page = start & ~(kPage - 1);
    return ((start + len - 1) & ~(kPage - 1)) == page ? page : 0;
}

// [start, start + len) lies in one guest page that is known usable.
bool known_usable(uintptr_t start, size_t len) {
    const uintptr_t page = single_guest_page(start, len);
    if (page == 0 || mapping_generation() != known.generation) return false;
    for (uintptr_t p : known.pages)
        if (p == page) return true;
    return false;
}

// Notes a page found usable in `generation`.
void remember_usable(uintptr_t page, uint64_t generation) {
    if ((generation & 1) != 0) return;
    if (generation != known.generation) known = KnownPages{{}, 0, generation};
    known.pages[known.next] = page;
    known.next = (known.next + 1) % kKnownPages;
}

bool range_is_mapped(uintptr_t first, uintptr_t end) {
    unsigned char state[kMincoreSpan / kPage];
    for (uintptr_t at = first; at < end;) {
        const size_t span = std::min<uintptr_t>(end - at, kMincoreSpan);
        if (mincore(reinterpret_cast<void*>(at), span, state) != 0) return false;
        at += span;
    }
    return true;
}

// Copies [start, start + len) out of this process's memory: the number of
// bytes copied, less than len when a page cannot be read. Guest memory is
// read with host instructions under the recovery point: a page the GPU
// side's watchers took away is handed back by their fault handler (its GPU
// bytes read back first where the readbacks mode wants it); an unmapped
// one fails without a fault, one the game made unreadable through the
// recovery point (nothing is counted of them: the caller takes the copy
// whole or not at all). The kernel reads the rest.
size_t copy_in(void* dst, uintptr_t start, size_t len) {
    if (start + len < start) return 0;
    const size_t below = start >= kRecoverableEnd ? 0 : std::min<uintptr_t>(len, kRecoverableEnd - start);
    if (below != 0 &&
        (!range_is_mapped(start & ~(kPage - 1), (start + below + kPage - 1) & ~(kPage - 1)) ||
         !dovo4::runtime::with_recovery_point(
             [=] { std::memcpy(dst, reinterpret_cast<const void*>(start), below); })))
        return 0;
    if (below == len) return len;
    return below + ks::platform::SafeReadMemory(start + below, static_cast<char*>(dst) + below, len - below);
}

// Touches one byte of every page; a fault that nobody else takes (a
// read-only or inaccessible page) comes back through the recovery point.
bool touch_pages(uintptr_t start, uintptr_t end) {
    return dovo4::runtime::with_recovery_point([=] {
        for (uintptr_t at = start; at < end; at = (at & ~(kPage - 1)) + kPage) {
            // A locked OR of zero writes without changing the byte, also while
            // another thread stores to it. Written out: compilers may turn an
            // atomic OR of zero whose result is unused into a plain load, which
            // a read-only page would let through.
            asm volatile("lock orb $0, %0" : "+m"(*reinterpret_cast<unsigned char*>(at)) : : "memory");
        }
    });
}

// Loads one byte of every page, as the game's own loads would; a fault that
// nobody else takes (an unreadable page, or one unmapped meanwhile) comes
// back through the recovery point.
bool read_pages(uintptr_t start, uintptr_t end) {
    return dovo4::runtime::with_recovery_point([=] {
        for (uintptr_t at = start; at < end; at = (at & ~(kPage - 1)) + kPage)
            (void)*reinterpret_cast<const volatile unsigned char*>(at);
    });
}

} // namespace

extern "C" {

int runtime_guest_prepare_destination(void* dst, size_t len) {
    if (len == 0) return 0;
    const auto start = reinterpret_cast<uintptr_t>(dst);
    if (start == 0 || start + len < start) return -EFAULT;
    const uintptr_t end = start + len;
    const uintptr_t first = start & ~(kPage - 1);
    const uintptr_t last = (end + kPage - 1) & ~(kPage - 1);
    if (last < end || !range_is_mapped(first, last)) return -EFAULT;
    if (start >= kRecoverableEnd) return 0;
    return touch_pages(start, std::min(end, kRecoverableEnd)) ? 0 : -EFAULT;
}

int runtime_guest_prepare_variable(void* variable, size_t len) {
    const auto start = reinterpret_cast<uintptr_t>(variable);
    if (known_usable(start, len)) return 0;
    const uint64_t generation = mapping_generation();
    const int result = runtime_guest_prepare_destination(variable, len);
    const uintptr_t page = single_guest_page(start, len);
    if (result == 0 && page != 0) remember_usable(page, generation);
    return result;
}

int runtime_guest_prepare_variable_read(const void* variable, size_t len) {
    // Most variables are writable: their check is the one the thread keeps.
    if (runtime_guest_prepare_variable(const_cast<void*>(variable), len) == 0) return 0;
    return runtime_guest_check_source(variable, len);
}

int runtime_guest_check_source(const void* src, size_t len) {
    if (len == 0) return 0;
    const auto start = reinterpret_cast<uintptr_t>(src);
    if (start == 0 || start + len < start) return -EFAULT;
    const uintptr_t end = start + len;
    // Guest memory: one look at the mapping, then one load of every page
    // under one recovery point.
    const uintptr_t below_end = std::min(end, kRecoverableEnd);
    if (start < below_end &&
        (!range_is_mapped(start & ~(kPage - 1), (below_end + kPage - 1) & ~(kPage - 1)) ||
         !read_pages(start, below_end)))
        return -EFAULT;
    for (uintptr_t at = std::max(start, kRecoverableEnd); at < end; at = (at & ~(kPage - 1)) + kPage) {
        unsigned char byte;
        if (copy_in(&byte, at, 1) != 1) return -EFAULT;
    }
    return 0;
}

long runtime_guest_read_string(const char* src, char* out, size_t cap) {
    if (!src) return -EFAULT;
    size_t done = 0;
    while (done < cap) {
        const auto at = reinterpret_cast<uintptr_t>(src) + done;
        const size_t piece = std::min<size_t>(kPage - (at % kPage), cap - done);
        if (copy_in(out + done, at, piece) != piece) return -EFAULT;
        if (const void* nul = std::memchr(out + done, 0, piece)) {
            return static_cast<const char*>(nul) - out;
        }
        done += piece;
    }
    if (cap > 0) out[cap - 1] = 0;
    return -ENAMETOOLONG;
}

int runtime_guest_copy_in(void* dst, const void* guest_src, size_t len) {
    if (len == 0) return 0;
    if (!guest_src) return -EFAULT;
    return copy_in(dst, reinterpret_cast<uintptr_t>(guest_src), len) == len ? 0 : -EFAULT;
}

int runtime_guest_copy_out(void* guest_dst, const void* src, size_t len) {
    if (len == 0) return 0;
    // Below guest memory's end the copy is made with host instructions, so a
    // small destination may take the per-thread check.
    const int checked = len <= kPage ? runtime_guest_prepare_variable(guest_dst, len)
                                     : runtime_guest_prepare_destination(guest_dst, len);
    if (checked != 0) return checked;
    const auto start = reinterpret_cast<uintptr_t>(guest_dst);
    const size_t below = start >= kRecoverableEnd ? 0 : std::min<uintptr_t>(len, kRecoverableEnd - start);
    // The check holds only until another thread changes the mapping (unmaps
    // the page, maps it again read-only): the copy itself runs under the
    // recovery point, as copies in do, and a fault in it is -EFAULT.
    if (below != 0 && !dovo4::runtime::with_recovery_point([=] { std::memcpy(guest_dst, src, below); }))
        return -EFAULT;
    if (below == len) return 0;
    // Above guest memory the kernel checks the protection for us.
    iovec local{const_cast<char*>(static_cast<const char*>(src)) + below, len - below};
    iovec remote{reinterpret_cast<void*>(start + below), len - below};
    const ssize_t put = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    return put == static_cast<ssize_t>(len - below) ? 0 : -EFAULT;
}

} // extern "C"
