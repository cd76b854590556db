// Reservations, placeholders and commits of the host memory layer.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "platform/memory.h"

namespace ks::platform {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// Owns one reservation for the length of a test. A failed reserve is recorded with EXPECT, since
// ASSERT cannot return from a constructor; the base then stays null, the destructor releases
// nothing, and the test body goes on unless it checks the base itself.
struct Reserved {
  void* base = nullptr;
  std::size_t size = 0;
  explicit Reserved(std::size_t bytes, std::size_t alignment = 0) : size(bytes) {
    const MemStatus s = reserve(nullptr, bytes, &base, alignment);
    EXPECT_TRUE(s.ok()) << describe(s, "reserve");
  }
  ~Reserved() {
    if (base) release(base, size);
  }
  char* at(std::size_t offset) const { return static_cast<char*>(base) + offset; }
};

TEST(PlatformReservation, AnywhereHonoursAlignmentAndIsInaccessible) {
  // The alignment is far larger than the size, so an address that is merely page aligned would
  // seldom pass the modulo check below.
  Reserved r(4 * kMiB, 64 * kMiB);
  ASSERT_NE(r.base, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.base) % (64 * kMiB), 0u);
  EXPECT_TRUE(is_reserved(r.base, r.size));
  // One page more than was reserved: the whole range has to be reserved, not just its start.
  EXPECT_FALSE(is_reserved(r.at(0), r.size + host_page_size()));

  MemInfo info;
  ASSERT_TRUE(query(r.at(kMiB), &info).ok());
  EXPECT_TRUE(info.mapped);
  EXPECT_TRUE(info.reserved);
  EXPECT_EQ(info.access, kAccessNone);
}

TEST(PlatformReservation, WantedAddressNeverReplacesAnExistingMapping) {
  void* existing = mmap(nullptr, kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(existing, MAP_FAILED);
  std::memset(existing, 0x5A, kMiB);

  // Starts as a non-null value so that the null check below shows that a failed reserve clears the
  // output.
  void* out = reinterpret_cast<void*>(1);
  const MemStatus s = reserve(existing, kMiB, &out);
  EXPECT_EQ(s.error, MemError::AddressInUse);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(existing)[kMiB - 1], 0x5A);
  EXPECT_FALSE(is_reserved(existing, kMiB));
  munmap(existing, kMiB);
}

TEST(PlatformReservation, RejectsBadArguments) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t alignment;
  };
  // With 4096-byte pages the rows ask for sizes 0 and 4097, then alignments 12288 and 2048. Each
  // row breaks one rule, and an alignment of 0 stands for no special wish.
  const std::size_t page = host_page_size();
  const Case cases[] = {
      {"zero size", 0, 0},
      {"size not a page multiple", page + 1, 0},
      {"alignment not a power of two", page, 3 * page},
      {"alignment below a page", page, page / 2},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(reserve(nullptr, c.size, &out, c.alignment).error, MemError::InvalidArgument)
        << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
  }
}

TEST(PlatformReservation, FixedOperationsOutsideAReservationAreRefused) {
  void* plain = mmap(nullptr, kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(plain, MAP_FAILED);
  std::memset(plain, 0x11, kMiB);
  EXPECT_EQ(make_placeholder(plain, kMiB).error, MemError::InvalidArgument);
  EXPECT_EQ(commit(plain, kMiB, kAccessReadWrite).error, MemError::InvalidArgument);
  // A valid section leaves the target address as the one thing wrong with the map_view call below.
  Section section;
  ASSERT_TRUE(create_section("ks-test", kMiB, &section).ok());
  void* out = nullptr;
  EXPECT_EQ(map_view(section, 0, kMiB, plain, kAccessReadWrite, &out).error,
            MemError::InvalidArgument);
  EXPECT_EQ(static_cast<unsigned char*>(plain)[0], 0x11);  // untouched
  // Release is refused as well, so the mapping is still there for munmap to remove.
  EXPECT_EQ(release(plain, kMiB).error, MemError::InvalidArgument);
  close_section(&section);
  munmap(plain, kMiB);

  // A range that starts inside a reservation but runs past its end.
  Reserved r(kMiB);
  // The range runs from 512 KiB to 1.5 MiB while the reservation ends at 1 MiB.
  EXPECT_EQ(make_placeholder(r.at(kMiB / 2), kMiB).error, MemError::InvalidArgument);
}

TEST(PlatformReservation, CommitKeepsContentsAndDecommitZeroes) {
  Reserved r(kMiB);
  const std::size_t page = host_page_size();
  ASSERT_TRUE(commit(r.at(0), 2 * page, kAccessReadWrite).ok());
  EXPECT_EQ(r.at(0)[0], 0);
  r.at(0)[0] = 7;
  // Committing pages that are already committed changes their access and keeps their bytes, so the
  // 7 survives.
  ASSERT_TRUE(commit(r.at(0), 2 * page, kAccessRead).ok());
  EXPECT_EQ(r.at(0)[0], 7);

  MemInfo info;
  ASSERT_TRUE(query(r.at(0), &info).ok());
  EXPECT_EQ(info.access, kAccessRead);

  ASSERT_TRUE(decommit(r.at(0), 2 * page).ok());
  ASSERT_TRUE(query(r.at(0), &info).ok());
  EXPECT_EQ(info.access, kAccessNone);
  EXPECT_TRUE(info.reserved);
  // Decommitted pages cannot be read, so they are committed again to see that the 7 is gone.
  ASSERT_TRUE(commit(r.at(0), 2 * page, kAccessReadWrite).ok());
  EXPECT_EQ(r.at(0)[0], 0);
}

TEST(PlatformReservation, MappingCountLimitIsReportedAsSuch) {
  // Alternate protections page by page until the kernel refuses to split
  // further; that refusal must be told apart from a lack of memory.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own allocator needs new mappings while they are exhausted";
#endif
  const std::size_t limit = mapping_limit();
  if (limit == 0 || limit > (1u << 20)) GTEST_SKIP() << "mapping limit unknown or huge";
  const std::size_t page = host_page_size();
  // Enough pages to pass the limit whatever is mapped already. For a limit of 65530 this is 131076
  // pages, of which every second one, 65538 in all, would be made readable.
  const std::size_t pages = 2 * limit + 16;
  Reserved r(pages * page);
  ASSERT_NE(r.base, nullptr);
  MemStatus last;
  // Stepping by two leaves an inaccessible page between readable ones. Neighbours with equal
  // access would merge into one mapping and the count would not grow.
  for (std::size_t i = 0; i < pages; i += 2) {
    last = protect(r.at(i * page), page, kAccessRead);
    if (!last.ok()) break;
  }
  // Fails if the loop reached its end without a refusal, in which case there is no error to
  // examine.
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error, MemError::MapCountLimit);
  EXPECT_NE(describe(last, "mprotect").find("vm.max_map_count"), std::string::npos);
  // Give the address space back in one piece.
  ASSERT_TRUE(make_placeholder(r.base, r.size).ok());
}

}  // namespace
}  // namespace ks::platform
