// Addresses are traced back to the module that holds them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <gnu/libc-version.h>

#include "platform/host_modules.h"

namespace ks::platform {
namespace {

// Checks that an address can be traced to the module mapped around it, by a live search and by a
// snapshot taken beforehand. LocalFunction lends an address inside the test binary, libc functions
// lend addresses inside a shared library, and 0x10 stands for memory that nothing maps. The first
// test pins down the live answers; the second then uses the live search as the yardstick for the
// snapshot.
void LocalFunction() {}

TEST(HostModules, ProgramLibraryAndNothing) {
  struct Case {
    const char* what;
    uintptr_t address;
    bool found;
    std::string file_prefix;
  };
  const Case cases[] = {
      {"this test program", reinterpret_cast<uintptr_t>(&LocalFunction), true, "platform_host_modules_test"},
      {"the C library", reinterpret_cast<uintptr_t>(&gnu_get_libc_version), true, "libc"},
      {"nothing mapped", uintptr_t{0x10}, false, ""},
  };
  for (const Case& c : cases) {
    HostModule m;
    ASSERT_EQ(FindHostModule(c.address, &m), c.found) << c.what;
    if (!c.found) continue;
    // Searching backwards from position 0 can match at the very start alone, so 0 means the file
    // name begins with the prefix, whatever version suffix follows.
    EXPECT_EQ(ModuleFileName(m.path).rfind(c.file_prefix, 0), 0u) << c.what << ": " << m.path;
    EXPECT_LE(m.base, c.address) << c.what;
  }
}

// The snapshot answers like the live search, without locking or allocating.
TEST(HostModules, SnapshotAgreesWithTheLiveSearch) {
  SnapshotHostModules();
  const uintptr_t addresses[] = {reinterpret_cast<uintptr_t>(&LocalFunction),
                                 reinterpret_cast<uintptr_t>(&gnu_get_libc_version),
                                 reinterpret_cast<uintptr_t>(&std::printf), uintptr_t{0x10}};
  for (uintptr_t address : addresses) {
    HostModule live;
    const bool found = FindHostModule(address, &live);
    const SnapshotRange* range = FindSnapshotModule(address);
    ASSERT_EQ(range != nullptr, found) << std::hex << address;
    if (!found) continue;
    EXPECT_EQ(range->base, live.base);
    // The snapshot name sits in a fixed array, so the live name is cut to leave room for the
    // terminator.
    EXPECT_EQ(std::string(range->name), ModuleFileName(live.path).substr(0, sizeof range->name - 1));
    EXPECT_LE(range->start, address);
    EXPECT_LT(address, range->end);
  }
}

}  // namespace
}  // namespace ks::platform
