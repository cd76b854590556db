// Child processes: fork/exec with one merged output pipe and a parent-death
// signal.

#include "platform/process.h"

#include "platform/host_time.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ks::platform {
namespace {

// Resolves a program name without a slash through PATH, in the parent, so
// the child only has to call execve.
std::string ResolveProgram(const std::string& prog) {
  if (prog.find('/') != std::string::npos) return prog;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The comparison includes the size so that a trailing colon still yields its empty last entry:
  // for "a:" the second pass starts at 2, and start then becomes 3 and ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH entry stands for the current folder, so "/bin::/usr/bin" is tried as "/bin",
    // "." and "/usr/bin".
    const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + prog;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return prog;
}

// Drops every inherited variable named in either list before appending env_set, so a replaced
// variable does not also appear with its old value. A name in both lists ends up set.
std::vector<std::string> BuildEnvironment(const SpawnOptions& opts) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto overridden = [&](const std::string& name) {
    for (const auto& u : opts.env_unset) {
      if (u == name) return true;
    }
    for (const auto& [n, v] : opts.env_set) {
      if (n == name) return true;
    }
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (!overridden(name_of(entry))) env.push_back(std::move(entry));
  }
  for (const auto& [n, v] : opts.env_set) env.push_back(n + "=" + v);
  return env;
}

// Asks for `bytes` of pipe buffer, halving the request down to the default
// 64 KiB while the kernel refuses (the per-user limit); the default stays
// when nothing larger is accepted.
void GrowPipe(int fd, int bytes) {
  // A 1 MiB request tries 1048576, 524288, 262144 and 131072 bytes, then gives up. A request of
  // 65536 or less, including the default 0, makes no call.
  for (int size = bytes; size > 65536; size /= 2) {
    if (fcntl(fd, F_SETPIPE_SZ, size) >= 0) return;
  }
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (out_fd_ >= 0) close(out_fd_);
}

// The member initializers run first, so the assignment finds out_fd_ at -1 and has no old pipe to
// close.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (out_fd_ >= 0) close(out_fd_);
    pid_ = o.pid_;
    out_fd_ = o.out_fd_;
    reaped_ = o.reaped_;
    exit_code_ = o.exit_code_;
    end_signal_ = o.end_signal_;
    pending_ = std::move(o.pending_);
    group_ = o.group_;
    spawn_errno_ = o.spawn_errno_;
    // The source has to forget the pipe, or its destructor would close the descriptor now owned
    // here. With pid_ at -1 its Wait and Kill return early.
    o.pid_ = -1;
    o.out_fd_ = -1;
  }
  return *this;
}

// Forks and execs, then blocks on a second, close-on-exec pipe until the child has either become
// the new program or reported an errno. That is how a failed exec turns into a false return here
// instead of a child that merely exits with 127.
bool ChildProcess::Spawn(const SpawnOptions& opts, std::string* error) {
  auto fail = [&](const std::string& what, int code) {
    spawn_errno_ = code;
    if (error) *error = what;
    return false;
  };
  if (pid_ > 0 && !reaped_) return fail("a child is already running", EBUSY);
  if (opts.argv.empty()) return fail("no program given", EINVAL);

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are allowed.
  const std::string program = ResolveProgram(opts.argv[0]);
  std::vector<std::string> env = BuildEnvironment(opts);
  std::vector<char*> argv_ptrs, env_ptrs;
  // These arrays only point into opts.argv and env, so neither may change between here and execve.
  for (const auto& a : opts.argv) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
  argv_ptrs.push_back(nullptr);
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  if (opts.capture_output && pipe2(out_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    return fail(std::string("pipe: ") + std::strerror(e), e);
  }
  if (out_pipe[0] >= 0) GrowPipe(out_pipe[0], opts.output_pipe_bytes);
  int err_pipe[2];  // carries errno of a failed exec back to the parent
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    if (out_pipe[0] >= 0) close(out_pipe[0]), close(out_pipe[1]);
    return fail(std::string("pipe: ") + std::strerror(e), e);
  }
  const int null_fd = opts.null_stdin ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    if (null_fd >= 0) close(null_fd);
    if (out_pipe[0] >= 0) close(out_pipe[0]), close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    return fail(std::string("fork: ") + std::strerror(e), e);
  }
  if (pid == 0) {
    if (opts.own_group) setpgid(0, 0);
    // The death signal covers only a parent that ends after the prctl call. If it ended between
    // fork and prctl, the child already has a new parent, which the comparison with the pid saved
    // before fork reveals.
    if (opts.die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);  // the parent is already gone
    }
    // dup2 leaves close-on-exec off on the copy, so descriptors 0 to 2 survive the exec while the
    // originals close by themselves.
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    if (opts.capture_output) {
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(out_pipe[1], STDERR_FILENO);
    }
    // Signals the parent ignores or blocks must not carry over.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (!opts.working_dir.empty() && chdir(opts.working_dir.c_str()) != 0) {
      const int e = errno;
      (void)!write(err_pipe[1], &e, sizeof(e));
      // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run
      // or be flushed a second time.
      _exit(127);
    }
    execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
    const int e = errno;
    (void)!write(err_pipe[1], &e, sizeof(e));
    _exit(127);
  }
  // The parent's copy of the write end has to go before the read below; while it is open, a
  // successful exec would never show up as end of file.
  close(err_pipe[1]);
  if (null_fd >= 0) close(null_fd);
  // Likewise, ReadLine and ReadAll could never see the end of the output while the parent still
  // held this end.
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(err_pipe[0], &child_errno, sizeof(child_errno));
  } while (n < 0 && errno == EINTR);
  close(err_pipe[0]);
  // A full int means chdir or exec failed. A successful exec closes the pipe with nothing written,
  // so read returns 0.
  if (n == sizeof(child_errno)) {
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    int status;
    // The failed child is reaped here because pid_ is not set to it, so no later Wait could do it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("cannot start " + opts.argv[0] + ": " + std::strerror(child_errno), child_errno);
  }
  // Also set here: whichever of parent and child runs first, the group exists
  // before Kill could need it.
  if (opts.own_group) setpgid(pid, pid);
  // Members describing the child are replaced only once the new one has started, so a failed Spawn
  // leaves the previous child's exit code and unread output in place.
  if (out_fd_ >= 0) close(out_fd_);
  group_ = opts.own_group;
  pid_ = pid;
  out_fd_ = out_pipe[0];
  reaped_ = false;
  exit_code_ = -1;
  spawn_errno_ = 0;
  pending_.clear();
  return true;
}

// Serves lines from pending_ and reads more only when it holds no newline, so one read may supply
// several later calls. Blocks while the child keeps the pipe open without writing.
bool ChildProcess::ReadLine(std::string* line) {
  while (true) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (out_fd_ < 0) break;
    char buf[4096];
    const ssize_t got = read(out_fd_, buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    // A read error is handled like end of output: the pipe is closed and what was buffered is
    // still delivered.
    if (got <= 0) {
      close(out_fd_);
      out_fd_ = -1;
      break;
    }
    pending_.append(buf, static_cast<size_t>(got));
  }
  if (pending_.empty()) return false;
  *line = std::move(pending_);  // a last line without a newline
  pending_.clear();
  return true;
}

std::string ChildProcess::ReadAll() {
  // Bytes that ReadLine read ahead come first, so the two calls can be mixed without losing
  // output.
  std::string all = std::move(pending_);
  pending_.clear();
  while (out_fd_ >= 0) {
    char buf[4096];
    const ssize_t got = read(out_fd_, buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(out_fd_);
      out_fd_ = -1;
      break;
    }
    all.append(buf, static_cast<size_t>(got));
  }
  return all;
}

// A child ended by SIGKILL gives 137 with *end_signal 9, while one that exits with 137 by itself
// gives 137 with *end_signal 0.
static int DecodeStatus(int status, int* end_signal) {
  *end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  // The kernel hands out an exit status once, so repeated calls answer from the stored code.
  if (reaped_) return exit_code_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  reaped_ = true;
  exit_code_ = DecodeStatus(status, &end_signal_);
  return exit_code_;
}

bool ChildProcess::TryWait(int* code) {
  if (pid_ <= 0) return false;
  if (!reaped_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // Covers both 0, the child still running, and -1, a failed call; neither changes the stored
    // state.
    if (r != pid_) return false;
    reaped_ = true;
    exit_code_ = DecodeStatus(status, &end_signal_);
  }
  if (code) *code = exit_code_;
  return true;
}

// Polls TryWait about every 2 ms. The child is checked before the deadline, so a zero or negative
// timeout still makes one attempt.
bool ChildProcess::WaitFor(int timeout_ms, int* code) {
  const uint64_t deadline = MonotonicNs() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms) * 1000000u;
  while (true) {
    if (TryWait(code)) return true;
    if (pid_ <= 0 || MonotonicNs() >= deadline) return false;
    SleepNs(2'000'000);
  }
}

bool ChildProcess::Kill(int sig) {
  if (pid_ <= 0) return false;
  // A negative pid addresses the whole group. This is tried even after the child was reaped, since
  // other members can keep the group alive.
  if (group_ && kill(-pid_, sig) == 0) return true;  // descendants may outlive the child
  // Once reaped, the pid may belong to an unrelated process, so it must not be signalled on its
  // own.
  if (reaped_) return false;
  return kill(pid_, sig) == 0;
}

bool SetEnv(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

bool UnsetEnv(const char* name) { return unsetenv(name) == 0; }

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace ks::platform
