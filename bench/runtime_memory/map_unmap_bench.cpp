// Cost of mapping and unmapping guest views of direct memory, against the
// physical floor: a bare mmap/munmap pair of a shared-memory view.
//
// Each iteration maps 10,000 views of 64 KiB and unmaps them again; the
// reported time per item is one map plus one unmap.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/memory.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"

namespace {

using namespace dovo4::runtime::memory;

constexpr int kViews = 10000;
constexpr std::uint64_t kViewSize = 64 * 1024;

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

std::int64_t setup_direct() {
  runtime_memory_reserve();
  reset_memory_state();
  std::int64_t offset = -1;
  if (direct_allocate(0, INT64_MAX, kViewSize, 0, 0, &offset) != kOk) return -1;
  return offset;
}

// Maps views at fixed addresses (a free page between neighbours), then
// unmaps them first-in first-out (range(0) == 0, the costly order for sorted
// tables) or last-in first-out (range(0) == 1).
void BM_MapUnmapFixed(benchmark::State& state) {
  silence_stdout();
  const std::int64_t offset = setup_direct();
  if (offset < 0) {
    state.SkipWithError("direct allocation failed");
    return;
  }
  const bool lifo = state.range(0) == 1;
  const std::uint64_t base = kGuestBase + 0x100000000ull;
  auto address_of = [base](int i) { return base + static_cast<std::uint64_t>(i) * 2 * kViewSize; };
  for (auto _ : state) {
    for (int i = 0; i < kViews; ++i) {
      std::uint64_t address = address_of(i);
      if (direct_map(&address, kViewSize, 0x33, kMapFixed, offset, 0) != kOk) {
        state.SkipWithError("map failed");
        return;
      }
    }
    for (int i = 0; i < kViews; ++i) direct_unmap(address_of(lifo ? kViews - 1 - i : i), kViewSize);
  }
  state.SetItemsProcessed(state.iterations() * kViews);
}

void BM_MapUnmapAnywhere(benchmark::State& state) {
  silence_stdout();
  const std::int64_t offset = setup_direct();
  if (offset < 0) {
    state.SkipWithError("direct allocation failed");
    return;
  }
  std::vector<std::uint64_t> addresses(kViews);
  for (auto _ : state) {
    for (int i = 0; i < kViews; ++i) {
      std::uint64_t address = 0;
      if (direct_map(&address, kViewSize, 0x33, 0, offset, 0) != kOk) {
        state.SkipWithError("map failed");
        return;
      }
      addresses[static_cast<std::size_t>(i)] = address;
    }
    for (std::uint64_t address : addresses) direct_unmap(address, kViewSize);
  }
  state.SetItemsProcessed(state.iterations() * kViews);
}

// The floor: the same number of shared views made and removed with bare calls.
void BM_BareMmapMunmap(benchmark::State& state) {
  ks::platform::Section section;
  if (!ks::platform::create_section("ks-bench", kViewSize, &section)) {
    state.SkipWithError("memfd failed");
    return;
  }
  std::vector<void*> views(kViews);
  for (auto _ : state) {
    for (int i = 0; i < kViews; ++i) {
      views[static_cast<std::size_t>(i)] =
          mmap(nullptr, kViewSize, PROT_READ | PROT_WRITE, MAP_SHARED, section.fd, 0);
    }
    for (void* v : views) munmap(v, kViewSize);
  }
  ks::platform::close_section(&section);
  state.SetItemsProcessed(state.iterations() * kViews);
}

BENCHMARK(BM_BareMmapMunmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapUnmapFixed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapUnmapAnywhere)->Unit(benchmark::kMillisecond);

}  // namespace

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
