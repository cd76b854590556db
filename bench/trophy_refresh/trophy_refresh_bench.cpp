// One trophy refresh over the eight candidate trophies.log files of 47 lines
// each, against the floor: reading the same eight files whole. Goal: within
// 3x of the floor.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// and take the medians.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "launcher/ui/trophy_progress.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every place a refresh looks holds a log; the floor reads exactly the files
// the refresh opens (the primary one and each other candidate).
struct Setup {
    Setup() {
        config.user_dir = "profile";
        config.game_path = "game/CUSA55501";
        std::string log;
        for (int id = 0; id < 47; ++id) log += std::to_string(id) + " " + std::to_string(1700000000 + id) + "\n";
        for (const char* name : {"trophies/trophies.log", "user/trophies.log", "trophies.log", "profile/trophies.log",
                                 "profile/trophies/trophies.log", "game/CUSA55501/trophies/trophies.log",
                                 "game/trophies/trophies.log"})
            dir.Write(name, log);
        const fs::path primary = ks::TrophyLogPlaces::Primary(dir.path(), config);
        files.push_back(primary);
        for (const fs::path& candidate : ks::TrophyLogPlaces::Extra(dir.path(), config))
            if (candidate != primary) files.push_back(candidate);
    }
    ks::testing::TempWorkingDir dir{"ks_trophy_bench"};
    ks::LauncherConfig config;
    std::vector<fs::path> files;
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

void BM_TrophyRefresh(benchmark::State& state) {
    Setup& s = TheSetup();
    for (auto _ : state) {
        const ks::TrophyProgress progress = ks::ScanTrophyProgress(s.dir.path(), s.config);
        if (progress.unlocked != 47) state.SkipWithError("not all read");
        benchmark::DoNotOptimize(progress);
    }
}

void BM_TrophyRefreshFloor(benchmark::State& state) {
    Setup& s = TheSetup();
    char buffer[65536];
    for (auto _ : state) {
        size_t total = 0;
        for (const fs::path& file : s.files) {
            FILE* f = std::fopen(file.c_str(), "rb");
            if (f == nullptr) continue;
            total += std::fread(buffer, 1, sizeof buffer, f);
            std::fclose(f);
        }
        benchmark::DoNotOptimize(total);
    }
}

BENCHMARK(BM_TrophyRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrophyRefreshFloor)->Unit(benchmark::kMicrosecond);

}  // namespace


BENCHMARK_MAIN();
