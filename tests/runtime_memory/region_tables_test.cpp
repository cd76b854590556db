// Splitting and dropping guest regions, carving host regions.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/memory/memory_layout.h"
#include "runtime/memory/region_tables.h"
#include "runtime/memory/sorted_array.h"

namespace dovo4::runtime::memory {
namespace {

// Exercises the sorted tables behind guest and host memory on plain values, without mapping
// anything. Ranges include their start and exclude their end, and a piece cut from a mapped region
// has its offset moved by its distance from the old start. The guest table splits and drops
// regions, while the host table always covers its whole span with mapped views and placeholders.
// The array test compares random edits with a std::vector.
constexpr std::uint64_t P = kPageSize;
constexpr std::uint64_t B = kGuestBase;

// Inserts are checked with EXPECT_TRUE because the ASSERT macros need a function returning void.
VmaTable table_of(std::initializer_list<Vma> vmas) {
  VmaTable t;
  for (const Vma& v : vmas) EXPECT_TRUE(t.insert(v));
  return t;
}

TEST(VmaTable, LookupFindsContainingRegionOrGap) {
  const VmaTable t = table_of({{B, B + P, kKindDirect, 3, 0, 0}, {B + 4 * P, B + 5 * P, kKindFlexible, 3, 0, 0}});
  struct Case {
    std::uint64_t address;
    std::size_t first_ending_above;
    std::ptrdiff_t found;
  } cases[] = {
      {0, 0, -1},          {B, 0, 0},      {B + P - 1, 0, 0}, {B + P, 1, -1},
      {B + 4 * P, 1, 1},   {B + 5 * P, 2, -1},
  };
  // B + P is the first region's end and so no longer inside it: the search moves on to index 1 and
  // find gives -1. At B + 5 * P no region ends above the address, so the index equals the table
  // size, 2.
  for (const Case& c : cases) {
    EXPECT_EQ(t.first_ending_above(c.address), c.first_ending_above) << std::hex << c.address;
    EXPECT_EQ(t.find(c.address), c.found) << std::hex << c.address;
  }
}

TEST(VmaTable, SplitKeepsOffsetsAddressingTheirOwnBytes) {
  VmaTable t = table_of({{B, B + 4 * P, kKindDirect, 0x13, 5, 0x100000},
                         {B + 8 * P, B + 12 * P, kKindReserved, 0, 0, 0}});
  ASSERT_EQ(t.split_at(B + P), 0);
  ASSERT_EQ(t.split_at(B + P), 0);      // at an existing edge: nothing
  ASSERT_EQ(t.split_at(B + 6 * P), 0);  // in a gap: nothing
  ASSERT_EQ(t.split_at(B + 9 * P), 0);
  // Two of the four calls cut something: the direct region becomes 1 + 3 pages and the reserved
  // one also 1 + 3.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].end, B + P);
  EXPECT_EQ(t[1].start, B + P);
  // The second piece starts one page later, so its offset grows by P, while protection and memory
  // type are copied unchanged.
  EXPECT_EQ(t[1].offset, 0x100000 + P);
  EXPECT_EQ(t[1].prot, 0x13);
  EXPECT_EQ(t[1].memory_type, 5);
  EXPECT_EQ(t[3].offset, 0u);  // reserved regions have no offset
}

TEST(VmaTable, DropRangeAcrossTwoRegionsLeavesTheOuterPieces) {
  VmaTable t = table_of({{B, B + 4 * P, kKindDirect, 3, 0, 0x40000},
                         {B + 4 * P, B + 8 * P, kKindFlexible, 3, 0, 0x900000}});
  std::vector<Vma> removed;
  // Both regions straddle an edge of the dropped range and are cut there first. The callback then
  // receives only the inner pieces, pages 2 to 4 and 4 to 6, with offsets already adjusted.
  ASSERT_EQ(t.drop_range(B + 2 * P, B + 6 * P, [&](const Vma& v) { removed.push_back(v); }), 0);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].start, B);
  EXPECT_EQ(t[0].end, B + 2 * P);
  EXPECT_EQ(t[0].offset, 0x40000u);
  EXPECT_EQ(t[1].start, B + 6 * P);
  // This survivor starts at page 6 of a region that began at page 4, hence the two pages added.
  EXPECT_EQ(t[1].offset, 0x900000 + 2 * P);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].offset, 0x40000 + 2 * P);
  EXPECT_EQ(removed[1].offset, 0x900000u);
  EXPECT_EQ(removed[1].end - removed[1].start, 2 * P);
}

TEST(HostRegionTable, CarveKeepsMappedNeighboursAndJoinsPlaceholders) {
  HostRegionTable t;
  t.reset(B, B + 100 * P);
  // One view [10, 20) at pool offset 0x80000.
  const std::ptrdiff_t v = t.carve(B + 10 * P, B + 20 * P);
  ASSERT_GE(v, 0);
  t.set_mapped(static_cast<std::size_t>(v), 0x80000);
  ASSERT_EQ(t.size(), 3u);

  // Cut its middle: head and tail stay mapped, the tail's offset moves along.
  const std::ptrdiff_t mid = t.carve(B + 12 * P, B + 15 * P);
  // Pages are now split as 0-10, 10-12, 12-15, 15-20 and 20-100, so the carved piece has index 2.
  ASSERT_EQ(mid, 2);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[1].start, B + 10 * P);
  EXPECT_EQ(t[1].end, B + 12 * P);
  EXPECT_TRUE(t[1].mapped);
  EXPECT_EQ(t[1].offset, 0x80000u);
  EXPECT_FALSE(t[2].mapped);
  EXPECT_TRUE(t[3].mapped);
  // The tail starts at page 15 of a view that began at page 10, so its offset grows by five pages.
  EXPECT_EQ(t[3].offset, 0x80000 + 5 * P);

  // A carve spanning everything becomes one placeholder again.
  ASSERT_EQ(t.carve(B, B + 100 * P), 0);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FALSE(t[0].mapped);

  // A range that only partly leaves the span is refused as well, with a negative result.
  EXPECT_LT(t.carve(B - P, B + P), 0);  // outside the table's span
  EXPECT_LT(t.carve(B + 99 * P, B + 101 * P), 0);
}

// Inserts and erases at every kind of position, through growth and
// re-centring, against a plain vector doing the same.
TEST(SortedArray, BehavesLikeAVectorWhereverItChanges) {
  SortedArray<int> array(4);
  std::vector<int> reference;
  // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(1234);
  for (int step = 0; step < 20000; ++step) {
    // Below 50 elements the step is an insert, so the erase branch never takes a remainder by
    // zero.
    const bool grow = reference.size() < 50 || random() % 3 != 0;
    if (grow) {
      // Bias towards both ends, where the runs of appends and removals are.
      std::size_t pos = random() % (reference.size() + 1);
      if (step % 5 == 0) pos = 0;
      // On steps divisible by both 5 and 7, such as 35, this overrides the front position and
      // appends.
      if (step % 7 == 0) pos = reference.size();
      // Room is requested before each insert, as insert itself returns nothing that could report a
      // failure.
      ASSERT_TRUE(array.ensure_room(1));
      array.insert(pos, step);
      reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(pos), step);
    } else {
      const std::size_t first = random() % reference.size();
      // Erases 0 to 3 elements without passing the end: with size 50 and first 49, last is 49 or
      // 50. An empty range must change nothing.
      const std::size_t last = first + random() % (std::min<std::size_t>(reference.size() - first, 3) + 1);
      array.erase(first, last);
      reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(first),
                      reference.begin() + static_cast<std::ptrdiff_t>(last));
    }
    ASSERT_EQ(array.size(), reference.size()) << "step " << step;
    // Sizes are compared at each step, full contents only at every 97th and after the loop.
    if (step % 97 == 0) {
      ASSERT_TRUE(std::equal(array.begin(), array.end(), reference.begin(), reference.end()))
          << "step " << step;
    }
  }
  ASSERT_TRUE(std::equal(array.begin(), array.end(), reference.begin(), reference.end()));
  array.clear();
  EXPECT_EQ(array.size(), 0u);
  // A cleared array must accept new elements again.
  ASSERT_TRUE(array.ensure_room(1));
  array.insert(0, 7);
  EXPECT_EQ(array[0], 7);
}

}  // namespace
}  // namespace dovo4::runtime::memory
