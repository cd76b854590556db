// The frame title's X server lost while the runtime starts, at each point of
// the start where the runtime talks to the server, a DISPLAY that names no
// server and none at all: the runtime ends on its own within seconds with one STOP line
// that says why and the library-stop code; it neither hangs nor fails an
// assertion. Each run has a server of its own. A grab of the server (another
// client's hold on it) keeps the runtime waiting at the chosen point until
// the server is killed.
//
// Each point runs KS_START_LOSS_RUNS times (2 when unset).
#include "frame_title_setup.h"
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/server_grab.h"
#include "xvfb/xvfb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ks::testing {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

constexpr const char* kReadyLine = "GPU: window and Vulkan presenter ready";
constexpr const char* kWindowLine = " on x11";  // "Window <w>x<h> on x11", once the window exists
constexpr const char* kFirstFrameLine = "[VK Presenter] Game swapchain image resolution";
constexpr const char* kConnectionLost =
    "STOP: the connection to the X server was lost; the game's window is gone";
constexpr const char* kSurfaceLost = "STOP: the game's window can no longer be shown (";
// Generous for a busy two-core machine; the runs take a fraction of it.
constexpr int kHoldLimitSeconds = 60;
// From the server's end to the runtime's: a hang is far longer. On two busy
// cores the slowest of five runs of every point took 4.97 s.
constexpr double kEndLimitSeconds = 30;
// Tries of one run whose hold came too late.
constexpr int kAttempts = 5;

int RunsPerPoint() {
    const char* runs = std::getenv("KS_START_LOSS_RUNS");
    const int count = runs != nullptr ? std::atoi(runs) : 0;
    return count > 0 ? count : 2;
}

std::string ReadLine(const std::filesystem::path& path) {
    std::ifstream in{path};
    std::string line;
    std::getline(in, line);
    return line;
}

// Whether a thread of the process waits in poll() now, as a thread waiting
// for its X server's answer does: the main thread (`name` empty) or the
// first thread named `name` (as the system shows it: at most 15 characters).
bool ThreadWaitsInPoll(int pid, const std::string& name) {
    constexpr const char* kPoll = "7";     // x86-64 system call numbers
    constexpr const char* kPpoll = "271";
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator{tasks, error}) {
        const bool wanted = name.empty() ? task.path().filename() == std::to_string(pid)
                                         : ReadLine(task.path() / "comm") == name;
        if (!wanted) continue;
        std::istringstream call{ReadLine(task.path() / "syscall")};
        std::string number;
        call >> number;
        return number == kPoll || number == kPpoll;
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& condition, int limit_seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds{limit_seconds};
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return false;
}

enum class Point {
    DisplayUnset,      // no DISPLAY at all
    NoServer,          // DISPLAY names a display whose server is gone
    BeforeVideoStart,  // killed as the runtime starts, long before its window thread
    WhileConnecting,   // SDL's video start waits for the server to set up its connection
    DuringVideoStart,  // SDL is connected and makes its first windows
    BeforeSwapchain,   // the window exists; the presenter's surface waits for the server
    FirstPresent,      // the first frame's present waits for the server
};

// What the STOP line says.
enum class Reason {
    DisplayUnset,  // "DISPLAY is not set"
    NoServer,      // "no X server at DISPLAY=:N"
    Lost,          // the connection or the surface was lost (or, as late as
                   // the window's making, no server answers any more)
};

struct LossCase {
    const char* name;
    Point point;
    Reason reason;
};

class StartDisplayLoss : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ks::test::StartPrivateXvfb()) return;  // the window test environment
        dir = new TempDir("ks_start_display_loss");
        if (!make_prepared_frame_title(dir->path())) return;
        const auto game = dir->path() / "game";
        std::ofstream(game / "frames.txt") << "60000 0\n";
        prepared = true;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!prepared) GTEST_SKIP() << "no X server or no prepared title";
    }

    // Starts the title on the display, with the GPU side's info lines (the
    // window's line among them).
    static std::unique_ptr<RunningProgram> StartTitle(const std::string& display) {
        const char* shared = std::getenv("DISPLAY");
        const std::string saved = shared ? shared : "";
        if (display.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", display.c_str(), 1);
        }
        setenv("KS_GPU_LOG", "info", 1);
        auto probe = std::make_unique<RunningProgram>(
            std::vector<std::string>{KS_PROBE_TOOL, "gamecore.so", "--app0", (dir->path() / "game").string()},
            dir->path() / "out", dir->path());
        setenv("DISPLAY", saved.c_str(), 1);
        unsetenv("KS_GPU_LOG");
        return probe;
    }

    static inline TempDir* dir = nullptr;
    static inline bool prepared = false;
};

struct RunEnd {
    int exit_code = -1;
    int signal = 0;
    double seconds = 0;  // from the server's end to the runtime's
};

// One run: the server killed at the case's point. `reached` is false (and
// nothing is checked) when the runtime got past the point before the grab
// held it, as a loaded machine can make it; the caller runs again.
void LoseTheServer(const LossCase& c,
                   const std::function<std::unique_ptr<RunningProgram>(const std::string&)>& start,
                   RunEnd& end, bool& reached) {
    reached = false;
    // On a number no other server takes once this one is killed: the runtime
    // never finds another program's server there.
    ks::test::ScratchXvfb server{ks::test::ScratchXvfb::kUnusedNumber};
    ASSERT_FALSE(server.Name().empty());
    ks::test::ServerGrab grab{server.Name()};
    ASSERT_TRUE(grab.Connected());
    bool grabbed = false;
    std::jthread watcher;
    if (c.point == Point::NoServer) {
        server.Kill();
    } else if (c.point == Point::WhileConnecting) {
        ASSERT_TRUE(grab.Grab());
    } else if (c.point == Point::DuringVideoStart) {
        watcher = std::jthread{[&] {
            grabbed = grab.GrabWhenAWindowAppears(std::chrono::seconds{kHoldLimitSeconds});
        }};
    }
    std::unique_ptr<RunningProgram> probe = start(c.point == Point::DisplayUnset ? "" : server.Name());
    const int pid = probe->pid();
    ASSERT_GT(pid, 0);
    switch (c.point) {
    case Point::DisplayUnset:
    case Point::NoServer:
    case Point::BeforeVideoStart:
        break;
    case Point::WhileConnecting:
        ASSERT_TRUE(WaitUntil([&] { return ThreadWaitsInPoll(pid, "ks:window"); }, kHoldLimitSeconds));
        break;
    case Point::DuringVideoStart:
        watcher.join();
        ASSERT_TRUE(grabbed) << probe->ErrorOutputSoFar();
        ASSERT_TRUE(WaitUntil([&] { return ThreadWaitsInPoll(pid, "ks:window"); }, kHoldLimitSeconds));
        // Held in the window's making, not idle after it.
        if (probe->ErrorOutputSoFar().find(kWindowLine) != std::string::npos) return;
        break;
    case Point::BeforeSwapchain:
        ASSERT_TRUE(probe->WaitForErrorOutput(kWindowLine, kHoldLimitSeconds)) << probe->ErrorOutputSoFar();
        ASSERT_TRUE(grab.Grab());
        ASSERT_TRUE(WaitUntil(
            [&] {
                return ThreadWaitsInPoll(pid, "") ||
                       probe->OutputSoFar().find(kReadyLine) != std::string::npos;
            },
            kHoldLimitSeconds));
        // Held before the ready line, not past the presenter's start.
        if (probe->OutputSoFar().find(kReadyLine) != std::string::npos) return;
        break;
    case Point::FirstPresent:
        ASSERT_TRUE(probe->WaitForOutput(kFirstFrameLine, kHoldLimitSeconds)) << probe->ErrorOutputSoFar();
        ASSERT_TRUE(grab.Grab());
        ASSERT_TRUE(WaitUntil([&] { return ThreadWaitsInPoll(pid, "Mirrowen:Presen"); }, kHoldLimitSeconds));
        break;
    }
    reached = true;
    if (c.point != Point::NoServer && c.point != Point::DisplayUnset) server.Kill();
    const auto killed = Clock::now();
    const ProgramRun run = probe->Finish(kHoldLimitSeconds);
    end = {run.exit_code, run.signal, std::chrono::duration<double>(Clock::now() - killed).count()};
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exit_code, 21) << run.err;
    EXPECT_LT(end.seconds, kEndLimitSeconds);
    switch (c.reason) {
    case Reason::DisplayUnset:
        EXPECT_THAT(run.err, HasSubstr("STOP: the game's window cannot be opened: DISPLAY is not set ("));
        break;
    case Reason::NoServer:
        EXPECT_THAT(run.err, HasSubstr("STOP: the game's window cannot be opened: no X server at DISPLAY=" +
                                       server.Name() + " ("));
        break;
    case Reason::Lost:
        EXPECT_THAT(run.err, AnyOf(HasSubstr(kConnectionLost), HasSubstr(kSurfaceLost),
                                   HasSubstr("no X server at DISPLAY=" + server.Name())));
        break;
    }
    EXPECT_THAT(run.err, Not(HasSubstr("Assertion Failed")));
    EXPECT_THAT(run.err, Not(HasSubstr("Unreachable code")));
}

TEST_F(StartDisplayLoss, EveryPointOfTheStartEndsWithAStopLineAndTheStopCode) {
    const LossCase cases[] = {
        {"no DISPLAY", Point::DisplayUnset, Reason::DisplayUnset},
        {"DISPLAY names no server", Point::NoServer, Reason::NoServer},
        {"killed before SDL's video starts", Point::BeforeVideoStart, Reason::NoServer},
        {"killed while SDL's video connects", Point::WhileConnecting, Reason::NoServer},
        {"killed while SDL's video starts", Point::DuringVideoStart, Reason::Lost},
        {"killed between the window and the swapchain", Point::BeforeSwapchain, Reason::Lost},
        {"killed during the first present", Point::FirstPresent, Reason::Lost},
    };
    const int runs = RunsPerPoint();
    for (const LossCase& c : cases) {
        std::map<std::string, int> ends;  // "exit 21", "signal 9", ...
        double longest = 0;
        int missed = 0;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(std::string{c.name} + ", run " + std::to_string(run));
            RunEnd end;
            bool reached = false;
            for (int attempt = 0; attempt < kAttempts && !reached && !HasFatalFailure(); ++attempt) {
                LoseTheServer(c, StartTitle, end, reached);
                missed += reached ? 0 : 1;
            }
            if (HasFatalFailure()) return;
            ASSERT_TRUE(reached) << "the grab never held the runtime at the point";
            ++ends[end.signal != 0 ? "signal " + std::to_string(end.signal)
                                   : "exit " + std::to_string(end.exit_code)];
            longest = std::max(longest, end.seconds);
        }
        // The figures for the record.
        std::string summary;
        for (const auto& [how, count] : ends) summary += " " + how + " x" + std::to_string(count);
        std::printf("%s: %d runs:%s; the longest ended %.2f s after the server (%d runs past "
                    "the point before the hold, run again)\n",
                    c.name, runs, summary.c_str(), longest, missed);
    }
}

} // namespace
} // namespace ks::testing
