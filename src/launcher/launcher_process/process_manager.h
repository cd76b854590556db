#pragma once
// Starting, watching and ending the runtime, and the launcher's console log.
//
// `Launch` writes the controls file, builds the runtime's environment and
// argument list from the settings and starts `dovo4-probe` in the launcher's
// folder, its standard output and error merged into one pipe. One reader
// thread per started runtime splits that output into lines for the console
// log, which the interface and other threads also append to. The child leads
// its own process group, so ending it ends everything it started; it is
// killed when the launcher goes away, however that happens.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/config/launcher_config.h"
#include "platform/process.h"

namespace ks {

// Every variable a start may set. Each start removes all of them from what
// the runtime inherits before setting those the settings ask for, so a value
// from an earlier start or from the launcher's own environment never leaks
// through. The names `BuildEnvironment` can give, plus KS_CONFIG.
inline constexpr std::array<const char*, 21> kManagedEnvKeys = {
    "KS_READBACKS",     "KS_READBACK_LINEAR", "KS_READBACK_LINEAR_ASYNC", "KS_NEO_MODE",
    "KS_FULLSCREEN",    "KS_WINDOW_WIDTH",    "KS_WINDOW_HEIGHT",         "KS_INTERNAL_WIDTH",
    "KS_INTERNAL_HEIGHT", "KS_VBLANK_HZ",     "KS_FPS_LIMIT",             "KS_OCCLUDE_ALL",
    "KS_RED_ZONE",      "KS_MOUSE_LOOK",      "KS_MOUSE_SENSITIVITY",     "KS_MOUSE_INVERT_Y",
    "KS_LANGUAGE",      "KS_AUDIO_LANG",      "KS_AUDIO_VOLUME",          "KS_DMEM_MB",
    "KS_CONFIG",
};

class ProcessManager {
 public:
  // The console log keeps at most this many lines, then drops to the newest
  // kLogLinesKept in one go.
  static constexpr size_t kMaxLogLines = 2500;
  static constexpr size_t kLogLinesKept = 2000;
  // It also keeps at most this many bytes of text (2,500 long lines would
  // hold gigabytes), then drops its oldest lines down to kLogBytesKept.
  static constexpr size_t kMaxLogBytes = size_t{16} << 20;
  static constexpr size_t kLogBytesKept = size_t{12} << 20;
  // A line of output longer than this is cut into pieces of this size.
  static constexpr size_t kMaxLineBytes = size_t{1} << 20;
  // Whether the host's command forms are the Windows ones.
  static constexpr bool kHostIsWindows = false;

  ProcessManager();
  ~ProcessManager();  // ends a running child (logged) and joins its reader
  ProcessManager(const ProcessManager&) = delete;
  ProcessManager& operator=(const ProcessManager&) = delete;

  // Starts the runtime from `base_dir`, the launcher's folder (which holds
  // the runtime, the controls file, the "user" and "patches" folders and,
  // with a relative game path, the game). With the manual override on and a
  // non-empty custom command, that command is split into words (see
  // command_words.h) and run instead, with every managed variable removed.
  // False with `error_msg` (when non-null) set when a child still runs, the
  // custom command cannot be split, or the runtime cannot be started.
  // The child is killed when the thread that calls this ends, so call it
  // from the interface thread, which lives as long as the launcher.
  bool Launch(const LauncherConfig& config, const std::filesystem::path& base_dir,
              std::string* error_msg);
  // Whether the child still runs; notices its end and cleans up after it.
  // An end by itself other than with exit code 0 is logged in one line: the
  // code or the signal, and where the runtime's own error log is
  // (runtime_end.h). An end `Terminate` brought about is not.
  bool IsRunning();
  // Exit code of the last child whose end was noticed (128 + signal when a
  // signal ended it), -1 when none was.
  int LastExitCode() const { return last_exit_code_.load(); }
  // Kills the child with its whole process group, waits up to 3 s, cleans up
  // and logs "[Launcher] Process terminated." when a child was running.
  void Terminate();

  std::vector<std::string> GetLogs() const;
  // Empties the log and gives its memory back.
  void ClearLogs();
  // Thread-safe; AppendLogs takes the lock once for all its lines.
  void AppendLog(std::string_view line);
  void AppendLogs(const std::vector<std::string>& lines);
  // How many lines were ever appended (a trim or a clear does not lower it):
  // the log changed when this did, even if its size came back the same.
  uint64_t AppendedLineCount() const;

  // The runtime's variables except KS_CONFIG, ordered by name.
  static std::map<std::string, std::string> BuildEnvironment(const LauncherConfig& config);
  // The launch command as text for display: the custom command while the
  // override applies, else the variables that differ from the runtime's
  // defaults as a prefix, the runtime and its arguments, in the Windows form
  // ("set N=v && ... dovo4-probe.exe", backslashes) or the POSIX one
  // ("N=v ... ./dovo4-probe", which splits back into the same words).
  static std::string GenerateCommandLine(const LauncherConfig& config, bool is_windows,
                                         bool ignore_manual_override);
  static std::string GetDefaultBinaryName(bool is_windows);

  // The runtime started for `base_dir`: base_dir/dovo4-probe when something
  // is there (or may be: it cannot be reached, other than through a link to
  // nothing), else the dovo4-probe beside this program.
  static std::filesystem::path RuntimePath(const std::filesystem::path& base_dir);

 private:
  friend class LauncherUI;  // reads logs_ in place under log_mutex_

  void ReadPipeLoop(int pipe_fd);
  bool CheckProcessExitedLocked();
  void CleanupHandlesLocked();
  void ReportEndLocked();  // after the clean-up of a child that ended by itself
  void AppendLinesLocked(std::span<const std::string_view> lines);  // caller holds log_mutex_

  std::atomic<bool> is_running_{false};
  std::atomic<bool> stop_reader_{false};
  std::atomic<int> last_exit_code_{-1};
  int last_end_signal_ = 0;                          // guarded by proc_mutex_
  std::filesystem::path run_dir_;                    // guarded by proc_mutex_
  std::filesystem::file_time_type started_at_{};     // guarded by proc_mutex_
  std::mutex proc_mutex_;  // taken before log_mutex_, never after
  mutable std::mutex log_mutex_;
  std::vector<std::string> logs_;
  uint64_t appended_lines_ = 0;  // guarded by log_mutex_
  std::thread reader_thread_;
  platform::ChildProcess child_;  // the process, its group and the pipe's read end
};

}  // namespace ks
