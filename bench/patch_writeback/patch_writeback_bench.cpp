// One parameter write-back into a 200-line patch file (read, parse, edit the
// value line, replace the file through a temporary file beside it) against
// its floor: the same bytes written to the same folder by hand with the same
// steps (write, fsync, close, rename, folder fsync). Goal: within 3x.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true;
// the medians are the figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "launcher/ui/patch_writeback.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;

ks::testing::TempDir& folder() {
    static ks::testing::TempDir dir("ks_patch_writeback_bench");
    return dir;
}

// 200 lines: a title, three parameters and rules, as patch files are written.
std::string PatchText() {
    std::string text = "[meta]\ntitle = \"Frame pacing\"\nauthor = \"Bench\"\n\n";
    text += "[param.fps]\ntype = \"int\"\nlabel = \"Target FPS\"\nmin = 30\nmax = 240\nvalue = 60 # frames\n\n";
    text += "[param.scale]\ntype = \"float\"\nmax = 4.0\nvalue = 1.000000\n\n";
    text += "[param.mode]\ntype = \"preset\"\nvalue = \"fast\"\n[param.mode.options.fast]\nlabel = \"Fast\"\n\n";
    int lines = 22;
    for (int rule = 0; lines + 6 <= 200; ++rule, lines += 6)
        text += "[[patch]]\nname = \"rule " + std::to_string(rule) + "\"\naddress = " +
                std::to_string(0x1000 + rule * 16) + "\nexpect = \"48 8B 05\"\nwrite = { u32 = \"{fps}\" }\n\n";
    while (lines++ < 200) text += "# end\n";
    return text;
}

void BM_ParamWriteBack(benchmark::State& state) {
    const fs::path path = folder().path() / "pacing.toml";
    std::ofstream(path, std::ios::binary) << PatchText();
    std::ostringstream errors;
    int value = 0;
    for (auto _ : state) {
        if (ks::UpdatePatchParamInFile(path, "fps", std::to_string(30 + (value++ % 200)), errors) !=
            ks::ParamWriteResult::Written)
            state.SkipWithError("write-back failed");
    }
}

void BM_ParamWriteBackFloor(benchmark::State& state) {
    const std::string bytes = PatchText();
    const int dir = ::open(folder().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        const int fd = ::openat(dir, "floor.toml.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        ::fsync(fd);
        ::close(fd);
        ::renameat(dir, "floor.toml.tmp", dir, "floor.toml");
        ::fsync(dir);
    }
    ::close(dir);
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

BENCHMARK(BM_ParamWriteBack)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ParamWriteBackFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
