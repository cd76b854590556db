/*
 * Times whole glslc runs: the shader text is written once to a folder named after the tag and
 * process id, each iteration spawns the compiler and waits for it, and the folder is removed at
 * the end.
 */
#include "support/glslc_process.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ks::bench {

void TimeGlslcProcess(benchmark::State& state, std::string_view source, std::string_view tag) {
#ifndef KS_GLSLC
    (void)source;
    (void)tag;
    state.SkipWithError("glslc was not found at configure time");
#else
    const auto dir = std::filesystem::temp_directory_path() /
                     (std::string{tag} + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string input = (dir / "bench.comp").string();
    std::string output = (dir / "bench.spv").string();
    std::ofstream{input} << source;
    std::string program = KS_GLSLC;
    std::string env = "--target-env=vulkan1.3";
    std::string flag_o = "-o";
    char* argv[] = {program.data(), env.data(), flag_o.data(), output.data(), input.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // The order matters: waitpid runs only once a child was started, and status is read only
        // after that child was reaped. Death by a signal counts as failure through WIFEXITED.
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("glslc failed on the benchmark shader");
            break;
        }
    }
    std::filesystem::remove_all(dir);
#endif
}

} // namespace ks::bench
