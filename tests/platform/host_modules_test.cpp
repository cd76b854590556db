// Addresses are traced back to the module that holds them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <gnu/libc-version.h>

#include "platform/host_modules.h"

namespace ks::platform {
namespace {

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
    EXPECT_EQ(ModuleFileName(m.path).rfind(c.file_prefix, 0), 0u) << c.what << ": " << m.path;
    EXPECT_LE(m.base, c.address) << c.what;
  }
}

}  // namespace
}  // namespace ks::platform
