#include "runtime/kernel/thread_serial.h"

#include <atomic>

namespace dovo4::runtime {
namespace {

std::atomic<uint64_t> next_serial{1};
thread_local uint64_t serial = 0;

}  // namespace

uint64_t host_thread_serial() {
    // 0 is no thread; 64 bits do not wrap in the life of a process.
    if (serial == 0) serial = next_serial.fetch_add(1, std::memory_order_relaxed);
    return serial;
}

}  // namespace dovo4::runtime
