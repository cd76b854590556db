// demo_frame_bench [frames] [repetitions] [busy loops]: the frame title on
// the runtime and the native program drawing the same scene, each for the
// same number of frames (default 600) in a window of the display buffers'
// size on the private X server, in turn, several times (default 5); first on
// the machine as it is ("idle"), then with busy loops (default 6; 0 skips
// this pass) spinning on the other cores ("loaded"). Prints each run's mean
// flip-to-flip time, the medians and their ratio (target: the title within
// 1.5x of the native program). The title also runs with read-back mode 0,
// where fences do not wait for the GPU to bring its buffer writes back: the
// difference is what those waits cost per frame.
//
// CPU per frame is the CPU time (user and system, all threads) a run of the
// full frame count took beyond a run of two frames, divided by the frames
// between: start-up, shader translation and the title's closing checks
// cancel out. The title's is taken with the command processor's idle spin
// off (KS_CP_SPIN_US=0) and at its default, and split by thread group, each
// thread's time on a CPU read from /proc when the title says its frames are
// done: the runtime's own threads (named "Mirrowen:..." and "ks:..."), the
// guest (the main thread, which runs the title and the library calls it
// makes) and the driver (all the rest: the Vulkan driver's queue, JIT and
// rasterizer threads, and threads that ended before). The runtime threads'
// wake-ups per frame (voluntary context switches) are printed with them,
// and at the end each runtime thread's own medians (by its name as the
// kernel keeps it, 15 characters).
//
// KS_DEMO_FRAME_PROBE names another runtime program to run the title with
// (an older build, for a comparison with the same benchmark).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "support/busy_loops.h"
#include "support/figures.h"
#include "support/frame_title.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

namespace {

using ks::bench::LoadAverage;
using ks::bench::Median;

using ks::testing::ProgramRun;
using ks::testing::RunningProgram;

/// Frames of the short runs whose CPU time is taken off the full runs'.
constexpr long kShortFrames = 2;
/// Milliseconds the title holds its last frame: the threads are read then.
constexpr long kHoldMs = 100;

/// The microseconds of the "mean flip-to-flip <t> us" line, or -1.
long MeanMicroseconds(const ProgramRun& run) {
    std::smatch found;
    static const std::regex line("mean flip-to-flip ([0-9]+) us");
    if (run.exit_code != 0 || !std::regex_search(run.out, found, line)) return -1;
    return std::stol(found[1].str());
}

/// Seconds on a CPU of the live threads of a process, by group.
struct ThreadGroups {
    double runtime = 0;
    double guest = 0;
    double runtime_wakes = 0;  ///< the runtime threads' voluntary context switches
    /// Each runtime thread name's seconds and voluntary context switches.
    std::map<std::string, std::pair<double, double>> by_name;
};

/// Reads every thread's run time (/proc/<pid>/task/<tid>/schedstat, in
/// nanoseconds), name and voluntary context switches (each a sleep the
/// thread was woken from), and sums them by group.
ThreadGroups ReadThreadGroups(int pid) {
    ThreadGroups groups;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        double nanoseconds = 0;
        std::ifstream(entry.path() / "schedstat") >> nanoseconds;
        const double seconds = nanoseconds / 1e9;
        if (entry.path().filename() == std::to_string(pid)) {
            groups.guest += seconds;
        } else if (name.rfind("Mirrowen:", 0) == 0 || name.rfind("ks:", 0) == 0) {
            groups.runtime += seconds;
            double wakes = 0;
            std::ifstream status(entry.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                    wakes = std::strtod(line.c_str() + 24, nullptr);
                }
            }
            groups.runtime_wakes += wakes;
            groups.by_name[name].first += seconds;
            groups.by_name[name].second += wakes;
        }
    }
    return groups;
}

/// A finished run and, for the title, its threads when its frames were done.
struct Measured {
    ProgramRun run;
    ThreadGroups groups;
};

} // namespace
int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
    const long repetitions = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
    const long busy_loops = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 6;
    if (frames <= kShortFrames || frames > 60000 || repetitions < 1 || repetitions > 100 || busy_loops < 0 ||
        busy_loops > 64) {
        std::fprintf(stderr, "Usage: %s [frames 3..60000] [repetitions 1..100] [busy loops 0..64]\n", argv[0]);
        return 1;
    }
    if (!ks::test::StartPrivateXvfb()) {
        std::fprintf(stderr, "Xvfb cannot be started\n");
        return 1;
    }
    ks::testing::TempDir dir("ks_demo_frame_bench");
    const auto game = dir.path() / "game", out = dir.path() / "out";
    if (!ks::bench::MakeFrameTitle(dir.path(), game, out)) return 1;
    const char* const other_probe = std::getenv("KS_DEMO_FRAME_PROBE");
    const std::string probe = other_probe != nullptr && *other_probe != 0 ? other_probe : KS_PROBE_TOOL;
    const auto set_frames = [&](long count) { std::ofstream(game / "frames.txt") << count << " " << kHoldMs << "\n"; };
    // Both draw as fast as they can: the title's flips are not held to a
    // vblank rate (the native loop has none), both present in the
    // runtime's present mode.
    setenv("KS_VBLANK_HZ", "0", 1);
    setenv("KS_WINDOW_WIDTH", "320", 1);
    setenv("KS_WINDOW_HEIGHT", "180", 1);
    // spin: the idle spin's microseconds, or nullptr for its default.
    const auto run_title = [&](const char* readbacks, const char* spin, long count) {
        set_frames(count);
        setenv("KS_READBACKS", readbacks, 1);
        if (spin != nullptr) setenv("KS_CP_SPIN_US", spin, 1);
        Measured measured;
        {
            RunningProgram title({probe, "gamecore.so", "--app0", "../game"}, out, dir.path());
            if (title.WaitForOutput("frame title: scene shown", 600)) measured.groups = ReadThreadGroups(title.pid());
            measured.run = title.Finish(600);
        }
        unsetenv("KS_READBACKS");
        unsetenv("KS_CP_SPIN_US");
        return measured;
    };
    const auto run_native = [&](long count) {
        Measured measured;
        measured.run =
            ks::testing::run_program({KS_NATIVE_FRAME_TOOL, std::to_string(count)}, dir.path(), dir.path(), 600);
        return measured;
    };
    // CPU microseconds per frame beyond the short run's.
    const auto per_frame = [&](double full_seconds, double short_seconds) {
        return (full_seconds - short_seconds) * 1e6 / double(frames - kShortFrames);
    };
    for (const long loops : {0L, busy_loops}) {
        const char* pass = loops == 0 ? "idle" : "loaded";
        ks::bench::BusyLoops busy(loops);
        std::vector<double> title, unwaited, native, title_cpu, spin_cpu, native_cpu, runtime_cpu, guest_cpu,
            driver_cpu, runtime_wakes;
        // Per runtime thread name: microseconds and wake-ups per frame, each run.
        std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> by_name;
        for (long r = 0; r < repetitions; ++r) {
            const Measured title_run = run_title("1", nullptr, frames);
            const Measured off_run = run_title("1", "0", frames);
            const Measured unwaited_run = run_title("0", nullptr, frames);
            const Measured native_run = run_native(frames);
            const Measured title_short = run_title("1", nullptr, kShortFrames);
            const Measured off_short = run_title("1", "0", kShortFrames);
            const Measured native_short = run_native(kShortFrames);
            const long t = MeanMicroseconds(title_run.run), u = MeanMicroseconds(unwaited_run.run),
                       n = MeanMicroseconds(native_run.run);
            const Measured* all[] = {&title_run, &off_run, &unwaited_run, &native_run,
                                     &title_short, &off_short, &native_short};
            if (t < 0 || u < 0 || n < 0 ||
                std::any_of(std::begin(all), std::end(all), [](const Measured* m) { return MeanMicroseconds(m->run) < 0; })) {
                for (const Measured* m : all) std::fprintf(stderr, "%s%s", m->run.out.c_str(), m->run.err.c_str());
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            const double spin = per_frame(title_run.run.cpu_seconds, title_short.run.cpu_seconds);
            const double off = per_frame(off_run.run.cpu_seconds, off_short.run.cpu_seconds);
            const double nc = per_frame(native_run.run.cpu_seconds, native_short.run.cpu_seconds);
            const double rt = per_frame(off_run.groups.runtime, off_short.groups.runtime);
            const double gu = per_frame(off_run.groups.guest, off_short.groups.guest);
            // Wake-ups per frame (per_frame gives millionths).
            const double wakes = per_frame(off_run.groups.runtime_wakes, off_short.groups.runtime_wakes) / 1e6;
            std::printf("%s run %ld: flip to flip: title %ld us, title without fence read-back %ld us, native %ld us; "
                        "CPU per frame: title %.0f us (runtime threads %.0f, guest %.0f, driver %.0f; the runtime "
                        "threads woke %.1f times), title at the default spin %.0f us, native %.0f us\n",
                        pass, r + 1, t, u, n, off, rt, gu, off - rt - gu, wakes, spin, nc);
            std::fflush(stdout);
            title.push_back(double(t));
            unwaited.push_back(double(u));
            native.push_back(double(n));
            title_cpu.push_back(off);
            spin_cpu.push_back(spin);
            native_cpu.push_back(nc);
            runtime_cpu.push_back(rt);
            guest_cpu.push_back(gu);
            driver_cpu.push_back(off - rt - gu);
            runtime_wakes.push_back(wakes);
            for (const auto& [name, full] : off_run.groups.by_name) {
                const auto found = off_short.groups.by_name.find(name);
                const std::pair<double, double> brief =
                    found != off_short.groups.by_name.end() ? found->second : std::pair<double, double>{};
                by_name[name].first.push_back(per_frame(full.first, brief.first));
                by_name[name].second.push_back(per_frame(full.second, brief.second) / 1e6);
            }
        }
        const double t = Median(title), u = Median(unwaited), n = Median(native);
        const double tc = Median(title_cpu), sc = Median(spin_cpu), nc = Median(native_cpu);
        std::printf("demo_frame %s (%ld busy loops, load average %.1f): %ld frames, median of %ld: "
                    "flip to flip: title %.0f us, native %.0f us, ratio %.2f (target <= 1.5); "
                    "without the fence read-back %.0f us, ratio %.2f\n",
                    pass, loops, LoadAverage(), frames, repetitions, t, n, t / n, u, u / n);
        std::printf("demo_frame %s: CPU per frame, spin off: title %.0f us, native %.0f us, ratio %.2f "
                    "(target <= 1.5); by thread group: runtime threads %.0f us (target <= 500; %.1f wake-ups), "
                    "guest %.0f us, driver %.0f us; at the default spin: title %.0f us, ratio %.2f\n",
                    pass, tc, nc, tc / nc, Median(runtime_cpu), Median(runtime_wakes), Median(guest_cpu),
                    Median(driver_cpu), sc, sc / nc);
        std::printf("demo_frame %s: runtime threads, spin off, per frame (median us, wake-ups):", pass);
        for (const auto& [name, values] : by_name) {
            if (values.first.size() == static_cast<size_t>(repetitions)) {
                std::printf(" %s %.0f us %.2f;", name.c_str(), Median(values.first), Median(values.second));
            }
        }
        std::printf("\n");
        std::fflush(stdout);
        if (busy_loops == 0) break;
    }
    return 0;
}
