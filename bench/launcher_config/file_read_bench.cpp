// Reading a small settings file (2 KiB) through the reader of the user's
// files (look, open, checks, the reads that tell a write met them) against
// its floor: the same file opened, read whole and closed by hand. The file
// sits in the test's temporary folder, on the disk the user's files are on.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// (the machine's load then falls on both sides alike); the medians and the
// floors (min) are the figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/file_read_rule.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path& settings_file() {
    static ks::testing::TempDir dir("ks_read_bench");
    static const fs::path path = [] {
        const fs::path p = dir.path() / "kestrane_config.json";
        std::string bytes;
        for (int n = 0; bytes.size() < 2048; ++n) bytes += "  \"key" + std::to_string(n) + "\": " + std::to_string(n) + ",\n";
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }();
    return path;
}

void BM_ReadSmallFile(benchmark::State& state) {
    const fs::path& path = settings_file();
    for (auto _ : state) {
        const ks::platform::FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
        if (!read.Read()) state.SkipWithError(read.Why().c_str());
        benchmark::DoNotOptimize(read.bytes.data());
    }
}

void BM_ReadSmallFileFloor(benchmark::State& state) {
    const fs::path& path = settings_file();
    char buffer[64 * 1024];
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string bytes;
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
        ::close(fd);
        benchmark::DoNotOptimize(bytes.data());
    }
}

BENCHMARK(BM_ReadSmallFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadSmallFileFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
