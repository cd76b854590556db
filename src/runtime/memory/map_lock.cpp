#include "runtime/memory/map_lock.h"

#include <mutex>
#include <pthread.h>

namespace dovo4::runtime::memory {

std::atomic<std::uint64_t> table_generation{0};

namespace {

// Writers are preferred: the GPU side's readers come often, and a steady
// stream of them must not keep the game's mapping calls waiting. Statically
// initialised, so it works before any constructor ran.
pthread_rwlock_t g_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
thread_local std::uint32_t exclusive_depth = 0;
thread_local std::uint32_t read_depth = 0;

std::mutex g_mapping_change;
thread_local bool holds_mapping_change = false;
}  // namespace

void write_lock() {
  if (exclusive_depth++ == 0) {
    pthread_rwlock_wrlock(&g_lock);
    table_generation.fetch_add(1, std::memory_order_acq_rel);
  }
}

void write_unlock() {
  if (--exclusive_depth == 0) {
    table_generation.fetch_add(1, std::memory_order_acq_rel);
    pthread_rwlock_unlock(&g_lock);
  }
}

void read_lock() {
  if (exclusive_depth != 0) return;
  if (read_depth++ == 0) pthread_rwlock_rdlock(&g_lock);
}

void read_unlock() {
  if (exclusive_depth != 0) return;
  if (--read_depth == 0) pthread_rwlock_unlock(&g_lock);
}

std::uint32_t write_depth() { return exclusive_depth; }

MappingChange::MappingChange() : taken_(!holds_mapping_change && exclusive_depth == 0) {
  if (!taken_) return;
  g_mapping_change.lock();
  holds_mapping_change = true;
}

MappingChange::~MappingChange() {
  if (!taken_) return;
  holds_mapping_change = false;
  g_mapping_change.unlock();
}

bool holds_map_lock() { return exclusive_depth != 0 || read_depth != 0; }

}  // namespace dovo4::runtime::memory
