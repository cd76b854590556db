// Saving the default settings record (building the JSON text, then replacing
// the file through a temporary file beside it) against its floor: the same
// bytes written to the same folder by hand with the same steps (write,
// fsync, close, rename, folder fsync). The difference is the cost of
// building the text. Goal: within 3x of the floor.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// (the machine's load then falls on both sides alike); the medians are the figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launcher/config/launcher_config.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

ks::testing::TempDir& folder() {
    static ks::testing::TempDir dir("ks_config_bench");
    return dir;
}

void BM_SaveDefaultConfig(benchmark::State& state) {
    const ks::LauncherConfig config;
    const fs::path path = folder().path() / "kestrane_config.json";
    for (auto _ : state) {
        if (!config.SaveToFile(path)) state.SkipWithError("save failed");
    }
}

void BM_SaveDefaultConfigFloor(benchmark::State& state) {
    const fs::path path = folder().path() / "floor.json";
    if (!ks::LauncherConfig{}.SaveToFile(path)) {
        state.SkipWithError("save failed");
        return;
    }
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string bytes = text.str();
    const int dir = ::open(folder().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        const int fd = ::openat(dir, "floor.json.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        ::fsync(fd);
        ::close(fd);
        ::renameat(dir, "floor.json.tmp", dir, "floor.json");
        ::fsync(dir);
    }
    ::close(dir);
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

BENCHMARK(BM_SaveDefaultConfig)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveDefaultConfigFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
