// A one-byte busy-wait lock for very short sections.
#pragma once

#include <atomic>

#include "gpu/shim/types.h"

namespace Common {

class SpinLock {
public:
    void lock() noexcept {
        while (state.exchange(1, std::memory_order_acquire) != 0) {
            __builtin_ia32_pause();
        }
    }
    bool try_lock() noexcept {
        return state.exchange(1, std::memory_order_acquire) == 0;
    }
    void unlock() noexcept {
        state.store(0, std::memory_order_release);
    }

private:
    std::atomic<u8> state{0};
};

} // namespace Common
