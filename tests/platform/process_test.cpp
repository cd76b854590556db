// Child processes: merged output, exit codes, environment, start failures
// and the end of a child whose parent is gone.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host_time.h"
#include "platform/process.h"

namespace ks::platform {
namespace {

// Runs small shell commands through ChildProcess and checks what the parent can learn from them.
// Where output matters, a test fills SpawnOptions, spawns, reads to the end of the output and then
// waits for the exit code. Other tests cover a spawn that fails, the pipe size, signals, and a
// child whose parent exits. Two of them look past the direct child to a grandchild and probe its
// pid until it is gone.
TEST(ChildProcess, MergedOutputLinesAndExitCode) {
  ChildProcess child;
  SpawnOptions opts;
  opts.argv = {"sh", "-c", "echo out; echo err >&2; printf tail; exit 7"};
  std::string error;
  ASSERT_TRUE(child.Spawn(opts, &error)) << error;
  std::vector<std::string> lines;
  // ReadLine returns false at the end of the output, which ends the loop. The text "tail" has no
  // newline and must still arrive as a last line.
  for (std::string line; child.ReadLine(&line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"out", "err", "tail"}));
  EXPECT_EQ(child.Wait(), 7);
  EXPECT_EQ(child.Wait(), 7) << "a second wait gives the same code";
}

TEST(ChildProcess, EnvironmentAndWorkingFolder) {
  setenv("KS_TEST_INHERITED", "yes", 1);
  setenv("KS_TEST_DROPPED", "yes", 1);
  ChildProcess child;
  SpawnOptions opts;
  // The form ${NAME-unset} prints "unset" for a missing variable but nothing for one that is set
  // and empty, so this tells removal from blanking.
  opts.argv = {"/bin/sh", "-c", "echo $KS_TEST_INHERITED:$KS_TEST_SET:${KS_TEST_DROPPED-unset}:$(pwd)"};
  opts.env_set = {{"KS_TEST_SET", "a b"}};
  opts.env_unset = {"KS_TEST_DROPPED"};
  opts.working_dir = "/tmp";
  ASSERT_TRUE(child.Spawn(opts, nullptr));
  EXPECT_EQ(child.ReadAll(), "yes:a b:unset:/tmp\n");
  EXPECT_EQ(child.Wait(), 0);
  unsetenv("KS_TEST_INHERITED");
  unsetenv("KS_TEST_DROPPED");
}

TEST(ChildProcess, ReportsWhatCouldNotStart) {
  struct Case {
    std::vector<std::string> argv;
    std::string working_dir;
    int spawn_errno;
  };
  const Case cases[] = {
      {{"/nonexistent/program"}, "", ENOENT},
      {{"no-such-program-ks"}, "", ENOENT},
      {{"/bin/true"}, "/nonexistent/folder", ENOENT},
      {{"/tmp"}, "", EACCES},
      {{}, "", EINVAL},
  };
  for (const Case& c : cases) {
    ChildProcess child;
    SpawnOptions opts;
    opts.argv = c.argv;
    opts.working_dir = c.working_dir;
    std::string error;
    EXPECT_FALSE(child.Spawn(opts, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(child.SpawnErrno(), c.spawn_errno) << error;
    EXPECT_FALSE(child.Running());
  }
}

TEST(ChildProcess, OutputPipeGrowsTowardTheAskedSize) {
  struct Case {
    int asked;
    int at_least;
  };
  // 1 MiB is the unprivileged limit; beyond it the request is halved until
  // the kernel takes it.
  const Case cases[] = {{0, 65536}, {1 << 20, 1 << 20}, {1 << 30, 1 << 20}};
  for (const Case& c : cases) {
    ChildProcess child;
    SpawnOptions opts;
    opts.argv = {"/bin/true"};
    opts.output_pipe_bytes = c.asked;
    ASSERT_TRUE(child.Spawn(opts, nullptr));
    EXPECT_EQ(child.SpawnErrno(), 0);
    // Asks the kernel for the real capacity. Halving 1 GiB ten times gives 1 MiB, so the largest
    // request must still end up with at least that much.
    EXPECT_GE(fcntl(child.OutputFd(), F_GETPIPE_SZ), c.at_least) << c.asked;
    EXPECT_EQ(child.Wait(), 0);
  }
}

TEST(ChildProcess, SignalEndsChildWithCode128PlusSignal) {
  ChildProcess child;
  SpawnOptions opts;
  opts.argv = {"sleep", "30"};
  ASSERT_TRUE(child.Spawn(opts, nullptr));
  int code = 0;
  // The child sleeps for 30 seconds, so the answer must be false and must come without blocking.
  EXPECT_FALSE(child.TryWait(&code));
  ASSERT_TRUE(child.Kill(SIGTERM));
  // SIGTERM is 15, so the expected code is 143.
  EXPECT_EQ(child.Wait(), 128 + SIGTERM);
}

TEST(ChildProcess, KillReachesTheWholeGroup) {
  ChildProcess child;
  SpawnOptions opts;
  // The shell starts a grandchild and reports its pid, then waits on it.
  opts.argv = {"sh", "-c", "sleep 30 & echo $!; wait"};
  ASSERT_TRUE(child.Spawn(opts, nullptr));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  const pid_t grandchild = std::stoi(line);
  int code = 0;
  EXPECT_FALSE(child.WaitFor(20, &code)) << "still running";
  ASSERT_TRUE(child.Kill(SIGKILL));
  EXPECT_TRUE(child.WaitFor(3000, &code));
  EXPECT_EQ(code, 128 + SIGKILL);
  bool gone = false;
  // The grandchild is not ours to wait on. Signal 0 delivers nothing and succeeds while the pid
  // exists, even for a dead process not yet reaped, so poll for up to 200 rounds of 10 ms, about
  // two seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = kill(grandchild, 0) != 0;
    if (!gone) SleepNs(10'000'000);
  }
  if (!gone) kill(grandchild, SIGKILL);
  EXPECT_TRUE(gone) << "the grandchild outlived the kill";
}

TEST(ChildProcess, StandardInputIsEmpty) {
  ChildProcess child;
  SpawnOptions opts;
  // With an empty standard input cat sees end of file at once; if it waited for input, "done"
  // would not be printed.
  opts.argv = {"sh", "-c", "cat; echo done"};
  ASSERT_TRUE(child.Spawn(opts, nullptr));
  EXPECT_EQ(child.ReadAll(), "done\n");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcess, EndsWhenItsParentEnds) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t middle = fork();
  ASSERT_GE(middle, 0);
  // The forked copy must leave through _exit. Returning from here would let it carry on with the
  // remaining tests, and a plain exit would run handlers inherited from the parent.
  if (middle == 0) {
    close(pipefd[0]);
    ChildProcess child;
    SpawnOptions opts;
    opts.argv = {"sleep", "30"};
    opts.capture_output = false;
    if (!child.Spawn(opts, nullptr)) _exit(1);
    const int pid = child.Pid();
    (void)!write(pipefd[1], &pid, sizeof(pid));
    _exit(0);  // the parent of `sleep` is gone now
  }
  // Our copy of the write end has to go first: if the middle process exits without writing, the
  // read below then gets end of file and fails the assertion instead of blocking.
  close(pipefd[1]);
  int grandchild = 0;
  ASSERT_EQ(read(pipefd[0], &grandchild, sizeof(grandchild)), static_cast<ssize_t>(sizeof(grandchild)));
  close(pipefd[0]);
  int status = 0;
  waitpid(middle, &status, 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = kill(grandchild, 0) != 0;
    if (!gone) SleepNs(10'000'000);
  }
  if (!gone) kill(grandchild, SIGKILL);
  EXPECT_TRUE(gone) << "the child outlived its parent";
}

}  // namespace
}  // namespace ks::platform
