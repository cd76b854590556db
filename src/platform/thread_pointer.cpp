// Per-thread GS blocks holding the slot words read by gs-relative loads.

#include "platform/thread_pointer.h"

#include <asm/prctl.h>
#include <atomic>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace ks::platform {
namespace {

constexpr size_t kBlockSize = 0x2000;  // covers 0x1480 + 64 * 8
static_assert(kTlsSlotBase + 8 * kTlsSlotCount <= kBlockSize);

// Owns the calling thread's block; its destructor runs at thread exit and detaches a block that is
// still attached.
struct ThreadBlock {
  uint8_t* base = nullptr;
  ~ThreadBlock();
};

// Bit n is set while slot n is taken.
std::atomic<uint64_t> g_used_slots{0};
// Every live block, for clearing freed slots. Never destroyed: game threads
// may still start or end while the process runs its exit handlers.
struct BlockList {
  std::mutex mutex;
  std::vector<uint8_t*> blocks;
};
BlockList& Blocks() {
  static BlockList* list = new BlockList;
  return *list;
}
thread_local ThreadBlock t_block;

uint64_t* SlotWord(uint8_t* block, uint32_t slot) {
  return reinterpret_cast<uint64_t*>(block + TlsSlotOffset(slot));
}

bool SetGsBase(uintptr_t base) {
  return syscall(SYS_arch_prctl, ARCH_SET_GS, base) == 0;
}

ThreadBlock::~ThreadBlock() {
  if (base) DetachThreadBlock();
}

}  // namespace

uint32_t TlsSlotAlloc() {
  uint64_t used = g_used_slots.load(std::memory_order_relaxed);
  while (true) {
    if (used == ~uint64_t{0}) return kTlsSlotCount;
    // The lowest zero bit is the lowest free slot: with used at 0b1011 this gives 2. The full case
    // was handled above, as ctz of 0 is undefined.
    const uint32_t slot = static_cast<uint32_t>(__builtin_ctzll(~used));
    // A failed exchange reloads used, so the next pass chooses from the current state.
    if (g_used_slots.compare_exchange_weak(used, used | (uint64_t{1} << slot))) return slot;
  }
}

void TlsSlotFree(uint32_t slot) {
  if (slot >= kTlsSlotCount) return;
  {
    // A slot handed out again must read null in every thread.
    BlockList& list = Blocks();
    std::lock_guard lock(list.mutex);
    for (uint8_t* block : list.blocks) *SlotWord(block, slot) = 0;
  }
  // The bit is released only after the words are cleared; the other way round, a new owner could
  // store a value and have it wiped.
  g_used_slots.fetch_and(~(uint64_t{1} << slot));
}

bool AttachThreadBlock() {
  if (t_block.base) return true;
  // Anonymous memory starts zeroed, so every slot in a new block reads null.
  void* mem = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  auto* block = static_cast<uint8_t*>(mem);
  if (!SetGsBase(reinterpret_cast<uintptr_t>(block))) {
    munmap(mem, kBlockSize);
    return false;
  }
  {
    BlockList& list = Blocks();
    std::lock_guard lock(list.mutex);
    list.blocks.push_back(block);
  }
  t_block.base = block;
  return true;
}

void DetachThreadBlock() {
  uint8_t* block = t_block.base;
  if (!block) return;
  // GS stops pointing at the block before it is unmapped.
  SetGsBase(0);
  t_block.base = nullptr;
  {
    // The block must leave the list before munmap, or TlsSlotFree on another thread would write to
    // unmapped memory.
    BlockList& list = Blocks();
    std::lock_guard lock(list.mutex);
    for (auto it = list.blocks.begin(); it != list.blocks.end(); ++it) {
      if (*it == block) {
        list.blocks.erase(it);
        break;
      }
    }
  }
  munmap(block, kBlockSize);
}

bool TlsSetValue(uint32_t slot, void* value) {
  if (slot >= kTlsSlotCount || !AttachThreadBlock()) return false;
  *SlotWord(t_block.base, slot) = reinterpret_cast<uint64_t>(value);
  return true;
}

void* TlsGetValue(uint32_t slot) {
  // Reading never attaches a block: a thread without one gets null, even if it inherited its
  // creator's GS base.
  if (slot >= kTlsSlotCount || !t_block.base) return nullptr;
  return reinterpret_cast<void*>(*SlotWord(t_block.base, slot));
}

uintptr_t CurrentGsBase() {
  unsigned long base = 0;
  if (syscall(SYS_arch_prctl, ARCH_GET_GS, &base) != 0) return 0;
  return base;
}

}  // namespace ks::platform
