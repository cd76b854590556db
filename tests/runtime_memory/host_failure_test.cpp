// A host mapping call that fails (here: the kernel's limit on mappings) gives
// the game the console's error and leaves tables and mappings in agreement.
#include <cstring>

#include "guest_memory/memory_fixture.h"
#include "platform/memory.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory::testing {
namespace {

namespace plat = ks::platform;

// Uses up the process's mappings by alternating page protections in a host
// range of its own; gives them back when it goes.
class MappingExhaustion {
 public:
  MappingExhaustion() {
    const std::size_t limit = plat::mapping_limit();
    page_ = plat::host_page_size();
    size_ = (2 * limit + 64) * page_;
    if (!plat::reserve(nullptr, size_, &base_)) return;
    for (std::size_t i = 0; i < 2 * limit + 64; i += 2) {
      if (!plat::protect(static_cast<char*>(base_) + i * page_, page_, plat::kAccessRead)) {
        exhausted_ = true;
        break;
      }
    }
  }
  ~MappingExhaustion() {
    if (base_) {
      plat::make_placeholder(base_, size_);
      plat::release(base_, size_);
    }
  }
  bool exhausted() const { return exhausted_; }

 private:
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t page_ = 0;
  bool exhausted_ = false;
};

using HostFailure = GuestMemory;

TEST_F(HostFailure, MappingLimitGivesTheConsoleErrorAndChangesNothing) {
  const std::size_t limit = plat::mapping_limit();
  if (limit == 0 || limit > (1u << 20)) GTEST_SKIP() << "mapping limit unknown or huge";
  const std::int64_t off = allocate(6 * P);
  const std::uint64_t a = map(off, 4 * P, kRW, kGuestBase + 0x500000, kMapFixed);
  ASSERT_NE(a, 0u);
  std::memset(ptr(a), 0x42, 4 * P);

  std::int32_t map_error = 0, unmap_error = 0, protect_error = 0;
  {
    MappingExhaustion exhaustion;
    ASSERT_TRUE(exhaustion.exhausted());
    std::uint64_t middle = a + P;
    ::testing::internal::CaptureStderr();
    map_error = direct_map(&middle, P, kRW, kMapFixed, off + 4 * SP, 0);
    unmap_error = direct_unmap(a + P, P);
    protect_error = kernel_mprotect(a + 2 * P, P, kProtCpuRead);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("limit on the number of mappings"), std::string::npos) << err;
  }
  EXPECT_EQ(map_error, kErrNoMemory);
  EXPECT_EQ(unmap_error, kErrNoMemory);
  EXPECT_EQ(protect_error, kErrInvalid);

  // One region as before, its bytes and access intact.
  VirtualQueryInfo info{};
  ASSERT_EQ(virtual_query(a + P, 0, &info, sizeof info), kOk);
  EXPECT_EQ(info.start, a);
  EXPECT_EQ(info.end, a + 4 * P);
  EXPECT_EQ(info.prot, kRW);
  EXPECT_EQ(ptr(a + P)[0], 0x42);
  EXPECT_EQ(ptr(a + 3 * P)[P - 1], 0x42);
  EXPECT_EQ(host_access_at(a + 2 * P), plat::kAccessReadWrite);

  // With mappings available again, the same calls succeed.
  std::uint64_t middle = a + P;
  EXPECT_EQ(direct_map(&middle, P, kRW, kMapFixed, off + 4 * SP, 0), kOk);
  EXPECT_EQ(ptr(a + P)[0], 0);
  EXPECT_EQ(kernel_mprotect(a + 2 * P, P, kProtCpuRead), kOk);
  EXPECT_EQ(host_access_at(a + 2 * P), plat::kAccessRead);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing
