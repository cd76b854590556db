/*
 * Resets the guest memory state around each test, wraps the kernel's allocate and map calls, and
 * records the runtime's GPU hooks. The hooks are plain function pointers without a context
 * argument, so they reach the recorder through its single process-wide instance. SetUp only clears
 * the recorded events; a test that wants hook calls installs them itself.
 */
#include "guest_memory/memory_fixture.h"

#include <ostream>

#include "platform/memory.h"
#include "runtime/memory/map_lock.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"

namespace dovo4::runtime::memory::testing {

void GuestMemory::SetUp() {
  runtime_memory_reserve();
  reset_memory_state();
  // Cleared last, so a hook call made by the reset above does not appear among the test's events.
  HookRecorder::instance().clear();
}

void GuestMemory::TearDown() { reset_memory_state(); }

std::int64_t GuestMemory::allocate(std::uint64_t length, std::uint64_t alignment, std::int32_t type) {
  // Stays -1 if a failed call writes no offset. EXPECT_EQ does not stop the test, so the caller
  // still gets this value.
  std::int64_t offset = -1;
  const std::int32_t r = direct_allocate(0, INT64_MAX, length, alignment, type, &offset);
  EXPECT_EQ(r, kOk) << "allocating " << length;
  return offset;
}

std::uint64_t GuestMemory::map(std::int64_t offset, std::uint64_t length, std::int32_t prot,
                               std::uint64_t address, std::int32_t flags) {
  // The address goes in as the request and comes out as the place mapped. Each map or map_flex
  // call overwrites last_error, so read it before the next one.
  last_error = direct_map(&address, length, prot, flags, offset, 0);
  return last_error == kOk ? address : 0;
}

std::uint64_t GuestMemory::map_flex(std::uint64_t length, std::int32_t prot, std::uint64_t address,
                                    std::int32_t flags) {
  last_error = map_flexible(&address, length, prot, flags);
  return last_error == kOk ? address : 0;
}

unsigned GuestMemory::host_access_at(std::uint64_t address) {
  ks::platform::MemInfo info;
  EXPECT_TRUE(ks::platform::query(reinterpret_cast<void*>(address), &info).ok());
  return info.access;
}

HookRecorder& HookRecorder::instance() {
  static HookRecorder r;
  return r;
}

void HookRecorder::add(const char* kind, std::uint64_t start, std::uint64_t length) {
  std::lock_guard lock(mutex_);
  // The lock question concerns the calling thread, so it must be asked here, inside the hook.
  events_.push_back({kind, start, length, holds_map_lock()});
}

void HookRecorder::install(bool map, bool unmap, bool invalidate) {
  // The unary plus turns each captureless lambda into a function pointer; a hook switched off is
  // passed as nullptr.
  runtime_memory_set_gpu_hooks(
      map ? +[](std::uint64_t a, std::uint64_t l) { instance().add("map", a, l); } : nullptr,
      unmap ? +[](std::uint64_t a, std::uint64_t l) { instance().add("unmap", a, l); } : nullptr,
      invalidate ? +[](std::uint64_t a, std::uint64_t l) { instance().add("invalidate", a, l); }
                 : nullptr);
}

void HookRecorder::install_quiesce() {
  runtime_memory_set_gpu_quiesce([] { instance().add("wait_idle", 0, 0); },
                                 [] { instance().add("drain", 0, 0); });
}

void HookRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<HookEventRecord> HookRecorder::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::ostream& operator<<(std::ostream& os, const HookEventRecord& e) {
  // Prints for instance "map(0x10000, 0x4000, under lock)". Without std::dec the stream would go
  // on printing later numbers in hex.
  return os << e.kind << "(0x" << std::hex << e.start << ", 0x" << e.length << std::dec
            << (e.lock_held ? ", under lock" : "") << ")";
}

}  // namespace dovo4::runtime::memory::testing
