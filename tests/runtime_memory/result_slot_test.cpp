// Map calls whose result slot goes away between the mapping and the store
// of its address (another thread unmaps the slot's page): the call answers
// 0x8002000E and takes its mapping back, so nothing stays that the game
// cannot see or free. The slot goes away at the one moment in between that
// the test can reach without a race: the map event the call delivers to the
// GPU side's receiver, which here unmaps the slot's page.
#include <cstring>
#include <vector>

#include "guest_memory/memory_fixture.h"
#include "runtime/crash/crash_report.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory::testing {
namespace {

// The page the receiver unmaps at the next map event, or 0.
std::uint64_t g_slot_page = 0;
int g_map_events = 0;

void unmap_slot_page(std::uint64_t, std::uint64_t) {
  ++g_map_events;
  if (g_slot_page == 0) return;
  const std::uint64_t page = g_slot_page;
  g_slot_page = 0;
  EXPECT_EQ(direct_unmap(page, P), kOk);
}

// Every region from the bottom of the range: start, end and flags.
struct Region {
  std::uint64_t start, end;
  std::uint32_t flags;
  bool operator==(const Region& o) const { return start == o.start && end == o.end && flags == o.flags; }
};
std::vector<Region> regions() {
  std::vector<Region> all;
  VirtualQueryInfo info{};
  for (std::uint64_t at = kGuestBase; virtual_query(at, 1, &info, sizeof info) == kOk; at = info.end)
    all.push_back({info.start, info.end, info.flags});
  return all;
}

enum class Call { kDirect, kDirectNamed, kFlexible, kFlexibleNamed, kBatchDirect, kBatchFlexible };
const char* name_of(Call call) {
  switch (call) {
    case Call::kDirect: return "sceKernelMapDirectMemory";
    case Call::kDirectNamed: return "sceKernelMapNamedDirectMemory";
    case Call::kFlexible: return "sceKernelMapFlexibleMemory";
    case Call::kFlexibleNamed: return "sceKernelMapNamedFlexibleMemory";
    case Call::kBatchDirect: return "sceKernelBatchMap2, a direct map";
    case Call::kBatchFlexible: return "sceKernelBatchMap2, a flexible map";
  }
  return "?";
}

using ResultSlots = GuestMemory;

TEST_F(ResultSlots, AMapCallThatCannotStoreItsResultTakesItsMappingBack) {
  // An unmapped guest page stays reserved: only the fault of a store there
  // tells, and the recovery point brings it back as the bad-address code.
  crash::install_fault_handling();
  runtime_memory_set_gpu_hooks(&unmap_slot_page, nullptr, nullptr);
  const std::int64_t memory = allocate(4 * P);
  const std::int64_t slot_memory = allocate(P);
  for (const Call call : {Call::kDirect, Call::kDirectNamed, Call::kFlexible, Call::kFlexibleNamed,
                          Call::kBatchDirect, Call::kBatchFlexible}) {
    // The slot kept (the call works), the slot unmapped after the mapping
    // (taken back), and the same call again on the unmapped slot (refused
    // before anything is mapped).
    for (const char* when : {"kept", "unmapped meanwhile", "already unmapped"}) {
      SCOPED_TRACE(std::string(name_of(call)) + ", the slot " + when);
      const bool kept = std::strcmp(when, "kept") == 0;
      const bool meanwhile = std::strcmp(when, "unmapped meanwhile") == 0;
      const bool batch = call == Call::kBatchDirect || call == Call::kBatchFlexible;
      const std::uint64_t page = map(slot_memory, P);
      ASSERT_NE(page, 0u);
      auto* const entry = reinterpret_cast<BatchMapEntry*>(page);
      auto* const slot = reinterpret_cast<std::uint64_t*>(page);
      if (batch) {
        *entry = BatchMapEntry{0, call == Call::kBatchDirect ? memory : 0, 2 * P, kRW, 0, 0,
                               call == Call::kBatchDirect ? kBatchMapDirect : kBatchMapFlexible};
      } else {
        *slot = 0;
      }
      if (!kept && !meanwhile) ASSERT_EQ(direct_unmap(page, P), kOk);
      const std::vector<Region> before = regions();
      g_slot_page = meanwhile ? page : 0;
      g_map_events = 0;
      std::int32_t processed = -1;
      std::int32_t result = kOk;
      switch (call) {
        case Call::kDirect: result = direct_map(slot, 2 * P, kRW, 0, memory, 0); break;
        case Call::kDirectNamed: result = direct_map_named(slot, 2 * P, kRW, 0, memory, 0, "slot"); break;
        case Call::kFlexible: result = map_flexible(slot, 2 * P, kRW, 0); break;
        case Call::kFlexibleNamed: result = map_flexible_named(slot, 2 * P, kRW, 0, "slot"); break;
        case Call::kBatchDirect:
        case Call::kBatchFlexible: result = batch_map2(entry, 1, &processed, 0); break;
      }
      if (kept) {
        EXPECT_EQ(result, kOk);
        EXPECT_EQ(g_map_events, 1);
        const std::uint64_t address = batch ? entry->start : *slot;
        VirtualQueryInfo info{};
        ASSERT_EQ(virtual_query(address, 0, &info, sizeof info), kOk);
        EXPECT_EQ(info.start, address);
        EXPECT_EQ(info.end, address + 2 * P);
        EXPECT_EQ(regions().size(), before.size() + 1);
        EXPECT_EQ(direct_unmap(address, 2 * P), kOk);
        EXPECT_EQ(direct_unmap(page, P), kOk);
      } else {
        EXPECT_EQ(result, kErrFault);
        EXPECT_EQ(g_map_events, meanwhile ? 1 : 0) << "a refused call maps nothing";
        // The slot's page is gone and nothing else came or stayed.
        std::vector<Region> expected;
        for (const Region& r : before)
          if (r.start != page) expected.push_back(r);
        EXPECT_EQ(regions(), expected);
      }
      // The count of entries done is the batch's own answer: the entry was
      // processed, or (its page gone before the call) could not be read.
      if (batch) EXPECT_EQ(processed, kept || meanwhile ? 1 : 0);
    }
  }
  // No flexible memory stays in use: the whole budget maps at once.
  const std::uint64_t all = map_flex(kFlexibleBudget);
  EXPECT_NE(all, 0u) << std::hex << last_error;
  runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing

namespace dovo4::runtime::memory::testing {
namespace {

// The direct memory type query stores its three answers through the checked
// copies once the lock is let go: an answer slot that is gone is the
// bad-address code, never a fault, and the others are still told.
TEST_F(ResultSlots, DirectMemoryTypeAnswersIntoAPageThatIsGone) {
  crash::install_fault_handling();
  const std::int64_t memory = allocate(2 * P, 0, 5);
  const std::uint64_t page = map(allocate(P), P);
  ASSERT_NE(page, 0u);
  ASSERT_EQ(direct_unmap(page, P), kOk);
  auto* const gone32 = reinterpret_cast<std::int32_t*>(page);
  auto* const gone64 = reinterpret_cast<std::int64_t*>(page);
  std::int32_t type = -1;
  std::int64_t start = -1, end = -1;
  EXPECT_EQ(direct_memory_type(memory, gone32, &start, &end), kErrFault);
  EXPECT_EQ(direct_memory_type(memory + SP, &type, gone64, &end), kErrFault);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(direct_memory_type(memory, &type, &start, gone64), kErrFault);
  EXPECT_EQ(start, memory);
  ASSERT_EQ(direct_memory_type(memory + SP, &type, &start, &end), kOk);
  EXPECT_EQ(end, memory + 2 * SP);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing
