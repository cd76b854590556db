// RefreshFlatBuf with a gather routine of 1,000 dwords over three table
// levels: the user data points at a table of 10 pointers, each to a table of
// 10 pointers, each to a table whose 10 dwords are gathered. Floor: a C++
// function making the same loads into a buffer of the same size.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/srt_walker/walk_description.h"

namespace {

using namespace Shader;

constexpr u32 kFanOut = 10;
constexpr u32 kGathered = kFanOut * kFanOut * kFanOut;
// The 16 user data registers come first, then the gathered words: 1,016 dwords, with gathered word
// n at index 16 + n.
constexpr u32 kFlatSize = 16 + kGathered;

// Three levels of tables linked by raw addresses, so no vector may be resized once its address is
// stored. Each leaf dword holds its own place in the gather order: i = 3, j = 4, k = 5 holds 345
// and lands at flat index 361.
struct Tables {
    Tables() {
        for (u32 i = 0; i < kFanOut; ++i) {
            for (u32 j = 0; j < kFanOut; ++j) {
                auto& leaf = leaves.emplace_back(std::make_unique<std::vector<u32>>(kFanOut));
                for (u32 k = 0; k < kFanOut; ++k) {
                    (*leaf)[k] = i * 100 + j * 10 + k;
                }
                Put(middle[i], 2 * j, leaf->data());
            }
            Put(top, 2 * i, middle[i].data());
        }
        Put(registers, 0, top.data());
    }
    // Stores the low half first, the order in which Follow reads it back as one 64-bit value on a
    // little-endian machine.
    static void Put(std::vector<u32>& words, size_t at, const void* pointer) {
        const auto value = reinterpret_cast<std::uint64_t>(pointer);
        words[at] = static_cast<u32>(value);
        words[at + 1] = static_cast<u32>(value >> 32);
    }

    std::vector<u32> registers = std::vector<u32>(16);
    std::vector<u32> top = std::vector<u32>(2 * kFanOut);
    std::vector<std::vector<u32>> middle =
        std::vector<std::vector<u32>>(kFanOut, std::vector<u32>(2 * kFanOut));
    std::vector<std::unique_ptr<std::vector<u32>>> leaves;
};

// Describes the same walk as GatherInCxx. Pointers take two dwords, hence the offsets 2 * i and 2
// * j, while k counts single dwords; flat indices run from 16 to 1015.
std::vector<u8> Description() {
    Srt::WalkWriter w;
    u16 next = 16;
    w.Enter();
    w.Imm(0);
    for (u32 i = 0; i < kFanOut; ++i) {
        w.Enter();
        w.Imm(2 * i);
        for (u32 j = 0; j < kFanOut; ++j) {
            w.Enter();
            w.Imm(2 * j);
            for (u32 k = 0; k < kFanOut; ++k) {
                w.Gather();
                w.Imm(k);
                w.FlatIndex(next++);
            }
            w.Leave();
        }
        w.Leave();
    }
    w.Leave();
    return w.Take();
}

// Uses memcpy because a table of u32 need not be aligned for a 64-bit load, and keeps the low 48
// bits as the address.
const u32* Follow(const u32* table, u32 dword) {
    u64 pointer = 0;
    std::memcpy(&pointer, table + dword, sizeof(pointer));
    return reinterpret_cast<const u32*>(pointer & 0xFFFFFFFFFFFFull);
}

void BM_RefreshFlatBuf(benchmark::State& state) {
    const Tables tables;
    Info info{HwStage::Compute, SwStage::Compute, 1, 0, tables.registers};
    info.srt_info.flattened_bufsize_dw = kFlatSize;
    if (!info.InstallWalker(Description())) {
        state.SkipWithError("routine not installed");
        return;
    }
    for (auto _ : state) {
        info.RefreshFlatBuf();
        benchmark::DoNotOptimize(info.flattened_ud_data.data());
    }
    // The last word gathered, from i = j = k = 9.
    if (info.flattened_ud_data[16 + 999] != 999) {
        state.SkipWithError("wrong words gathered");
    }
}
BENCHMARK(BM_RefreshFlatBuf);

// Kept out of line so that the loads stay a real call. The caller passes one buffer as both
// arguments, which works because writes start at index 16, past the pointer read from dword 0.
[[gnu::noinline]] void GatherInCxx(const u32* registers, u32* flat) {
    const u32* top = Follow(registers, 0);
    u32 next = 16;
    for (u32 i = 0; i < kFanOut; ++i) {
        const u32* middle = Follow(top, 2 * i);
        for (u32 j = 0; j < kFanOut; ++j) {
            const u32* leaf = Follow(middle, 2 * j);
            for (u32 k = 0; k < kFanOut; ++k) {
                flat[next++] = leaf[k];
            }
        }
    }
}

void BM_GatherFloor(benchmark::State& state) {
    const Tables tables;
    std::vector<u32> flat;
    for (auto _ : state) {
        // Timed along with the gather; after the first pass it reuses the buffer's capacity and no
        // longer allocates.
        flat.assign(kFlatSize, 0);
        std::copy(tables.registers.begin(), tables.registers.end(), flat.begin());
        GatherInCxx(flat.data(), flat.data());
        benchmark::DoNotOptimize(flat.data());
    }
}
BENCHMARK(BM_GatherFloor);

} // namespace

BENCHMARK_MAIN();
