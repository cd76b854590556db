#include "runtime/memory/map_lock.h"

#include <shared_mutex>

namespace dovo4::runtime::memory {

std::atomic<std::uint64_t> table_generation{0};

namespace {
std::shared_mutex g_lock;
thread_local std::uint32_t exclusive_depth = 0;
thread_local std::uint32_t read_depth = 0;
}  // namespace

void write_lock() {
  if (exclusive_depth++ == 0) {
    g_lock.lock();
    table_generation.fetch_add(1, std::memory_order_acq_rel);
  }
}

void write_unlock() {
  if (--exclusive_depth == 0) {
    table_generation.fetch_add(1, std::memory_order_acq_rel);
    g_lock.unlock();
  }
}

void read_lock() {
  if (exclusive_depth != 0) return;
  if (read_depth++ == 0) g_lock.lock_shared();
}

void read_unlock() {
  if (exclusive_depth != 0) return;
  if (--read_depth == 0) g_lock.unlock_shared();
}

std::uint32_t write_depth() { return exclusive_depth; }

bool holds_map_lock() { return exclusive_depth != 0 || read_depth != 0; }

}  // namespace dovo4::runtime::memory
