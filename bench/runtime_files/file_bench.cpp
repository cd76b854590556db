// The file library against the host's own calls, each beside its floor:
//  - reading a 64 MiB game file in 1 MiB calls of runtime_file_read (which
//    checks and touches the destination first) against plain read(2), both
//    into the same buffer in low memory, where game buffers are;
//  - committing a 1 MiB save file (open for writing, write, close: the copy
//    is flushed, renamed over the file and the folder flushed) against the
//    same steps by hand: write, fsync, rename, folder fsync.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// (the machine's load then falls on both sides alike); the medians are the figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/files/runtime_files.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kGameFile = 64u << 20;
constexpr size_t kChunk = 1u << 20;

struct Folders {
    ks::testing::TempDir dir{"ks_file_bench"};
    fs::path game = dir.path() / "game";
    fs::path save = dir.path() / "save";
    Folders() {
        fs::create_directories(game);
        fs::create_directories(save);
        std::vector<char> bytes(kChunk, 'g');
        FILE* f = std::fopen((game / "big.bin").c_str(), "wb");
        for (size_t done = 0; done < kGameFile; done += kChunk) std::fwrite(bytes.data(), 1, kChunk, f);
        std::fclose(f);
        runtime_file_configure(game.c_str(), (dir.path() / "user").c_str());
        runtime_file_mount("/savedata0", save.c_str());
    }
};

Folders& folders() {
    static Folders f;
    return f;
}

// A read buffer where the game's buffers are, below 1 TiB, so the reads pay
// for checking and touching every destination page as a game's do.
char* guest_buffer() {
    static char* buffer = [] {
        void* at = mmap(reinterpret_cast<void*>(0x300000000), kChunk, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        return at == MAP_FAILED ? nullptr : static_cast<char*>(at);
    }();
    return buffer;
}

void BM_GameFileRead(benchmark::State& state) {
    folders();
    char* buffer = guest_buffer();
    if (!buffer) {
        state.SkipWithError("low memory is taken");
        return;
    }
    const int fd = runtime_file_open("/app0/big.bin", 0);
    for (auto _ : state) {
        runtime_file_lseek(fd, 0, SEEK_SET);
        while (runtime_file_read(fd, buffer, kChunk) > 0) {}
    }
    runtime_file_close(fd);
    state.SetBytesProcessed(state.iterations() * kGameFile);
}

void BM_GameFileReadFloor(benchmark::State& state) {
    char* buffer = guest_buffer();
    if (!buffer) {
        state.SkipWithError("low memory is taken");
        return;
    }
    const int fd = open((folders().game / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        while (read(fd, buffer, kChunk) > 0) {}
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * kGameFile);
}

void BM_SaveCommit(benchmark::State& state) {
    folders();
    const std::vector<char> bytes(kChunk, 's');
    for (auto _ : state) {
        const int fd = runtime_file_open("/savedata0/slot.bin", 0x601);
        runtime_file_write(fd, bytes.data(), bytes.size());
        if (runtime_file_close(fd) != 0) state.SkipWithError("commit failed");
    }
}

void BM_SaveCommitFloor(benchmark::State& state) {
    const std::vector<char> bytes(kChunk, 's');
    const fs::path save = folders().save;
    const int folder = open(save.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        const int fd = openat(folder, "hand.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        fsync(fd);
        close(fd);
        renameat(folder, "hand.tmp", folder, "hand.bin");
        fsync(folder);
    }
    close(folder);
}

BENCHMARK(BM_GameFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GameFileReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveCommitFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
