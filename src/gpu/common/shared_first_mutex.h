// A shared mutex that never makes a reader wait for a writer that is only
// waiting: readers are held back only while a writer holds the lock. The
// uncontended read path is one compare-and-swap. A steady stream of readers
// can keep a writer waiting; that is the intended trade.
//
// Meets the SharedLockable requirements (std::shared_lock works).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "gpu/shim/types.h"

namespace Common {

class SharedFirstMutex {
public:
    static constexpr s32 kWriterBit = static_cast<s32>(0x80000000u);

    void lock_shared() {
        s32 count = readers.load(std::memory_order_relaxed);
        while (count >= 0) {
            if (readers.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                return;
            }
        }
        std::unique_lock lock{mutex};
        // Re-check under the mutex: the writer's unlock notifies under it too.
        for (;;) {
            count = readers.load(std::memory_order_relaxed);
            if (count >= 0 &&
                readers.compare_exchange_strong(count, count + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
                return;
            }
            if (count < 0) {
                cv.wait(lock);
            }
        }
    }

    void unlock_shared() {
        const s32 previous = readers.fetch_sub(1, std::memory_order_release);
        if ((previous & 0x7FFFFFFF) == 1 && writers_waiting.load(std::memory_order_acquire) > 0) {
            std::scoped_lock lock{mutex};
            cv.notify_all();
        }
    }

    void lock() {
        std::unique_lock lock{mutex};
        writers_waiting.fetch_add(1, std::memory_order_acq_rel);
        for (;;) {
            s32 expected = 0;
            if (readers.compare_exchange_strong(expected, kWriterBit, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
                break;
            }
            cv.wait(lock);
        }
        writers_waiting.fetch_sub(1, std::memory_order_acq_rel);
    }

    void unlock() {
        readers.fetch_and(0x7FFFFFFF, std::memory_order_release);
        std::scoped_lock lock{mutex};
        cv.notify_all();
    }

    bool try_lock_shared() {
        s32 count = readers.load(std::memory_order_relaxed);
        while (count >= 0) {
            if (readers.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    bool try_lock() {
        s32 expected = 0;
        return readers.compare_exchange_strong(expected, kWriterBit, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    }

    /// Current reader count with the writer bit, for diagnostics and tests.
    [[nodiscard]] s32 RawState() const noexcept {
        return readers.load(std::memory_order_relaxed);
    }
    [[nodiscard]] s32 WritersWaiting() const noexcept {
        return writers_waiting.load(std::memory_order_relaxed);
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<s32> readers{0};
    std::atomic<s32> writers_waiting{0};
};

} // namespace Common
