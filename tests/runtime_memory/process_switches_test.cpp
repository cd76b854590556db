// Switches read once per process: KS_GUEST_COMMIT_ON_MAP (when the pool is
// made) and KS_TOGGLE_FILE (when the GPU side installs its hooks). This
// program holds only tests that set them before that first use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>

#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory {
namespace {

// Checks two environment switches whose values are taken once per process, so each test sets its
// variable before the call that first needs it. The commit test measures the blocks the pool's
// file really occupies, not its length, so pages never committed count as nothing. The toggle test
// rewrites and removes a file and waits for the published mask to follow.
long long allocated_bytes() {
  struct stat st {};
  EXPECT_EQ(fstat(state().section.fd, &st), 0);
  return static_cast<long long>(st.st_blocks) * 512;
}

TEST(CommitOnMap, PagesAreAllocatedWhenMappedAndReturnedWhenReleased) {
  ASSERT_EQ(setenv("KS_GUEST_COMMIT_ON_MAP", "1", 1), 0);
  // The variable must already be set here, since this call may create the pool.
  runtime_memory_reserve();
  std::int64_t off = -1;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(direct_allocate(0, INT64_MAX, 64 * kPageSize, 0, 0, &off), kOk);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("committed as the game maps it"), std::string::npos) << out;
  ASSERT_TRUE(state().commit_on_map);
  // Allocating 64 pages only assigns pool offsets; no storage is used until part of them is
  // mapped.
  EXPECT_EQ(allocated_bytes(), 0);

  std::uint64_t address = 0;
  ASSERT_EQ(direct_map(&address, 16 * kPageSize, 0x3, 0, off, 0), kOk);
  EXPECT_GE(allocated_bytes(), static_cast<long long>(16 * kPageSize));

  // The 16 pages are still mapped at this point, so releasing the allocation must also give back
  // their storage.
  ASSERT_EQ(direct_release(off, 64 * kPageSize), kOk);
  EXPECT_EQ(allocated_bytes(), 0);
}

TEST(ToggleFile, MaskIsReadFromTheFileAndChangesAreFollowed) {
  char path[] = "/tmp/ks-toggle-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "1\n", 2), 2);
  close(fd);
  ASSERT_EQ(setenv("KS_TOGGLE_FILE", path, 1), 0);
  // Null hooks are enough: the call is made for its reading of KS_TOGGLE_FILE.
  runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);

  // Polls every 20 ms for up to 60 seconds and returns the last value seen, so a timeout fails the
  // comparison at the caller and shows the actual mask.
  auto wait_for = [](std::uint64_t value) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runtime_disabled_optimizations.load() != value && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return runtime_disabled_optimizations.load();
  };
  EXPECT_EQ(wait_for(1), 1u);

  // With the cache off, lookups still answer from the tables.
  runtime_memory_reserve();
  std::uint64_t address = 0;
  ASSERT_EQ(map_flexible(&address, 2 * kPageSize, 0x33, 0), kOk);
  // The range fits inside the mapping, so the full length comes back, and a repeated call must
  // give the same answer.
  EXPECT_EQ(runtime_memory_clamp(address, 2 * kPageSize), 2 * kPageSize);
  EXPECT_EQ(runtime_memory_clamp(address, 2 * kPageSize), 2 * kPageSize);
  EXPECT_EQ(runtime_memory_is_mapped(address + kPageSize, kPageSize), 1);

  std::FILE* f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("6", f);
  std::fclose(f);
  EXPECT_EQ(wait_for(6), 6u);
  std::remove(path);
  EXPECT_EQ(wait_for(0), 0u);  // a missing file reads as 0
}

}  // namespace
}  // namespace dovo4::runtime::memory
