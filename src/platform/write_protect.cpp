// Page write protection through userfaultfd. See write_protect.h.
#include "platform/write_protect.h"

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ks::platform {
namespace {

constexpr uintptr_t kPage = 4096;
// MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it harmlessly.
constexpr int kPopulateWrite = 23;

long SystemUserfaultfd(int flags) {
  return syscall(SYS_userfaultfd, flags);
}

int OpenDevice() {
  return open("/dev/userfaultfd", O_RDWR | O_CLOEXEC);
}

int SystemIoctl(int fd, unsigned long request, void* argument) {
  return ioctl(fd, request, argument);
}

// Features the watching needs: write-protect faults on shared memory, raised
// as SIGBUS on the faulting thread.
constexpr uint64_t kFeatures =
    UFFD_FEATURE_SIGBUS | UFFD_FEATURE_PAGEFAULT_FLAG_WP | UFFD_FEATURE_WP_HUGETLBFS_SHMEM;

std::string Reason(const char* step, int error) {
  return std::string{step} + ": " + std::strerror(error);
}

// The whole pages [start, end) that [address, address + size) touches.
struct PageSpan {
  uintptr_t start;
  uintptr_t end;
};
PageSpan PagesOf(void* address, size_t size) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  return {at & ~(kPage - 1), (at + size + kPage - 1) & ~(kPage - 1)};
}

}  // namespace

WriteProtectCalls::WriteProtectCalls()
    : userfaultfd{SystemUserfaultfd}, open_device{OpenDevice}, ioctl{SystemIoctl} {}

std::unique_ptr<WriteProtector> WriteProtector::Open(std::string* why_not,
                                                     const WriteProtectCalls& calls) {
  const auto refuse = [&](std::string reason) -> std::unique_ptr<WriteProtector> {
    if (why_not != nullptr) *why_not = std::move(reason);
    return nullptr;
  };
  // User-mode faults only: what an unprivileged process may ask for whatever
  // vm.unprivileged_userfaultfd says; the kernel's own writes fail either way
  // (SIGBUS delivery).
  int fd = static_cast<int>(calls.userfaultfd(O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
  int error = fd < 0 ? errno : 0;
  if (fd < 0 && error == EINVAL) {
    // A kernel before user-mode-only descriptors.
    fd = static_cast<int>(calls.userfaultfd(O_CLOEXEC | O_NONBLOCK));
    error = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    // Refused by policy: the device hands out descriptors to those who may open it.
    const int device = calls.open_device();
    if (device < 0) {
      return refuse(Reason("userfaultfd", error) + "; /dev/userfaultfd: " + std::strerror(errno));
    }
    fd = calls.ioctl(device, USERFAULTFD_IOC_NEW,
                     reinterpret_cast<void*>(static_cast<intptr_t>(O_CLOEXEC | O_NONBLOCK)));
    const int device_error = errno;
    close(device);
    if (fd < 0) {
      return refuse(Reason("userfaultfd", error) + "; /dev/userfaultfd: " +
                    std::strerror(device_error));
    }
  }
  uffdio_api api{};
  api.api = UFFD_API;
  api.features = kFeatures;
  if (calls.ioctl(fd, UFFDIO_API, &api) != 0) {
    const int api_error = errno;
    close(fd);
    return refuse(Reason("userfaultfd write protection of shared memory with SIGBUS delivery",
                         api_error));
  }
  return std::unique_ptr<WriteProtector>{new WriteProtector{fd, calls}};
}

WriteProtector::~WriteProtector() {
  close(fd_);
}

bool WriteProtector::Register(void* address, size_t size) {
  const auto [start, end] = PagesOf(address, size);
  if (size == 0 || end <= start) return size == 0;
  uffdio_register request{};
  request.range.start = start;
  request.range.len = end - start;
  request.mode = UFFDIO_REGISTER_MODE_WP;
  if (calls_.ioctl(fd_, UFFDIO_REGISTER, &request) != 0) return false;
  if ((request.ioctls & (uint64_t{1} << _UFFDIO_WRITEPROTECT)) == 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

int WriteProtector::Apply(uintptr_t start, size_t size, bool protect) {
  uffdio_writeprotect request{};
  request.range.start = start;
  request.range.len = size;
  // Nobody waits on a fault (SIGBUS delivery): a release wakes no one.
  request.mode = protect ? UFFDIO_WRITEPROTECT_MODE_WP : UFFDIO_WRITEPROTECT_MODE_DONTWAKE;
  if (calls_.ioctl(fd_, UFFDIO_WRITEPROTECT, &request) == 0) return 0;
  int error = errno;
  if (error == ENOENT && protect) {
    // A mapping replaced since its registration: register it again.
    if (!Register(reinterpret_cast<void*>(start), size)) return errno;
    if (calls_.ioctl(fd_, UFFDIO_WRITEPROTECT, &request) == 0) return 0;
    error = errno;
  }
  if (error != ENOENT) return error;
  if (size <= kPage) {
    // An unregistered page was never protected: nothing to release.
    return protect ? error : 0;
  }
  // Kernels before 6.5 take one mapping per request, and a release may
  // cover unregistered mappings: halve the range at a page boundary.
  const size_t half = (size / 2 + kPage - 1) & ~(kPage - 1);
  const int first = Apply(start, half, protect);
  const int second = Apply(start + half, size - half, protect);
  return first != 0 ? first : second;
}

bool WriteProtector::Protect(void* address, size_t size, bool protect) {
  const auto [start, end] = PagesOf(address, size);
  if (size == 0) return true;
  if (end <= start) {
    errno = EINVAL;
    return false;
  }
  const int error = Apply(start, end - start, protect);
  if (error == 0 && !protect) {
    // A registered shared mapping keeps its page-table entries read-only
    // until written (write notification): the release alone would leave a
    // kernel fault on the first store to every page. Made writable here in
    // one call; a failure (an inaccessible page) leaves those faults.
    madvise(reinterpret_cast<void*>(start), end - start, kPopulateWrite);
  }
  errno = error;
  return error == 0;
}

}  // namespace ks::platform
