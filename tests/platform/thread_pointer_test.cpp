// The game's thread-pointer load, "mov rax, gs:[0x1480 + 8 * slot]", reads
// each thread's own slot word.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "platform/thread_pointer.h"

namespace ks::platform {
namespace {

// 65 48 8B 04 25 <disp32>  mov rax, qword gs:[disp32]
// C3                       ret
class GsLoad {
 public:
  // Builds the ten-byte stub in its own page. The offset is patched over the four zero bytes at
  // index 5, the disp32 field, while the page is still writable; then the page becomes executable
  // and read-only.
  explicit GsLoad(uint32_t offset) {
    code_ = static_cast<uint8_t*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const uint8_t bytes[] = {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0xC3};
    std::memcpy(code_, bytes, sizeof(bytes));
    std::memcpy(code_ + 5, &offset, 4);
    mprotect(code_, 4096, PROT_READ | PROT_EXEC);
  }
  ~GsLoad() { munmap(code_, 4096); }
  // The stub leaves the loaded word in rax, which is where the x86-64 calling convention returns a
  // pointer.
  void* operator()() const { return reinterpret_cast<void* (*)()>(code_)(); }

 private:
  uint8_t* code_;
};

TEST(ThreadPointer, ThreeThreadsReadTheirOwnSlot) {
  const uint32_t slot = TlsSlotAlloc();
  ASSERT_LT(slot, kTlsSlotCount);
  const GsLoad load(TlsSlotOffset(slot));

  constexpr int kThreads = 3;
  // The elements are not read or written; their addresses serve as a distinct value for each
  // thread.
  int tcbs[kThreads];
  void* seen_before[kThreads] = {};
  void* seen_after[kThreads] = {};
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ASSERT_TRUE(TlsSetValue(slot, &tcbs[i]));
      sync.arrive_and_wait();  // all three hold their blocks at once
      seen_before[i] = load();
      sync.arrive_and_wait();
      // The yields invite context switches between the two loads. A GS base that was not kept per
      // thread could then show another thread's pointer in seen_after.
      for (int n = 0; n < 1000; ++n) std::this_thread::yield();
      seen_after[i] = load();
      EXPECT_EQ(TlsGetValue(slot), &tcbs[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen_before[i], &tcbs[i]) << "thread " << i;
    EXPECT_EQ(seen_after[i], &tcbs[i]) << "thread " << i;
  }
  TlsSlotFree(slot);
}

TEST(ThreadPointer, NewThreadNeverUsesItsCreatorsBlock) {
  const uint32_t slot = TlsSlotAlloc();
  ASSERT_LT(slot, kTlsSlotCount);
  int parent_tcb = 0, child_tcb = 0;
  ASSERT_TRUE(TlsSetValue(slot, &parent_tcb));
  const uintptr_t parent_gs = CurrentGsBase();
  std::thread([&] {
    // The kernel copied the creator's GS base; the slot still reads empty.
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    ASSERT_TRUE(TlsSetValue(slot, &child_tcb));
    // Storing a value must give this thread a block of its own. If the base were still the
    // creator's, the write would replace &parent_tcb.
    EXPECT_NE(CurrentGsBase(), parent_gs);
  }).join();
  EXPECT_EQ(TlsGetValue(slot), &parent_tcb) << "the child's write must not land in our block";
  EXPECT_EQ(GsLoad(TlsSlotOffset(slot))(), &parent_tcb);
  TlsSlotFree(slot);
}

TEST(ThreadPointer, FreedSlotReadsNullWhenHandedOutAgain) {
  const uint32_t slot = TlsSlotAlloc();
  ASSERT_LT(slot, kTlsSlotCount);
  int tcb = 0;
  ASSERT_TRUE(TlsSetValue(slot, &tcb));
  TlsSlotFree(slot);
  EXPECT_EQ(TlsSlotAlloc(), slot) << "the lowest free slot comes first";
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  TlsSlotFree(slot);
}

TEST(ThreadPointer, SlotsRunOutAtSixtyFour) {
  std::vector<uint32_t> taken;
  // TlsSlotAlloc returns kTlsSlotCount when nothing is left, which ends the loop. Slots already
  // held elsewhere in the process lower the number taken, so the check below is an upper bound.
  for (uint32_t s; (s = TlsSlotAlloc()) < kTlsSlotCount;) taken.push_back(s);
  EXPECT_LE(taken.size(), kTlsSlotCount);
  EXPECT_EQ(TlsSlotAlloc(), kTlsSlotCount);
  EXPECT_FALSE(TlsSetValue(kTlsSlotCount, nullptr));
  for (uint32_t s : taken) TlsSlotFree(s);
  // The last slot is 63: 0x1480 + 8 * 63 = 0x1480 + 0x1F8 = 0x1678.
  EXPECT_EQ(TlsSlotOffset(63), 0x1678u);
}

}  // namespace
}  // namespace ks::platform
