// Sections and views: shared bytes, carving a view, zeroing and commits.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"

namespace ks::platform {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// Gives each test its own 16 MiB reservation and 64 MiB section. The section is the larger, so a
// view of all of it has to be placed outside the reservation. A fatal failure in SetUp skips the
// test body but not TearDown, which is why TearDown checks the base.
class SectionViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reserve(nullptr, kSpan, &base_).ok());
    ASSERT_TRUE(create_section("ks-test-section", 64 * kMiB, &section_).ok());
    page_ = host_page_size();
  }
  void TearDown() override {
    close_section(&section_);
    if (base_) release(base_, kSpan);
  }
  char* at(std::size_t offset) { return static_cast<char*>(base_) + offset; }

  static constexpr std::size_t kSpan = 16 * kMiB;
  void* base_ = nullptr;
  Section section_;
  std::size_t page_ = 0;
};

TEST_F(SectionViews, ViewsOfOneOffsetShareBytes) {
  void* a = nullptr;
  void* b = nullptr;
  void* backing = nullptr;
  // The first two views show the section from 1 MiB on, at two places in the reservation. The
  // third shows the whole section at an address the layer picks, so byte 123 of the first view is
  // byte 1 MiB + 123 of the third.
  ASSERT_TRUE(map_view(section_, kMiB, kMiB, at(0), kAccessReadWrite, &a).ok());
  ASSERT_TRUE(map_view(section_, kMiB, kMiB, at(4 * kMiB), kAccessRead, &b).ok());
  ASSERT_TRUE(map_view(section_, 0, 64 * kMiB, nullptr, kAccessReadWrite, &backing).ok());
  EXPECT_EQ(a, at(0));
  EXPECT_EQ(b, at(4 * kMiB));

  // Six bytes include the terminating zero, which the string comparisons need.
  std::memcpy(at(123), "guest", 6);
  EXPECT_STREQ(at(4 * kMiB + 123), "guest");
  EXPECT_STREQ(static_cast<char*>(backing) + kMiB + 123, "guest");
  static_cast<char*>(backing)[kMiB + 200] = 'x';
  EXPECT_EQ(at(200)[0], 'x');

  MemInfo info;
  ASSERT_TRUE(query(at(4 * kMiB), &info).ok());
  EXPECT_TRUE(info.shared);
  EXPECT_EQ(info.access, kAccessRead);
  // This view lies outside the reservation, so the release in TearDown would not remove it.
  unmap_view(backing, 64 * kMiB);
}

TEST_F(SectionViews, PlaceholderInTheMiddleOfAViewKeepsBothEnds) {
  void* v = nullptr;
  ASSERT_TRUE(map_view(section_, 0, 4 * kMiB, at(0), kAccessReadWrite, &v).ok());
  // Marks the first byte of each MiB with 'a' to 'd', so a later read tells which part of the
  // section it sees.
  for (std::size_t i = 0; i < 4; ++i) at(i * kMiB)[0] = static_cast<char>('a' + i);
  ASSERT_TRUE(protect(at(0), kMiB, kAccessRead).ok());  // head read-only

  // Cuts 1 MiB to 3 MiB out of a 4 MiB view. What is left on either side must keep its own access
  // and bytes: the head read-only with 'a', the tail writable with 'd'.
  ASSERT_TRUE(make_placeholder(at(kMiB), 2 * kMiB).ok());

  MemInfo head, middle, tail;
  ASSERT_TRUE(query(at(0), &head).ok());
  ASSERT_TRUE(query(at(kMiB), &middle).ok());
  ASSERT_TRUE(query(at(3 * kMiB), &tail).ok());
  EXPECT_EQ(head.access, kAccessRead);
  EXPECT_TRUE(head.shared);
  EXPECT_EQ(middle.access, kAccessNone);
  EXPECT_FALSE(middle.shared);
  EXPECT_TRUE(middle.reserved);
  EXPECT_EQ(tail.access, kAccessReadWrite);
  EXPECT_EQ(at(0)[0], 'a');
  EXPECT_EQ(at(3 * kMiB)[0], 'd');

  // A new view in the hole sees the section at its own offset.
  ASSERT_TRUE(map_view(section_, 2 * kMiB, kMiB, at(kMiB), kAccessReadWrite, &v).ok());
  // This address showed 'b' before the cut. The new view starts at section offset 2 MiB, so 'c'
  // shows both that the offset is honoured and that the cut left the section's contents alone.
  EXPECT_EQ(at(kMiB)[0], 'c');
}

TEST_F(SectionViews, UnmapInsideAReservationLeavesAPlaceholder) {
  void* v = nullptr;
  ASSERT_TRUE(map_view(section_, 0, kMiB, at(kMiB), kAccessReadWrite, &v).ok());
  ASSERT_TRUE(unmap_view(at(kMiB), kMiB).ok());
  MemInfo info;
  ASSERT_TRUE(query(at(kMiB), &info).ok());
  // The range stays mapped without access instead of going back to the system, so an unrelated
  // mapping cannot settle in the middle of the reservation.
  EXPECT_TRUE(info.mapped);
  EXPECT_TRUE(info.reserved);
  EXPECT_EQ(info.access, kAccessNone);
}

TEST_F(SectionViews, ZeroSectionClearsOnlyTheRangeInEveryView) {
  void* v = nullptr;
  ASSERT_TRUE(map_view(section_, 0, 2 * kMiB, at(0), kAccessReadWrite, &v).ok());
  std::memset(at(0), 0x77, 2 * kMiB);
  // With 4096-byte pages this clears bytes 4096 to 8191. The reads below check both sides of each
  // edge: 4095 and 8192 keep 0x77, while 4096 and 8191 are zero.
  ASSERT_TRUE(zero_section(section_, page_, page_).ok());
  EXPECT_EQ(at(page_ - 1)[0], 0x77);
  EXPECT_EQ(at(page_)[0], 0);
  EXPECT_EQ(at(2 * page_ - 1)[0], 0);
  EXPECT_EQ(at(2 * page_)[0], 0x77);
}

TEST_F(SectionViews, BadSectionRangesAreRefused) {
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
  };
  // The second row starts on the section's last page and asks for two, so its offset is valid and
  // just its end is not. The last row has a valid size and a misaligned offset.
  const Case cases[] = {
      {"zero size", 0, 0},
      {"past the end", 64 * kMiB - page_, 2 * page_},
      {"offset past the end", 65 * kMiB, page_},
      {"offset not page aligned", 1, page_},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(map_view(section_, c.offset, c.size, at(0), kAccessReadWrite, &out).error,
              MemError::InvalidArgument)
        << c.name;
  }
  // An offset equal to the section's size is already outside it, even for a single byte.
  EXPECT_EQ(commit_section(section_, 64 * kMiB, 1).error, MemError::InvalidArgument);
  EXPECT_EQ(zero_section(section_, 0, 65 * kMiB).error, MemError::InvalidArgument);
  // A valid range still succeeds, so the refusals above are about the ranges and not about the
  // section.
  EXPECT_TRUE(commit_section(section_, 0, kMiB).ok());
}

}  // namespace
}  // namespace ks::platform
