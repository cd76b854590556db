// With KS_GUEST_COMMIT_ON_MAP=1 the pool's pages are allocated when they are
// mapped, and zeroing gives them back. The switch is read when the pool is
// made, so this program holds this one test only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory {
namespace {

long long allocated_bytes() {
  struct stat st {};
  EXPECT_EQ(fstat(state().section.fd, &st), 0);
  return static_cast<long long>(st.st_blocks) * 512;
}

TEST(CommitOnMap, PagesAreAllocatedWhenMappedAndReturnedWhenReleased) {
  ASSERT_EQ(setenv("KS_GUEST_COMMIT_ON_MAP", "1", 1), 0);
  runtime_memory_reserve();
  std::int64_t off = -1;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(direct_allocate(0, INT64_MAX, 64 * kPageSize, 0, 0, &off), kOk);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("committed as the game maps it"), std::string::npos) << out;
  ASSERT_TRUE(state().commit_on_map);
  EXPECT_EQ(allocated_bytes(), 0);

  std::uint64_t address = 0;
  ASSERT_EQ(direct_map(&address, 16 * kPageSize, 0x3, 0, off, 0), kOk);
  EXPECT_GE(allocated_bytes(), static_cast<long long>(16 * kPageSize));

  ASSERT_EQ(direct_release(off, 64 * kPageSize), kOk);
  EXPECT_EQ(allocated_bytes(), 0);
}

}  // namespace
}  // namespace dovo4::runtime::memory
