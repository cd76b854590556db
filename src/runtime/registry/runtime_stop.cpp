// Stop hooks, flush, then _exit: the one end of the process for every stop.
#include "runtime/registry/runtime_stop.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

struct StopHook {
    RuntimeStopHook hook = nullptr;
    void* context = nullptr;
};

constexpr int kMaxStopHooks = 8;
// Held while hooks are added, removed or run: a hook's owner that removes it
// cannot free what the hook uses while a stop runs it.
std::mutex hooks_mutex;
StopHook hooks[kMaxStopHooks];
// Set on the thread that runs the hooks: a hook that stops the process
// itself ends it without running them again.
thread_local bool running_hooks = false;

void run_stop_hooks() {
    if (running_hooks) return;
    running_hooks = true;
    std::lock_guard lock(hooks_mutex);
    for (const StopHook& entry : hooks) {
        if (entry.hook) entry.hook(entry.context);
    }
}

} // namespace

bool runtime_stop_add_hook(RuntimeStopHook hook, void* context) {
    std::lock_guard lock(hooks_mutex);
    for (StopHook& entry : hooks) {
        if (!entry.hook) {
            entry = {hook, context};
            return true;
        }
    }
    return false;
}

void runtime_stop_remove_hook(RuntimeStopHook hook, void* context) {
    std::lock_guard lock(hooks_mutex);
    for (StopHook& entry : hooks) {
        if (entry.hook == hook && entry.context == context) entry = {};
    }
}

void runtime_stop(int code) {
    run_stop_hooks();
    std::fflush(nullptr);
    _exit(code);
}

void runtime_stop_with(int code, const char* format, ...) {
    std::fflush(stdout);  // lines already printed come before the stop line
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    runtime_stop(code);
}
