// Region queries, backing copies, GPU write protection and fault recovery.
#include <array>
#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "gpu/common/guest_copy_scope.h"
#include "loader/boot/guest_copy_lock.h"
#include "guest_memory/memory_fixture.h"
#include "platform/memory.h"
#include "runtime/memory/map_lock.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/memory/shader_memory_reader.h"

namespace dovo4::runtime::memory::testing {
namespace {

namespace plat = ks::platform;

// Every test starts from this layout: direct pages filled with 'd', a hole, flexible pages filled
// with 'f', and a reserved range that has an address but no bytes behind it. The fill letter tells
// a test which region a copied byte came from, and a zero stands for unbacked space. Tests change
// the layout freely because it is built anew for each one. A fatal failure in the set-up keeps the
// test body from running, so bodies take the layout as given.
class GpuServices : public GuestMemory {
 protected:
  // [direct 2P][gap 2P][flexible 2P][reserved 2P] starting at base_.
  void SetUp() override {
    GuestMemory::SetUp();
    off_ = allocate(2 * P, 0, 6);
    ASSERT_EQ(map(off_, 2 * P, kGpuRW, base_, kMapFixed), base_);
    ASSERT_EQ(map_flex(2 * P, kGpuRW, base_ + 4 * P, kMapFixed), base_ + 4 * P);
    // The call takes the address through a pointer, so it gets a copy and base_ can stay const.
    std::uint64_t r = base_ + 6 * P;
    ASSERT_EQ(reserve_range(&r, 2 * P, kMapFixed, 0), kOk);
    std::memset(ptr(base_), 'd', 2 * P);
    std::memset(ptr(base_ + 4 * P), 'f', 2 * P);
  }
  const std::uint64_t base_ = kGuestBase + 0x40000000;
  // Offset of the direct pages in the pool, kept so that tests can compare host pointers and
  // physical addresses with it.
  std::int64_t off_ = 0;
};

// The answer is 1 as long as a region lies at or above the address. A gap is reported like a
// region with backed 0, running from the end of the region before it (0 if there is none) to the
// start of the next: base_ + 3P gives 2P to 4P.
TEST_F(GpuServices, RegionReportsRegionsAndGaps) {
  struct Case {
    const char* name;
    std::uint64_t address;
    int result;
    std::uint64_t start, end;
    std::int32_t backed;
  } cases[] = {
      {"gap before the first region", kGuestBase, 1, 0, base_, 0},
      {"direct", base_ + P, 1, base_, base_ + 2 * P, 1},
      {"gap between", base_ + 3 * P, 1, base_ + 2 * P, base_ + 4 * P, 0},
      {"flexible", base_ + 4 * P, 1, base_ + 4 * P, base_ + 6 * P, 1},
      {"reserved", base_ + 7 * P, 1, base_ + 6 * P, base_ + 8 * P, 0},
      {"past the last region", base_ + 8 * P, 0, 0, 0, 0},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from the cache
    for (const Case& c : cases) {
      // No row expects 1 as a bound or -1 as backed, so an output the call failed to write shows
      // up as a mismatch.
      std::uint64_t start = 1, end = 1;
      std::int32_t backed = -1;
      ASSERT_EQ(runtime_memory_region(c.address, &start, &end, &backed), c.result) << c.name;
      // With no region above there is nothing to describe; the zeros in that row are only filler.
      if (c.result == 0) continue;
      EXPECT_EQ(start, c.start) << c.name;
      EXPECT_EQ(end, c.end) << c.name;
      EXPECT_EQ(backed, c.backed) << c.name;
    }
  }
}

TEST_F(GpuServices, RegionExtReportsRunsAndHostPointers) {
  // A second direct mapping touching the flexible one extends its run.
  const std::int64_t more = allocate(P);
  std::uint64_t r = base_ + 6 * P;
  // The reserved range goes first. Only one page is then mapped in its place, so 7P onwards is
  // empty and the run has a definite end there.
  ASSERT_EQ(direct_unmap(r, 2 * P), kOk);
  ASSERT_EQ(map(more, P, kGpuRW, base_ + 6 * P, kMapFixed), base_ + 6 * P);

  std::uint64_t start = 0, end = 0, run = 0;
  void* host = nullptr;
  std::int32_t backed = -1;
  ASSERT_EQ(runtime_memory_region_ext(base_ + 4 * P, &start, &end, &run, &host, &backed), 1);
  EXPECT_EQ(end, base_ + 6 * P);
  // The end is that of the region itself, 6P, while the run goes on through the touching direct
  // page to 7P, although the two differ in kind.
  EXPECT_EQ(run, base_ + 7 * P);
  EXPECT_EQ(backed, 1);
  EXPECT_EQ(static_cast<char*>(host)[0], 'f');

  ASSERT_EQ(runtime_memory_region_ext(base_, &start, &end, &run, &host, &backed), 1);
  EXPECT_EQ(host, runtime_memory_backing_pointer(static_cast<std::uint64_t>(off_)));
  // From base_ the run stops at 2P because the gap breaks it, even though more backed memory
  // follows at 4P.
  EXPECT_EQ(run, base_ + 2 * P);

  ASSERT_EQ(runtime_memory_region_ext(base_ + 3 * P, &start, &end, &run, &host, &backed), 1);
  EXPECT_EQ(backed, 0);
  EXPECT_EQ(host, nullptr);
  // An unbacked stretch has no run beyond its own end and no host pointer, although flexible
  // memory touches it at 4P.
  EXPECT_EQ(run, end);

  ASSERT_EQ(runtime_memory_backing_region(base_ + P, &start, &end, &host, &backed), 1);
  // The host pointer stands for the region's start, not for the address asked about. Were it the
  // byte at base_ + P, index P would land past the two pages filled with 'd'.
  EXPECT_EQ(static_cast<char*>(host)[P], 'd');

  std::uint64_t phys = 0, phys_end = 0;
  ASSERT_EQ(runtime_memory_direct_phys(base_ + P + 8, &phys, &phys_end), 1);
  // The physical address is the pool offset plus the distance into the mapping, here P + 8. The
  // end that comes with it is a guest address, so the two outputs must not be subtracted from each
  // other.
  EXPECT_EQ(phys, static_cast<std::uint64_t>(off_) + P + 8);
  EXPECT_EQ(phys_end, base_ + 2 * P);
  // Flexible memory has no offset in the direct pool, so the lookup refuses it.
  EXPECT_EQ(runtime_memory_direct_phys(base_ + 4 * P, &phys, &phys_end), 0);
}

// Clamp gives the number of bytes mapped without a break from the address on; the other call says
// whether that covers the whole range. From 5P with length 2P, clamp gives P and the answer is 0.
// With length zero clamp gives 0, yet the empty range counts as mapped.
TEST_F(GpuServices, ClampAndIsMapped) {
  // Make the direct and flexible regions touch: map direct at 2P..4P.
  const std::int64_t fill = allocate(2 * P);
  ASSERT_EQ(map(fill, 2 * P, kGpuRW, base_ + 2 * P, kMapFixed), base_ + 2 * P);
  struct Case {
    const char* name;
    std::uint64_t address, length;
    std::uint64_t clamp;
    int mapped;
  } cases[] = {
      {"inside one region", base_ + 10, 100, 100, 1},
      {"across touching regions", base_, 6 * P, 6 * P, 1},
      {"into the reserved region", base_ + 5 * P, 2 * P, P, 0},
      {"starting in the reserved region", base_ + 6 * P, P, 0, 0},
      {"starting in a gap", base_ - P, 2 * P, 0, 0},
      {"zero length", base_, 0, 0, 1},
  };
  // The same questions are asked twice so that an answer remembered from the first pass has to
  // match as well.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      EXPECT_EQ(runtime_memory_clamp(c.address, c.length), c.clamp) << c.name;
      EXPECT_EQ(runtime_memory_is_mapped(c.address, c.length), c.mapped) << c.name;
    }
  }
}

TEST_F(GpuServices, ReadBackingZeroesWhatIsNotBacked) {
  // Ten pages reach beyond the reserved range into space where nothing exists. The 'x' fill proves
  // that zeros are written there, not merely that the buffer is left alone.
  std::vector<char> out(8 * P + 2 * P, 'x');
  runtime_memory_read_backing(base_, out.data(), out.size());
  // The first and last byte of each page are looked at, which catches a copy that starts or stops
  // a few bytes off a region border.
  for (std::uint64_t i = 0; i < out.size(); i += P) {
    const char expected = i < 2 * P ? 'd' : (i >= 4 * P && i < 6 * P) ? 'f' : 0;
    EXPECT_EQ(out[i], expected) << "page " << i / P;
    EXPECT_EQ(out[i + P - 1], expected) << "page " << i / P;
  }
  runtime_memory_read_backing(base_, nullptr, 0);  // nothing to do
}

// This read is all or nothing. For the range starting 8 bytes before the gap, the first 8 bytes
// are mapped, but the call returns 0 and every checked byte of the buffer is still 'x'. A caller
// can therefore rely on the buffer only after a 1.
TEST_F(GpuServices, CheckedReadCopiesOnlyWholeMappedRanges) {
  struct Case {
    const char* name;
    std::uint64_t address, length;
    int read;
    char expected;
  } cases[] = {
      {"direct", base_ + 10, 64, 1, 'd'},
      {"flexible", base_ + 5 * P - 8, 16, 1, 'f'},
      {"direct into the gap", base_ + 2 * P - 8, 16, 0, 'x'},
      {"in the gap", base_ + 3 * P, 4, 0, 'x'},
      {"reserved", base_ + 6 * P, 4, 0, 'x'},
      {"wrapping the address space", ~std::uint64_t{0} - 3, 8, 0, 'x'},
  };
  for (const Case& c : cases) {
    std::vector<char> out(c.length, 'x');
    EXPECT_EQ(runtime_memory_read_checked(c.address, out.data(), out.size()), c.read) << c.name;
    EXPECT_EQ(out.front(), c.expected) << c.name;
    EXPECT_EQ(out.back(), c.expected) << c.name;
  }
  // The same service as the shader recompiler's reader.
  const ShaderMemoryReader reader;
  std::array<u8, 4> bytes{};
  EXPECT_TRUE(reader.Read(base_ + 4 * P, bytes));
  EXPECT_EQ(bytes[3], 'f');
  // The address just past the direct pages lies in the gap, so the reader reports failure as the
  // service does.
  EXPECT_FALSE(reader.Read(base_ + 2 * P, bytes));
}

// Unlike the checked read, this write is not all or nothing: it fills what lies before the first
// unbacked byte and then returns 0. A caller that gets 0 must expect part of its data to be in
// memory.
TEST_F(GpuServices, WriteBackingStopsAtTheFirstUnbackedByte) {
  std::vector<char> data(3 * P, 'w');
  EXPECT_EQ(runtime_memory_write_backing(base_ + P, data.data(), data.size()), 0);
  EXPECT_EQ(ptr(base_ + P)[0], 'w');           // before the gap: written
  EXPECT_EQ(ptr(base_ + 2 * P - 1)[0], 'w');
  EXPECT_EQ(runtime_memory_write_backing(base_ + 6 * P, data.data(), P), 0);  // reserved
  EXPECT_EQ(runtime_memory_write_backing(base_ + 4 * P, data.data(), 2 * P), 1);
  EXPECT_EQ(ptr(base_ + 6 * P - 1)[0], 'w');
}

// The GPU side's writes keep out of what the game mapped GPU read-only: the
// rest of the range is written, a range with a hole not at all.
TEST_F(GpuServices, GpuWriteBackingLeavesGpuReadOnlyPartsAlone) {
  ASSERT_EQ(kernel_mprotect(base_ + 5 * P, P, kRW | kProtGpuRead), kOk);  // flexible, 2nd page
  // A protection without GPU bits does not block the GPU write. Only one that names GPU read
  // without GPU write does, as on the flexible page above.
  ASSERT_EQ(kernel_mprotect(base_ + P, P, kRW), kOk);  // no GPU access named at all
  // Result 1 means all was written, 2 that read-only parts were skipped, 0 that nothing was
  // written. Starting 8 bytes before the read-only page with length 16, the first 8 bytes become
  // 'g', the last 8 stay 'f', and the result is 2. In the row with the hole even the mapped 8
  // bytes keep their 'd'.
  struct Case {
    const char* name;
    std::uint64_t address, length;
    int result;
    char first, last;  // the range's first and last byte afterwards
  } cases[] = {
      {"GPU read and write", base_ + 4 * P, P, 1, 'g', 'g'},
      {"into GPU read-only", base_ + 5 * P, P, 2, 'f', 'f'},
      {"across into GPU read-only", base_ + 5 * P - 8, 16, 2, 'g', 'f'},
      {"no GPU bits", base_ + P, P, 1, 'g', 'g'},
      {"across a hole", base_ + 2 * P - 8, 16, 0, 'd', 0},
  };
  for (const Case& c : cases) {
    // Earlier rows write into these pages, so the letters are put back before each one.
    std::memset(ptr(base_ + P), 'd', P);
    std::memset(ptr(base_ + 4 * P), 'f', 2 * P);
    const std::vector<char> data(c.length, 'g');
    EXPECT_EQ(runtime_memory_gpu_write_backing(c.address, data.data(), c.length), c.result)
        << c.name;
    std::vector<char> back(c.length, 0);
    // The result is fetched with a backing copy because one row ends in the gap, where reading
    // through a guest pointer would fault. The copy gives 0 there, which is what that row expects
    // as its last byte.
    runtime_memory_read_backing(c.address, back.data(), c.length);
    EXPECT_EQ(back.front(), c.first) << c.name;
    EXPECT_EQ(back.back(), c.last) << c.name;
  }
}

// Two layers are kept apart: the protection the game recorded, and the host access, which the GPU
// side may narrow for a while. The backing copies depend on neither narrowing, since they reach
// the bytes another way.
TEST_F(GpuServices, GpuProtectLimitsHostAccessButNotBackingCopies) {
  struct Case {
    const char* name;
    int read, write;
    unsigned expected;
  } cases[] = {
      {"read only", 1, 0, plat::kAccessRead},
      {"no access", 0, 0, plat::kAccessNone},
      {"read and write", 1, 1, plat::kAccessReadWrite},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_memory_gpu_protect(base_, 2 * P, c.read, c.write), 1) << c.name;
    EXPECT_EQ(host_access_at(base_), c.expected) << c.name;
    EXPECT_EQ(host_access_at(base_ + 4 * P), plat::kAccessReadWrite) << c.name;  // outside
  }
  // Only the first page loses its access. The write that follows would fault if it went through
  // the guest address.
  runtime_memory_gpu_protect(base_, P, 0, 0);
  const char value = 'Q';
  EXPECT_EQ(runtime_memory_write_backing(base_ + 10, &value, 1), 1);  // the backing view
  char back = 0;
  runtime_memory_read_backing(base_ + 10, &back, 1);
  EXPECT_EQ(back, 'Q');
  std::int32_t prot = 0;
  ASSERT_EQ(query_protection(base_, nullptr, nullptr, &prot), kOk);
  EXPECT_EQ(prot, kGpuRW);  // recorded prot unchanged
  // The protection asked for equals the recorded one, yet the call must still reach the host. If
  // it were skipped as no change, the page would stay inaccessible and the read below would fault.
  ASSERT_EQ(kernel_mprotect(base_, P, kGpuRW), kOk);
  EXPECT_EQ(host_access_at(base_), plat::kAccessReadWrite);  // full access again
  EXPECT_EQ(ptr(base_ + 10)[0], 'Q');

  // An executable region keeps execute when both are withdrawn.
  const std::int64_t code = allocate(P);
  const std::uint64_t x = map(code, P, kProtCpuRead | kProtCpuExec);
  ASSERT_NE(x, 0u);
  runtime_memory_gpu_protect(x, P, 0, 0);
  EXPECT_EQ(host_access_at(x), plat::kAccessExecute);
}

// What the game's own protection lets the host do, whatever the GPU side's
// watchers took away: every byte must lie in direct or flexible memory
// whose protection grants the access.
TEST_F(GpuServices, GuestAllowsFollowsTheGamesProtectionOnly) {
  ASSERT_EQ(kernel_mprotect(base_ + P, P, kProtCpuRead | kProtGpuRead), kOk);
  ASSERT_EQ(kernel_mprotect(base_ + 5 * P, P, 0), kOk);
  runtime_memory_gpu_protect(base_, P, 0, 0);  // the watchers' no-access: not the game's
  // Read and write are answered separately, and one refusing byte decides for the range. Starting
  // 4 bytes before the read-only page with length 8, reading is allowed and writing is not. An
  // empty range has no byte that could refuse, so it is allowed even in the gap.
  struct Case {
    const char* name;
    std::uint64_t address, length;
    int read, write;
  } cases[] = {
      {"read-write page the GPU side made inaccessible", base_ + 8, 8, 1, 1},
      {"read-only page", base_ + P + 8, 8, 1, 0},
      {"across read-write and read-only", base_ + P - 4, 8, 1, 0},
      {"no-access page", base_ + 5 * P, 1, 0, 0},
      {"flexible read-write", base_ + 4 * P, P, 1, 1},
      {"across a gap", base_ + P, 3 * P, 0, 0},
      {"gap", base_ + 2 * P, 1, 0, 0},
      {"reserved", base_ + 6 * P, 1, 0, 0},
      {"below the console range", 0x10000, 1, 0, 0},
      {"zero length anywhere", base_ + 2 * P, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // The last argument selects the question: 0 asks about reading, 1 about writing.
    EXPECT_EQ(runtime_memory_guest_allows(c.address, c.length, 0), c.read) << c.name;
    EXPECT_EQ(runtime_memory_guest_allows(c.address, c.length, 1), c.write) << c.name;
  }
}

// The game's own records, below the console range too: what runtime_low_map
// handed out (with the protection runtime_low_protect gave it), never the
// host's own memory there, and the direct and flexible regions above.
TEST_F(GpuServices, GameMapsAnswersFromTheGamesRecordsOnly) {
  ASSERT_EQ(kernel_mprotect(base_ + P, P, kProtCpuRead | kProtGpuRead), kOk);
  ASSERT_EQ(kernel_mprotect(base_ + 5 * P, P, 0), kOk);
  runtime_memory_gpu_protect(base_, P, 0, 0);  // the watchers' no-access: not the game's
  const auto low = reinterpret_cast<std::uint64_t>(runtime_low_map(3 * P, kRW));
  ASSERT_NE(low, 0u);
  ASSERT_EQ(runtime_low_protect(reinterpret_cast<void*>(low + P), P, kProtCpuRead), 1);
  ASSERT_EQ(runtime_low_protect(reinterpret_cast<void*>(low + 2 * P), P, 0), 1);
  // Host memory below the console range the game was never given.
  constexpr std::uint64_t kHostLow = 0x7b0000000ull;
  // MAP_FIXED_NOREPLACE fails instead of replacing a mapping already there. A kernel that does not
  // know the flag may place the page elsewhere, so the returned address is compared too.
  void* host = mmap(reinterpret_cast<void*>(kHostLow), P, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(host, reinterpret_cast<void*>(kHostLow));
  // Handed out and given back at once, to show that the record goes away with the memory.
  const auto given_after = reinterpret_cast<std::uint64_t>(runtime_low_map(P, kRW));
  runtime_low_unmap(reinterpret_cast<void*>(given_after), P);
  // There are three answers, and not being the game's outranks being forbidden. The range starting
  // 8 bytes before the low block's end begins on the inaccessible page, but because its other 8
  // bytes belong to nobody the answer is kGameMapsNot. Inside the block, one inaccessible page is
  // enough to forbid the whole range.
  struct Case {
    const char* name;
    std::uint64_t address, length;
    int read, write;  // kGameMaps answers
  } cases[] = {
      {"low, read-write", low + 8, 8, kGameMapsAllows, kGameMapsAllows},
      {"low, made read-only", low + P + 8, 8, kGameMapsAllows, kGameMapsForbids},
      {"low, made inaccessible", low + 2 * P, P, kGameMapsForbids, kGameMapsForbids},
      {"low, across all three", low, 3 * P, kGameMapsForbids, kGameMapsForbids},
      {"low, past its end into the gap", low + 3 * P - 8, 16, kGameMapsNot, kGameMapsNot},
      {"low, given back", given_after, 8, kGameMapsNot, kGameMapsNot},
      {"host memory below the console range", kHostLow, 8, kGameMapsNot, kGameMapsNot},
      {"page zero", 0, 8, kGameMapsNot, kGameMapsNot},
      {"direct, the GPU side made it inaccessible", base_ + 8, 8, kGameMapsAllows, kGameMapsAllows},
      {"direct, read-only", base_ + P + 8, 8, kGameMapsAllows, kGameMapsForbids},
      {"flexible, no access", base_ + 5 * P, 8, kGameMapsForbids, kGameMapsForbids},
      {"across a gap", base_ + P, 3 * P, kGameMapsNot, kGameMapsNot},
      {"reserved", base_ + 6 * P, 1, kGameMapsNot, kGameMapsNot},
      {"above the console range", kGuestEnd, 8, kGameMapsNot, kGameMapsNot},
      {"wrapping", ~std::uint64_t{0} - 4, 16, kGameMapsNot, kGameMapsNot},
      {"zero length anywhere", kHostLow + 2 * P, 0, kGameMapsAllows, kGameMapsAllows},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_memory_game_maps(c.address, c.length, 0), c.read) << c.name;
    EXPECT_EQ(runtime_memory_game_maps(c.address, c.length, 1), c.write) << c.name;
  }
  EXPECT_EQ(host_access_at(low + P), plat::kAccessRead) << "the host's protection follows";
  munmap(host, P);
  runtime_low_unmap(reinterpret_cast<void*>(low), 3 * P);
  // The same address was allowed a moment ago, so the answer has to change with the unmap.
  EXPECT_EQ(runtime_memory_game_maps(low, 8, 0), kGameMapsNot);
}

TEST_F(GpuServices, CachedAnswersFollowMappingChanges) {
  std::uint64_t start = 0, end = 0;
  std::int32_t backed = 0;
  ASSERT_EQ(runtime_memory_region(base_, &start, &end, &backed), 1);
  ASSERT_EQ(backed, 1);
  EXPECT_EQ(runtime_memory_clamp(base_, 2 * P), 2 * P);
  ASSERT_EQ(direct_unmap(base_, 2 * P), kOk);
  // The lookup still returns 1: the flexible region lies above, so base_ is now part of the gap
  // before it.
  ASSERT_EQ(runtime_memory_region(base_, &start, &end, &backed), 1);
  EXPECT_EQ(backed, 0);
  EXPECT_EQ(runtime_memory_clamp(base_, 2 * P), 0u);
}

TEST_F(GpuServices, LookupsWaitWhileAWriterHoldsTheLock) {
  // Steps of the hand-over: 1 once the reader has filled its cache, 2 once the writer holds the
  // lock. Without this order the second lookup could run before the lock is taken and prove
  // nothing.
  std::atomic<int> phase{0};
  std::atomic<bool> answered{false};
  std::thread reader([&] {
    std::uint64_t s = 0, e = 0;
    std::int32_t b = 0;
    runtime_memory_region(base_, &s, &e, &b);  // fills this thread's cache
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    runtime_memory_region(base_, &s, &e, &b);  // must not answer from the cache
    answered = true;
  });
  while (phase.load() != 1) std::this_thread::yield();
  write_lock();
  phase = 2;
  // The writer itself still gets answers, from the tables.
  EXPECT_EQ(runtime_memory_clamp(base_, P), P);
  // Time for the reader to give a wrong early answer. A reader that is slow to start can only hide
  // a mistake here, never cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(answered.load());
  // The lock has to be released before the join, since the reader cannot finish while it is held.
  write_unlock();
  reader.join();
  EXPECT_TRUE(answered.load());
}

// The GPU side's guest-copy scope, as start-up wires it.
TEST_F(GpuServices, GuestCopyScopeHoldsOffAnUnmap) {
  ks::InstallGuestCopyLock();
  // This thread enters the scope and another one unmaps, as the unmap must be held off by a
  // different thread's scope.
  ASSERT_FALSE(Core::GuestCopyScope::EnterTlsGuestCopyScope());
  std::atomic<bool> unmapped{false};
  std::thread unmapper([&] {
    EXPECT_EQ(direct_unmap(base_, 2 * P), kOk);
    unmapped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(unmapped.load());
  EXPECT_EQ(ptr(base_)[0], 'd');  // still there to copy from
  // Leaving comes before the join; the unmapper is waiting for exactly this.
  Core::GuestCopyScope::LeaveTlsGuestCopyScope();
  unmapper.join();
  EXPECT_TRUE(unmapped.load());
  // The hooks outlive the test, so they are cleared for those that run after it.
  Core::GuestCopyScope::SetGuestCopyLock(nullptr, nullptr);
}

// Only the address of the buffer matters, its contents are not looked at. Taking the point for a
// fault address below the limit returns it and clears it, while an address at the limit gets null
// and leaves it set for a later fault.
TEST_F(GpuServices, FaultRecoveryPointIsPerThreadAndUsedOnce) {
  int buffer = 0;
  runtime_set_fault_recover(&buffer);
  EXPECT_EQ(runtime_get_fault_recover(), &buffer);
  std::thread([] { EXPECT_EQ(runtime_get_fault_recover(), nullptr); }).join();
  EXPECT_EQ(runtime_take_fault_recover(kFaultRecoverLimit), nullptr);  // 1 TiB and above: no
  EXPECT_EQ(runtime_get_fault_recover(), &buffer);
  EXPECT_EQ(runtime_take_fault_recover(base_), &buffer);
  EXPECT_EQ(runtime_get_fault_recover(), nullptr);
  EXPECT_EQ(runtime_take_fault_recover(base_), nullptr);
}

TEST_F(GpuServices, AllocFlexiblePage) {
  // 100 bytes are rounded up to a whole page, as the queried extent of P shows. The failures
  // further down, length zero and a length above the whole budget, give address 0 and no error
  // code.
  const std::uint64_t a = runtime_memory_alloc_flexible_page(100);
  ASSERT_NE(a, 0u);
  EXPECT_GE(a, kFlexibleFloor);
  std::int32_t prot = 0;
  std::uint64_t start = 0, end = 0;
  ASSERT_EQ(query_protection(a, &start, &end, &prot), kOk);
  EXPECT_EQ(prot, 0x33);
  EXPECT_EQ(end - start, P);
  EXPECT_EQ(runtime_memory_alloc_flexible_page(0), 0u);
  EXPECT_EQ(runtime_memory_alloc_flexible_page(kFlexibleBudget + P), 0u);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing

namespace dovo4::runtime::memory::testing {
namespace {

// Lookups from other threads while one thread keeps mapping and unmapping:
// every answer describes either the mapping or its absence, never a mix.
TEST_F(GuestMemory, LookupsStayConsistentWhileMappingsChange) {
  const std::uint64_t x = kGuestBase + 0x70000000;
  const std::int64_t off = allocate(4 * P);
  std::atomic<bool> stop{false};
  // Both readers share these counters. Mismatches are only counted inside the threads and judged
  // after the joins.
  std::atomic<int> bad{0}, seen_mapped{0}, seen_gap{0}, readers_in{0};
  // Each reader looks at least once, and both are running before the
  // mappings start to change: a loaded machine may start a thread late.
  auto reader = [&] {
    readers_in.fetch_add(1);
    do {
      std::uint64_t s = 0, e = 0;
      std::int32_t b = -1;
      const int r = runtime_memory_region(x + P, &s, &e, &b);
      // The queried address is the second page, so a correct answer must still give the bounds of
      // the full four pages. Bounds of a half-made mapping match neither this nor the gap test and
      // count as bad.
      const bool mapped = r == 1 && s == x && e == x + 4 * P && b == 1;
      const bool gap = r == 0 || (b == 0 && s <= x + P && x + P < e);
      if (mapped) ++seen_mapped;
      if (gap) ++seen_gap;
      if (!mapped && !gap) ++bad;
      // The mapping comes and goes as a whole, so any length between 0 and 4P would be a mixed
      // answer.
      const std::uint64_t c = runtime_memory_clamp(x, 4 * P);
      if (c != 0 && c != 4 * P) ++bad;
      // Starts as 1, which is neither the 0 of unbacked or fresh memory nor the 7 written below,
      // so a read that leaves the byte alone is noticed.
      char byte = 1;
      runtime_memory_read_backing(x + 2 * P, &byte, 1);
      if (byte != 0 && byte != 7) ++bad;
    } while (!stop.load());
  };
  std::thread r1(reader), r2(reader);
  while (readers_in.load() < 2) std::this_thread::yield();
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(map(off, 4 * P, kRW, x, kMapFixed), x);
    ptr(x + 2 * P)[0] = 7;
    ASSERT_EQ(direct_unmap(x, 4 * P), kOk);
  }
  stop = true;
  r1.join();
  r2.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(seen_gap.load() + seen_mapped.load(), 0);
}

}  // namespace
}  // namespace dovo4::runtime::memory::testing
