// Thread-specific keys 1 to 255: one table of destructors, one value per key
// per host thread, destructors run at thread end.
#include <mutex>

#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace {

// Hands out key numbers from a table shared by the process and guarded by key_lock, while the
// values sit in a thread-local array that its own thread uses without the lock. Setting a value
// checks the table first; reading one looks at the array alone. An ending thread calls
// runtime_thread_keys_cleanup after its entry has returned or jumped out and before it is marked
// as exited.
constexpr uint32_t kKeyCount = 256;  // key 0 is never handed out
constexpr int kDestructorPasses = 4;

struct KeyEntry {
    uint32_t in_use;
    KeyDestructor destructor;
};

std::mutex key_lock;
KeyEntry keys[kKeyCount];

thread_local void* key_values[kKeyCount];

bool valid_key(uint32_t key) { return key >= 1 && key < kKeyCount; }

}  // namespace

int32_t key_create(uint32_t* key, KeyDestructor destructor) {
    if (!key) return kErrInval;
    if (runtime_guest_prepare_destination(key, sizeof *key) != 0) return kErrFault;
    std::lock_guard lock(key_lock);
    // The lowest free number wins, so a deleted key is handed out again: with 1 and 3 in use the
    // next key is 2.
    for (uint32_t k = 1; k < kKeyCount; ++k) {
        if (!keys[k].in_use) {
            keys[k] = {1, destructor};
            if (!guest_store(key, k)) {
                keys[k] = {0, nullptr};  // the game never learns it
                return kErrFault;
            }
            return 0;
        }
    }
    return kErrAgain;
}

int32_t key_delete(uint32_t key) {
    // The range check guards the array index. Deleting runs no destructors, and a key that was not
    // in use answers kErrInval.
    if (!valid_key(key)) return kErrInval;
    std::lock_guard lock(key_lock);
    const bool was_in_use = keys[key].in_use != 0;
    keys[key] = {0, nullptr};
    return was_in_use ? 0 : kErrInval;
}

int32_t key_set_specific(uint32_t key, const void* value) {
    if (!valid_key(key)) return kErrInval;
    {
        std::lock_guard lock(key_lock);
        if (!keys[key].in_use) return kErrInval;
    }
    key_values[key] = const_cast<void*>(value);
    return 0;
}

void* key_get_specific(uint32_t key) { return valid_key(key) ? key_values[key] : nullptr; }

int32_t posix_key_create(uint32_t* key, KeyDestructor destructor) {
    return posix_result(key_create(key, destructor));
}
int32_t posix_key_delete(uint32_t key) { return posix_result(key_delete(key)); }
int32_t posix_key_set_specific(uint32_t key, const void* value) {
    return posix_result(key_set_specific(key, value));
}

}  // namespace dovo4::runtime

void runtime_thread_keys_cleanup() {
    using namespace dovo4::runtime;
    // A destructor may set values again, so the keys are walked up to four times, stopping after a
    // pass that ran none. A value without a destructor is skipped and does not ask for another
    // pass.
    for (int pass = 0; pass < kDestructorPasses; ++pass) {
        bool ran = false;
        for (uint32_t k = 1; k < kKeyCount; ++k) {
            void* value = key_values[k];
            if (!value) continue;
            KeyDestructor destructor;
            {
                std::lock_guard lock(key_lock);
                destructor = keys[k].in_use ? keys[k].destructor : nullptr;
            }
            if (!destructor) continue;
            // Not held while the guest's destructor runs: it may use keys too.
            key_values[k] = nullptr;
            destructor(value);
            ran = true;
        }
        if (!ran) break;
    }
}
