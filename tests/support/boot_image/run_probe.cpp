/*
 * Runs the probe binary in a child process whose output goes to files, then gathers those files,
 * the exit code and the error log into a ProbeRun. A title run adds a temporary folder holding the
 * boot image and one environment variable, which is set in this process so that the child inherits
 * it through fork.
 */
#include "boot_image/run_probe.h"

#include "boot_image/boot_image_builder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace ks::test {
namespace {

// A file that cannot be opened reads as "", so a run that left no error log gives an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

ProbeRun run_probe(const std::string& folder, const std::vector<std::string>& args) {
    const std::string out_path = folder + "/stdout.txt", err_path = folder + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        // The directory changes before the output files are opened, so folder has to be an
        // absolute path.
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("KS_SKIP_CPU_CHECK", "1", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KS_PROBE_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KS_PROBE_PATH, argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProbeRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    run.error_log = read_file(folder + "/dovo4_error.log");
    return run;
}

ProbeRun run_title_with_setting(const BootSpec& title, const char* name, const char* value) {
    const TempFolder folder;
    if (!write_boot_image(title, folder / "gamecore.so")) {
        ProbeRun failed;
        failed.err = "cannot write the boot image";
        return failed;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    // The output is read into strings before the folder is removed at the end of this function.
    ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    unsetenv(name);
    return run;
}

std::string first_missing_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        if (found == std::string::npos) return piece;
        // Searching resumes behind the match, so pieces cannot overlap: "ab" then "b" in the text
        // "ab" returns "b".
        at = found + piece.size();
    }
    return "";
}

} // namespace ks::test
