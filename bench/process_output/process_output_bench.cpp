// A runtime writing 200 MB of short lines, read by the process manager's
// reader thread into the console log (split into lines, capped at 2,500),
// against its floor: the same child's output drained by a plain read loop
// that keeps nothing. Goal: within 2x of the floor.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// (the machine's load then falls on both sides alike); the medians are the figures.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_runtime/fake_runtime_files.h"
#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/process_manager.h"
#include "platform/process.h"
#include "temp_dir/temp_dir.h"

namespace {

constexpr long long kBytes = 200'000'000;
const std::string kLine = "runtime output line 0123";  // 25 bytes with its line end

// The launcher folder: the stand-in runtime and its script.
const ks::testing::TempDir& folder() {
  static const ks::testing::TempDir dir("ks_output_bench");
  static const bool ready = [] {
    std::filesystem::create_symlink(KS_FAKE_RUNTIME, dir.path() / "dovo4-probe");
    ks::test::WriteFakeRuntimeScript(dir.path(), {"lines " + std::to_string(kBytes / (kLine.size() + 1)) + " " + kLine});
    return true;
  }();
  (void)ready;
  return dir;
}

void BM_OutputIntoLog(benchmark::State& state) {
  const ks::LauncherConfig config;
  for (auto _ : state) {
    ks::ProcessManager manager;
    if (!manager.Launch(config, folder().path(), nullptr)) state.SkipWithError("launch failed");
    while (manager.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (manager.GetLogs().back() != kLine) state.SkipWithError("output missing");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_OutputIntoLogFloor(benchmark::State& state) {
  for (auto _ : state) {
    ks::platform::ChildProcess child;
    ks::platform::SpawnOptions opts;
    opts.argv = {(folder().path() / "dovo4-probe").string()};
    opts.working_dir = folder().path().string();
    opts.output_pipe_bytes = 1 << 20;
    if (!child.Spawn(opts, nullptr)) state.SkipWithError("spawn failed");
    static char buffer[65536];
    long long total = 0;
    for (ssize_t got; (got = read(child.OutputFd(), buffer, 65535)) > 0;) total += got;
    child.Wait();
    if (total < kBytes - static_cast<long long>(kLine.size()) - 1) state.SkipWithError("output missing");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_OutputIntoLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OutputIntoLogFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
