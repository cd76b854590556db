// The map lock's generation counter and re-entrancy, seen from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/memory/map_lock.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory {
namespace {

// Runs the map lock against a second thread. The first test follows the generation counter through
// a nested write lock, and the second checks that one thread's repeated reads admit another reader
// but hold back a writer until the last is released. The third takes the read side while already
// writing. Threads hand over through atomics or a join, so each value is read at a known point.
TEST(MapLock, GenerationIsOddExactlyWhileAWriterHoldsTheLock) {
  std::atomic<int> phase{0};
  std::atomic<std::uint64_t> seen_while_held{0}, seen_after{0};
  const std::atomic<std::uint64_t>* generation = runtime_memory_generation();
  ASSERT_EQ(generation->load() % 2, 0u);

  std::thread observer([&] {
    while (phase.load() != 1) std::this_thread::yield();
    seen_while_held = generation->load();
    phase = 2;
    while (phase.load() != 3) std::this_thread::yield();
    seen_after = generation->load();
    phase = 4;
  });

  const std::uint64_t before = generation->load();
  write_lock();
  write_lock();  // nested: no further increment
  EXPECT_EQ(generation->load(), before + 1);
  // Set only while the write lock is held, so the observer must read an odd value.
  phase = 1;
  while (phase.load() != 2) std::this_thread::yield();
  write_unlock();
  EXPECT_EQ(generation->load(), before + 1);  // still held once
  write_unlock();
  // Published after the outermost unlock, so the observer's second load sees before + 2.
  phase = 3;
  while (phase.load() != 4) std::this_thread::yield();
  observer.join();

  EXPECT_EQ(seen_while_held.load(), before + 1);
  EXPECT_EQ(seen_while_held.load() % 2, 1u);
  EXPECT_EQ(seen_after.load(), before + 2);
}

TEST(MapLock, ReadersShareAndExcludeWriters) {
  runtime_memory_copy_lock();
  runtime_memory_copy_lock();  // re-entrant
  EXPECT_TRUE(holds_map_lock());

  std::atomic<bool> other_reader_in{false}, writer_in{false};
  std::thread reader([&] {
    ReadLocked lock;
    other_reader_in = true;
  });
  // Joining with the two reads still held proves sharing: a blocked reader would hang here.
  reader.join();
  EXPECT_TRUE(other_reader_in.load());

  std::thread writer([&] {
    WriteLocked lock;
    writer_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(writer_in.load());  // still held by this thread's two reads
  // Drops the depth from two to one, which must still keep the writer out.
  runtime_memory_copy_unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writer_in.load());
  runtime_memory_copy_unlock();
  writer.join();
  EXPECT_TRUE(writer_in.load());
  EXPECT_FALSE(holds_map_lock());
}

TEST(MapLock, AWriterMayUseTheReadSide) {
  WriteLocked lock;
  runtime_memory_copy_lock();  // does nothing for a writer
  runtime_memory_copy_unlock();
  EXPECT_EQ(write_depth(), 1u);
  EXPECT_EQ(runtime_memory_generation()->load() % 2, 1u);
}

}  // namespace
}  // namespace dovo4::runtime::memory
