#pragma once
// The runtime's one way to end the process while the game may be running:
// the stop hooks run (work that must reach the disk first, each bounded in
// time), every C stream is flushed (log lines, the run-time report), then the
// process ends with _exit, so no host destructor runs under game threads that
// are still inside the runtime.

// Exit code of an emulated library's stop (a "STOP: " line): a condition
// the game cannot recover from.
inline constexpr int kLibraryStopCode = 21;

// Runs the stop hooks, flushes every stream and ends the process with `code`.
[[noreturn]] void runtime_stop(int code);

// Writes the printf-style line to standard error, then stops with `code`.
[[noreturn]] void runtime_stop_with(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// What a stop does before the process ends: `hook(context)` runs on the
// stopping thread, one after another, and must return within
// a bounded time of its own (it may be called from any thread, also one that
// holds locks of the window system). A hook is not run again when it stops
// the process itself.
using RuntimeStopHook = void (*)(void* context);
// False when the table (8 hooks) is full.
bool runtime_stop_add_hook(RuntimeStopHook hook, void* context);
// Removes the pair; once this returns the hook is not running and will not
// run. Called while a stop runs the hooks, it waits for the process to end.
void runtime_stop_remove_hook(RuntimeStopHook hook, void* context);
