// Userfaultfd write protection: refusals say why, a store to a protected page
// reaches the fault handlers as a write access violation on its own thread,
// and a mapping replaced since its registration is protected again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fault_dispatcher.h"
#include "platform/write_protect.h"

namespace ks::platform {
namespace {

constexpr size_t kPages = 4;
constexpr size_t kSize = kPages * 4096;

// Stands in for a system call that fails the usual way, with -1 returned and the reason in errno.
// The EPERM set here is what the expected text shows as "Operation not permitted".
long RefusedSyscall(int) {
  errno = EPERM;
  return -1;
}
int NoDevice() {
  errno = ENOENT;
  return -1;
}
// Yields a real descriptor, so that opening the device succeeds in the second case and the refusal
// has to come from the ioctl that follows.
int DevNull() { return open("/dev/null", O_RDWR | O_CLOEXEC); }
int RefusedNewDescriptor(int, unsigned long, void*) {
  errno = EPERM;
  return -1;
}
// Fails the UFFDIO_API request alone and passes other requests to the real ioctl, so the third
// case gets a genuine userfaultfd and is stopped at the feature handshake.
int RefusedApi(int fd, unsigned long request, void* argument) {
  if (request == UFFDIO_API) {
    errno = EINVAL;
    return -1;
  }
  return ioctl(fd, request, argument);
}

TEST(WriteProtector, RefusalsSayWhy) {
  struct Case {
    const char* name;
    WriteProtectCalls calls;
    const char* reason;
  } cases[] = {
      {"system call and device refused", {}, "userfaultfd: Operation not permitted; "
                                             "/dev/userfaultfd: No such file or directory"},
      {"device refuses a descriptor", {}, "userfaultfd: Operation not permitted; "
                                          "/dev/userfaultfd: Operation not permitted"},
      {"features missing", {}, "userfaultfd write protection of shared memory with SIGBUS "
                               "delivery: Invalid argument"},
  };
  cases[0].calls.userfaultfd = RefusedSyscall;
  cases[0].calls.open_device = NoDevice;
  cases[1].calls.userfaultfd = RefusedSyscall;
  cases[1].calls.open_device = DevNull;
  cases[1].calls.ioctl = RefusedNewDescriptor;
  cases[2].calls.ioctl = RefusedApi;
  for (const Case& c : cases) {
    std::string why_not;
    // The third case keeps the default calls apart from ioctl, so it needs a host that grants
    // userfaultfd. Where a plain Open already fails, an earlier step would give the reason and the
    // text would differ, hence the skip.
    if (c.calls.ioctl == RefusedApi && WriteProtector::Open(nullptr) == nullptr) continue;
    EXPECT_EQ(WriteProtector::Open(&why_not, c.calls), nullptr) << c.name;
    EXPECT_EQ(why_not, c.reason) << c.name;
  }
}

// Carries the test's objects to the fault handler and its findings back. Apart from the counter,
// the findings describe the latest fault.
struct Seen {
  std::atomic<int> faults{0};
  FaultAccess access = FaultAccess::None;
  uintptr_t address = 0;
  int signal = 0;
  WriteProtector* protector = nullptr;
  uint8_t* base = nullptr;
};
Seen g_seen;

// As the page watching does: release the page and resume the store.
FaultResult ReleaseOnWrite(FaultContext& ctx, void*) {
  // Faults outside the test's mapping are left to other handlers, so an unrelated crash is not
  // mistaken for an expected trap.
  const auto base = reinterpret_cast<uintptr_t>(g_seen.base);
  if (ctx.fault_address < base || ctx.fault_address >= base + kSize) {
    return FaultResult::NotHandled;
  }
  g_seen.faults++;
  g_seen.access = ctx.access;
  g_seen.address = ctx.fault_address;
  g_seen.signal = ctx.signal;
  // Rounds down to the page: a fault at base + 4099 gives base + 4096. Just that page is released,
  // which the later steps depend on, as they need pages 2 and 3 still protected.
  const uintptr_t page = ctx.fault_address & ~uintptr_t{4095};
  return g_seen.protector->Protect(reinterpret_cast<void*>(page), 4096, false)
             ? FaultResult::Resume
             : FaultResult::NotHandled;
}

// Maps a fresh zero-filled memory file of kSize bytes. With a null `at` the kernel picks the
// address; otherwise MAP_FIXED replaces whatever is mapped there. The descriptor can be closed at
// once because the mapping keeps the file alive.
uint8_t* MapShared(void* at) {
  const int fd = memfd_create("write-protect-test", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kSize) != 0) return nullptr;
  void* p = mmap(at, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | (at ? MAP_FIXED : 0), fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

TEST(WriteProtector, StoresToProtectedSharedPagesTrapAsWrites) {
  std::string why_not;
  auto protector = WriteProtector::Open(&why_not);
  if (!protector) GTEST_SKIP() << why_not;
  uint8_t* base = MapShared(nullptr);
  ASSERT_NE(base, nullptr);
  InstallFaultDispatcher();
  ASSERT_TRUE(AddFaultHandler(ReleaseOnWrite, nullptr, kFaultPriorityGpu));
  // The handler reads both pointers, so they must be set before the first store to a protected
  // page.
  g_seen.protector = protector.get();
  g_seen.base = base;
  ASSERT_TRUE(protector->Register(base, kSize));
  base[0] = 7;  // a page behind every entry
  ASSERT_TRUE(protector->Protect(base, kSize, true));

  EXPECT_EQ(base[4096 + 3], 0) << "reads do not trap";
  EXPECT_EQ(g_seen.faults.load(), 0);
  // The store traps, the handler releases page 1, and the resumed store then lands, which is why
  // the 9 is readable below.
  base[4096 + 3] = 9;
  EXPECT_EQ(g_seen.faults.load(), 1);
  EXPECT_EQ(g_seen.signal, SIGBUS);
  EXPECT_EQ(g_seen.access, FaultAccess::Write);
  EXPECT_EQ(g_seen.address, reinterpret_cast<uintptr_t>(base + 4096 + 3));
  EXPECT_EQ(base[4096 + 3], 9);
  base[4096 + 4] = 9;
  EXPECT_EQ(g_seen.faults.load(), 1) << "the released page stays writable";

  // A write by the kernel into a protected page fails as into a read-only one.
  int pipe_ends[2];
  // Reading from a pipe makes the kernel itself write to page 2, still protected. The call returns
  // EFAULT instead of raising a signal, so the count stays at 1.
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(write(pipe_ends[1], "xy", 2), 2);
  EXPECT_EQ(read(pipe_ends[0], base + 2 * 4096, 2), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(g_seen.faults.load(), 1);
  close(pipe_ends[0]);
  close(pipe_ends[1]);

  // The mapping replaced: protecting registers it again, and stores trap.
  ASSERT_EQ(MapShared(base), base);
  // The new mapping did not inherit the registration of the one it replaced, so this call succeeds
  // only if the protector notices and registers the range again.
  ASSERT_TRUE(protector->Protect(base, kSize, true));
  base[3 * 4096] = 5;
  EXPECT_EQ(g_seen.faults.load(), 2);
  ASSERT_TRUE(protector->Protect(base, kSize, false));
  base[0] = 1;
  EXPECT_EQ(g_seen.faults.load(), 2);

  // The handler uses the protector, which is destroyed when the test returns, so it has to be
  // removed first.
  RemoveFaultHandler(ReleaseOnWrite, nullptr);
  munmap(base, kSize);
}

}  // namespace
}  // namespace ks::platform
