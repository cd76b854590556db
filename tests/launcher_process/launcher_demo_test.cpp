// The real runtime started by the process manager: the demo title, prepared
// from a synthetic dump, runs through a custom command made of the display
// text plus "--cpu-only", and its output reaches the console log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/process_manager.h"
#include "platform/process.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

// Runs a tool to its end; its exit code, with its output in `output`.
int RunTool(const std::vector<std::string>& argv, std::string* output) {
  platform::ChildProcess tool;
  platform::SpawnOptions opts;
  opts.argv = argv;
  if (!tool.Spawn(opts, output)) return -1;
  *output = tool.ReadAll();
  return tool.Wait();
}

TEST(LauncherDemo, TheRuntimeRunsTheDemoTitleFromACustomCommand) {
  unsetenv("DISPLAY");  // no window opens on the CPU-only road
  testing::TempDir dir("ks_launch_demo");
  const auto game = dir.path() / "game";
  const auto launcher_folder = dir.path() / "out";
  std::string output;
  ASSERT_EQ(RunTool({KS_DUMP_TOOL, "--demo", game.string()}, &output), 0) << output;
  ASSERT_EQ(RunTool({KS_PREPARE_TOOL, game.string(), launcher_folder.string()}, &output), 0) << output;
  std::filesystem::create_symlink(KS_PROBE_TOOL, launcher_folder / "dovo4-probe");

  LauncherConfig config;
  config.game_path = "../game";
  config.manual_override = {true, ProcessManager::GenerateCommandLine(config, false, true) + " --cpu-only"};
  ProcessManager manager;
  std::string error;
  ASSERT_TRUE(manager.Launch(config, launcher_folder, &error)) << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (manager.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(manager.IsRunning());
  const std::vector<std::string> log = manager.GetLogs();
  std::string text;
  for (const std::string& line : log) text += line + "\n";
  EXPECT_EQ(manager.LastExitCode(), 0) << text;
  EXPECT_THAT(log, ::testing::Contains(::testing::StartsWith("Entering original x86-64 code"))) << text;
  EXPECT_THAT(log, ::testing::Contains(::testing::StartsWith("Runtime: guest requested exit(0)"))) << text;
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Unknown option")));
}

}  // namespace
}  // namespace ks
