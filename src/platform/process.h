#pragma once
// Child processes and the environment.
//
// A child started with Spawn gets its standard output and error merged into
// one pipe that the parent reads. With die_with_parent it is sent SIGKILL
// when the parent ends; note that the kernel ties this to the *thread* that
// called Spawn, so spawn from a thread that lives as long as the child should.
// With own_group the child leads a new process group, and Kill reaches its
// descendants too, the way ending a job object ends every process in it.

#include <cstdint>
#include <string>
#include <vector>

namespace ks::platform {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program path
  // Variables to set (name, value) on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  std::string working_dir;        // empty: the current folder
  bool capture_output = true;     // stdout+stderr into one pipe
  bool die_with_parent = true;
  bool own_group = true;          // new process group led by the child
  bool null_stdin = true;         // standard input from /dev/null
  // When non-zero, the output pipe is grown toward this many bytes (halved
  // until the kernel accepts it; a refusal keeps the default size).
  int output_pipe_bytes = 0;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // closes the pipe; does not wait or kill
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  // Starts the child. False with `error` set when it could not start
  // (including when exec fails in the child).
  bool Spawn(const SpawnOptions& opts, std::string* error);
  // errno of the last Spawn that failed (from the pipe, fork, chdir or exec),
  // 0 after a successful one.
  int SpawnErrno() const { return spawn_errno_; }

  int Pid() const { return pid_; }
  // Read end of the output pipe, -1 without capture.
  int OutputFd() const { return out_fd_; }
  // Reads one line (without the newline); false at end of output.
  bool ReadLine(std::string* line);
  // Everything until end of output.
  std::string ReadAll();

  // Waits for the child; returns its exit code, or 128 + signal number when
  // a signal ended it; -1 on failure.
  int Wait();
  // Non-blocking: true with *code when the child has ended.
  bool TryWait(int* code);
  // Waits at most `timeout_ms`; true with *code when the child has ended.
  bool WaitFor(int timeout_ms, int* code);
  // The signal that ended the child once its end was seen, else 0 (also
  // for an exit code above 128, which a signal's code cannot be told from).
  int EndSignal() const { return end_signal_; }
  // Sends `signal` to the child, and to its whole group when it has one.
  bool Kill(int signal);
  bool Running() const { return pid_ > 0 && !reaped_; }

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  bool reaped_ = false;
  bool group_ = false;
  int exit_code_ = -1;
  int end_signal_ = 0;
  int spawn_errno_ = 0;
  std::string pending_;
};

// Sets a variable for this process and the children it starts.
bool SetEnv(const char* name, const char* value);
bool UnsetEnv(const char* name);

// Path of the running program.
std::string ExecutablePath();

}  // namespace ks::platform
