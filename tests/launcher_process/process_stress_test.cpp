// The console log and the process state under load from several threads:
// a runtime flooding its output, other threads appending and copying the
// log, and starts and ends in a loop on the interface thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_runtime/fake_runtime_files.h"
#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/process_manager.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

TEST(ProcessManagerStress, StartsEndsAndAppendsFromManyThreads) {
  testing::TempDir folder("ks_launch_stress");
  std::filesystem::create_symlink(KS_FAKE_RUNTIME, folder.path() / "dovo4-probe");
  test::WriteFakeRuntimeScript(folder.path(), {"lines 20000 runtime line", "hang"});

  ProcessManager manager;
  std::atomic<bool> done{false};
  std::atomic<bool> log_in_bounds{true};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&, t] {
      for (int i = 0; !done.load(); ++i) {
        if (i % 2 == 0) {
          manager.AppendLog("worker " + std::to_string(t));
        } else {
          manager.AppendLogs({"batch a", "batch b"});
        }
        if (manager.GetLogs().size() > ProcessManager::kMaxLogLines) log_in_bounds = false;
      }
    });
  }
  // The interface thread: starts, polls and ends the runtime.
  for (int round = 0; round < 15; ++round) {
    std::filesystem::remove(folder.path() / test::kFakeRuntimeReport);
    std::string error;
    ASSERT_TRUE(manager.Launch(LauncherConfig(), folder.path(), &error)) << error;
    for (int poll = 0; poll < 10; ++poll) EXPECT_TRUE(manager.IsRunning());
    // Every other round the runtime gets to write before it is ended.
    if (round % 2 == 0) {
        EXPECT_TRUE(test::WaitForReport(folder.path()).is_object());
    }
    if (round % 3 == 0) manager.ClearLogs();
    manager.Terminate();
    EXPECT_FALSE(manager.IsRunning());
  }
  done = true;
  for (std::thread& thread : others) thread.join();
  EXPECT_TRUE(log_in_bounds.load());
  EXPECT_LE(manager.GetLogs().size(), ProcessManager::kMaxLogLines);
}

}  // namespace
}  // namespace ks
