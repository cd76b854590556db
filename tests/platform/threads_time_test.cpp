// Thread names and affinity, and the timerfd-based waitable timer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/host_time.h"
#include "platform/threads.h"
#include "platform/waitable_timer.h"
#include "temp_dir/temp_dir.h"

namespace ks::platform {
namespace {

// Checks thread names, affinity, core discovery, the stack range and the waitable timer.
// KernelName reads a name back from /proc, so the name test sees what the kernel stored as well as
// what the library remembers. The Topology fixture writes a small sysfs-like tree into a temporary
// folder and hands its root to EnumeratePhysicalCores. Names and affinity are changed on
// short-lived threads, which leaves the test's main thread as it was.
std::string KernelName(int tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

TEST(ThreadNames, KernelGetsFifteenCharactersLogsGetAll) {
  struct Case {
    std::string name, kernel;
  };
  // Linux keeps 16 bytes for a thread name, terminator included. The 15-character name therefore
  // fits whole, while the longer one is cut after "GpuCom".
  const Case cases[] = {
      {"ks:window", "ks:window"},
      {"Mirrowen:GpuCommandProcessor", "Mirrowen:GpuCom"},
      {"exactly15chars!", "exactly15chars!"},
  };
  for (const Case& c : cases) {
    std::thread([&] {
      SetCurrentThreadName(c.name);
      EXPECT_EQ(CurrentThreadName(), c.name);
      EXPECT_EQ(KernelName(CurrentThreadId()), c.kernel);
    }).join();
  }
}

TEST(ThreadAffinity, RoundTripsAndListsOurThreads) {
  uint64_t original = 0;
  ASSERT_TRUE(GetThreadAffinity(0, &original));
  ASSERT_NE(original, 0u);
  // Keeps the lowest set bit, a processor this thread may already use: for 0b1100 the negation
  // ends in 0b0100, and that bit is all the two share.
  const uint64_t lowest = original & (~original + 1);
  std::thread([&] {
    ASSERT_TRUE(SetThreadAffinity(0, lowest));
    uint64_t now = 0;
    ASSERT_TRUE(GetThreadAffinity(0, &now));
    EXPECT_EQ(now, lowest);
    EXPECT_FALSE(SetThreadAffinity(0, 0)) << "an empty mask is refused";
  }).join();
  const auto ids = ProcessThreadIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), CurrentThreadId()), ids.end());
  EXPECT_GE(ProcessorCount(), 1u);
}

class Topology : public ::testing::Test {
 protected:
  void Cpu(int n, const std::string& siblings) {
    const auto dir = root_ / "system/cpu" / ("cpu" + std::to_string(n)) / "topology";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "thread_siblings_list") << siblings << "\n";
  }
  ks::testing::TempDir tmp_{"ks_topology"};
  // Must stay below tmp_, because members are initialised in declaration order and this one reads
  // the folder's path.
  std::filesystem::path root_ = tmp_.path();
};

TEST_F(Topology, CoresFromSiblingLists) {
  // Four cores with SMT pairs {0,4},{1,5},{2,6},{3,7}; the hybrid part marks
  // cores 0 and 1 (processors 0,1,4,5) as the fast ones.
  for (int c = 0; c < 4; ++c) {
    Cpu(c, std::to_string(c) + "," + std::to_string(c + 4));
    Cpu(c + 4, std::to_string(c) + "," + std::to_string(c + 4));
  }
  auto cores = EnumeratePhysicalCores(root_.string());
  ASSERT_EQ(cores.size(), 4u);
  // Processors 0 and 4 give bits 0 and 4, or 0x11. Both siblings list the same pair, so eight
  // entries must collapse into four cores.
  EXPECT_EQ(cores[0].mask, 0x11u);
  EXPECT_EQ(cores[3].mask, 0x88u);
  for (const auto& c : cores) EXPECT_EQ(c.efficiency_class, 0);

  std::filesystem::create_directories(root_ / "cpu_core");
  // The list covers processors 0, 1, 4 and 5, so cores 0x11 and 0x22 count as fast and move behind
  // 0x44 and 0x88.
  std::ofstream(root_ / "cpu_core" / "cpus") << "0-1,4-5\n";
  cores = EnumeratePhysicalCores(root_.string());
  ASSERT_EQ(cores.size(), 4u);
  EXPECT_EQ(cores[0].mask, 0x44u) << "slow cores first";
  EXPECT_EQ(cores[1].mask, 0x88u);
  EXPECT_EQ(cores[2].mask, 0x11u);
  EXPECT_EQ(cores[3].mask, 0x22u);
  EXPECT_EQ(cores[3].efficiency_class, 1);

  EXPECT_TRUE(EnumeratePhysicalCores((root_ / "missing").string()).empty());
  EXPECT_FALSE(EnumeratePhysicalCores().empty()) << "this machine's own topology";
}

TEST(StackRange, HoldsALocalVariable) {
  int local = 0;
  uintptr_t low = 0, high = 0;
  ASSERT_TRUE(CurrentThreadStackRange(&low, &high));
#if !defined(__SANITIZE_ADDRESS__)  // ASan may keep locals on a fake stack
  const auto at = reinterpret_cast<uintptr_t>(&local);
  EXPECT_TRUE(at >= low && at < high) << std::hex << low << " " << at << " " << high;
#endif
  EXPECT_LT(low, high);
  (void)local;
}

TEST(WaitableTimer, OneShotPeriodicAndTimeout) {
  WaitableTimer timer;
  ASSERT_TRUE(timer.Valid());
  EXPECT_EQ(timer.Wait(5), 0u) << "not armed: the wait times out";

  uint64_t start = MonotonicNs();
  ASSERT_TRUE(timer.ArmRelative(2'000'000));
  EXPECT_EQ(timer.Wait(1000), 1u);
  // Checks a lower bound, since a busy machine may wake the thread late but the timer must not
  // fire early.
  EXPECT_GE(MonotonicNs() - start, 2'000'000u);

  start = MonotonicNs();
  ASSERT_TRUE(timer.ArmAbsolute(start + 1'000'000, 1'000'000));
  SleepNs(5'500'000);
  // Expirations fall due 1, 2, 3, 4 and 5 ms after start, so about five are pending after 5.5 ms;
  // asking for four leaves some slack.
  EXPECT_GE(timer.Wait(1000), 4u) << "expirations accumulate while nobody waits";
  ASSERT_TRUE(timer.Cancel());
  EXPECT_EQ(timer.Wait(3), 0u);
}

}  // namespace
}  // namespace ks::platform
