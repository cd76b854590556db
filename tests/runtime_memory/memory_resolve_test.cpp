// The memory library reached through the registry: whole keys, console names
// under any library codes, and its report lines in the run-time report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_install.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

namespace {

using namespace dovo4::runtime::memory;

// Builds keys from a symbol's NID plus a codes string and checks which host function each one
// yields. Every test starts from the fixture, which installs the memory library and starts the
// runtime with 1. Lookups go either straight to the memory resolver or through the registry, which
// adds conditions of its own. The last tests call a resolved function and read the report's text.
std::string key(const char* symbol, const char* codes) { return ks::compute_nid(symbol) + codes; }

template <class F>
void* host(F* function) {
  return reinterpret_cast<void*>(function);
}

class MemoryResolve : public ::testing::Test {
 protected:
  // Runs before each test, so the start mode of 0 set by the strict test does not carry over into
  // the next one.
  void SetUp() override {
    runtime_memory_install();
    runtime_start(1);
  }
};

// One lookup: the symbol is hashed, the codes are appended as they stand, and want is the expected
// host address, or null where the memory library must decline.
struct ResolveCase {
  const char* symbol;
  const char* codes;
  void* want;
};

TEST_F(MemoryResolve, ImportKeysReachTheHostFunctions) {
  const ResolveCase cases[] = {
      // The whole keys of libkernel.
      {"sceKernelGetDirectMemorySize", "#p#J", host(&direct_size)},
      {"sceKernelAllocateDirectMemory", "#p#J", host(&direct_allocate)},
      {"sceKernelMapDirectMemory", "#p#J", host(&direct_map)},
      {"sceKernelReleaseDirectMemory", "#p#J", host(&direct_release)},
      {"sceKernelMunmap", "#p#J", host(&direct_unmap)},
      // By console name: only the NID counts, whatever codes follow.
      {"sceKernelAllocateDirectMemory", "#s#B", host(&direct_allocate)},
      {"munmap", "#I#J", host(&direct_unmap)},
      {"sceKernelMapFlexibleMemory", "#p#J", host(&map_flexible)},
      {"sceKernelMapNamedFlexibleMemory", "#s#B", host(&map_flexible_named)},
      {"sceKernelReleaseFlexibleMemory", "#p#J", host(&release_flexible)},
      {"sceKernelReserveVirtualRange", "#p#J", host(&reserve_range)},
      {"sceKernelMprotect", "#p#J", host(&kernel_mprotect)},
      {"sceKernelQueryMemoryProtection", "#p#J", host(&query_protection)},
      {"sceKernelVirtualQuery", "#p#J", host(&virtual_query)},
      {"sceKernelGetDirectMemoryType", "#p#J", host(&direct_memory_type)},
      {"sceKernelBatchMap", "#p#J", host(&batch_map)},
      // Known to the game's import names but not a memory function.
      {"sceKernelCreateSema", "#p#J", nullptr},
      {"pthread_mutex_lock", "#I#J", nullptr},
  };
  // Both routes must agree, so a null case also shows that the registry found no other answer for
  // that key.
  for (const ResolveCase& c : cases) {
    const std::string k = key(c.symbol, c.codes);
    EXPECT_EQ(runtime_memory_resolve(k.c_str()), c.want) << c.symbol << c.codes;
    EXPECT_EQ(runtime_resolve(k.c_str(), false), c.want) << c.symbol << c.codes << " via the registry";
  }
}

TEST_F(MemoryResolve, NothingForDataUnknownOrMissingKeys) {
  // The same key resolves as a function elsewhere in these tests; passing true asks for data, and
  // the registry then returns null.
  EXPECT_EQ(runtime_resolve(key("sceKernelAllocateDirectMemory", "#p#J").c_str(), true), nullptr);
  EXPECT_EQ(runtime_memory_resolve(nullptr), nullptr);
  EXPECT_EQ(runtime_memory_resolve(""), nullptr);
  EXPECT_EQ(runtime_memory_resolve("not a key"), nullptr);
  EXPECT_EQ(runtime_memory_resolve(key("sceKernelNoSuchCall", "#p#J").c_str()), nullptr);
}

// The start mode is applied by the registry alone: after a start with 0 it answers null, while the
// memory resolver still finds the same key.
TEST_F(MemoryResolve, StrictStartAnswersNothing) {
  runtime_start(0);
  EXPECT_EQ(runtime_resolve(key("sceKernelAllocateDirectMemory", "#p#J").c_str(), false), nullptr);
  EXPECT_NE(runtime_memory_resolve(key("sceKernelAllocateDirectMemory", "#p#J").c_str()), nullptr);
}

TEST_F(MemoryResolve, ResolvedSizeQueryAnswersThePool) {
  using SizeQuery = std::uint64_t (*)();
  const auto query = reinterpret_cast<SizeQuery>(
      runtime_resolve(key("sceKernelGetDirectMemorySize", "#p#J").c_str(), false));
  // Stops the test before the call below could go through a null pointer.
  ASSERT_NE(query, nullptr);
  // A lower bound of 5056 MiB, that is 5,301,600,256 bytes, so a larger pool passes too.
  EXPECT_GE(query(), 5056ull << 20);
}

TEST_F(MemoryResolve, ReportLinesStandBetweenTheRegistryCounters) {
  ::testing::internal::CaptureStdout();
  runtime_report();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The pattern has to match the whole captured text, which fixes the order of the lines. The zero
  // counts hold because the tests here only look functions up and ask for the pool size; a test
  // that allocated or mapped earlier in this process would change them.
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       "Runtime: _init_env=.*\n"
                       "Runtime: static guards .*\n"
                       "Runtime: direct memory allocations=0, maps=0, live=0, budget=[0-9]+\n"
                       "Runtime: flexible maps=0, in use=0, protects=0, queries=0, regions=[0-9]+\n"
                       "Runtime: memory operations=.*\n"));
}

}  // namespace
