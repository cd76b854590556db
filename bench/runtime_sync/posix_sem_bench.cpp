// Cost of an uncontended post and wait on the game's POSIX semaphore, against
// the host's sem_post and sem_wait on one sem_t. The game's variable lies in
// a page of guest memory's range (below 1 TiB), as in a game.
//
// Each iteration is one post followed by one wait; compare the medians of
// repetitions (--benchmark_repetitions=10 --benchmark_report_aggregates_only).
#include <benchmark/benchmark.h>
#include <semaphore.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>

#include "runtime/sync/posix_sem.h"

namespace {

using namespace dovo4::runtime;

void BM_HostSemPostWait(benchmark::State& state) {
  sem_t sem;
  sem_init(&sem, 0, 0);
  for (auto _ : state) {
    sem_post(&sem);
    sem_wait(&sem);
  }
  sem_destroy(&sem);
}
BENCHMARK(BM_HostSemPostWait);

void BM_GuestSemPostWait(benchmark::State& state) {
  void* const wanted = reinterpret_cast<void*>(uintptr_t{0x7C'0000'0000});
  void* page = mmap(wanted, 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page != wanted) {
    state.SkipWithError("the guest page's address is taken");
    return;
  }
  auto* variable = static_cast<uint64_t*>(page);
  sem_create(variable, 0, 0);
  for (auto _ : state) {
    sem_post_slot(variable);
    sem_wait_slot(variable);
  }
  sem_destroy(variable);
  munmap(page, 4096);
}
BENCHMARK(BM_GuestSemPostWait);

}  // namespace

BENCHMARK_MAIN();
