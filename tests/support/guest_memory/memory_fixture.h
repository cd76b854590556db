// A freshly reserved console address space for every test, and small helpers
// over the kernel calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"

namespace dovo4::runtime::memory::testing {

constexpr std::uint64_t P = kPageSize;
constexpr std::int64_t SP = static_cast<std::int64_t>(kPageSize);  // for pool offsets
constexpr std::int32_t kRW = kProtCpuRead | kProtCpuWrite;
constexpr std::int32_t kGpuRW = kRW | kProtGpuRead | kProtGpuWrite;

class GuestMemory : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Allocates direct memory; fails the test when it cannot.
  std::int64_t allocate(std::uint64_t length, std::uint64_t alignment = 0, std::int32_t type = 0);
  // Maps direct memory; returns the address or 0 (with the error in last_error).
  std::uint64_t map(std::int64_t offset, std::uint64_t length, std::int32_t prot = kRW,
                    std::uint64_t address = 0, std::int32_t flags = 0);
  std::uint64_t map_flex(std::uint64_t length, std::int32_t prot = kRW, std::uint64_t address = 0,
                         std::int32_t flags = 0);
  // Host access of the page at the address, from the kernel's view.
  static unsigned host_access_at(std::uint64_t address);
  static char* ptr(std::uint64_t address) { return reinterpret_cast<char*>(address); }

  std::int32_t last_error = 0;
};

// Records hook calls, with whether the calling thread held the map lock.
struct HookEventRecord {
  std::string kind;
  std::uint64_t start;
  std::uint64_t length;
  bool lock_held;
  bool operator==(const HookEventRecord& o) const {
    return kind == o.kind && start == o.start && length == o.length;
  }
};

class HookRecorder {
 public:
  static HookRecorder& instance();
  void install(bool map = true, bool unmap = true, bool invalidate = true);
  void install_quiesce();
  void clear();
  std::vector<HookEventRecord> events();
  void add(const char* kind, std::uint64_t start, std::uint64_t length);

 private:
  std::mutex mutex_;
  std::vector<HookEventRecord> events_;
};

std::ostream& operator<<(std::ostream& os, const HookEventRecord& e);

}  // namespace dovo4::runtime::memory::testing
