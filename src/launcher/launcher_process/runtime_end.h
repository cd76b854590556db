#pragma once
// What the console says when the runtime ends by itself other than cleanly:
// its exit code or the signal that ended it, and where its own error log is.

#include <filesystem>
#include <string>

namespace ks {

// The runtime's own logs in its working folder: the crash report is
// re-created by each crash, the error log appended by start-up failures.
inline constexpr const char* kRuntimeCrashLogName = "dovo4_crash.log";
inline constexpr const char* kRuntimeErrorLogName = "dovo4_error.log";

// The one console line for a runtime that ended with `exit_code` (or by
// `end_signal` when that is above 0) after it was started at `started` in
// `run_dir`; "" for a clean end (exit code 0). It names the newest of the
// two logs written since the start, else the error log's place, saying that
// this run wrote nothing there.
std::string RuntimeEndLine(int exit_code, int end_signal, const std::filesystem::path& run_dir,
                           std::filesystem::file_time_type started);

}  // namespace ks
