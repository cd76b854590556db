// Examining a game folder with 47 trophy icons: cold (both caches expired,
// a fake clock moved past them each time) and cached (asked again within the
// second), against the floor: listing the same three icon folders with
// readdir and nothing else. Goals: cold within 2x of the floor, cached at
// most 1/20 of it.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// and take the medians.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include "launcher/ui/game_folder.h"
#include "launcher/ui/launcher_clock.h"
#include "launcher_fixture/launcher_fixture.h"

namespace {

namespace fs = std::filesystem;

const ks::testing::LauncherAppFolder& App() {
    static const ks::testing::LauncherAppFolder app;
    static const bool made = [] {
        app.GameFolder("game/CUSA55501", {.core = true, .content = true, .config = true,
                                          .asset_archive = true});
        app.TrophyIcons("game/CUSA55501/trophies/icons", 47);
        std::filesystem::create_directories(app.path() / "trophies/icons");
        return true;
    }();
    (void)made;
    return app;
}

void BM_IntegrityCold(benchmark::State& state) {
    ks::FakeLauncherClock clock;
    const fs::path app = App().path();
    for (auto _ : state) {
        clock.Advance(std::chrono::milliseconds(1001));
        const ks::GameIntegrityInfo info = ks::CheckGameIntegrity(app, "game/CUSA55501", false);
        if (info.trophy_icons_count != 47) state.SkipWithError("icons not counted");
        benchmark::DoNotOptimize(info);
    }
}

void BM_IntegrityCached(benchmark::State& state) {
    ks::FakeLauncherClock clock;
    const fs::path app = App().path();
    ks::CheckGameIntegrity(app, "game/CUSA55501", true);
    for (auto _ : state) {
        const ks::GameIntegrityInfo info = ks::CheckGameIntegrity(app, "game/CUSA55501", false);
        benchmark::DoNotOptimize(info);
    }
}

void BM_IntegrityFloorReaddir(benchmark::State& state) {
    const fs::path app = App().path();
    const std::string folders[] = {app / "trophies/icons", app / "game/CUSA55501/trophies/icons",
                                   "trophies/icons"};
    for (auto _ : state) {
        int entries = 0;
        for (const std::string& folder : folders) {
            DIR* dir = ::opendir(folder.c_str());
            if (dir == nullptr) continue;
            while (::readdir(dir) != nullptr) ++entries;
            ::closedir(dir);
        }
        benchmark::DoNotOptimize(entries);
    }
}

BENCHMARK(BM_IntegrityCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntegrityCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntegrityFloorReaddir)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
