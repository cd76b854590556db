// Runs a program to its end in a chosen folder and keeps what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ks::testing {

struct ProgramRun {
    int exit_code = -1;  // when it exited, else -1
    int signal = 0;      // the signal that ended it (also after the time limit), else 0
    std::string out;     // standard output
    std::string err;     // standard error
    double cpu_seconds = 0;  // user and system CPU time the program used, all its threads
};

// A program started in the background: its standard output can be watched
// while it runs. Killed when it is still running at destruction.
class RunningProgram {
public:
    // Starts `arguments` (the program path first) in `folder`; its output
    // goes through files in `scratch`.
    RunningProgram(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                   const std::filesystem::path& scratch);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Waits until standard output holds `text`; false when the program ended
    // or `limit_seconds` passed first.
    bool WaitForOutput(const std::string& text, int limit_seconds);
    // The same for standard error (the GPU side's log lines).
    bool WaitForErrorOutput(const std::string& text, int limit_seconds);
    // What the program has written to standard output / error so far.
    std::string OutputSoFar() const;
    std::string ErrorOutputSoFar() const;
    // Waits for the end (killing the program after `limit_seconds`) and
    // returns what it printed.
    ProgramRun Finish(int limit_seconds);
    // The process id while it runs (-1 when it could not be started).
    int pid() const { return pid_; }

private:
    // Whether the program ended or cannot be waited for (waiting with
    // `options`); takes its status and CPU time when it ended.
    bool Reap(int options);
    bool WaitForText(const std::filesystem::path& path, const std::string& text, int limit_seconds);

    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    double cpu_seconds_ = 0;
    std::string start_error_;
    std::filesystem::path out_path_, err_path_;
};

// Runs `arguments` (the program path first) in `folder`; its output goes
// through files in `scratch`. A program still running after
// `limit_seconds` is killed.
ProgramRun run_program(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                       const std::filesystem::path& scratch, int limit_seconds = 60);

// The lines of a text, without their line ends.
std::vector<std::string> text_lines(const std::string& text);

} // namespace ks::testing
