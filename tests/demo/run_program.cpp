/*
 * Starts a child process with its standard output and error sent to two files, then follows it by
 * rereading those files and polling for its end. The constructor spawns, the wait calls look for
 * text while the child runs, and Finish collects the result. They share ended_ and status_: a
 * child can be reaped only once, so whichever call sees the end first records it for the later
 * ones.
 */
#include "run_program.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace ks::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, const std::filesystem::path& scratch)
    : out_path_(scratch / "program.out"), err_path_(scratch / "program.err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so a relative scratch path is opened from the caller's
    // folder, before the child changes to its own.
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        start_error_ = "cannot start " + arguments[0];
        // Keeps the destructor from calling kill with pid_ still -1, which would signal every
        // process the user may signal.
        ended_ = true;
        return;
    }
    pid_ = pid;
}

RunningProgram::~RunningProgram() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        Reap(0);
    }
}

// With WNOHANG a child still running makes wait4 return 0, hence false; with 0 the call blocks
// until the end. A wait4 error (-1) also counts as ended, so polling loops stop, but leaves the
// CPU time untouched.
bool RunningProgram::Reap(int options) {
    rusage usage{};
    const pid_t reaped = wait4(pid_, &status_, options, &usage);
    if (reaped == pid_) {
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        cpu_seconds_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return reaped != 0;
}

bool RunningProgram::WaitForText(const std::filesystem::path& path, const std::string& text,
                                 int limit_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(path).find(text) != std::string::npos) return true;
        if (ended_ || Reap(WNOHANG)) {
            ended_ = true;
            // The child may have written the text after the read above and then ended, so the file
            // is read once more.
            return read_text(path).find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool RunningProgram::WaitForOutput(const std::string& text, int limit_seconds) {
    return WaitForText(out_path_, text, limit_seconds);
}

bool RunningProgram::WaitForErrorOutput(const std::string& text, int limit_seconds) {
    return WaitForText(err_path_, text, limit_seconds);
}

std::string RunningProgram::OutputSoFar() const {
    return read_text(out_path_);
}

std::string RunningProgram::ErrorOutputSoFar() const {
    return read_text(err_path_);
}

ProgramRun RunningProgram::Finish(int limit_seconds) {
    ProgramRun run;
    if (!start_error_.empty()) {
        run.err = start_error_;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    while (!ended_ && !Reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught, so the blocking Reap returns soon, and status_ then
            // normally reports signal 9 with exit_code left at -1.
            kill(pid_, SIGKILL);
            Reap(0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended_ = true;
    if (WIFEXITED(status_)) run.exit_code = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) run.signal = WTERMSIG(status_);
    run.out = read_text(out_path_);
    run.err = read_text(err_path_);
    run.cpu_seconds = cpu_seconds_;
    return run;
}

ProgramRun run_program(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                       const std::filesystem::path& scratch, int limit_seconds) {
    return RunningProgram(arguments, folder, scratch).Finish(limit_seconds);
}

std::vector<std::string> text_lines(const std::string& text) {
    // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final line break adds none.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace ks::testing
