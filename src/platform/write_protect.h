#pragma once
// Write protection of pages through the kernel's userfaultfd write-protect
// interface, as an alternative to mprotect for watching stores.
//
// A store to a protected page raises SIGBUS (BUS_ADRERR, write bit set in the
// trap's error code) on the storing thread itself: no fault thread, no
// message to read; the fault dispatcher classifies it as an access violation
// like a SIGSEGV on a read-only page. Protecting or releasing a run of pages
// changes their page-table entries only, where mprotect splits and merges the
// kernel's mappings on every change.
//
// The interface works on anonymous and shared-memory (memfd) mappings that
// were registered first; a mapping replaced since its registration is
// registered again on the next protection. A write by the kernel itself (a
// read() into a protected page) fails with EFAULT, as into a read-only page.
#include <cstddef>
#include <memory>
#include <string>

namespace ks::platform {

// The system calls the interface is opened with; tests swap one for a
// refusing stand-in.
struct WriteProtectCalls {
  long (*userfaultfd)(int flags);
  int (*open_device)();  // /dev/userfaultfd, read-write
  int (*ioctl)(int fd, unsigned long request, void* argument);
  WriteProtectCalls();
};

class WriteProtector {
 public:
  // Opens the interface with SIGBUS delivery and write protection of shared
  // memory; null, with the kernel's reason in *why_not, when the kernel lacks
  // a feature or refuses (vm.unprivileged_userfaultfd, a seccomp profile, no
  // access to /dev/userfaultfd).
  static std::unique_ptr<WriteProtector> Open(std::string* why_not,
                                              const WriteProtectCalls& calls = {});
  ~WriteProtector();
  WriteProtector(const WriteProtector&) = delete;
  WriteProtector& operator=(const WriteProtector&) = delete;

  // Registers the whole pages of [address, address + size) for protection.
  // Every page must be mapped (anonymous or shared memory). False when the
  // kernel refuses.
  bool Register(void* address, size_t size);
  // Protects (protect) or releases the whole pages of the range. A protection
  // of pages whose mapping is not registered (replaced since) registers it
  // first; a release of such pages has nothing to do. False when the kernel
  // refuses.
  bool Protect(void* address, size_t size, bool protect);

 private:
  WriteProtector(int fd, const WriteProtectCalls& calls) : fd_{fd}, calls_{calls} {}
  // One request; the range is split at mapping boundaries for kernels that
  // take one mapping per request. 0 or the errno of the failure.
  int Apply(uintptr_t start, size_t size, bool protect);

  int fd_;
  WriteProtectCalls calls_;
};

}  // namespace ks::platform
