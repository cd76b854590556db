/*
 * Starts the current test binary again, limited to a gtest filter and with a changed environment,
 * and captures its output and how it ended. RunSelf() prepares the arguments and environment
 * before the fork, reads both pipes until they close, and only then waits for the child, since a
 * child blocked on a full pipe would never exit.
 */
#include "child_process/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ks::test {
namespace {

// readlink adds no terminator, so the string is built from the returned length. A failure gives
// "".
std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// Both pipes are polled together: reading one to its end first could hang while the child is stuck
// writing to the other.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                (i == 0 ? out : err)->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll skips negative descriptors, so this retires a pipe at its end or on a read
                // error; an interrupted read is tried again.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

bool IsChild() {
    return std::getenv(kChildMarker) != nullptr;
}

ChildResult RunSelf(const std::string& test_filter, const std::vector<EnvChange>& env,
                    const std::string& working_dir) {
    ChildResult result;
    const std::string self = SelfPath();
    int out_pipe[2];
    int err_pipe[2];
    // The original pipe ends close at exec, while the copies dup2 makes on stdout and stderr stay
    // open.
    if (self.empty() || pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    const std::string filter = "--gtest_filter=" + test_filter;
    // The child's environment is built here: after fork only async-signal-safe calls.
    std::vector<std::string> entries;
    std::vector<EnvChange> changes = env;
    changes.push_back({kChildMarker, std::string{"1"}});
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry{*e};
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& change : changes) replaced = replaced || change.name == name;
        // Inherited entries named by a change are dropped here. The next loop adds back those with
        // a value, so nullopt removes the variable.
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& change : changes) {
        if (change.value) entries.push_back(change.name + "=" + *change.value);
    }
    std::vector<char*> envp;
    // envp points into the strings of entries, which must not change from here on.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                    const_cast<char*>("--gtest_brief=1"), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // Exit code 126 tells a failed chdir from a failed execve, which gives 127.
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report their end and Drain()
    // would not return.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid > 0) Drain(out_pipe[0], err_pipe[0], &result.out, &result.err);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (pid < 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Text without a final line end still yields its last line, and empty lines are kept:
        // "a\n\nb\n" gives "a", "" and "b".
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace ks::test
