/*
 * Turns a runtime's end into one console line: the cause first, a signal taking precedence over
 * the exit code, then the log to read, chosen by the files' modification times.
 */
#include "launcher/launcher_process/runtime_end.h"

#include <string.h>

#include <optional>
#include <system_error>

namespace ks {
namespace {

namespace fs = std::filesystem;

std::string SignalName(int end_signal) {
    // Signal 11 gives "SIGSEGV (Segmentation fault)"; a number without an abbreviation, such as a
    // real-time signal, comes out as bare digits.
    if (const char* abbrev = sigabbrev_np(end_signal)) {
        std::string name = std::string("SIG") + abbrev;
        if (const char* description = sigdescr_np(end_signal)) name += std::string(" (") + description + ")";
        return name;
    }
    return std::to_string(end_signal);
}

}  // namespace

std::string RuntimeEndLine(int exit_code, int end_signal, const fs::path& run_dir,
                           fs::file_time_type started) {
    if (end_signal <= 0 && exit_code == 0) return {};
    std::string line = end_signal > 0 ? "[Launcher Error] The runtime was ended by signal " + SignalName(end_signal)
                                      : "[Launcher Error] The runtime ended with exit code " + std::to_string(exit_code);
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (const char* name : {kRuntimeCrashLogName, kRuntimeErrorLogName}) {
        const fs::path log = run_dir / name;
        std::error_code ec;
        const fs::file_time_type written = fs::last_write_time(log, ec);
        // A missing log sets ec and is skipped, as is one last written before the start; a time
        // equal to the start counts.
        if (ec || written < started) continue;
        // On equal times the crash log, tried first, stays chosen.
        if (!newest || written > newest_time) {
            newest = log;
            newest_time = written;
        }
    }
    if (newest) return line + "; its error log: " + newest->string();
    return line + "; its error log (nothing written by this run): " + (run_dir / kRuntimeErrorLogName).string();
}

}  // namespace ks
