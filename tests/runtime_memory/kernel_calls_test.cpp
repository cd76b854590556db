// The kernel's memory calls: arguments, error codes and their effects.
#include <atomic>
#include <cstring>
#include <thread>

#include "guest_memory/memory_fixture.h"
#include "platform/memory.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory::testing {
namespace {

using KernelCalls = GuestMemory;

// Each row breaks one rule. A search that cannot be satisfied, such as 0x8000 bytes within 0 to
// 0x4000, gives kErrNoDirect, while a malformed argument gives kErrInvalid. Alignment 0 is
// accepted, as the other tests show, so only nonzero alignments are checked against page size,
// power of two and pool size. The lookup at the end shows that no row left an allocation at offset
// 0.
TEST_F(KernelCalls, AllocateRejectsBadArguments) {
  const std::int64_t direct = static_cast<std::int64_t>(direct_size());
  std::int64_t out = 0;
  struct Case {
    const char* name;
    std::int64_t start, end;
    std::uint64_t length, alignment;
    std::int32_t type;
    std::int64_t* out;
    std::int32_t expected;
  } cases[] = {
      {"search range shorter than the length", 0, 0x4000, 0x8000, 0, 0, &out, kErrNoDirect},
      {"search start not below the end", 0x8000, 0x8000, 0x4000, 0, 0, &out, kErrNoDirect},
      {"search start past the pool", direct, INT64_MAX, 0x4000, 0, 0, &out, kErrNoDirect},
      {"memory type 11", 0, direct, 0x4000, 0, 11, &out, kErrInvalid},
      {"negative memory type", 0, direct, 0x4000, 0, -1, &out, kErrInvalid},
      {"negative search start", -0x4000, direct, 0x4000, 0, 0, &out, kErrInvalid},
      {"negative search end", 0, -1, 0x4000, 0, 0, &out, kErrInvalid},
      {"null output", 0, direct, 0x4000, 0, 0, nullptr, kErrInvalid},
      {"zero length", 0, direct, 0, 0, 0, &out, kErrInvalid},
      {"length not a page multiple", 0, direct, 0x1000, 0, 0, &out, kErrInvalid},
      {"alignment below a page", 0, direct, 0x4000, 0x2000, 0, &out, kErrInvalid},
      {"alignment not a power of two", 0, direct, 0x4000, 0xC000, 0, &out, kErrInvalid},
      {"alignment above the pool", 0, direct, 0x4000, std::uint64_t{1} << 40, 0, &out, kErrInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(direct_allocate(c.start, c.end, c.length, c.alignment, c.type, c.out), c.expected)
        << c.name;
  }
  std::int32_t type = -1;
  EXPECT_EQ(direct_memory_type(0, &type, nullptr, nullptr), kErrNoRegion);  // nothing allocated
}

// The steps build on each other and must stay in this order. With 0x10000 taken, the next offset
// aligned to 0x10000 is 0x20000. The plain request after it goes back to the first gap at 0x4000.
// The window from 0x4000 to 0x10000 then has 0x8000 bytes left, which the following step uses up,
// so the one after that fails.
TEST_F(KernelCalls, AllocateHonoursAlignmentAndSearchRange) {
  struct Step {
    std::int64_t start, end;
    std::uint64_t length, alignment;
    std::int32_t expected;
    std::int64_t offset;
  } steps[] = {
      {0, INT64_MAX, 0x4000, 0, kOk, 0},
      {0, INT64_MAX, 0x4000, 0x10000, kOk, 0x10000},
      {0, INT64_MAX, 0x4000, 0x10000, kOk, 0x20000},
      {0, INT64_MAX, 0x4000, 0, kOk, 0x4000},        // first gap
      {0x4000, 0x10000, 0x8000, 0, kOk, 0x8000},     // inside a window
      {0x4000, 0x10000, 0x4000, 0, kErrNoDirect, 0}, // window now full
      {0x14000, 0x30000, 0x4000, 0, kOk, 0x14000},
  };
  for (const Step& s : steps) {
    std::int64_t offset = -1;
    EXPECT_EQ(direct_allocate(s.start, s.end, s.length, s.alignment, 3, &offset), s.expected)
        << std::hex << s.start;
    // The offset in a failing row is only filler, so it is compared on success alone.
    if (s.expected == kOk) {
      EXPECT_EQ(offset, s.offset);
    }
  }
  std::int32_t type = -1;
  std::int64_t start = -1, end = -1;
  // Asking from the middle of a block gives the bounds of the whole block. The neighbours at
  // 0x4000 and 0x10000 touch it and have the same type, yet the answer stays 0x8000 to 0x10000:
  // separate allocations are not joined.
  ASSERT_EQ(direct_memory_type(0x8000 + 0x4000, &type, &start, &end), kOk);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(start, 0x8000);
  EXPECT_EQ(end, 0x10000);
}

TEST_F(KernelCalls, DirectMapRejectsBadArgumentsAndChangesNothing) {
  // Four pages are allocated and only the first is mapped, so most rows use a valid offset and
  // fail for the one reason they name.
  const std::int64_t off = allocate(4 * P);
  const std::uint64_t taken = map(off, P, kRW, kGuestBase + 0x100000, kMapFixed);
  ASSERT_NE(taken, 0u);
  const std::uint64_t fixed = kGuestBase + 0x200000;
  // A zero address without kMapFixed leaves the placement to the call, which makes it harmless in
  // the rows testing something else. With kMapFixed it is an error. The wrapping row starts P
  // below the top of the address space, so adding 2P ends at P, a sum that a plain comparison with
  // the range's end would accept.
  struct Case {
    const char* name;
    bool null_address;
    std::uint64_t address;
    std::uint64_t length;
    std::int32_t prot, flags;
    std::int64_t offset;
    std::uint64_t alignment;
    std::int32_t expected;
  } cases[] = {
      {"null address", true, 0, P, kRW, 0, off, 0, kErrInvalid},
      {"negative offset", false, 0, P, kRW, 0, -SP, 0, kErrInvalid},
      {"zero length", false, 0, 0, kRW, 0, off, 0, kErrInvalid},
      {"offset not a page multiple", false, 0, P, kRW, 0, off + 0x1000, 0, kErrInvalid},
      {"length not a page multiple", false, 0, 0x1000, kRW, 0, off, 0, kErrInvalid},
      {"alignment not a power of two", false, 0, P, kRW, 0, off, 3 * P, kErrInvalid},
      {"unknown prot bit", false, 0, P, 0x08, 0, off, 0, kErrInvalid},
      {"offset not allocated", false, 0, P, kRW, 0, off + 8 * SP, 0, kErrInvalid},
      {"range runs past the allocation", false, 0, 8 * P, kRW, 0, off, 0, kErrInvalid},
      {"fixed address zero", false, 0, P, kRW, kMapFixed, off, 0, kErrInvalid},
      {"fixed address not aligned", false, fixed + 0x1000, P, kRW, kMapFixed, off, 0, kErrInvalid},
      {"fixed below the console range", false, 0x800000000, P, kRW, kMapFixed, off, 0, kErrInvalid},
      {"fixed past the console range", false, kGuestEnd, P, kRW, kMapFixed, off, 0, kErrInvalid},
      {"fixed range running past the end", false, kGuestEnd - P, 2 * P, kRW, kMapFixed, off, 0,
       kErrInvalid},
      {"fixed range that wraps", false, UINT64_MAX - P + 1, 2 * P, kRW, kMapFixed, off, 0,
       kErrInvalid},
      {"no overwrite over a mapping", false, taken, P, kRW, kMapFixed | kMapNoOverwrite, off, 0,
       kErrNoMemory},
      {"free placement past the end", false, kGuestEnd - P, 2 * P, kRW, 0, off, 0, kErrNoMemory},
  };
  for (const Case& c : cases) {
    // The call may write the chosen address back, so each row hands over a copy of its own.
    std::uint64_t address = c.address;
    EXPECT_EQ(direct_map(c.null_address ? nullptr : &address, c.length, c.prot, c.flags, c.offset,
                         c.alignment),
              c.expected)
        << c.name;
  }
  // Only the first mapping exists.
  VirtualQueryInfo info{};
  // Flag 1 finds the first region at or above the address. Starting from 0 it must be the mapping
  // made at the top, and starting from that one's end there must be none.
  ASSERT_EQ(virtual_query(0, 1, &info, sizeof info), kOk);
  EXPECT_EQ(info.start, taken);
  EXPECT_EQ(virtual_query(info.end, 1, &info, sizeof info), kErrNoRegion);
}

TEST_F(KernelCalls, MappingSpansAdjacentAllocationsAndSharesBytes) {
  const std::int64_t a = allocate(2 * P, 0, 1);
  const std::int64_t b = allocate(2 * P, 0, 2);
  // The test needs the two blocks side by side, and an empty pool gives them out that way.
  ASSERT_EQ(b, a + static_cast<std::int64_t>(2 * P));
  // One mapping over two blocks of different memory types is accepted, as long as every page of it
  // is allocated.
  const std::uint64_t first = map(a, 4 * P);
  ASSERT_NE(first, 0u) << std::hex << last_error;
  const std::uint64_t second = map(b, 2 * P);
  ASSERT_NE(second, 0u);

  // Byte 5 of the third page belongs to the second block, so it must show up at byte 5 of the
  // other mapping and of the backing pointer too.
  std::memcpy(ptr(first + 2 * P + 5), "shared", 7);
  EXPECT_STREQ(ptr(second + 5), "shared");
  EXPECT_STREQ(static_cast<char*>(runtime_memory_backing_pointer(b)) + 5, "shared");

  VirtualQueryInfo info{};
  ASSERT_EQ(virtual_query(first, 0, &info, sizeof info), kOk);
  EXPECT_EQ(info.memory_type, 1);  // the type of the block holding the offset

  // A hole in the allocations makes the map fail.
  std::int64_t d = -1;
  // The search starts 4P past b, whose block is only 2P long, so at least two free pages lie
  // between the blocks.
  ASSERT_EQ(direct_allocate(b + 4 * SP, INT64_MAX, P, 0, 0, &d), kOk);
  // The length reaches from b to the end of d. Both ends are allocated, so only the hole in
  // between can make the call fail.
  EXPECT_EQ(map(b, static_cast<std::uint64_t>(d - b) + P), 0u);
  EXPECT_EQ(last_error, kErrInvalid);
}

TEST_F(KernelCalls, VirtualQueryRecord) {
  const std::int64_t off = allocate(2 * P, 0, 7);
  // Mapped from the second page of the block, so the expected offset differs from the start of the
  // allocation.
  const std::uint64_t direct = map(off + SP, P, 0x33);
  const std::uint64_t flex = map_flex(P, kRW);
  std::uint64_t reserved = kGuestBase + 0x4000000;
  ASSERT_EQ(reserve_range(&reserved, 2 * P, kMapFixed, 0), kOk);
  ASSERT_NE(direct, 0u);
  ASSERT_NE(flex, 0u);

  // Start and offset describe the region, not the address asked about: direct + 100 still gives
  // the offset off + P. Flexible and reserved regions report offset 0, and the reserved one has no
  // protection and no flags either.
  struct Case {
    const char* name;
    std::uint64_t address;
    std::uint64_t start, offset;
    std::int32_t prot, type;
    std::uint32_t flags;
    const char* region_name;
  } cases[] = {
      {"direct", direct + 100, direct, static_cast<std::uint64_t>(off) + P, 0x33, 7, 0x12, "direct"},
      {"flexible", flex, flex, 0, kRW, 0, 0x11, "flexible"},
      {"reserved", reserved + P, reserved, 0, 0, 0, 0, "reserved"},
  };
  for (const Case& c : cases) {
    VirtualQueryInfo info;
    // Filled with a nonzero pattern so that a field the call leaves unwritten cannot pass as a
    // zero.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(virtual_query(c.address, 0, &info, sizeof info), kOk) << c.name;
    EXPECT_EQ(info.start, c.start) << c.name;
    EXPECT_EQ(info.offset, c.offset) << c.name;
    EXPECT_EQ(info.prot, c.prot) << c.name;
    EXPECT_EQ(info.memory_type, c.type) << c.name;
    EXPECT_EQ(info.flags, c.flags) << c.name;
    EXPECT_STREQ(info.name, c.region_name) << c.name;
    EXPECT_EQ(info.zero, 0u) << c.name;
  }

  VirtualQueryInfo info{};
  // The record size is part of the contract: 64 is refused, 72 is accepted.
  EXPECT_EQ(virtual_query(direct, 0, &info, 64), kErrInvalid);
  EXPECT_EQ(virtual_query(direct, 0, nullptr, 72), kErrInvalid);
  // The same address in the gap fails with flag 0 and finds the next region upwards with flag 1.
  // Near the end of the range even flag 1 finds nothing and gives the same error.
  EXPECT_EQ(virtual_query(direct + P, 0, &info, 72), kErrNoRegion);  // in the gap
  ASSERT_EQ(virtual_query(direct + P, 1, &info, 72), kOk);           // find next
  EXPECT_EQ(info.start, reserved);
  EXPECT_EQ(virtual_query(kGuestEnd - P, 1, &info, 72), kErrNoRegion);

  // A record pointer that names no memory: unmapped, kernel range.
  for (const std::uintptr_t nowhere : {std::uintptr_t{0x1000}, std::uintptr_t{0xFFFF800000001000}}) {
    auto* record = reinterpret_cast<VirtualQueryInfo*>(nowhere);
    // The call has to report the bad pointer as an error. A plain store through it would bring
    // down the test process.
    EXPECT_EQ(virtual_query(direct, 0, record, 72), kErrFault) << std::hex << nowhere;
    std::uint64_t end = 0;
    EXPECT_EQ(query_protection(direct, reinterpret_cast<std::uint64_t*>(nowhere), &end, nullptr), kErrFault);
  }
}

// The first four pages come from two map calls but share one protection, so a query anywhere in
// them answers base to base + 4P. The change to read-only ends that stretch, and the next one
// stops at the reserved range, which itself counts as no region here.
TEST_F(KernelCalls, QueryProtectionJoinsTouchingRegionsOfOneProt) {
  const std::int64_t off = allocate(8 * P);
  const std::uint64_t base = kGuestBase + 0x1000000;
  ASSERT_NE(map(off, 2 * P, kRW, base, kMapFixed), 0u);
  ASSERT_NE(map(off + 2 * P, 2 * P, kRW, base + 2 * P, kMapFixed), 0u);
  ASSERT_NE(map(off + 4 * P, 2 * P, kProtCpuRead, base + 4 * P, kMapFixed), 0u);
  std::uint64_t reserved = base + 6 * P;
  ASSERT_EQ(reserve_range(&reserved, P, kMapFixed, 0), kOk);

  struct Case {
    std::uint64_t address;
    std::int32_t expected;
    std::uint64_t start, end;
    std::int32_t prot;
  } cases[] = {
      {base + 3 * P, kOk, base, base + 4 * P, kRW},
      {base, kOk, base, base + 4 * P, kRW},
      {base + 5 * P, kOk, base + 4 * P, base + 6 * P, kProtCpuRead},
      {base + 6 * P, kErrNoRegion, 0, 0, 0},  // reserved
      {base + 7 * P, kErrNoRegion, 0, 0, 0},  // nothing
  };
  for (const Case& c : cases) {
    std::uint64_t start = 0, end = 0;
    std::int32_t prot = -1;
    ASSERT_EQ(query_protection(c.address, &start, &end, &prot), c.expected) << std::hex << c.address;
    if (c.expected != kOk) continue;
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(prot, c.prot);
  }
}

TEST_F(KernelCalls, MprotectChecksAndAppliesHostAccess) {
  const std::int64_t off = allocate(4 * P);
  const std::uint64_t a = map(off, 4 * P, kRW);
  ASSERT_NE(a, 0u);
  // The rows act on one mapping in turn, and the checks below look at the sum of them. In the
  // unaligned row the range runs from P + 10 to 2P - 10 and is widened to the whole second page.
  // The rejected rows must leave no trace, which the first page shows by still being writable.
  struct Case {
    const char* name;
    std::uint64_t address, length;
    std::int32_t prot, expected;
  } cases[] = {
      {"unknown prot bit", a, P, 0x40, kErrInvalid},
      {"range running into a gap", a + 3 * P, 2 * P, kRW, kErrInvalid},
      {"nothing mapped", kGuestBase + 0x40000000, P, kRW, kErrInvalid},
      {"unaligned start, rounded out", a + P + 10, P - 20, kProtCpuRead, kOk},
      {"execute", a + 2 * P, P, kProtCpuExec, kOk},
      {"none", a + 3 * P, P, 0, kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(kernel_mprotect(c.address, c.length, c.prot), c.expected) << c.name;

  namespace plat = ks::platform;
  EXPECT_EQ(host_access_at(a), plat::kAccessReadWrite);
  EXPECT_EQ(host_access_at(a + P), plat::kAccessRead);
  // Execute alone also gives the host read access, whereas the recorded protection is kept as the
  // game asked for it.
  EXPECT_EQ(host_access_at(a + 2 * P), plat::kAccessRead | plat::kAccessExecute);
  EXPECT_EQ(host_access_at(a + 3 * P), plat::kAccessNone);
  std::int32_t prot = -1;
  ASSERT_EQ(query_protection(a + P, nullptr, nullptr, &prot), kOk);
  EXPECT_EQ(prot, kProtCpuRead);
}

TEST_F(KernelCalls, ReleaseOfTheMiddleKeepsHeadAndTailAndZeroes) {
  const std::int64_t off = allocate(6 * P, 0, 4);
  const std::uint64_t a = map(off, 6 * P);
  ASSERT_NE(a, 0u);
  std::memset(ptr(a), 0x5C, 6 * P);

  // Two pages are cut out of six. The block splits into a head and a tail, each keeping its type,
  // and the mapping is taken away for the released pages only.
  ASSERT_EQ(direct_release(off + 2 * P, 2 * P), kOk);

  struct Case {
    std::int64_t offset;
    std::int32_t expected;
    std::int64_t start, end;
  } cases[] = {
      {off, kOk, off, off + 2 * SP},
      {off + 2 * SP, kErrNoRegion, 0, 0},
      {off + 5 * SP, kOk, off + 4 * SP,
       off + 6 * SP},
  };
  for (const Case& c : cases) {
    std::int32_t type = -1;
    std::int64_t start = -1, end = -1;
    ASSERT_EQ(direct_memory_type(c.offset, &type, &start, &end), c.expected);
    if (c.expected != kOk) continue;
    EXPECT_EQ(type, 4);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
  // The released part is no longer mapped; its pool bytes read zero.
  EXPECT_EQ(runtime_memory_is_mapped(a + 2 * P, P), 0);
  EXPECT_EQ(runtime_memory_is_mapped(a, 2 * P), 1);
  EXPECT_EQ(runtime_memory_is_mapped(a + 4 * P, 2 * P), 1);
  // The released pages have no guest address any more, so their bytes are read in the pool itself,
  // indexed by offset.
  const auto* pool = static_cast<const unsigned char*>(runtime_memory_backing_pointer(0));
  // The four bytes checked sit on either side of both cuts: the first and last released byte are
  // zero, and their neighbours outside keep 0x5C.
  EXPECT_EQ(pool[off + 2 * P], 0);
  EXPECT_EQ(pool[off + 4 * P - 1], 0);
  EXPECT_EQ(pool[off + 2 * P - 1], 0x5C);
  EXPECT_EQ(pool[off + 4 * P], 0x5C);

  // Not every row is an error: length zero succeeds and releases nothing. The last row asks for
  // three pages from the start, where only two are still allocated, and the whole call is refused.
  struct Bad {
    const char* name;
    std::int64_t offset;
    std::uint64_t length;
    std::int32_t expected;
  } bad[] = {
      {"zero length", off, 0, kOk},
      {"unaligned offset", off + 1, P, kErrInvalid},
      {"unaligned length", off, 1, kErrInvalid},
      {"negative offset", -SP, P, kErrInvalid},
      {"not allocated", off + 2 * SP, P, kErrInvalid},
      {"runs into a hole", off, 3 * P, kErrInvalid},
  };
  for (const Bad& b : bad) EXPECT_EQ(direct_release(b.offset, b.length), b.expected) << b.name;
}

// Cutting a page out of the middle turns one block into two and so needs another slot. With all
// slots taken the release must fail before it touches the mapping, the bytes or the GPU side.
TEST_F(KernelCalls, ReleaseThatWouldNeedAMissingSlotChangesNothing) {
  const std::int64_t big = allocate(4 * P);
  // The big block holds one slot already, so counting from 1 fills the rest exactly.
  for (std::size_t i = 1; i < kDirectBlockSlots; ++i) allocate(P);
  std::int64_t extra = 0;
  EXPECT_EQ(direct_allocate(0, INT64_MAX, P, 0, 0, &extra), kErrNoDirect);  // no slot left
  const std::uint64_t a = map(big, 4 * P);
  ASSERT_NE(a, 0u);
  ptr(a)[P] = 9;
  HookRecorder::instance().install();
  // Clearing after the mapping leaves only the events of the release to look at.
  HookRecorder::instance().clear();

  EXPECT_EQ(direct_release(big + SP, P), kErrNoMemory);
  for (const HookEventRecord& e : HookRecorder::instance().events())
    EXPECT_NE(e.kind, "unmap") << "the GPU side was told of an unmap that never happened: " << e;
  std::int64_t start = 0, end = 0;
  ASSERT_EQ(direct_memory_type(big + SP, nullptr, &start, &end), kOk);
  EXPECT_EQ(start, big);
  EXPECT_EQ(end, big + 4 * SP);
  EXPECT_EQ(ptr(a)[P], 9);  // still mapped, bytes kept

  // Releasing an end of the block needs no slot.
  EXPECT_EQ(direct_release(big, P), kOk);
  ASSERT_EQ(direct_memory_type(big + SP, nullptr, &start, &end), kOk);
  EXPECT_EQ(start, big + SP);
}

// A released range is zeroed before anyone can allocate it again: a thread
// that takes the same offsets at once and writes them keeps its bytes.
TEST_F(KernelCalls, BytesWrittenRightAfterAReleaseAreKept) {
  // Allocated and released again only to learn an offset that is free for both threads to fight
  // over.
  const std::int64_t first = allocate(P);
  ASSERT_EQ(direct_release(first, P), kOk);
  std::atomic<bool> done{false};
  std::atomic<int> lost{0};
  std::atomic<std::uint64_t> releaser_rounds{0};
  std::thread releaser([&] {
    while (!done.load()) {
      std::int64_t off = -1;
      // The window is exactly one block wide, so both threads can only ever get the same offsets.
      if (direct_allocate(first, first + SP, P, 0, 0, &off) == kOk) direct_release(off, P);
      // Counted after a failed attempt too. While the main thread holds the block every attempt
      // here fails, and its waiting loop would never end if the count stood still.
      releaser_rounds.fetch_add(1);
    }
  });
  const std::uint64_t address = kGuestBase + 0x300000;
  for (int round = 0; round < 8000 && lost.load() == 0; ++round) {
    std::int64_t off = -1;
    // The other thread has the block at the moment, so this round is given up and not counted as a
    // loss.
    if (direct_allocate(first, first + SP, P, 0, 0, &off) != kOk) continue;
    std::uint64_t at = address;
    ASSERT_EQ(direct_map(&at, P, kRW, kMapFixed, off, 0), kOk);
    std::memset(ptr(at), 0x5A, P);
    // A release the other thread had under way has returned once it comes
    // round again. Waiting for that, not for a count of yields, keeps the
    // round short on a loaded machine, where every yield can cost a
    // scheduling slice.
    const std::uint64_t seen = releaser_rounds.load();
    while (releaser_rounds.load() == seen) std::this_thread::yield();
    // A late zeroing clears a stretch, so one byte in every 512 is enough to notice it and keeps
    // the many rounds quick.
    for (std::uint64_t i = 0; i < P; i += 512)
      if (ptr(at)[i] != 0x5A) {
        lost.fetch_add(1);
        break;
      }
    // The release takes the mapping away as well, so the next round can map at the same fixed
    // address.
    ASSERT_EQ(direct_release(off, P), kOk);
  }
  done.store(true);
  releaser.join();
  EXPECT_EQ(lost.load(), 0) << "a late zeroing wiped bytes of a new allocation";
}

// Entries run in order and nothing is rolled back. Entries 0 and 1 succeed and entry 2 fails, so
// the count is 2, which is also the index of the failing entry. The unmap in entry 3 is never
// reached: the first page stays mapped read-only and the second keeps kRW.
TEST_F(KernelCalls, BatchStopsAtTheFirstFailureKeepingEarlierEntries) {
  const std::int64_t off = allocate(4 * P);
  const std::uint64_t base = kGuestBase + 0x3000000;
  BatchMapEntry entries[4] = {};
  entries[0] = {base, off, 2 * P, kRW, 0, 0, kBatchMapDirect};
  entries[1] = {base, 0, P, kProtCpuRead, 0, 0, kBatchProtect};
  entries[2] = {base + 8 * P, 0, P, kRW, 0, 0, kBatchProtect};  // nothing mapped there
  entries[3] = {base, 0, 2 * P, 0, 0, 0, kBatchUnmap};
  std::int32_t processed = -1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(batch_map(entries, 4, &processed), kErrInvalid);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(processed, 2);
  // The log line numbers entries from 0 and gives the operation as a number, so changing the value
  // of kBatchProtect would break this text.
  EXPECT_NE(err.find("Runtime: batch_map entry 2/4 op=2"), std::string::npos) << err;
  std::int32_t prot = -1;
  ASSERT_EQ(query_protection(base, nullptr, nullptr, &prot), kOk);
  EXPECT_EQ(prot, kProtCpuRead);
  ASSERT_EQ(query_protection(base + P, nullptr, nullptr, &prot), kOk);
  EXPECT_EQ(prot, kRW);

  BatchMapEntry more[3] = {};
  more[0] = {base, 0, 2 * P, 0, 0, 0, kBatchUnmap};
  more[1] = {base + 4 * P, 0, P, kRW, 0, 0, kBatchMapFlexible};
  more[2] = {base + 4 * P, 0, P, kRW, 5, 0, kBatchTypeProtect};
  // This variant takes the map flags as an argument for the batch. The type given in the last
  // entry becomes the region's memory type, while its flags still mark it as flexible.
  ASSERT_EQ(batch_map2(more, 3, &processed, kMapFixed), kOk);
  EXPECT_EQ(processed, 3);
  EXPECT_EQ(runtime_memory_is_mapped(base, P), 0);
  VirtualQueryInfo info{};
  ASSERT_EQ(virtual_query(base + 4 * P, 0, &info, sizeof info), kOk);
  EXPECT_EQ(info.flags, 0x11u);
  EXPECT_EQ(info.memory_type, 5);

  // An operation code that none of the entries above use. The error comes with a count of 0
  // because it is the first entry that fails.
  BatchMapEntry unknown = {base, 0, P, 0, 0, 0, 9};
  EXPECT_EQ(batch_map(&unknown, 1, &processed), kErrInvalid);
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(batch_map(nullptr, 1, &processed), kErrInvalid);
  EXPECT_EQ(batch_map(more, -1, &processed), kErrInvalid);
}

TEST_F(KernelCalls, FlexibleBudgetIsEnforced) {
  // One page short of the budget, so the next single page fits exactly and the one after it does
  // not.
  const std::uint64_t big = map_flex(kFlexibleBudget - P);
  ASSERT_NE(big, 0u);
  EXPECT_GE(big, kFlexibleFloor);
  ASSERT_NE(map_flex(P), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(map_flex(P), 0u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_error, kErrNoMemory);
  // The text holds fixed numbers: one page of 16384 bytes, and the full budget of 469762048 bytes
  // in use. It has to be changed along with the page size or kFlexibleBudget.
  EXPECT_NE(err.find("Runtime: flexible map of 16384 bytes failed (0x8002000c), in use=469762048"),
            std::string::npos)
      << err;
  // Giving some back makes room again.
  ASSERT_EQ(release_flexible(big, P), kOk);
  EXPECT_NE(map_flex(P), 0u);

  // The budget is full again at this point. A valid one-page request would give kErrNoMemory, so
  // kErrInvalid for the unknown protection shows that arguments are checked before the budget.
  struct Bad {
    const char* name;
    std::uint64_t length;
    std::int32_t prot;
  } bad[] = {{"zero length", 0, kRW}, {"unaligned length", 100, kRW}, {"unknown prot", P, 0x80}};
  for (const Bad& b : bad) {
    EXPECT_EQ(map_flex(b.length, b.prot), 0u) << b.name;
    EXPECT_EQ(last_error, kErrInvalid) << b.name;
  }
}

TEST_F(KernelCalls, ReserveRange) {
  std::uint64_t a = kGuestBase + 0x10000000;
  ASSERT_EQ(reserve_range(&a, 4 * P, kMapFixed, 0), kOk);
  std::uint64_t b = a + P;
  // kMapFixed does not let one reservation replace another, although a mapping may take its place,
  // as shown further down.
  EXPECT_EQ(reserve_range(&b, P, kMapFixed, 0), kErrNoMemory);  // overlaps
  std::uint64_t c = 0;
  // With no fixed address the call picks one and writes it back, on a multiple of the given
  // alignment.
  ASSERT_EQ(reserve_range(&c, P, 0, 0x100000), kOk);
  EXPECT_EQ(c % 0x100000, 0u);
  EXPECT_GE(c, kGuestBase);
  EXPECT_EQ(reserve_range(nullptr, P, 0, 0), kErrInvalid);
  EXPECT_EQ(reserve_range(&c, 0, 0, 0), kErrInvalid);
  // 0x3000 is not a power of two and is refused as an alignment.
  EXPECT_EQ(reserve_range(&c, P, 0, 0x3000), kErrInvalid);
  // Direct memory may be mapped over a reserved range, even without overwriting.
  const std::int64_t off = allocate(P);
  EXPECT_EQ(map(off, P, kRW, a + P, kMapFixed | kMapNoOverwrite), a + P);
  // Unmapping reserved ranges removes them too.
  EXPECT_EQ(direct_unmap(a, 4 * P), kOk);
  VirtualQueryInfo info{};
  EXPECT_EQ(virtual_query(a, 0, &info, sizeof info), kErrNoRegion);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing

namespace dovo4::runtime::memory::testing {
namespace {

// The whole text is compared, so each call above counts. Live direct memory is 2P, or 32768 bytes,
// and flexible use is 3P, or 49152. The protect call splits the direct mapping into a read-only
// and a writable page, which together with the flexible one makes three regions.
TEST_F(GuestMemory, ReportLinesCountWhatHappened) {
  const std::int64_t off = allocate(2 * P);
  const std::uint64_t a = map(off, 2 * P);
  ASSERT_NE(map_flex(3 * P), 0u);
  ASSERT_EQ(kernel_mprotect(a, P, kProtCpuRead), kOk);
  // The query succeeds with no outputs wanted at all, and it still counts in the report.
  ASSERT_EQ(query_protection(a, nullptr, nullptr, nullptr), kOk);
  ::testing::internal::CaptureStdout();
  runtime_memory_report();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The pool size is asked for at run time, so the expected text holds whatever size is in use.
  const std::string budget = std::to_string(direct_size());
  EXPECT_EQ(out,
            "Runtime: direct memory allocations=1, maps=1, live=32768, budget=" + budget +
                "\n"
                "Runtime: flexible maps=1, in use=49152, protects=1, queries=1, regions=3\n");
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing
