// Per-thread bookkeeping of nested shared acquisitions, and the scoped shared
// lock built on it. A thread may nest RecursiveSharedLock on one mutex: only
// its outermost level takes the shared lock, so a nested acquisition never
// queues behind a writer.
//
//   Common::RecursiveSharedLock guard{map_mutex};   // shared for this scope
#pragma once

#include "gpu/common/shared_first_mutex.h"
#include "gpu/shim/types.h"

namespace Common {

enum class RecursiveLockType : u32 {
    None = 0,
    Shared = 1,
};

namespace Detail {

/// Records one more hold of lock by this thread; true when it is the outermost.
bool IncrementRecursiveLock(void* lock, RecursiveLockType type);
/// Records one release; true when the thread's last hold of lock was released.
bool DecrementRecursiveLock(void* lock, RecursiveLockType type);

} // namespace Detail

template <typename MutexType = SharedFirstMutex>
class RecursiveSharedLock {
public:
    explicit RecursiveSharedLock(MutexType& mutex_) : key{&mutex_}, mutex{mutex_} {
        if (Detail::IncrementRecursiveLock(key, RecursiveLockType::Shared)) {
            mutex.lock_shared();
            taken_here = true;
        }
    }
    ~RecursiveSharedLock() {
        Detail::DecrementRecursiveLock(key, RecursiveLockType::Shared);
        if (taken_here) {
            mutex.unlock_shared();
        }
    }
    RecursiveSharedLock(const RecursiveSharedLock&) = delete;
    RecursiveSharedLock& operator=(const RecursiveSharedLock&) = delete;

    /// Whether this object took the shared lock (the thread's outermost level).
    [[nodiscard]] bool TookLock() const noexcept {
        return taken_here;
    }

private:
    void* key;
    MutexType& mutex;
    bool taken_here = false;
};

} // namespace Common
