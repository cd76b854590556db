#pragma once
// Host access to buffers and strings the game hands over. Nothing here trusts
// a guest pointer: unmapped or unwritable memory is reported as -EFAULT
// instead of faulting.

#include <cstddef>

namespace dovo4::runtime::files {

// Checks that [dst, dst + len) is mapped and, in guest memory (below 1 TiB),
// writable, touching every page there once (an atomic no-op write) so that
// pages the GPU side keeps write-protected are released before a host system
// call writes there. Above guest memory the system call itself reports a
// read-only page. 0 or -EFAULT.
int guest_prepare_destination(void* dst, size_t len);

// Copies a NUL-terminated guest string of at most cap - 1 characters into
// `out`. -EFAULT for a null or unreadable string, -ENAMETOOLONG when no NUL
// comes within cap - 1 characters; else its length.
long guest_read_string(const char* src, char* out, size_t cap);

// Copies len bytes from guest memory. 0 or -EFAULT.
int guest_copy_in(void* dst, const void* guest_src, size_t len);
// Copies len bytes into guest memory. 0 or -EFAULT.
int guest_copy_out(void* guest_dst, const void* src, size_t len);

} // namespace dovo4::runtime::files
