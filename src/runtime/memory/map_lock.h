// The one reader-writer lock over every guest memory table, re-entrant per
// thread on both sides, with the generation counter that is odd exactly while
// a writer holds the lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace dovo4::runtime::memory {

extern std::atomic<std::uint64_t> table_generation;

void write_lock();
void write_unlock();
// The read side does nothing while the thread holds the write side. A thread
// holding only the read side must not ask for the write side.
void read_lock();
void read_unlock();

std::uint32_t write_depth();  // this thread's nesting of the write side
bool holds_map_lock();        // this thread holds either side

struct WriteLocked {
  WriteLocked() { write_lock(); }
  ~WriteLocked() { write_unlock(); }
  WriteLocked(const WriteLocked&) = delete;
  WriteLocked& operator=(const WriteLocked&) = delete;
};

// Calls that add or remove mappings the GPU side is told of pass here one at
// a time, from before their unmap notice (given with the map lock released)
// until their change is delivered, so that no other call can map into a range
// while the GPU side is being told that it goes away. Readers are never held
// up. Re-entrant per thread; a thread that already holds the write side passes
// without waiting (it must not wait behind a thread that waits for the lock).
class MappingChange {
 public:
  MappingChange();
  ~MappingChange();
  MappingChange(const MappingChange&) = delete;
  MappingChange& operator=(const MappingChange&) = delete;

 private:
  bool taken_;
};

struct ReadLocked {
  ReadLocked() { read_lock(); }
  ~ReadLocked() { read_unlock(); }
  ReadLocked(const ReadLocked&) = delete;
  ReadLocked& operator=(const ReadLocked&) = delete;
};

}  // namespace dovo4::runtime::memory
