#pragma once
// The runtime's one way to end the process while the game may be running:
// every C stream is flushed (log lines, the run-time report), then the process
// ends with _exit, so no host destructor runs under game threads that are
// still inside the runtime.

// Exit code of an emulated library's stop (a "STOP: " line): a condition
// the game cannot recover from.
inline constexpr int kLibraryStopCode = 21;

// Flushes every stream and ends the process with `code`.
[[noreturn]] void runtime_stop(int code);

// Writes the printf-style line to standard error, then stops with `code`.
[[noreturn]] void runtime_stop_with(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
