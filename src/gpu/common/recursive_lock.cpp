/*
 * Counts nested holds per thread and lock address, so that a caller learns which hold is outermost
 * and must touch the real mutex. The map is thread-local and needs no locking of its own, but each
 * release must run on the thread that made the hold.
 */
#include "gpu/common/recursive_lock.h"

#include <unordered_map>

#include "gpu/shim/assert.h"

namespace Common::Detail {
namespace {

struct RecursiveLockState {
    RecursiveLockType type = RecursiveLockType::None;
    s32 count = 0;
};

thread_local std::unordered_map<void*, RecursiveLockState> g_recursive_locks;

} // namespace

bool IncrementRecursiveLock(void* lock, RecursiveLockType type) {
    auto& state = g_recursive_locks[lock];
    if (state.count == 0) {
        ASSERT_MSG(state.type == RecursiveLockType::None, "Recursive lock {} has a stale kind",
                   fmt::ptr(lock));
        state.type = type;
    }
    ASSERT_MSG(state.type == type, "Recursive lock {} taken with another kind", fmt::ptr(lock));
    return state.count++ == 0;
}

bool DecrementRecursiveLock(void* lock, RecursiveLockType type) {
    const auto it = g_recursive_locks.find(lock);
    ASSERT_MSG(it != g_recursive_locks.end() && it->second.type == type && it->second.count >= 1,
               "Recursive lock {} released more often than taken", fmt::ptr(lock));
    if (it == g_recursive_locks.end()) {
        return false;
    }
    if (--it->second.count == 0) {
        // Dropping the entry resets its kind to None, which the stale-kind check requires at the
        // next first hold.
        g_recursive_locks.erase(it);
        return true;
    }
    return false;
}

} // namespace Common::Detail
