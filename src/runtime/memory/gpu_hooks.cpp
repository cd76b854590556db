// Telling the GPU side about mapping changes: the event queue filled under
// the map lock and delivered after it is released, the unmap notice given
// before mappings are replaced, CPU-write notices, and the GPU quiescence
// calls made before mappings change.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_state.h"
#include "runtime/memory/runtime_memory.h"
#include "runtime/registry/runtime_stop.h"

extern "C" {
std::atomic<std::uint64_t> runtime_disabled_optimizations{0};
}

namespace dovo4::runtime::memory {
namespace {

struct Piece {
  std::uint64_t start;
  std::uint64_t length;
  std::int32_t kind = kKindDirect;
  std::uint64_t offset = 0;  // pool offset of start
};

// Up to 64 pieces without touching the heap.
class PieceList {
 public:
  void clear() {
    count_ = 0;
    heap_.clear();
  }
  void push(Piece p) {
    if (count_ < kInline) {
      inline_[count_++] = p;
      return;
    }
    try {
      heap_.push_back(p);
    } catch (...) {
      std::fputs("Out of memory (unmap hooks)\n", stdout);
      runtime_stop(1);
    }
  }
  std::size_t size() const { return count_ + heap_.size(); }
  const Piece& operator[](std::size_t i) const { return i < kInline ? inline_[i] : heap_[i - kInline]; }
  void swap(PieceList& other) {
    std::swap(inline_, other.inline_);
    std::swap(count_, other.count_);
    heap_.swap(other.heap_);
  }

 private:
  static constexpr std::size_t kInline = 64;
  Piece inline_[kInline];
  std::size_t count_ = 0;
  std::vector<Piece> heap_;
};

// Pieces come in address order, since the table is sorted.
void collect_pieces(bool by_offset, std::uint64_t start, std::uint64_t length, PieceList& out) {
  const VmaTable& vmas = state().vmas;
  const std::uint64_t end = length > UINT64_MAX - start ? UINT64_MAX : start + length;
  if (!by_offset) {
    for (std::size_t i = vmas.first_ending_above(start); i < vmas.size() && vmas[i].start < end;
         ++i) {
      if (vmas[i].kind == kKindReserved) continue;
      const std::uint64_t a = vmas[i].start > start ? vmas[i].start : start;
      const std::uint64_t b = vmas[i].end < end ? vmas[i].end : end;
      out.push({a, b - a, vmas[i].kind, vmas[i].offset + (a - vmas[i].start)});
    }
    return;
  }
  for (std::size_t i = 0; i < vmas.size(); ++i) {
    if (vmas[i].kind != kKindDirect) continue;
    const std::uint64_t off_a = vmas[i].offset;
    const std::uint64_t off_b = off_a + (vmas[i].end - vmas[i].start);
    if (off_b <= start || off_a >= end) continue;
    const std::uint64_t a = off_a > start ? off_a : start;
    const std::uint64_t b = off_b < end ? off_b : end;
    out.push({vmas[i].start + (a - off_a), b - a, kKindDirect, a});
  }
}

// Every piece of `now` lies inside a piece of `told` that maps the same pool
// bytes there: the GPU side already heard of all of it.
bool already_told(const PieceList& now, const PieceList& told) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const Piece& p = now[i];
    while (j < told.size() && told[j].start + told[j].length <= p.start) ++j;
    if (j == told.size()) return false;
    const Piece& t = told[j];
    if (p.start < t.start || p.start + p.length > t.start + t.length || p.kind != t.kind ||
        p.offset - t.offset != p.start - t.start) {
      return false;
    }
  }
  return true;
}

std::once_flag g_toggle_once;

void toggle_watcher(std::string path) {
  bool seen = false;
  unsigned long long last = 0;
  for (;;) {
    unsigned long long value = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      if (std::fscanf(f, "%llu", &value) != 1) value = 0;
      std::fclose(f);
    }
    if (!seen || value != last) {
      seen = true;
      last = value;
      runtime_disabled_optimizations.store(value);
      std::printf("Runtime: disabled optimizations mask=%llu\n", value);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void start_toggle_watcher() {
  const char* path = std::getenv("KS_TOGGLE_FILE");
  if (!path) path = std::getenv("DH_TOGGLE_FILE");
  if (!path || !*path) return;
  std::call_once(g_toggle_once, [p = std::string(path)] { std::thread(toggle_watcher, p).detach(); });
}

}  // namespace

void queue_hook(std::int32_t kind, std::uint64_t start, std::uint64_t length) {
  MemoryState& s = state();
  if (s.pending_count - s.pending_head >= kHookQueueSize) {
    stop_message("STOP: GPU hook queue overflow\n");
  }
  if (s.pending_count == kHookQueueSize) {  // move the live events down
    std::size_t n = 0;
    for (std::size_t i = s.pending_head; i < s.pending_count; ++i) s.pending[n++] = s.pending[i];
    s.pending_head = 0;
    s.pending_count = n;
  }
  s.pending[s.pending_count++] = HookEvent{kind, start, length};
}

std::size_t hook_mark() { return state().pending_count; }

void discard_hooks_since(std::size_t mark, std::int32_t kind) {
  MemoryState& s = state();
  if (mark < s.pending_head) mark = s.pending_head;
  std::size_t out = mark;
  for (std::size_t i = mark; i < s.pending_count; ++i) {
    if (s.pending[i].kind != kind) s.pending[out++] = s.pending[i];
  }
  s.pending_count = out;
}

void flush_hooks() {
  MemoryState& s = state();
  // Everything queued is taken in one hold of the write side and delivered
  // after it; receivers that change mappings queue more, taken by the next
  // pass.
  std::vector<HookEvent> batch;
  batch.reserve(kHookQueueSize);
  for (;;) {
    write_lock();
    if (s.pending_head == s.pending_count) {
      s.pending_head = s.pending_count = 0;
      write_unlock();
      return;
    }
    batch.assign(s.pending.begin() + s.pending_head, s.pending.begin() + s.pending_count);
    s.pending_head = s.pending_count = 0;
    write_unlock();
    for (const HookEvent& event : batch) {
      HookFn fn = nullptr;
      switch (event.kind) {
        case kHookMap: fn = s.hook_map.load(); break;
        case kHookUnmap: fn = s.hook_unmap.load(); break;
        case kHookInvalidate: fn = s.hook_invalidate.load(); break;
        default: break;
      }
      if (fn) fn(event.start, event.length);
    }
  }
}

int flush_unmap_outside_write_lock(bool by_offset, std::uint64_t start, std::uint64_t length) {
  MemoryState& s = state();
  PieceList pieces;
  collect_pieces(by_offset, start, length, pieces);
  if (pieces.size() == 0) return 0;
  // Held more than once, one release would not let go of the lock: the
  // receivers would run under it and the generation would never move. The
  // pieces are queued instead and told, ahead of what follows, once the lock
  // is really released.
  if (write_depth() != 1) {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      queue_hook(kHookUnmap, pieces[i].start, pieces[i].length);
    return 1;
  }
  // Callers hold the mapping-change turnstile, so while the lock is let go no
  // other call maps into the range; only a thread that holds the write side
  // around its own call can. Pieces that appear meanwhile are told in another
  // round, a bounded number of times; past that they are queued like the
  // nested case above.
  PieceList told;
  for (int round = 0;; ++round) {
    if (round == kMaxUnmapNoticeRounds) {
      for (std::size_t i = 0; i < pieces.size(); ++i)
        queue_hook(kHookUnmap, pieces[i].start, pieces[i].length);
      return 2;
    }
    const std::uint64_t generation = table_generation.load();
    const HookFn unmap = s.hook_unmap.load();
    write_unlock();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (unmap) unmap(pieces[i].start, pieces[i].length);
    }
    write_lock();
    if (table_generation.load() == generation + 2) return round == 0 ? 1 : 2;
    told.swap(pieces);
    pieces.clear();
    collect_pieces(by_offset, start, length, pieces);
    if (already_told(pieces, told)) return round == 0 ? 1 : 2;
  }
}

void gpu_quiesce() {
  MemoryState& s = state();
  if (QuiesceFn wait = s.gpu_wait_idle.load()) wait();
  if (QuiesceFn drain = s.gpu_drain_stream_copies.load()) drain();
}

void gpu_quiesce_range(std::uint64_t start, std::uint64_t length) {
  {
    ReadLocked lock;
    const std::uint64_t end = length > UINT64_MAX - start ? UINT64_MAX : start + length;
    if (!state().vmas.maps_any(start, end)) return;
  }
  gpu_quiesce();
}

}  // namespace dovo4::runtime::memory

using namespace dovo4::runtime::memory;

extern "C" void runtime_memory_set_gpu_hooks(RuntimeMemoryHook map, RuntimeMemoryHook unmap,
                                             RuntimeMemoryHook invalidate) {
  start_toggle_watcher();
  MemoryState& s = state();
  write_lock();
  s.hook_map.store(map);
  s.hook_unmap.store(unmap);
  s.hook_invalidate.store(invalidate);
  // Replay in rounds that fit the queue, so that any number of existing
  // mappings can be told. Mappings made between rounds are told by their own
  // events, since the receiver is already installed.
  std::uint64_t next = 0;
  while (map) {
    bool more = false;
    for (std::size_t i = s.vmas.first_ending_above(next); i < s.vmas.size(); ++i) {
      if (s.vmas[i].kind == kKindReserved) continue;
      if (s.pending_count - s.pending_head >= kHookQueueSize) {
        more = true;
        break;
      }
      queue_hook(kHookMap, s.vmas[i].start, s.vmas[i].end - s.vmas[i].start);
      next = s.vmas[i].end;
    }
    if (!more) break;
    write_unlock();
    flush_hooks();
    write_lock();
  }
  write_unlock();
  flush_hooks();
}

extern "C" void runtime_memory_set_note_write_hook(RuntimeMemoryHook note_write) {
  state().hook_note_write.store(note_write);
}

extern "C" void runtime_memory_set_gpu_quiesce(void (*wait_idle)(), void (*drain_stream_copies)()) {
  state().gpu_wait_idle.store(wait_idle);
  state().gpu_drain_stream_copies.store(drain_stream_copies);
}

extern "C" void runtime_memory_note_write(std::uint64_t address, std::uint64_t length) {
  MemoryState& s = state();
  if (length == 0) return;
  const std::uint64_t end = length > UINT64_MAX - address ? UINT64_MAX : address + length;
  std::uint64_t cursor = address;
  // Delivered in batches so that a write across many regions is reported in
  // full, each batch after the lock is released.
  while (cursor < end) {
    HookFn fn = s.hook_note_write.load();
    if (!fn) fn = s.hook_invalidate.load();
    if (!fn) return;
    Piece batch[kNoteWriteBatch];
    std::size_t n = 0;
    std::uint64_t resume = end;
    {
      ReadLocked lock;
      for (std::size_t i = s.vmas.first_ending_above(cursor);
           i < s.vmas.size() && s.vmas[i].start < end; ++i) {
        const Vma& v = s.vmas[i];
        if (v.kind == kKindReserved || !(v.prot & (kProtGpuRead | kProtGpuWrite))) continue;
        const std::uint64_t a = v.start > cursor ? v.start : cursor;
        const std::uint64_t b = v.end < end ? v.end : end;
        batch[n++] = {a, b - a};
        if (n == kNoteWriteBatch) {
          resume = b;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) fn(batch[i].start, batch[i].length);
    cursor = resume;
  }
}
