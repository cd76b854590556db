// ApplyAll on typical 4 KiB game files, against the floor: reading the same
// two files and writing the same bytes back through temporary files and
// renames (what ApplyAll must do at least). Goal: within 10x of the floor.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// and take the medians.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "launcher/file_patcher/file_patcher.h"
#include "platform/file_replace.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A pkg_settings.set of about 4 KiB: the Render block, the ?orbis limits and
// engine lines; a commandline.txt of about 4 KiB of options.
std::string PkgSettingsText() {
    std::string text = "Render {\n    MotionBlurEnable = true\n    WindowTitle = \"DOVO4\"\n}\n"
                       "Game.Force60FPS = false\n";
    for (int i = 0; text.size() < 3600; ++i) text += "Engine.Setting" + std::to_string(i) + " = " + std::to_string(i * 7) + "\n";
    text += "?orbis {\n  SystemMemory {\n    SystemMemorySize = 4608 MB\n    EnforceLimits = true\n"
            "    Limits {\n      [Name=\"XMemGpu\"] .Size = 1165 MB\n    }\n  }\n}\n";
    return text;
}

std::string CommandLineText() {
    std::string text = "-archive\nasset_archive/toc\n-warn\nreview\n-sku\neu\n";
    for (int i = 0; text.size() < 4096; ++i) text += "-option" + std::to_string(i) + "\nvalue\n";
    return text;
}

const ks::testing::TempDir& Game() {
    static const ks::testing::TempDir game("ks_patcher_bench");
    static const bool written = [] {
        game.Write("pkg_settings.set", PkgSettingsText());
        game.Write("commandline.txt", CommandLineText());
        return true;
    }();
    (void)written;
    return game;
}

ks::LauncherConfig Settings() {
    ks::LauncherConfig config;
    config.graphics.force_60fps = true;
    config.graphics.unlock_alloc_limits = true;
    config.graphics.resolution_mode = "720p";
    return config;
}

void BM_ApplyAll(benchmark::State& state) {
    const fs::path game = Game().path();
    const ks::LauncherConfig config = Settings();
    for (auto _ : state) {
        std::string error;
        if (!ks::FilePatcher::ApplyAll(game, config, &error)) state.SkipWithError(error.c_str());
    }
}

void BM_ApplyAllFloor(benchmark::State& state) {
    const fs::path game = Game().path();
    for (auto _ : state) {
        for (const char* name : {"pkg_settings.set", "commandline.txt"}) {
            std::ifstream in(game / name, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (ks::platform::ReplaceFileContents(game / name, bytes.str())) state.SkipWithError("write failed");
        }
    }
}

BENCHMARK(BM_ApplyAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyAllFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
