// Cost of an uncontended lock and unlock of the game's mutex (types 1, 3
// and 4), against the host's pthread_mutex_lock and unlock on one mutex.
// The game's variable lies in a page of guest memory's range (below 1 TiB),
// as in a game.
//
// Each iteration is one lock followed by one unlock; compare the medians of
// repetitions (--benchmark_repetitions=10 --benchmark_report_aggregates_only).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <thread>

#include "runtime/crash/crash_report.h"
#include "runtime/kernel/guest_mutex.h"

namespace {

namespace rt = dovo4::runtime;

void BM_HostMutexLockUnlock(benchmark::State& state) {
    pthread_mutex_t mutex;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, static_cast<int>(state.range(0)));
    pthread_mutex_init(&mutex, &attr);
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_destroy(&mutex);
    pthread_mutexattr_destroy(&attr);
}
BENCHMARK(BM_HostMutexLockUnlock)->Arg(PTHREAD_MUTEX_RECURSIVE)->Arg(PTHREAD_MUTEX_NORMAL);

// A game mutex of the type the argument names (1 to 4), its variable in a
// guest page.
void BM_GuestMutexLockUnlock(benchmark::State& state) {
    void* const wanted = reinterpret_cast<void*>(uintptr_t{0x7C'0000'0000});
    void* page = mmap(wanted, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != wanted) {
        state.SkipWithError("the guest page's address is taken");
        return;
    }
    auto* const variable = static_cast<uint64_t*>(page);
    auto* const attr = variable + 1;
    rt::mutexattr_init(attr);
    rt::mutexattr_settype(attr, static_cast<int32_t>(state.range(0)));
    if (rt::mutex_init(variable, attr, "bench") != 0) state.SkipWithError("mutex_init failed");
    rt::mutexattr_destroy(attr);
    int64_t failed = 0;
    for (auto _ : state) {
        failed += rt::mutex_lock(variable) != 0;
        failed += rt::mutex_unlock(variable) != 0;
    }
    if (failed != 0) state.SkipWithError("a lock or unlock failed");
    rt::mutex_destroy(variable);
    munmap(page, 4096);
}

BENCHMARK(BM_GuestMutexLockUnlock)->Arg(1)->Arg(3)->Arg(4);

// The same pair with the variable's page made read-only after the mutex was
// made: each call finds the page not writable and looks the object up
// among the live ones.
void BM_GuestMutexLockUnlockReadOnlyPage(benchmark::State& state) {
    // The look at the page takes its fault as the runtime does.
    static const bool handled = (dovo4::runtime::crash::install_fault_handling(), true);
    (void)handled;
    void* const wanted = reinterpret_cast<void*>(uintptr_t{0x7C'0000'1000});
    void* page = mmap(wanted, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != wanted) {
        state.SkipWithError("the guest page's address is taken");
        return;
    }
    auto* const variable = static_cast<uint64_t*>(page);
    auto* const attr = variable + 1;
    // Made by another thread, so this one has never found the page writable.
    int32_t made = -1;
    std::thread([&] {
        rt::mutexattr_init(attr);
        rt::mutexattr_settype(attr, static_cast<int32_t>(state.range(0)));
        made = rt::mutex_init(variable, attr, "bench");
        rt::mutexattr_destroy(attr);
    }).join();
    if (made != 0) state.SkipWithError("mutex_init failed");
    mprotect(page, 4096, PROT_READ);
    int64_t failed = 0;
    for (auto _ : state) {
        failed += rt::mutex_lock(variable) != 0;
        failed += rt::mutex_unlock(variable) != 0;
    }
    if (failed != 0) state.SkipWithError("a lock or unlock failed");
    mprotect(page, 4096, PROT_READ | PROT_WRITE);
    std::thread([&] { rt::mutex_destroy(variable); }).join();
    munmap(page, 4096);
}
BENCHMARK(BM_GuestMutexLockUnlockReadOnlyPage)->Arg(1)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
