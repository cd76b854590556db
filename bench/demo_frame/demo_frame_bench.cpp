// demo_frame_bench [frames] [repetitions]: the frame title on the runtime
// and the native program drawing the same scene, each for the same number
// of frames (default 600) in a window of the display buffers' size on the
// private X server, in turn, several times (default 5). Prints each run's
// mean flip-to-flip time, the medians and their ratio (target: the title
// within 1.5x of the native program). The title also runs with read-back
// mode 0, where fences do not wait for the GPU to bring its buffer writes
// back: the difference is what those waits cost per frame. CPU per frame is
// the CPU time (user and system, all threads) a run of the full frame count
// took beyond a run of two frames, divided by the frames between: start-up,
// shader translation and the title's closing checks cancel out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

namespace {

using ks::testing::ProgramRun;

/// Frames of the short runs whose CPU time is taken off the full runs'.
constexpr long kShortFrames = 2;
using ks::testing::run_program;

/// The microseconds of the "mean flip-to-flip <t> us" line, or -1.
long MeanMicroseconds(const ProgramRun& run) {
    std::smatch found;
    static const std::regex line("mean flip-to-flip ([0-9]+) us");
    if (run.exit_code != 0 || !std::regex_search(run.out, found, line)) return -1;
    return std::stol(found[1].str());
}

double Median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
    const long repetitions = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
    if (frames <= kShortFrames || frames > 60000 || repetitions < 1 || repetitions > 100) {
        std::fprintf(stderr, "Usage: %s [frames 3..60000] [repetitions 1..100]\n", argv[0]);
        return 1;
    }
    if (!ks::test::StartPrivateXvfb()) {
        std::fprintf(stderr, "Xvfb cannot be started\n");
        return 1;
    }
    ks::testing::TempDir dir("ks_demo_frame_bench");
    const auto game = dir.path() / "game", out = dir.path() / "out";
    if (run_program({KS_DUMP_TOOL, "--frame", game.string()}, dir.path(), dir.path()).exit_code != 0 ||
        run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir.path(), dir.path()).exit_code != 0) {
        std::fprintf(stderr, "the frame title could not be made and prepared\n");
        return 1;
    }
    const auto set_frames = [&](long count) { std::ofstream(game / "frames.txt") << count << " 0\n"; };
    // Both draw as fast as they can: the title's flips are not held to a
    // vblank rate (the native loop has none), both present in the
    // runtime's present mode.
    setenv("KS_VBLANK_HZ", "0", 1);
    setenv("KS_WINDOW_WIDTH", "320", 1);
    setenv("KS_WINDOW_HEIGHT", "180", 1);
    const auto run_title = [&](const char* readbacks, long count) {
        set_frames(count);
        setenv("KS_READBACKS", readbacks, 1);
        const ProgramRun run =
            run_program({KS_PROBE_TOOL, "gamecore.so", "--app0", "../game"}, out, dir.path(), 600);
        unsetenv("KS_READBACKS");
        return run;
    };
    const auto run_native = [&](long count) {
        return run_program({KS_NATIVE_FRAME_TOOL, std::to_string(count)}, dir.path(), dir.path(), 600);
    };
    // CPU microseconds per frame beyond the short run's.
    const auto cpu_per_frame = [&](const ProgramRun& full, const ProgramRun& short_run) {
        return long((full.cpu_seconds - short_run.cpu_seconds) * 1e6 / double(frames - kShortFrames));
    };
    std::vector<long> title, unwaited, native, title_cpu, native_cpu;
    for (long r = 0; r < repetitions; ++r) {
        const ProgramRun title_run = run_title("1", frames);
        const ProgramRun unwaited_run = run_title("0", frames);
        const ProgramRun native_run = run_native(frames);
        const ProgramRun title_short = run_title("1", kShortFrames);
        const ProgramRun native_short = run_native(kShortFrames);
        const long t = MeanMicroseconds(title_run), u = MeanMicroseconds(unwaited_run),
                   n = MeanMicroseconds(native_run);
        if (t < 0 || u < 0 || n < 0 || MeanMicroseconds(title_short) < 0 ||
            MeanMicroseconds(native_short) < 0) {
            for (const ProgramRun* run : {&title_run, &unwaited_run, &native_run, &title_short, &native_short}) {
                std::fprintf(stderr, "%s%s", run->out.c_str(), run->err.c_str());
            }
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        const long tc = cpu_per_frame(title_run, title_short), nc = cpu_per_frame(native_run, native_short);
        std::printf("run %ld: title %ld us, title without fence read-back %ld us, native %ld us; "
                    "CPU per frame: title %ld us, native %ld us\n",
                    r + 1, t, u, n, tc, nc);
        title.push_back(t);
        unwaited.push_back(u);
        native.push_back(n);
        title_cpu.push_back(tc);
        native_cpu.push_back(nc);
    }
    const double t = Median(title), u = Median(unwaited), n = Median(native);
    const double tc = Median(title_cpu), nc = Median(native_cpu);
    std::printf("demo_frame: %ld frames, median of %ld: title %.0f us, native %.0f us per frame, "
                "ratio %.2f (target <= 1.5); without the fence read-back %.0f us, ratio %.2f; "
                "CPU per frame: title %.0f us, native %.0f us, ratio %.2f (target <= 1.5)\n",
                frames, repetitions, t, n, t / n, u, u / n, tc, nc, tc / nc);
    return 0;
}
