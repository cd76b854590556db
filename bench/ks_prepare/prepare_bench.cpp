// Preparing a dump whose executable carries 64 MiB of segments, against the
// floor of the same machine measured in the same iterations: libcrypto's
// SHA-256 of those bytes plus writing them twice to files in the output
// folder (boot.bin and gamecore.so each carry the whole image). The
// "ratio" counter is preparation over floor in elapsed time; the goal is at
// most 2. "cpu_ratio" compares the processor time of all threads of the
// process, which a machine busy with other work disturbs less.
#include "temp_dir/temp_dir.h"
#include "synthetic_dump.h"
#include "tools/ks_prepare/prepare_game.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace {

constexpr size_t kSegmentBytes = 32u << 20;  // two segments of 32 MiB

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    std::mt19937 random(seed);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t v = random();
        for (size_t j = 0; j < 4 && i + j < n; ++j) bytes[i + j] = static_cast<uint8_t>(v >> (8 * j));
    }
    return bytes;
}

ks::testing::DumpFiles large_dump(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    ks::testing::ElfBuilder b = ks::testing::demo_executable();
    b.add_segment(ks::PT_LOAD, 5, 0x1000000, first);
    b.add_segment(ks::PT_LOAD, 6, 0x1000000 + kSegmentBytes, second);
    ks::testing::DumpFiles files = ks::testing::demo_dump();
    files.eboot = b.build();
    return files;
}

bool write_whole(const std::filesystem::path& path, const std::vector<uint8_t>& first,
                 const std::vector<uint8_t>& second) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (const auto* part : {&first, &second})
        for (size_t done = 0; ok && done < part->size();) {
            const ssize_t n = ::write(fd, part->data() + done, part->size() - done);
            ok = n > 0;
            done += ok ? static_cast<size_t>(n) : 0;
        }
    return ::close(fd) == 0 && ok;
}

// The least any preparation of these bytes costs: hash them once, write them twice.
bool floor_pass(const std::filesystem::path& out, const std::vector<uint8_t>& first,
                const std::vector<uint8_t>& second) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool hashed = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                        EVP_DigestUpdate(context, first.data(), first.size()) == 1 &&
                        EVP_DigestUpdate(context, second.data(), second.size()) == 1 &&
                        EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    benchmark::DoNotOptimize(digest);
    return hashed && write_whole(out / "floor-1.bin", first, second) && write_whole(out / "floor-2.bin", first, second);
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Elapsed and processor seconds of one step.
struct Cost {
    double elapsed = 0;
    double cpu = 0;
    Cost& operator+=(const Cost& other) {
        elapsed += other.elapsed;
        cpu += other.cpu;
        return *this;
    }
};

Cost cost_of(const auto& step) {
    const double cpu = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    step();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), process_cpu_seconds() - cpu};
}

void BM_PrepareAgainstFloor(benchmark::State& state) {
    ks::testing::TempDir dir;
    const std::vector<uint8_t> first = noise(kSegmentBytes, 1);
    const std::vector<uint8_t> second = noise(kSegmentBytes, 2);
    ks::testing::write_dump(dir.path() / "game", large_dump(first, second));
    std::filesystem::create_directories(dir.path() / "out");
    Cost prepare_total;
    Cost floor_total;
    for (auto _ : state) {
        bool floor_ok = true;
        floor_total += cost_of([&] { floor_ok = floor_pass(dir.path() / "out", first, second); });
        if (!floor_ok) state.SkipWithError("floor pass failed");
        std::string error;
        bool prepared = true;
        const Cost prepare = cost_of([&] { prepared = ks::PrepareGame(dir.path() / "game", dir.path() / "out", &error, {}); });
        if (!prepared) state.SkipWithError(error.c_str());
        prepare_total += prepare;
        state.SetIterationTime(prepare.elapsed);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["prepare_ms"] = 1000 * prepare_total.elapsed / n;
    state.counters["floor_ms"] = 1000 * floor_total.elapsed / n;
    state.counters["ratio"] = prepare_total.elapsed / floor_total.elapsed;
    state.counters["cpu_ratio"] = prepare_total.cpu / floor_total.cpu;
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSegmentBytes);
}
BENCHMARK(BM_PrepareAgainstFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
