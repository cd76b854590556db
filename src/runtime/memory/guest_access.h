// Checked access to memory a game pointer names: every library goes through
// these calls of the memory emulation for such memory. Nothing here trusts
// the pointer: a null, unmapped or unwritable one is reported as -EFAULT
// instead of faulting. Host calling convention; none is a game import.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Checks that [dst, dst + len) is mapped and, in guest memory (below 1 TiB),
// writable, touching every page there once (an atomic no-op write) so that
// pages the GPU side keeps write-protected are released before a host system
// call writes there. Above guest memory the system call itself reports a
// read-only page. 0 or -EFAULT.
int runtime_guest_prepare_destination(void* dst, std::size_t len);
// As runtime_guest_prepare_destination, for a small variable the host reads
// and changes in place with its own instructions (never a system call): a
// thread checks the guest page it last found usable once per change of the
// mappings, so a mutex used again and again costs no system call.
int runtime_guest_prepare_variable(void* variable, std::size_t len);
// Checks that [src, src + len) can be read, reading one byte of every page
// without faulting; for buffers the host reads in place after the check.
// 0 or -EFAULT.
int runtime_guest_check_source(const void* src, std::size_t len);
// Copies a NUL-terminated string of at most cap - 1 characters into `out`.
// -EFAULT for a null or unreadable string, -ENAMETOOLONG when no NUL comes
// within cap - 1 characters; else its length.
long runtime_guest_read_string(const char* src, char* out, std::size_t cap);
// Copies len bytes from game memory. 0 or -EFAULT.
int runtime_guest_copy_in(void* dst, const void* guest_src, std::size_t len);
// Copies len bytes into game memory. 0 or -EFAULT.
int runtime_guest_copy_out(void* guest_dst, const void* src, std::size_t len);

}  // extern "C"

namespace dovo4::runtime {

// One value through a game pointer: false for a null, unmapped or (for a
// store) unwritable one.
template <typename T>
bool guest_load(const void* guest, T& out) {
  return runtime_guest_copy_in(&out, guest, sizeof(T)) == 0;
}
template <typename T>
bool guest_store(void* guest, const T& value) {
  return runtime_guest_copy_out(guest, &value, sizeof(T)) == 0;
}

}  // namespace dovo4::runtime
