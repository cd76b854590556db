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

struct ReadLocked {
  ReadLocked() { read_lock(); }
  ~ReadLocked() { read_unlock(); }
  ReadLocked(const ReadLocked&) = delete;
  ReadLocked& operator=(const ReadLocked&) = delete;
};

}  // namespace dovo4::runtime::memory
