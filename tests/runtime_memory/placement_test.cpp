// Where mappings land, how they cut existing ones, and the low map area.
#include <cstring>
#include <vector>

#include "guest_memory/memory_fixture.h"
#include "platform/memory.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory::testing {
namespace {

namespace plat = ks::platform;
using Placement = GuestMemory;

// Maps direct and flexible memory at free, hinted and fixed addresses and checks the resulting
// guest addresses, host access and contents. Direct mappings show bytes of the pool at an offset
// obtained from allocate, so one offset can be mapped at many addresses. Cases within a test share
// one address space, and earlier mappings decide where later ones land. Cutting or replacing a
// mapping must leave its remaining pieces on their own bytes, and flexible pages must come back
// zeroed.
TEST_F(Placement, FreePlacementStartsAtTheKindsFloor) {
  const std::int64_t off = allocate(P);
  struct Case {
    const char* name;
    bool flexible;
    std::uint64_t hint;
    std::uint64_t expected;
  } cases[] = {
      {"direct, hint 0", false, 0, kGuestBase},
      {"direct, hint below 64 GiB", false, 0x400000000, kGuestBase + P},
      {"direct, hint inside the range", false, 0x3000000000, 0x3000000000},
      {"flexible, hint 0", true, 0, kFlexibleFloor},
      {"flexible, hint below 128 GiB", true, kGuestBase, kFlexibleFloor + P},
      {"flexible, hint above 128 GiB, unaligned", true, 0x3000000001, 0x3000004000},
  };
  // Nothing is unmapped between cases, so order matters: the first takes kGuestBase and pushes the
  // second to the next page. The last hint, 0x3000000001, is rounded up to 0x3000004000, just past
  // the page taken by the third case.
  for (const Case& c : cases) {
    const std::uint64_t got = c.flexible ? map_flex(P, kRW, c.hint) : map(off, P, kRW, c.hint);
    EXPECT_EQ(got, c.expected) << c.name << std::hex << " error 0x" << last_error;
  }
}

TEST_F(Placement, AlignedFreePlacementSkipsOccupiedRanges) {
  const std::int64_t off = allocate(P);
  std::uint64_t reserved = kGuestBase;
  ASSERT_EQ(reserve_range(&reserved, 3 * P, kMapFixed, 0), kOk);  // reserved ranges count too
  std::uint64_t address = 0;
  // The reservation covers kGuestBase itself, so the first free address with 1 MiB alignment is
  // kGuestBase + 0x100000.
  ASSERT_EQ(direct_map(&address, P, kRW, 0, off, 0x100000), kOk);
  EXPECT_EQ(address, kGuestBase + 0x100000);
  address = 0;
  // Without a special alignment the search takes the first page after the reservation.
  ASSERT_EQ(direct_map(&address, P, kRW, 0, off, 0), kOk);
  EXPECT_EQ(address, kGuestBase + 3 * P);
}

TEST_F(Placement, FreePlacementReusesHolesInAPackedRun) {
  const std::int64_t off = allocate(4 * P);
  std::vector<std::uint64_t> packed;
  // Every mapping shows the same pool offset; only guest addresses decide the placement.
  for (int i = 0; i < 6; ++i) packed.push_back(map(off, P));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(packed[i], kGuestBase + i * P);

  struct Step {
    const char* name;
    std::uint64_t unmap;          // 0: nothing
    std::uint64_t length;         // of the new mapping
    std::uint64_t expected;
  } steps[] = {
      {"a hole of one page is found again", packed[2], P, packed[2]},
      {"a two-page mapping skips a one-page hole", packed[4], 2 * P, kGuestBase + 6 * P},
      {"the one-page hole is still there", 0, P, packed[4]},
      {"the first page", packed[0], P, packed[0]},
      {"then the end of the run", 0, P, kGuestBase + 8 * P},
  };
  // Steps build on each other. With pages numbered from kGuestBase, the run starts as 0 to 5.
  // Freeing page 4 leaves too little for two pages, so they go to 6 and 7; page 4 is then filled,
  // page 0 is freed and filled, and the last step gets page 8.
  for (const Step& st : steps) {
    if (st.unmap) {
      ASSERT_EQ(direct_unmap(st.unmap, P), kOk) << st.name;
    }
    EXPECT_EQ(map(off, st.length), st.expected) << st.name;
  }
  // A fixed mapping that replaces part of the run leaves no false hole.
  ASSERT_EQ(map(off, P, kRW, kGuestBase + P, kMapFixed), kGuestBase + P);
  // Pages 0 to 8 are all occupied, so anything but page 9 means the replacement at page 1 was
  // recorded as free space.
  EXPECT_EQ(map(off, P), kGuestBase + 9 * P);
}

TEST_F(Placement, FixedMapInsideAViewKeepsBothEndsAndTheirProtection) {
  const std::int64_t outer = allocate(6 * P);
  const std::int64_t inner = allocate(2 * P);
  const std::uint64_t a = map(outer, 6 * P, kRW, kGuestBase + 0x800000, kMapFixed);
  ASSERT_NE(a, 0u);
  // Marks each page with its own letter, A to F, while all six are still writable. Later reads can
  // then tell which pool page an address shows.
  for (std::uint64_t i = 0; i < 6; ++i) ptr(a + i * P)[0] = static_cast<char>('A' + i);
  ASSERT_EQ(kernel_mprotect(a, P, kProtCpuRead), kOk);  // head read-only
  // Written through the pool's own pointer, so finding z at a + 2 * P proves that the new mapping
  // shows the inner allocation.
  std::memset(runtime_memory_backing_pointer(static_cast<std::uint64_t>(inner)), 'z', 2 * P);

  ASSERT_EQ(map(inner, 2 * P, kRW, a + 2 * P, kMapFixed), a + 2 * P);

  // Pages are now: 0 read-only, 1 read-write, 2 and 3 from the inner allocation, 4 and 5 the old
  // tail. Cutting the view must not reset the head's protection.
  EXPECT_EQ(host_access_at(a), plat::kAccessRead);
  EXPECT_EQ(host_access_at(a + P), plat::kAccessReadWrite);
  EXPECT_EQ(host_access_at(a + 4 * P), plat::kAccessReadWrite);
  EXPECT_EQ(ptr(a)[0], 'A');
  EXPECT_EQ(ptr(a + P)[0], 'B');
  EXPECT_EQ(ptr(a + 2 * P)[0], 'z');
  EXPECT_EQ(ptr(a + 4 * P)[0], 'E');
  EXPECT_EQ(ptr(a + 5 * P)[0], 'F');

  // The tail still addresses its own pool bytes.
  VirtualQueryInfo info{};
  ASSERT_EQ(virtual_query(a + 4 * P, 0, &info, sizeof info), kOk);
  EXPECT_EQ(info.start, a + 4 * P);
  // The tail begins four pages into the old mapping, so its offset has to move by the same amount.
  EXPECT_EQ(info.offset, static_cast<std::uint64_t>(outer) + 4 * P);
  ptr(a + 5 * P)[1] = '!';
  // Reading the guest's write back at pool offset 5 * P + 1 shows that the tail is still shared
  // with the pool and is not a copy.
  EXPECT_EQ(static_cast<char*>(runtime_memory_backing_pointer(outer))[5 * P + 1], '!');
}

TEST_F(Placement, UnmappingHalfAFlexibleMappingFreesAndZeroesOnlyThatHalf) {
  const std::uint64_t a = map_flex(4 * P);
  ASSERT_NE(a, 0u);
  std::memset(ptr(a), 0x33, 4 * P);
  ASSERT_EQ(release_flexible(a + 2 * P, 2 * P), kOk);
  // The last byte before the cut, which an unmap reaching too far down would clear.
  EXPECT_EQ(ptr(a)[2 * P - 1], 0x33);
  EXPECT_EQ(runtime_memory_is_mapped(a + 2 * P, P), 0);
  EXPECT_EQ(host_access_at(a + 2 * P), plat::kAccessNone);

  // The freed pages are the first free ones again and come back zeroed.
  const std::uint64_t b = map_flex(2 * P);
  ASSERT_NE(b, 0u);
  void* host_a = nullptr;
  void* host_b = nullptr;
  ASSERT_EQ(runtime_memory_region_ext(a, nullptr, nullptr, nullptr, &host_a, nullptr), 1);
  ASSERT_EQ(runtime_memory_region_ext(b, nullptr, nullptr, nullptr, &host_b, nullptr), 1);
  // Equal host addresses show that the new mapping got exactly the two pages just released.
  EXPECT_EQ(static_cast<char*>(host_b), static_cast<char*>(host_a) + 2 * P);
  EXPECT_EQ(ptr(b)[0], 0);
  EXPECT_EQ(ptr(b)[2 * P - 1], 0);
  ptr(b)[0] = 1;
  // The write through b must not show up in the half that a still owns.
  EXPECT_EQ(ptr(a)[0], 0x33);
}

TEST_F(Placement, ReplacingAFlexibleMappingReturnsItsPages) {
  const std::int64_t off = allocate(2 * P);
  const std::uint64_t a = map_flex(2 * P, kRW, 0x3000000000, kMapFixed);
  ASSERT_EQ(a, 0x3000000000u);
  // The 5 would show up in the later mapping if the page were handed out again without being
  // zeroed.
  ptr(a)[0] = 5;
  ASSERT_EQ(map(off, 2 * P, kRW, a, kMapFixed), a);
  // The flexible pages are free and zero: a new flexible mapping reuses them.
  const std::uint64_t b = map_flex(2 * P);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(ptr(b)[0], 0);
}

TEST_F(Placement, UnmapEdgeCases) {
  const std::int64_t off = allocate(4 * P);
  const std::uint64_t a = map(off, 4 * P);
  ASSERT_NE(a, 0u);
  struct Case {
    const char* name;
    std::uint64_t address, length;
    std::int32_t expected;
  } cases[] = {
      {"unaligned address", a + 1, P, kErrInvalid},
      {"zero length", a, 0, kErrInvalid},
      {"nothing mapped there", kGuestBase + 0x40000000, P, kOk},
      {"outside the console range", 0x4000, P, kOk},
      {"length rounded up to a page", a + 3 * P, 1, kOk},
  };
  // The first four cases leave the mapping whole. The last passes a length of 1, which removes the
  // entire fourth page, so the checks below expect three pages left.
  for (const Case& c : cases) EXPECT_EQ(direct_unmap(c.address, c.length), c.expected) << c.name;
  EXPECT_EQ(runtime_memory_is_mapped(a, 3 * P), 1);
  EXPECT_EQ(runtime_memory_is_mapped(a + 3 * P, P), 0);
}

TEST_F(Placement, LowMapStaysBelow64GiBWithGaps) {
  void* first = runtime_low_map(1, kRW);
  void* second = runtime_low_map(P, kRW | kProtCpuExec);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const auto f = reinterpret_cast<std::uint64_t>(first);
  const auto s = reinterpret_cast<std::uint64_t>(second);
  EXPECT_GE(f, kLowMapStart);
  // The first request, for 1 byte, occupies a whole page, and at least 64 KiB must separate its
  // end from the second block.
  EXPECT_GE(s, f + P + 64 * 1024);
  EXPECT_LT(s + P, kGuestBase);
  static_cast<char*>(first)[P - 1] = 1;  // rounded up to a whole page
  EXPECT_EQ(host_access_at(s), plat::kAccessReadWrite | plat::kAccessExecute);
  // A block this long cannot end below kGuestBase from any start in the area, so the call returns
  // null.
  EXPECT_EQ(runtime_low_map(kGuestBase, kRW), nullptr);
  EXPECT_EQ(runtime_low_map(0, kRW), nullptr);
}

TEST_F(Placement, ReservingTwiceKeepsOneRange) {
  runtime_memory_reserve();
  runtime_memory_reserve();
  std::uint64_t start = 0, end = 0;
  std::int32_t backed = -1;
  // Reserving address space alone creates no guest region, so the lookup finds nothing even at the
  // base.
  EXPECT_EQ(runtime_memory_region(kGuestBase, &start, &end, &backed), 0);  // no guest region yet
  plat::MemInfo info;
  // Probes far inside the range, about 4.5 GiB above the base, where the host must report reserved
  // space without access.
  ASSERT_TRUE(plat::query(reinterpret_cast<void*>(kGuestBase + 0x123456000), &info).ok());
  EXPECT_TRUE(info.reserved);
  EXPECT_EQ(info.access, plat::kAccessNone);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing
