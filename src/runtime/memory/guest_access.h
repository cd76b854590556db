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
// As runtime_guest_prepare_variable, for a variable the host only reads in
// place: it need only be readable (a page the game made read-only passes,
// checked as runtime_guest_check_source does; a writable one takes the
// per-thread check).
int runtime_guest_prepare_variable_read(const void* variable, std::size_t len);
// Checks that [src, src + len) can be read, reading one byte of every page
// as the game would (a page the GPU side took away is handed back first, its
// GPU bytes read back where the readbacks mode wants it; one the game made
// unreadable fails); for buffers the host reads in place after the check.
// 0 or -EFAULT.
int runtime_guest_check_source(const void* src, std::size_t len);
// Copies a NUL-terminated string of at most cap - 1 characters into `out`.
// -EFAULT for a null or unreadable string, -ENAMETOOLONG when no NUL comes
// within cap - 1 characters; else its length.
long runtime_guest_read_string(const char* src, char* out, std::size_t cap);
// Copies len bytes from game memory, as the game's own loads see it. 0 or
// -EFAULT.
int runtime_guest_copy_in(void* dst, const void* guest_src, std::size_t len);
// Copies len bytes into game memory, under the recovery point like copies
// in: a destination unmapped or made read-only by another thread meanwhile
// is -EFAULT, never a fault. 0 or -EFAULT.
int runtime_guest_copy_out(void* guest_dst, const void* src, std::size_t len);

// A host system call that moves bytes between a host descriptor and game
// memory (read, pread, write, pwrite): `call(context, at, n, done)` moves up
// to n bytes at host address `at`, `done` bytes into the transfer, and
// answers as the system call does (bytes moved, or -1 with errno).
typedef long (*RuntimeGuestTransferCall)(const void* context, void* at, std::size_t n, std::size_t done);

// Runs such a call for [guest, guest + len): into game memory when `into`,
// else out of it. The kernel cannot take a fault of the GPU side's
// watchers: a page they hold (write-watched, or read-watched until the GPU's
// bytes come back) fails its copy with EFAULT, and may do so again whenever
// the GPU side watches a page anew. So the destination is touched first,
// and a call that meets such a page anyway goes again through a host buffer
// (copied in or out by the checked copies, through the fault handler),
// which it may do safely: a call that fails with EFAULT has moved nothing.
// A short count on a regular file (`host_fd`) is followed by a call for the
// rest, which ends at the end of the file. Bytes moved (all of them, or
// fewer only as the descriptor gives them: the end of a file, a pipe's
// room); -EFAULT when the game's own protection forbids the access or
// nothing is mapped, also when that comes about partway (another thread
// unmaps a page of the buffer): as on the console the call fails whole,
// never with a partial count. A source is checked whole before the first
// byte moves, so a bad one writes nothing: by the game's mapping records
// where they cover it (runtime_memory_game_maps), else by reading a byte of
// each page. -errno of the call.
long runtime_guest_transfer(int host_fd, void* guest, std::size_t len, bool into,
                            RuntimeGuestTransferCall call, const void* context);

}  // extern "C"

namespace dovo4::runtime {

// runtime_guest_transfer with a callable `call(at, n, done)`.
template <typename Call>
long guest_transfer(int host_fd, void* guest, std::size_t len, bool into, const Call& call) {
  return runtime_guest_transfer(
      host_fd, guest, len, into,
      [](const void* context, void* at, std::size_t n, std::size_t done) -> long {
        return (*static_cast<const Call*>(context))(at, n, done);
      },
      &call);
}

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
