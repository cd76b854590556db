// Exit handlers (atexit, __cxa_atexit, __cxa_finalize) and the guest's exit.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "runtime/registry/builtins.h"
#include "runtime/registry/main_thread_tls.h"
#include "runtime/registry/registry.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

// One registered exit handler. The table grows with realloc, which moves raw bytes, so the members
// must stay trivially copyable.
struct Handler {
    void* function;
    void* argument;
    void* owner;
    uint32_t with_argument;
    uint32_t active;
};

constexpr size_t kFirstCapacity = 64;
constexpr size_t kMaxCapacity = 1048576;

// Guards the table pointer, count and capacity below. It is not recursive, so it must not be held
// while a handler runs, since handlers may register others.
std::mutex handler_lock;
Handler* handlers = nullptr;
size_t handler_count = 0;
size_t handler_capacity = 0;

int register_handler(const Handler& entry) {
    std::lock_guard lock(handler_lock);
    if (handler_count == handler_capacity) {
        // Doubling from 64 lands exactly on the limit after 14 steps; once 1048576 entries are
        // used, registration returns -1.
        const size_t grown = handler_capacity == 0 ? kFirstCapacity : handler_capacity * 2;
        if (grown > kMaxCapacity) return -1;
        // The result is checked before it replaces the old pointer, because a failed realloc
        // leaves the old table valid.
        auto* table = static_cast<Handler*>(std::realloc(handlers, grown * sizeof(Handler)));
        if (!table) return -1;
        handlers = table;
        handler_capacity = grown;
    }
    handlers[handler_count++] = entry;
    return 0;
}

} // namespace

// Counts registrations, including handlers that have already run, since entries are marked
// inactive and never removed.
size_t exit_handler_count() {
    std::lock_guard lock(handler_lock);
    return handler_count;
}

int guest_atexit(void (*function)()) {
    if (!function) return -1;
    ++builtin_counters().calls_atexit;
    // The null owner means that only a finalize call for all owners reaches this handler.
    return register_handler({reinterpret_cast<void*>(function), nullptr, nullptr, 0, 1});
}

int guest_cxa_atexit(void (*function)(void*), void* argument, void* owner) {
    if (!function) return -1;
    ++builtin_counters().calls_cxa;
    return register_handler({reinterpret_cast<void*>(function), argument, owner, 1, 1});
}

void guest_finalize(void* owner) { runtime_finalize(owner); }

void guest_libc_exit(int code) {
    // The main thread has no guest record when the game was entered directly.
    const char* thread = runtime_thread_tcb() ? runtime_thread_name() : "main";
    std::printf("Runtime: guest requested exit(%d) from thread '%s' (caller %p)\n", code, thread,
                __builtin_return_address(0));
    // Handlers run before the report, so whatever they add to the counters is still printed.
    runtime_finalize(nullptr);
    runtime_report();
    runtime_stop(code);
}

} // namespace dovo4::runtime

void runtime_finalize(void* owner) {
    using namespace dovo4::runtime;
    // Each pass searches again from the newest entry, which gives reverse order of registration
    // and also picks up handlers registered by the one that just ran.
    for (;;) {
        Handler entry{};
        {
            std::lock_guard lock(handler_lock);
            size_t i = handler_count;
            // A null owner matches every active entry; otherwise only the owner's own handlers are
            // taken.
            while (i > 0 && !(handlers[i - 1].active && (!owner || handlers[i - 1].owner == owner)))
                --i;
            if (i == 0) return;
            // Cleared under the lock and before the call, so a nested or concurrent finalize
            // cannot run the same handler twice.
            handlers[i - 1].active = 0;
            // The copy is needed because the table may move once the lock is released.
            entry = handlers[i - 1];
        }
        // Called with the type it was registered with: atexit's handlers
        // take nothing, __cxa_atexit's take their argument.
        if (entry.with_argument) {
            reinterpret_cast<void (*)(void*)>(entry.function)(entry.argument);
        } else {
            reinterpret_cast<void (*)()>(entry.function)();
        }
    }
}
