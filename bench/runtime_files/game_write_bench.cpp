// Writes of game memory to a file: runtime_file_write from a buffer of the
// game's direct memory (the memory emulation's own mapping, as a game's
// buffer is) against plain write(2) from the same buffer, the floor.
//  - Fresh/<MiB>: each iteration maps the buffer anew (its pages untouched,
//    as a buffer the game just mapped), writes it whole in one call and
//    unmaps it; the floor maps, writes and unmaps the same way.
//  - Touched/<MiB>: one buffer written once by the game, then written to
//    the file again and again.
// Every write starts a fresh file (opened truncated) in a temporary folder.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// (the machine's load then falls on both sides alike); quote the medians and
// the minima. The same source builds against an older tree for an A/B.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include "runtime/files/runtime_files.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/runtime_memory.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace dovo4::runtime::memory;

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kBufferAddress = kGuestBase + 0x200000000ull;
// Console flags: write only, create, truncate.
constexpr int kWriteFresh = 0x1 | 0x200 | 0x400;

// The calls print one progress line each on standard output; keep the
// terminal out of the figure (the results are reported on standard error).
void silence_stdout() {
    static bool done = false;
    if (!done) {
        std::fflush(stdout);
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("freopen");
        done = true;
    }
}

struct Setting {
    ks::testing::TempDir dir{"ks_game_write_bench"};
    fs::path host_file = dir.path() / "host.bin";
    std::int64_t offset = -1;
    Setting() {
        silence_stdout();
        runtime_memory_reserve();
        fs::create_directories(dir.path() / "game");
        fs::create_directories(dir.path() / "user");
        runtime_file_configure((dir.path() / "game").c_str(), (dir.path() / "user").c_str());
        if (direct_allocate(0, static_cast<std::int64_t>(direct_size()), 1024 * kMiB, 0, 0, &offset) != kOk)
            offset = -1;
    }
};

Setting& setting() {
    static Setting s;
    return s;
}

// The game's buffer of `bytes` at kBufferAddress, or null.
char* map_buffer(std::uint64_t bytes) {
    std::uint64_t address = kBufferAddress;
    if (direct_map(&address, bytes, kProtCpuRead | kProtCpuWrite, kMapFixed, setting().offset, 0) != kOk)
        return nullptr;
    return reinterpret_cast<char*>(address);
}

void unmap_buffer(std::uint64_t bytes) { direct_unmap(kBufferAddress, bytes); }

bool runtime_write(const char* buffer, std::uint64_t bytes) {
    const int fd = runtime_file_open("/data/out.bin", kWriteFresh);
    if (fd < 0) return false;
    const bool whole = runtime_file_write(fd, buffer, bytes) == static_cast<ssize_t>(bytes);
    return runtime_file_close(fd) == 0 && whole;
}

bool floor_write(const char* buffer, std::uint64_t bytes) {
    const int fd = open(setting().host_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool whole = write(fd, buffer, bytes) == static_cast<ssize_t>(bytes);
    return close(fd) == 0 && whole;
}

template <bool (*Write)(const char*, std::uint64_t)>
void BM_Fresh(benchmark::State& state) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) * kMiB;
    if (setting().offset < 0) {
        state.SkipWithError("no direct memory");
        return;
    }
    for (auto _ : state) {
        char* buffer = map_buffer(bytes);
        if (!buffer || !Write(buffer, bytes)) state.SkipWithError("the write failed");
        unmap_buffer(bytes);
        if (!buffer) break;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

template <bool (*Write)(const char*, std::uint64_t)>
void BM_Touched(benchmark::State& state) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) * kMiB;
    char* buffer = setting().offset < 0 ? nullptr : map_buffer(bytes);
    if (!buffer) {
        state.SkipWithError("no direct memory");
        return;
    }
    std::memset(buffer, 'g', bytes);
    for (auto _ : state)
        if (!Write(buffer, bytes)) state.SkipWithError("the write failed");
    unmap_buffer(bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

BENCHMARK_TEMPLATE(BM_Fresh, runtime_write)->Name("Fresh/runtime")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Fresh, floor_write)->Name("Fresh/floor")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Touched, runtime_write)->Name("Touched/runtime")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Touched, floor_write)->Name("Touched/floor")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
