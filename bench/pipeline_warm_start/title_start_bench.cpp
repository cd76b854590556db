// title_start_bench [pairs] [busy loops] [other dovo4-probe]: the frame title's time from its
// start to "frame title: scene shown" (one frame) with the shader store an
// earlier run wrote ("warm") against an empty one ("cold"), in turn, and the
// native program's time from its start to its first present ("native: first
// frame presented"), beside them. Each pair runs with the driver's own
// on-disk shader cache on (a folder an untimed run filled first) and off
// (MESA_SHADER_CACHE_DISABLE): a player's first warm start after a driver
// update finds no driver cache, and warm must not lose to cold there either.
// First on the machine as it is ("idle"), then with busy loops (default 6;
// 0 skips this pass) on the other cores ("loaded"). Prints every pair and,
// per pass and driver cache, the medians (default 9 pairs), warm / cold
// (target <= 1.0), how many pairs warm lost, and the title's time to its
// first scene against the native program's time to its first frame. With
// another build's dovo4-probe (one that reads the same store format, e.g.
// the build before a change), each pair runs both builds' warm and cold
// starts in turn and the summary gives both.
//
// A time is taken when the line arrives on the program's output pipe
// (standard output and error together), from just before the program is
// started: the runtime's start-up, the store's warm-up, the first frame's
// translation and pipelines, and the driver's compilation for both.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"
#include "support/busy_loops.h"
#include "support/figures.h"
#include "support/frame_title.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

namespace {

using ks::bench::LoadAverage;
using ks::bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSceneLine = "frame title: scene shown";
constexpr const char* kNativeLine = "native: first frame presented";
constexpr int kLimitSeconds = 120;

/// Runs `arguments` in `folder` to its end; milliseconds from just before
/// the start until `line` arrived on its output, or -1 (the line never
/// came, the program failed or ran past the limit). On failure the output
/// is printed.
double MillisecondsToLine(const std::vector<std::string>& arguments, const fs::path& folder,
                          const std::string& line) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
    // Made before the fork: the child only calls what is safe there.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string where = folder.string();
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        dup2(pipe_ends[1], STDERR_FILENO);
        if (chdir(where.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string output;
    double found = -1;
    const Clock::time_point deadline = start + std::chrono::seconds(kLimitSeconds);
    bool killed = false;
    while (pid > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd watch{pipe_ends[0], POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(pipe_ends[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
        if (found < 0 && output.find(line) != std::string::npos) {
            found = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid <= 0 || killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || found < 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", arguments[0].c_str(), output.c_str());
        return -1;
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    const long pairs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 9;
    const long busy_loops = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 6;
    if (pairs < 1 || pairs > 100 || busy_loops < 0 || busy_loops > 64 || argc > 4) {
        std::fprintf(stderr, "Usage: %s [pairs 1..100] [busy loops 0..64] [other dovo4-probe]\n", argv[0]);
        return 1;
    }
    if (!ks::test::StartPrivateXvfb()) {
        std::fprintf(stderr, "Xvfb cannot be started\n");
        return 1;
    }
    ks::testing::TempDir dir("ks_title_start_bench");
    const fs::path game = dir.path() / "game", out = dir.path() / "out";
    if (!ks::bench::MakeFrameTitle(dir.path(), game, out)) return 1;
    std::ofstream(game / "frames.txt") << "1 0\n";
    // The user folder beside the prepared title holds the cache folder.
    fs::create_directories(out / "user");
    const fs::path cache = out / "user" / "cache", stored = dir.path() / "stored_cache";
    setenv("KS_VBLANK_HZ", "0", 1);
    setenv("KS_WINDOW_WIDTH", "320", 1);
    setenv("KS_WINDOW_HEIGHT", "180", 1);
    std::vector<std::string> probes{KS_PROBE_TOOL};
    if (argc > 3) probes.push_back(fs::absolute(argv[3]).string());
    const std::vector<std::string> native{KS_NATIVE_FRAME_TOOL, "2"};
    // warm: the cache folder as the recording run left it; cold: none.
    const auto run_title = [&](bool warm, const std::string& probe = KS_PROBE_TOOL) {
        const std::vector<std::string> title{probe, "gamecore.so", "--app0", "../game"};
        std::error_code error;
        fs::remove_all(cache, error);
        if (warm) fs::copy(stored, cache, fs::copy_options::recursive, error);
        return error ? -1.0 : MillisecondsToLine(title, out, kSceneLine);
    };
    const auto set_driver_cache = [&](bool on) {
        if (on) {
            unsetenv("MESA_SHADER_CACHE_DISABLE");
            setenv("MESA_SHADER_CACHE_DIR", (dir.path() / "driver_cache").c_str(), 1);
        } else {
            unsetenv("MESA_SHADER_CACHE_DIR");
            setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        }
    };
    // The store a warm start reads, written by a start with none.
    set_driver_cache(false);
    if (run_title(false) < 0 || !fs::is_directory(cache)) return 1;
    fs::copy(cache, stored, fs::copy_options::recursive);
    set_driver_cache(true);
    if (run_title(false) < 0 || MillisecondsToLine(native, dir.path(), kNativeLine) < 0) return 1;

    for (const long loops : {0L, busy_loops}) {
        const char* pass = loops == 0 ? "idle" : "loaded";
        ks::bench::BusyLoops busy(loops);
        for (const bool driver_cache : {true, false}) {
            set_driver_cache(driver_cache);
            const char* state = driver_cache ? "on" : "off";
            std::vector<std::vector<double>> warm(probes.size()), cold(probes.size());
            std::vector<double> first_frame;
            std::vector<long> warm_lost(probes.size());
            for (long pair = 0; pair < pairs; ++pair) {
                const double n = MillisecondsToLine(native, dir.path(), kNativeLine);
                if (n < 0) return 1;
                first_frame.push_back(n);
                std::printf("title_start %s, driver cache %s, pair %ld: native %.0f ms", pass, state, pair + 1, n);
                // Every start (build, warm or cold) takes each place in the
                // pair in turn: the start right after the native program's
                // tends to be slower.
                std::vector<std::pair<size_t, bool>> order;
                for (size_t build = 0; build < probes.size(); ++build) {
                    order.emplace_back(build, true);
                    order.emplace_back(build, false);
                }
                std::rotate(order.begin(), order.begin() + pair % order.size(), order.end());
                if (pair / order.size() % 2 == 1) std::reverse(order.begin(), order.end());
                std::vector<double> w(probes.size(), -1), c(probes.size(), -1);
                for (const auto& [build, is_warm] : order) {
                    (is_warm ? w : c)[build] = run_title(is_warm, probes[build]);
                    if ((is_warm ? w : c)[build] < 0) return 1;
                }
                for (size_t build = 0; build < probes.size(); ++build) {
                    warm[build].push_back(w[build]);
                    cold[build].push_back(c[build]);
                    warm_lost[build] += w[build] > c[build] ? 1 : 0;
                    std::printf(", %s warm %.0f ms, cold %.0f ms", build == 0 ? "this build" : "other build",
                                w[build], c[build]);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
            const double n = Median(first_frame);
            for (size_t build = 0; build < probes.size(); ++build) {
                const double w = Median(warm[build]), c = Median(cold[build]);
                std::printf("title_start %s (%ld busy loops, load average %.1f), driver cache %s, %s: median of %ld "
                            "pairs: time to first scene warm %.0f ms, cold %.0f ms, warm / cold %.2f (target <= 1.0; "
                            "warm slower in %ld); native time to first frame %.0f ms: title / native warm %.2f, "
                            "cold %.2f\n",
                            pass, loops, LoadAverage(), state, build == 0 ? "this build" : "other build", pairs, w, c,
                            w / c, warm_lost[build], n, w / n, c / n);
            }
            std::fflush(stdout);
        }
        if (busy_loops == 0) break;
    }
    return 0;
}
