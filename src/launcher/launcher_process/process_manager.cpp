// Starting the runtime, reading its output into the console log, noticing
// its end and ending it.
#include "launcher/launcher_process/process_manager.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <utility>

#include "launcher/config/path_state.h"
#include "launcher/launcher_process/command_words.h"
#include "launcher/launcher_process/controls_file.h"
#include "launcher/launcher_process/launch_command.h"
#include "launcher/launcher_process/output_lines.h"
#include "launcher/launcher_process/runtime_end.h"
#include "platform/file_make_folders.h"
#include "platform/memory.h"

namespace ks {
namespace {

constexpr int kPipeBytes = 1 << 20;
constexpr int kReaderIdleMs = 15;
constexpr size_t kLargestRead = 65535;
constexpr size_t kReadsPerAppend = 16;
constexpr int kTerminateWaitMs = 3000;
// The runtime's logs count as written by a run from this long before its
// start: file times come from the kernel's coarse clock.
constexpr auto kLogTimeSlack = std::chrono::milliseconds(100);

}  // namespace

ProcessManager::ProcessManager() = default;

ProcessManager::~ProcessManager() {
  Terminate();
  if (reader_thread_.joinable()) reader_thread_.join();
}

std::filesystem::path ProcessManager::RuntimePath(const std::filesystem::path& base_dir) {
  const std::filesystem::path beside_base = base_dir / GetDefaultBinaryName(kHostIsWindows);
  // One that cannot be reached may be there: it is not passed over for
  // another (Launch says why it cannot be started). A link to nothing is no
  // runtime.
  const PathState state = QueryPath(beside_base);
  if (state.Present() || (state.Unreachable() && !state.ThroughLinkToNothing())) return beside_base;
  return std::filesystem::path(platform::ExecutablePath()).parent_path() / GetDefaultBinaryName(kHostIsWindows);
}

bool ProcessManager::Launch(const LauncherConfig& config, const std::filesystem::path& base_dir,
                            std::string* error_msg) {
  std::lock_guard lock(proc_mutex_);
  auto fail = [&](std::string message) {
    if (error_msg) *error_msg = std::move(message);
    return false;
  };
  if (is_running_ && !CheckProcessExitedLocked()) return fail("Process is already running.");
  const bool ended_unnoticed = is_running_;
  CleanupHandlesLocked();
  is_running_ = false;
  if (ended_unnoticed) ReportEndLocked();

  // A custom command that cannot be run as words changes nothing.
  const bool use_custom_cmd = config.manual_override.enabled && !config.manual_override.custom_command.empty();
  CommandWords custom;
  std::string split_error;
  if (use_custom_cmd && !SplitCommandWords(config.manual_override.custom_command, &custom, &split_error)) {
    return fail(split_error);
  }

  // The runtime is looked at before anything is written or logged.
  const std::filesystem::path runtime = RuntimePath(base_dir);
  const std::string runtime_name = GetDefaultBinaryName(kHostIsWindows);
  const bool runs_runtime = !use_custom_cmd || custom.argv.front() == runtime_name ||
                            custom.argv.front() == "./" + runtime_name;
  if (const PathState state = QueryPath(runtime); runs_runtime && state.Unreachable() && !state.ThroughLinkToNothing())
    return fail("The runtime " + runtime.string() + " cannot be reached (" + state.reason + ").");

  (void)platform::MakeFolders(base_dir / "user");
  AppendLog("[Launcher] Executing: " + GenerateCommandLine(config, kHostIsWindows, false));

  const std::filesystem::path ini_path = base_dir / "kestrane.ini";
  // The game still starts; the user is told that the controls set here
  // are not the ones it reads.
  if (std::string why; WriteKestraneIni(config, ini_path, &why))
    AppendLog("[Launcher] Generated control bindings: " + ini_path.string());
  else
    AppendLog("[Launcher Warning] The controls file " + ini_path.string() + " could not be written (" +
              why + "); the game does not get the controls set here.");

  platform::SpawnOptions opts;
  opts.env_unset.assign(kManagedEnvKeys.begin(), kManagedEnvKeys.end());
  if (use_custom_cmd) {
    // The shown command names the runtime as the one in the launcher's
    // folder (the working folder); when none is there, it means the one a
    // normal start would use.
    std::string& program = custom.argv.front();
    if (runs_runtime && runtime != base_dir / runtime_name)
      program = runtime.string();
    AppendLog("[Launcher] Custom command words: " + JoinCommandWords(custom));
    opts.argv = std::move(custom.argv);
    opts.env_set = std::move(custom.env);
  } else {
    std::map<std::string, std::string> envs = BuildEnvironment(config);
    envs["KS_CONFIG"] = ini_path.string();
    opts.env_set.assign(envs.begin(), envs.end());
    opts.argv = RuntimeArguments(config, runtime.string());
  }
  opts.working_dir = base_dir.string();
  opts.capture_output = true;
  opts.die_with_parent = true;
  opts.own_group = true;
  opts.null_stdin = true;
  opts.output_pipe_bytes = kPipeBytes;

  platform::ChildProcess child;
  if (!child.Spawn(opts, nullptr)) {
    return fail("CreateProcess failed (error " + std::to_string(child.SpawnErrno()) + ")");
  }
  child_ = std::move(child);
  run_dir_ = base_dir;
  started_at_ = std::filesystem::file_time_type::clock::now() - kLogTimeSlack;
  stop_reader_ = false;
  is_running_ = true;
  reader_thread_ = std::thread(&ProcessManager::ReadPipeLoop, this, child_.OutputFd());
  return true;
}

bool ProcessManager::IsRunning() {
  std::lock_guard lock(proc_mutex_);
  if (!is_running_) return false;
  if (CheckProcessExitedLocked()) {
    CleanupHandlesLocked();
    is_running_ = false;
    ReportEndLocked();
    return false;
  }
  return true;
}

void ProcessManager::ReportEndLocked() {
  // After the clean-up: the reader has drained the runtime's last words.
  const std::string line = RuntimeEndLine(last_exit_code_.load(), last_end_signal_, run_dir_, started_at_);
  if (!line.empty()) AppendLog(line);
}

void ProcessManager::Terminate() {
  bool was_running = false;
  {
    std::lock_guard lock(proc_mutex_);
    was_running = is_running_.exchange(false);
    if (child_.Pid() > 0) {
      child_.Kill(SIGKILL);
      int code = -1;
      if (child_.WaitFor(kTerminateWaitMs, &code)) last_exit_code_ = code;
    }
    CleanupHandlesLocked();
  }
  if (was_running) AppendLog("[Launcher] Process terminated.");
}

bool ProcessManager::CheckProcessExitedLocked() {
  if (!child_.Running()) return true;
  int code = -1;
  if (!child_.TryWait(&code)) return false;
  last_exit_code_ = code;
  last_end_signal_ = child_.EndSignal();
  return true;
}

void ProcessManager::CleanupHandlesLocked() {
  stop_reader_.exchange(true);
  // Whatever the child started and left behind goes with it, as everything
  // in its group does; it could otherwise keep the pipe open forever.
  if (child_.Pid() > 0) child_.Kill(SIGKILL);
  if (reader_thread_.joinable()) reader_thread_.join();
  if (child_.Pid() > 0 && !child_.TryWait(nullptr)) {
    // Killed above; reap it so no zombie stays behind.
    int code = -1;
    if (child_.WaitFor(kTerminateWaitMs, &code)) last_exit_code_ = code;
  }
  child_ = platform::ChildProcess();  // closes the pipe's read end
}

void ProcessManager::ReadPipeLoop(int pipe_fd) {
  // Reads of at most 65,535 bytes; while the pipe keeps delivering, up to 16
  // of them are split and appended together, under one lock, so a flood
  // copies only the lines that stay in the log.
  std::vector<char> buffer(kLargestRead * kReadsPerAppend);
  OutputLineSplitter splitter(kMaxLineBytes);
  std::vector<std::string_view> batch;
  bool open = true;
  while (open) {
    pollfd ready{pipe_fd, POLLIN, 0};
    const int polled = poll(&ready, 1, kReaderIdleMs);
    if (polled < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled == 0) {
      if (stop_reader_.load()) break;
      continue;
    }
    size_t filled = 0;
    for (size_t reads = 0; reads < kReadsPerAppend; ++reads) {
      const ssize_t got = read(pipe_fd, buffer.data() + filled, kLargestRead);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // end of output (every writer has closed its end) or a broken pipe
        open = false;
        break;
      }
      filled += static_cast<size_t>(got);
      // Read on only while the pipe had more than this read took.
      pollfd more{pipe_fd, POLLIN, 0};
      if (static_cast<size_t>(got) < kLargestRead || poll(&more, 1, 0) <= 0) break;
    }
    // More than the log holds means only its newest lines stay.
    splitter.Feed(buffer.data(), filled, &batch, kMaxLogLines + 1);
    if (!open) splitter.Finish(&batch);
    if (!batch.empty()) {
      std::lock_guard lock(log_mutex_);
      AppendLinesLocked(batch);
    }
    batch.clear();
  }
  if (open) {
    splitter.Finish(&batch);
    std::lock_guard lock(log_mutex_);
    AppendLinesLocked(batch);
  }
}

void ProcessManager::AppendLinesLocked(std::span<const std::string_view> lines) {
  AppendCapped(&logs_, lines, kMaxLogLines, kLogLinesKept);
  TrimToBytes(&logs_, kMaxLogBytes, kLogBytesKept);
  appended_lines_ += lines.size();
}

uint64_t ProcessManager::AppendedLineCount() const {
  std::lock_guard lock(log_mutex_);
  return appended_lines_;
}

std::vector<std::string> ProcessManager::GetLogs() const {
  std::lock_guard lock(log_mutex_);
  return logs_;
}

void ProcessManager::ClearLogs() {
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(log_mutex_);
    dropped.swap(logs_);
  }
  dropped = {};
  platform::release_free_heap();
}

void ProcessManager::AppendLog(std::string_view line) {
  std::lock_guard lock(log_mutex_);
  AppendLinesLocked(std::span(&line, 1));
}

void ProcessManager::AppendLogs(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  std::lock_guard lock(log_mutex_);
  AppendLinesLocked(views);
}

}  // namespace ks
