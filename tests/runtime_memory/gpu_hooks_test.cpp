// The GPU side's receivers: what they are told, in which order, and that they
// run after the map lock was released.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "guest_memory/memory_fixture.h"
#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory::testing {
namespace {

using Hooks = GuestMemory;
using E = HookEventRecord;

// The events so far, in the order the receivers were called. Tests call clear() on the recorder to
// drop what their setup caused.
std::vector<E> recorded() { return HookRecorder::instance().events(); }

// Passes on an empty list, so the tests compare the expected events first and then call this.
void expect_no_event_under_lock() {
  for (const E& e : recorded()) EXPECT_FALSE(e.lock_held) << e;
}

TEST_F(Hooks, InstallationReplaysExistingMappingsInAddressOrder) {
  const std::int64_t off = allocate(3 * P);
  // The first mapping gets the higher address, 8 pages in, and the second the lower, 2 pages in.
  // Address order therefore differs from the order of creation, and the replay must give b before
  // a.
  const std::uint64_t a = map(off, P, kRW, kGuestBase + 8 * P, kMapFixed);
  const std::uint64_t b = map(off + 1 * P, P, kRW, kGuestBase + 2 * P, kMapFixed);
  const std::uint64_t f = map_flex(2 * P);
  std::uint64_t r = kGuestBase + 20 * P;
  ASSERT_EQ(reserve_range(&r, P, kMapFixed, 0), kOk);  // reserved: not reported
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(f, 0u);

  // Installed only after the mappings exist, so every event recorded here comes from the replay.
  HookRecorder::instance().install();
  EXPECT_EQ(recorded(), (std::vector<E>{{"map", b, P, false}, {"map", a, P, false}, {"map", f, 2 * P, false}}));
  expect_no_event_under_lock();
}

TEST_F(Hooks, MapUnmapAndProtectEvents) {
  HookRecorder::instance().install();
  HookRecorder::instance().install_quiesce();
  const std::int64_t off = allocate(4 * P);
  const std::uint64_t a = map(off, 4 * P);
  ASSERT_NE(a, 0u);
  // Ranges are widened to whole pages: 10 bytes from a + P + 1 become the page at a + P, and the 5
  // bytes unmapped next become the page at a + 2 * P.
  ASSERT_EQ(kernel_mprotect(a + P + 1, 10, kProtCpuRead), kOk);
  ASSERT_EQ(direct_unmap(a + 2 * P, 5), kOk);
  // The protection change sends an invalidate without waiting. The unmap first waits for the GPU
  // to be idle, then drains, and only then is told, so the GPU has finished with the memory.
  EXPECT_EQ(recorded(), (std::vector<E>{
                            {"map", a, 4 * P, false},
                            {"invalidate", a + P, P, false},
                            {"wait_idle", 0, 0, false},
                            {"drain", 0, 0, false},
                            {"unmap", a + 2 * P, P, false},
                        }));
  expect_no_event_under_lock();
}

TEST_F(Hooks, FixedMapOverAMappingToldAsUnmapThenMap) {
  const std::int64_t off = allocate(4 * P);
  const std::uint64_t a = map(off, 4 * P);
  ASSERT_NE(a, 0u);
  HookRecorder::instance().install();
  HookRecorder::instance().install_quiesce();
  // Installing replays the mapping made above; clearing leaves just the events of the replacement.
  HookRecorder::instance().clear();
  // Covers pages 1 and 2 of the four-page mapping. The unmap must name these two pages alone,
  // since pages 0 and 3 stay mapped.
  ASSERT_EQ(map(off, 2 * P, kRW, a + P, kMapFixed), a + P);
  EXPECT_EQ(recorded(), (std::vector<E>{
                            {"wait_idle", 0, 0, false},
                            {"drain", 0, 0, false},
                            {"unmap", a + P, 2 * P, false},
                            {"map", a + P, 2 * P, false},
                        }));
  expect_no_event_under_lock();

  // Without the fixed flag nothing is replaced and no quiescence is asked.
  HookRecorder::instance().clear();
  // The same direct memory may be mapped a second time; without a fixed address it goes to a free
  // place, so nothing has to be unmapped.
  const std::uint64_t b = map(off, P);
  EXPECT_EQ(recorded(), (std::vector<E>{{"map", b, P, false}}));
}

// A change of a range where no memory is mapped (free or only reserved)
// waits for no GPU: the GPU can neither hold nor read memory there.
TEST_F(Hooks, ChangesWhereNothingIsMappedAskNoQuiescence) {
  const std::int64_t off = allocate(2 * P);
  const std::uint64_t free_range = kGuestBase + 0x300000;
  std::uint64_t reserved = kGuestBase + 0x400000;
  // Reserved before the receivers are installed. Its first page is later filled with direct memory
  // and its second with flexible memory, so both ways of mapping over a reservation are tried.
  ASSERT_EQ(reserve_range(&reserved, 2 * P, kMapFixed, 0), kOk);
  HookRecorder::instance().install();
  HookRecorder::instance().install_quiesce();
  HookRecorder::instance().clear();
  // Unmapping a free range succeeds and still sends its notice; only the wait and the drain are
  // left out.
  EXPECT_EQ(direct_unmap(free_range, P), kOk);
  ASSERT_EQ(map(off, P, kRW, reserved, kMapFixed), reserved);
  std::uint64_t flexible = reserved + P;
  ASSERT_EQ(map_flexible(&flexible, P, kRW, kMapFixed), kOk);
  EXPECT_EQ(recorded(), (std::vector<E>{
                            {"unmap", free_range, P, false},  // the notice alone
                            {"map", reserved, P, false},
                            {"map", reserved + P, P, false},
                        }));

  // Once memory is mapped there, the same changes wait again.
  HookRecorder::instance().clear();
  // The address is the one that asked for no wait above. What decides is whether memory is mapped
  // there now, not how the range began.
  EXPECT_EQ(direct_unmap(reserved, P), kOk);
  EXPECT_EQ(recorded(), (std::vector<E>{
                            {"wait_idle", 0, 0, false},
                            {"drain", 0, 0, false},
                            {"unmap", reserved, P, false},
                        }));
}

TEST_F(Hooks, ReleaseToldAsUnmapOfEveryMappingOfTheRange) {
  const std::int64_t off = allocate(4 * P);
  const std::uint64_t a = map(off, 4 * P);
  // A second view of the last two pages of the allocation, so pages 2 and 3 are mapped at two
  // addresses each.
  const std::uint64_t b = map(off + 2 * P, 2 * P);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  HookRecorder::instance().install();
  HookRecorder::instance().install_quiesce();
  HookRecorder::instance().clear();
  // Releases pages 1 and 2 of the allocation. In the first view these are the two pages from a +
  // P; in the second, which begins at page 2, only its first page.
  ASSERT_EQ(direct_release(off + P, 2 * P), kOk);
  // One wait and one drain serve both unmaps, and both come before the first of them.
  EXPECT_EQ(recorded(), (std::vector<E>{
                            {"wait_idle", 0, 0, false},
                            {"drain", 0, 0, false},
                            {"unmap", a + P, 2 * P, false},
                            {"unmap", b, P, false},
                        }));
  // The pages outside the released range, page 0 in the first view and page 3 in the second, must
  // stay mapped.
  EXPECT_EQ(runtime_memory_is_mapped(a, P), 1);
  EXPECT_EQ(runtime_memory_is_mapped(a + P, P), 0);
  EXPECT_EQ(runtime_memory_is_mapped(b + P, P), 1);
}

TEST_F(Hooks, NoteWriteCoversTheWholeRangeInBatches) {
  // Twelve touching GPU-visible regions and one CPU-only region in between.
  const std::int64_t off = allocate(13 * P);
  const std::uint64_t base = kGuestBase + 0x100000;
  for (std::uint64_t i = 0; i < 13; ++i) {
    // Region 5 is the one the GPU cannot see, so a write to it needs no invalidate.
    const std::int32_t prot = i == 5 ? kRW : kGpuRW;
    ASSERT_EQ(map(off + static_cast<std::int64_t>(i * P), P, prot, base + i * P, kMapFixed), base + i * P);
  }
  // Only the invalidate receiver is installed, so the thirteen mappings add no map events to the
  // list.
  HookRecorder::instance().install(false, false, true);
  // Begins 10 bytes into the first region and ends 10 bytes before the end of the last, so the
  // ends show whether the range is passed on exactly or rounded to pages.
  runtime_memory_note_write(base + 10, 13 * P - 20);
  std::vector<E> expected;
  // Twelve events are expected, one for each visible region even where they touch. The first and
  // the last are 10 bytes shorter than a page, the others are whole pages.
  for (std::uint64_t i = 0; i < 13; ++i) {
    if (i == 5) continue;
    const std::uint64_t s = i == 0 ? base + 10 : base + i * P;
    const std::uint64_t e = i == 12 ? base + 13 * P - 10 : base + (i + 1) * P;
    expected.push_back({"invalidate", s, e - s, false});
  }
  EXPECT_EQ(recorded(), expected);
  expect_no_event_under_lock();

  // With a note-write receiver, that one is told instead.
  HookRecorder::instance().clear();
  runtime_memory_set_note_write_hook(
      [](std::uint64_t a, std::uint64_t l) { HookRecorder::instance().add("note", a, l); });
  runtime_memory_note_write(base, P);
  // A write of length zero reaches no receiver, so the list below holds a single note.
  runtime_memory_note_write(base, 0);
  EXPECT_EQ(recorded(), (std::vector<E>{{"note", base, P, false}}));
}

TEST_F(Hooks, BatchTellsUnmapsFirstAndDeliversMapsAfter) {
  const std::int64_t off = allocate(2 * P);
  const std::uint64_t base = kGuestBase + 0x200000;
  // Memory has to be mapped at base, or the unmap in the batch would ask for no wait.
  ASSERT_EQ(map(off, P, kRW, base, kMapFixed), base);
  HookRecorder::instance().install();
  HookRecorder::instance().install_quiesce();
  HookRecorder::instance().clear();
  // The unmap and the map touch different pages, so the order of the events comes from the batch
  // itself and not from a replacement.
  BatchMapEntry entries[2] = {};
  entries[0] = {base, 0, P, 0, 0, 0, kBatchUnmap};
  entries[1] = {base + P, off + SP, P, kRW, 0, 0, kBatchMapDirect};
  std::int32_t processed = 0;
  ASSERT_EQ(batch_map(entries, 2, &processed), kOk);
  EXPECT_EQ(recorded(), (std::vector<E>{
                            {"wait_idle", 0, 0, false},
                            {"drain", 0, 0, false},
                            {"unmap", base, P, false},
                            {"map", base + P, P, false},
                        }));
}

// Queued events are delivered in one pass: the write side is taken once for
// all of them (each take moves the generation by two and voids the GPU
// side's region caches), not once per event.
TEST_F(Hooks, QueuedEventsAreDeliveredInOnePass) {
  constexpr std::int32_t kEntries = 8;
  const std::int64_t off = allocate(kEntries * P);
  const std::uint64_t base = kGuestBase + 0x400000;
  HookRecorder::instance().install();
  HookRecorder::instance().clear();
  BatchMapEntry entries[kEntries] = {};
  for (std::int32_t i = 0; i < kEntries; ++i)
    entries[i] = {base + i * P, off + i * SP, P, kRW, 0, 0, kBatchMapDirect};
  // Read after the allocation and the installation, so only the batch and its delivery are
  // counted.
  const std::uint64_t before = table_generation.load();
  std::int32_t processed = 0;
  ASSERT_EQ(batch_map2(entries, kEntries, &processed, 0), kOk);
  // Each take adds two, so a rise of 6 means 3 takes. Delivering the eight events one by one would
  // need at least eight and break the limit.
  const std::uint64_t takes = (table_generation.load() - before) / 2;
  // All eight events must still arrive; a low number of takes would prove nothing if some were
  // lost.
  EXPECT_EQ(recorded().size(), static_cast<std::size_t>(kEntries));
  EXPECT_LE(takes, 3u) << "the batch itself, one delivery pass and the empty check";
}

// A thread that already holds the write side and replaces a mapping cannot
// let go of the lock for the unmap notice: the call still returns, and the
// GPU side hears of the unmap.
TEST_F(Hooks, ReplacingUnderAHeldWriteSideReturnsAndTellsTheUnmap) {
  const std::int64_t off = allocate(2 * P);
  const std::uint64_t a = map(off, P);
  ASSERT_NE(a, 0u);
  HookRecorder::instance().install();
  HookRecorder::instance().clear();
  std::atomic<bool> finished{false};
  std::int32_t result = -1;
  // Run in a thread of its own, so a call that never returns ends in a failed wait and does not
  // hang the test program.
  std::thread nested([&] {
    // Held across direct_map, which takes the write side again inside. Its own release then does
    // not free the lock, so the notice has to wait for the outer one.
    write_lock();
    std::uint64_t at = a;
    result = direct_map(&at, P, kRW, kMapFixed, off + SP, 0);
    write_unlock();
    // Delivers what was queued while the lock was held, and must follow the unlock because
    // receivers run without it.
    flush_hooks();
    finished.store(true);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!finished.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(finished.load()) << "the unmap notice loops while the write side is held twice";
  nested.join();
  EXPECT_EQ(result, kOk);
  bool unmap_told = false;
  // Looks for the one unmap and does not compare the whole list, so other events and their order
  // do not matter here.
  for (const E& e : recorded()) unmap_told |= e.kind == "unmap" && e.start == a && e.length == P;
  EXPECT_TRUE(unmap_told);
}

TEST_F(Hooks, ReceiversMayQueryTheTables) {
  // Static because the receiver is a lambda without captures, passed as a plain function. It is
  // reset below so that a repeated run cannot pass on an old value.
  static std::uint64_t seen_end = 0;
  seen_end = 0;
  runtime_memory_set_gpu_hooks(
      [](std::uint64_t a, std::uint64_t) {
        std::uint64_t s = 0;
        std::int32_t b = 0;
        // The receiver asks for the region it was just told of. The end it gets shows that the
        // mapping was already in the tables, and that the receiver had run by the time map_flex
        // returned.
        runtime_memory_region(a, &s, &seen_end, &b);
      },
      nullptr, nullptr);
  const std::uint64_t f = map_flex(3 * P);
  ASSERT_NE(f, 0u);
  EXPECT_EQ(seen_end, f + 3 * P);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing

namespace dovo4::runtime::memory::testing {
namespace {

TEST_F(Hooks, ReplayTellsMoreMappingsThanTheQueueHolds) {
  // A single page of direct memory is enough, as it is mapped again at every address.
  const std::int64_t off = allocate(P);
  const std::uint64_t base = kGuestBase + 0x20000000;
  const std::uint64_t count = kHookQueueSize + 100;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Steps of two pages leave a hole after each mapping, so neighbours cannot join into one
    // region and the number of events equals the number of mappings.
    ASSERT_EQ(map(off, P, kRW, base + 2 * i * P, kMapFixed), base + 2 * i * P);
  }
  HookRecorder::instance().install(true, false, false);
  const std::vector<E> events = recorded();
  // The count shows that none of the 100 mappings beyond the queue's size was dropped; the first
  // and last events show that the replay ran from end to end.
  ASSERT_EQ(events.size(), count);
  EXPECT_EQ(events.front(), (E{"map", base, P, false}));
  EXPECT_EQ(events.back(), (E{"map", base + 2 * (count - 1) * P, P, false}));
  expect_no_event_under_lock();
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing
