#pragma once
// How an emulated library stops the process on a condition the game cannot
// recover from: one "STOP: " line on standard error, output flushed, exit
// code 21, without running the host's exit handlers while game threads run.

namespace dovo4::runtime {

inline constexpr int kStopExitCode = 21;

[[noreturn]] void library_stop(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dovo4::runtime
