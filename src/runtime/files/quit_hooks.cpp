/*
 * Keeps one optional callback each for a file open and a finished save, in atomics so that
 * installing and calling may happen on different threads.
 */
#include "runtime/files/quit_hooks.h"

#include <atomic>

namespace {
std::atomic<RuntimeQuitOnOpen> on_open_hook{nullptr};
std::atomic<RuntimeQuitOnSaveDone> on_save_done_hook{nullptr};
} // namespace

void runtime_set_quit_hooks(RuntimeQuitOnOpen on_open, RuntimeQuitOnSaveDone on_save_done) {
    on_open_hook.store(on_open);
    on_save_done_hook.store(on_save_done);
}

void runtime_quit_on_open(const char* guest_path) {
    // A single load means the pointer tested is the pointer called, even if another thread clears
    // the hook meanwhile.
    if (const auto hook = on_open_hook.load()) hook(guest_path);
}

void runtime_quit_on_save_done() {
    if (const auto hook = on_save_done_hook.load()) hook();
}
