// An exclusive lock of one 32-bit word, zero meaning unlocked, so tables of
// locks can be zero-filled. It spins a bounded number of rounds before it
// sleeps on the word (futex). Taken by the command-processor thread and by
// guest threads inside their fault handlers.
#pragma once

#include <atomic>

#include "gpu/shim/types.h"

namespace VideoCore {

class RegionLock {
public:
    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;

    /// Rounds of 16 pauses tried before sleeping; 0 sleeps at once.
    static inline std::atomic<u32> default_spin_rounds{32};

    /// Contention figures, counted only on the command-processor thread.
    struct Stats {
        u64 contended;
        u64 spun;
        u64 rounds_used;
        u64 blocked;
    };
    static Stats TakeStats() noexcept;
    /// Marks the calling thread as the command-processor thread (counted above).
    static void MarkGpuThread() noexcept;

private:
    void Sleep() noexcept;

    // 0 unlocked, 1 locked, 2 locked with sleepers. A plain word (not an
    // atomic object) so that the lock stays trivially copyable and a
    // zero-filled block is a table of unlocked locks.
    u32 word;
};

} // namespace VideoCore
