// The frame title's scene in the runtime's window on a private X server,
// the window the size of the display buffers so that the copy into it is
// 1:1: the drawn frames against the image the native program draws
// (bench/demo_frame), a frame the title wrote with the CPU, the frames with
// FSR against the first one, a RenderDoc capture asked for with F12, and the
// presentation report.
#include "fake_renderdoc/fake_renderdoc.h"
#include "frame_title_setup.h"
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/window_pixels.h"
#include "xvfb/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

extern "C" {
#include "guest/frame_scene.h"
}

namespace ks::testing {
namespace {

// What keeps a check off until the draw path lands on main.
constexpr const char* kNoDraws =
    "draws are dropped: the rasterizer has no draw path over the pipeline cache yet "
    "(pipeline source, resource binding, vertex input; issue 50)";
constexpr bool kDrawsLand = true;
constexpr const char* kWindowTitle = "Zarvik & Brimbo";
constexpr int kTolerance = 2;

struct TitleRun {
    ProgramRun run;
    std::optional<ks::test::WindowImage> scene; // the last drawn frame, held
    std::optional<ks::test::WindowImage> cpu;   // the frame the CPU wrote, held
};

std::optional<ks::test::WindowImage> ReadPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    if (!in || magic != "P6" || max != 255 || width <= 0 || height <= 0) return std::nullopt;
    ks::test::WindowImage image{width, height, std::vector<ks::test::Rgb>(size_t(width) * height)};
    in.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size() * 3));
    if (!in) return std::nullopt;
    return image;
}

// The first pixel off by more than `tolerance` in a channel, and how many are.
std::string Compare(const ks::test::WindowImage& shown, const ks::test::WindowImage& expected, int tolerance) {
    if (shown.width != expected.width || shown.height != expected.height)
        return "window " + std::to_string(shown.width) + "x" + std::to_string(shown.height) + ", expected " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    std::string first;
    size_t off = 0;
    for (size_t i = 0; i < shown.pixels.size(); ++i) {
        const ks::test::Rgb a = shown.pixels[i], b = expected.pixels[i];
        if (std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance)
            continue;
        if (off++ == 0)
            first = "(" + std::to_string(i % shown.width) + ", " + std::to_string(i / shown.width) + ") shows " +
                    std::to_string(a.r) + "," + std::to_string(a.g) + "," + std::to_string(a.b) + " for " +
                    std::to_string(b.r) + "," + std::to_string(b.g) + "," + std::to_string(b.b);
    }
    return off == 0 ? "" : std::to_string(off) + " pixels off, first " + first;
}

ks::test::WindowImage CpuFrameImage() {
    ks::test::WindowImage image{FRAME_SCENE_WIDTH, FRAME_SCENE_HEIGHT, {}};
    for (unsigned y = 0; y < FRAME_SCENE_HEIGHT; ++y)
        for (unsigned x = 0; x < FRAME_SCENE_WIDTH; ++x) {
            const unsigned bgra = frame_cpu_pixel(x, y);
            image.pixels.push_back({std::uint8_t(bgra >> 16), std::uint8_t(bgra >> 8), std::uint8_t(bgra)});
        }
    return image;
}

class FrameScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ks::test::StartPrivateXvfb()) return;
        dir_ = new TempDir("ks_frame_scene");
        if (!make_prepared_frame_title(dir_->path())) return;
        prepared_ = true;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
        ASSERT_TRUE(prepared_) << "the frame title could not be made and prepared";
    }

    // Runs the title for `frames` frames in a `width` x `height` window,
    // holding its last drawn frame and its CPU frame `hold_ms` each, and
    // reads the window while each is held; `during` runs once the title has
    // started.
    static TitleRun RunTitle(unsigned frames, unsigned hold_ms, int width, int height,
                             const std::vector<std::pair<const char*, const char*>>& env = {},
                             const std::function<void()>& during = {}) {
        {
            std::ofstream settings(dir_->path() / "game" / "frames.txt", std::ios::trunc);
            settings << frames << ' ' << hold_ms << '\n';
        }
        setenv("KS_WINDOW_WIDTH", std::to_string(width).c_str(), 1);
        setenv("KS_WINDOW_HEIGHT", std::to_string(height).c_str(), 1);
        for (const auto& [name, value] : env) setenv(name, value, 1);
        TitleRun result;
        {
            RunningProgram probe({KS_PROBE_TOOL, "gamecore.so", "--app0", "../game"}, dir_->path() / "out",
                                 dir_->path());
            const auto read_when = [&](const char* line) -> std::optional<ks::test::WindowImage> {
                if (hold_ms == 0 || !probe.WaitForOutput(line, 120)) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms / 3));
                return ks::test::ReadWindowPixels(ks::test::WindowByTitle(kWindowTitle));
            };
            if (during) during();
            result.scene = read_when("frame title: scene shown");
            result.cpu = read_when("frame title: CPU frame shown");
            result.run = probe.Finish(240);
        }
        unsetenv("KS_WINDOW_WIDTH");
        unsetenv("KS_WINDOW_HEIGHT");
        for (const auto& [name, value] : env) unsetenv(name);
        return result;
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool prepared_ = false;
};

// The title's frames and its CPU frame in a window of the buffers' size;
// the refusals of the run are logged and the title still exits 0.
TEST_F(FrameScene, ShowsTheNativeImageAndTheCpuFrameAndLogsItsRefusals) {
    const TitleRun title = RunTitle(3, 1500, FRAME_SCENE_WIDTH, FRAME_SCENE_HEIGHT);
    ASSERT_EQ(title.run.exit_code, 0) << title.run.out << title.run.err;
    EXPECT_NE(title.run.err.find("Invalid bufferIndex = 7"), std::string::npos) << title.run.err;
    EXPECT_NE(title.run.err.find("pixel format a frame cannot show (0xc1060000)"), std::string::npos)
        << title.run.err;
    EXPECT_TRUE(std::regex_search(title.run.out, std::regex("frame title: 3 frames, mean flip-to-flip [0-9]+ us")))
        << title.run.out;

    ASSERT_TRUE(title.cpu.has_value()) << "the window could not be read";
    const std::string cpu_diff = Compare(*title.cpu, CpuFrameImage(), 0);
    EXPECT_EQ(cpu_diff, "") << ks::test::SavePngOnFailure(*title.cpu, {cpu_diff.empty(), cpu_diff}, "cpu_frame");

    if (!kDrawsLand) GTEST_SKIP() << kNoDraws;
    const auto expected_path = dir_->path() / "expected.ppm";
    const ProgramRun native = run_program({KS_NATIVE_FRAME_TOOL, "2", expected_path.string()}, dir_->path(),
                                          dir_->path());
    ASSERT_EQ(native.exit_code, 0) << native.out << native.err;
    const auto expected = ReadPpm(expected_path);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(title.scene.has_value()) << "the window could not be read";
    // Both draws run on lavapipe; interpolation and sRGB encoding may round
    // differently by a step, nothing more.
    const std::string scene_diff = Compare(*title.scene, *expected, kTolerance);
    EXPECT_EQ(scene_diff, "") << ks::test::SavePngOnFailure(*title.scene, {scene_diff.empty(), scene_diff},
                                                            "scene");
}

// With FSR, the host passes bind their own compute and graphics state on the
// rasterizer's command buffer; a later frame drawn after them equals the
// first, so the rasterizer bound its state again.
TEST_F(FrameScene, FramesAfterTheFirstEqualTheFirstWithFsr) {
    if (!kDrawsLand) GTEST_SKIP() << kNoDraws;
    const std::vector<std::pair<const char*, const char*>> fsr{{"KS_FSR1", "1"}};
    const TitleRun first = RunTitle(1, 900, 2 * FRAME_SCENE_WIDTH, 2 * FRAME_SCENE_HEIGHT, fsr);
    const TitleRun later = RunTitle(24, 900, 2 * FRAME_SCENE_WIDTH, 2 * FRAME_SCENE_HEIGHT, fsr);
    ASSERT_EQ(first.run.exit_code, 0) << first.run.err;
    ASSERT_EQ(later.run.exit_code, 0) << later.run.err;
    ASSERT_TRUE(first.scene && later.scene);
    const std::string diff = Compare(*later.scene, *first.scene, 0);
    EXPECT_EQ(diff, "") << ks::test::SavePngOnFailure(*later.scene, {diff.empty(), diff}, "fsr_later");
}

// The title binds the same programs every frame: every shader is translated
// and every pipeline made during the first frame, none later. A run of one
// frame and a run of twenty log the same compilations (each run starts
// without the shader and pipeline store of the one before).
TEST_F(FrameScene, NothingIsCompiledAfterTheFirstFrame) {
    if (!kDrawsLand) GTEST_SKIP() << kNoDraws;
    const std::vector<std::pair<const char*, const char*>> info{{"KS_GPU_LOG", "info"}};
    const std::regex compiling("Compiling ([a-z]+ shader|compute pipeline|graphics pipeline)");
    const auto compilations = [&](unsigned frames) {
        std::filesystem::remove_all(dir_->path() / "out" / "user");
        const TitleRun title = RunTitle(frames, 0, FRAME_SCENE_WIDTH, FRAME_SCENE_HEIGHT, info);
        EXPECT_EQ(title.run.exit_code, 0) << title.run.err;
        std::vector<std::string> lines;
        for (const std::string& line : text_lines(title.run.err))
            if (std::regex_search(line, compiling)) lines.push_back(line);
        return lines;
    };
    const std::vector<std::string> first = compilations(1);
    // The compute, clear and quad stages.
    EXPECT_GE(first.size(), 5u);
    EXPECT_EQ(compilations(20).size(), first.size());
}

// The title's frames under the validation layer: the runtime's Vulkan use
// draws no validation message (errors and the checks' warnings; the messenger
// logs warnings at info).
TEST_F(FrameScene, DrawsNoValidationMessage) {
    const TitleRun title = RunTitle(3, 0, FRAME_SCENE_WIDTH, FRAME_SCENE_HEIGHT,
                                    {{"KS_VK_VALIDATION", "1"}, {"KS_GPU_LOG", "info"}});
    ASSERT_EQ(title.run.exit_code, 0) << title.run.err;
    if (title.run.err.find("Enabled instance layers: VK_LAYER_KHRONOS_validation") ==
        std::string::npos) {
        GTEST_SKIP() << "the validation layer is not installed";
    }
    for (const std::string& line : text_lines(title.run.err)) {
        const bool message = line.find("DebugUtilsCallback") != std::string::npos &&
                             (line.find("Validation") != std::string::npos ||
                              line.find("VUID-") != std::string::npos);
        EXPECT_FALSE(message) << line;
    }
}

// F12 in the window asks for a capture: the command processor starts it when
// it next wakes for work and ends it when the game marks its submissions
// done, so exactly one frame's submissions lie between the two calls.
TEST_F(FrameScene, F12CapturesOneFrameBetweenStartAndEnd) {
    const std::string library_path = ks::test::FakeRenderDocFolder();
    const std::vector<std::pair<const char*, const char*>> env{
        {"LD_LIBRARY_PATH", library_path.c_str()}, {"KS_RENDERDOC", "1"}, {"KS_FAKE_RENDERDOC_ECHO", "1"}};
    bool pressed = false;
    const TitleRun title = RunTitle(240, 0, FRAME_SCENE_WIDTH, FRAME_SCENE_HEIGHT, env, [&] {
        for (int tries = 0; tries < 1000 && !ks::test::WindowExists(kWindowTitle); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pressed = ks::test::FocusWindowByTitle(kWindowTitle) && ks::test::PressKey("F12", true) &&
                  ks::test::PressKey("F12", false);
    });
    ASSERT_TRUE(pressed) << "F12 could not be pressed in the window";
    ASSERT_EQ(title.run.exit_code, 0) << title.run.err;
    std::vector<std::string> calls;
    int announced = 0;
    for (const std::string& line : text_lines(title.run.err)) {
        if (line.starts_with("fake renderdoc: ") && line.find("FrameCapture") != std::string::npos)
            calls.push_back(line.substr(16));
        announced += line == ">>> [Kestrane] RenderDoc capture triggered (F12/PrintScreen)! <<<";
    }
    EXPECT_EQ(announced, 1) << title.run.err;
    EXPECT_EQ(calls, (std::vector<std::string>{"StartFrameCapture all", "EndFrameCapture all"})) << title.run.err;
}

// Every 300 frames the presentation counters are printed and reset; each
// field counted something.
// With the performance log on, the presentation counters reach the report
// every 300 frames: every flip counted, and the phases that take real time
// on any machine (acquisition, preparation, the queue present, the
// submission) above 0 ms over 300 frames. Waiting for a free frame or for
// the submit lock, and idle frames, may well stay below that and are only
// read. The submissions of the frames' work (reported by reason) come with
// each flip and, every other frame, with the read-back that its fence needs
// before the flip: the frame end has nothing left to submit (a few start-up
// frames aside), and 300 frames submit 450 times. The runtime's barriers of
// a frame: two after the uploads, one before the pass, one before the
// fence's downloads (the buffer write-back's dependency rides with it), the
// flip's (the game image's and the frame's transitions) and the
// submission's own.
TEST_F(FrameScene, PresentReportEvery300Frames) {
    const TitleRun title = RunTitle(301, 0, FRAME_SCENE_WIDTH, FRAME_SCENE_HEIGHT, {{"KS_PERF_LOG", "1"}});
    ASSERT_EQ(title.run.exit_code, 0) << title.run.err;
    const std::vector<std::string> lines = text_lines(title.run.out + title.run.err);
    const std::regex report("\\[Perf\\] PRESENT flips=([0-9]+) idle=([0-9]+) getframe=([0-9]+)ms acq=([0-9]+)ms "
                            "prep=([0-9]+)ms lock=([0-9]+)ms khr=([0-9]+)ms sub=([0-9]+)ms per300f");
    int reports = 0;
    for (const std::string& line : lines) {
        std::smatch fields;
        if (!std::regex_search(line, fields, report)) continue;
        ++reports;
        for (const size_t field : {1, 4, 5, 7, 8}) EXPECT_NE(fields[field].str(), "0") << line;
    }
    EXPECT_GE(reports, 1) << title.run.out << title.run.err;

    const std::regex cuts("\\[Perf\\] GPU_CUTS why\\[endf=([0-9]+) drain=([0-9]+) ivl=([0-9]+) wr=([0-9]+) "
                          "rb=([0-9]+) wait=([0-9]+) fin=([0-9]+) host=([0-9]+) oth=([0-9]+)\\] "
                          "rpass=[0-9]+/[0-9]+/[0-9]+ bar=([0-9]+)");
    int cut_reports = 0;
    for (const std::string& line : lines) {
        std::smatch fields;
        if (!std::regex_search(line, fields, cuts)) continue;
        ++cut_reports;
        unsigned long submissions = 0;
        for (size_t field = 1; field <= 9; ++field) submissions += std::stoul(fields[field].str());
        EXPECT_LE(std::stoul(fields[1].str()), 5u) << "frame ends submitted: " << line;
        EXPECT_LE(submissions, 460u) << "more than 1.5 submissions of work per frame: " << line;
        EXPECT_LE(std::stoul(fields[10].str()), 1820u) << "more than 6 barriers per frame: " << line;
    }
    EXPECT_GE(cut_reports, 1) << title.run.out << title.run.err;
}

} // namespace
} // namespace ks::testing
