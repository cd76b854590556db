/*
 * Takes and releases the lock word with atomic operations and leaves waiting to the kernel once
 * spinning has failed. A lock and unlock that meet no contention make no system call, because only
 * a release that finds the value 2 wakes a thread. Four process-wide counters record how contended
 * acquisitions ended, and only threads marked through MarkGpuThread add to them.
 */
#include "gpu/video_core/page_manager/region_lock.h"

#include <climits>
#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace VideoCore {
namespace {

thread_local bool is_gpu_thread = false;
std::atomic<u64> contended{0};
std::atomic<u64> spun{0};
std::atomic<u64> rounds_used{0};
std::atomic<u64> blocked{0};

void Count(std::atomic<u64>& counter, u64 amount = 1) {
    if (is_gpu_thread) {
        counter.fetch_add(amount, std::memory_order_relaxed);
    }
}

void Futex(u32* word, int op, u32 value) {
    syscall(SYS_futex, word, op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

} // namespace

bool RegionLock::try_lock() noexcept {
    u32 expected = 0;
    return std::atomic_ref<u32>(word).compare_exchange_strong(expected, 1,
                                                              std::memory_order_acquire);
}

// A woken thread cannot tell whether others still sleep, so it takes the lock by storing 2 rather
// than 1. At worst the next unlock makes a wake call that finds nobody.
void RegionLock::Sleep() noexcept {
    std::atomic_ref<u32> state(word);
    // Announce a sleeper (2) and sleep while the lock stays taken.
    while (state.exchange(2, std::memory_order_acquire) != 0) {
        // The kernel sleeps only if the word still reads 2, so a release between the exchange and
        // this call is not missed.
        Futex(&word, FUTEX_WAIT, 2);
    }
}

void RegionLock::lock() noexcept {
    const u32 rounds = default_spin_rounds.load(std::memory_order_relaxed);
    if (rounds == 0) {
        if (!try_lock()) {
            Sleep();
        }
        return;
    }
    if (try_lock()) {
        return;
    }
    Count(contended);
    for (u32 round = 1; round <= rounds; ++round) {
        for (int i = 0; i < 16; ++i) {
            _mm_pause();
        }
        if (try_lock()) {
            Count(rounds_used, round);
            Count(spun);
            return;
        }
    }
    Count(rounds_used, rounds);
    Count(blocked);
    Sleep();
}

void RegionLock::unlock() noexcept {
    if (std::atomic_ref<u32>(word).exchange(0, std::memory_order_release) == 2) {
        Futex(&word, FUTEX_WAKE, 1);
    }
}

RegionLock::Stats RegionLock::TakeStats() noexcept {
    return {contended.exchange(0), spun.exchange(0), rounds_used.exchange(0), blocked.exchange(0)};
}

void RegionLock::MarkGpuThread() noexcept {
    is_gpu_thread = true;
}

} // namespace VideoCore
