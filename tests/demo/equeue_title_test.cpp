// The event-queue title end to end on the CPU: two queues, level and edge
// user events triggered from a second thread, a periodic timer, small and
// regular high-resolution timers, waits with and without timeouts, kqueue and
// kevent, deletion of everything; the title exits 0 when all its checks pass
// (guest/equeue_main.c names the bits). Every event-queue import is answered
// by the GPU library's table.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/nid.h"

namespace ks::testing {
namespace {

class EqueueTitle : public ::testing::TestWithParam<bool> {};

// With the GPU library started (as the game runs) and with --cpu-only.
TEST_P(EqueueTitle, RunsItsQueuesTimersAndThreadsToExitZero) {
    const bool gpu = GetParam();
    if (gpu) {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    } else {
        unsetenv("DISPLAY");
    }
    TempDir dir("ks_equeue_title");
    const auto game = dir.path() / "game", out = dir.path() / "out";
    ASSERT_EQ(run_program({KS_DUMP_TOOL, "--equeue", game.string()}, dir.path(), dir.path()).exit_code, 0);
    const ProgramRun prepare = run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir.path(), dir.path());
    ASSERT_EQ(prepare.exit_code, 0) << prepare.out << prepare.err;

    setenv("KS_TRACE_RESOLVE", "1", 1);
    std::vector<std::string> probe = {KS_PROBE_TOOL, "gamecore.so"};
    if (!gpu) probe.push_back("--cpu-only");
    const ProgramRun run = run_program(probe, out, dir.path());
    unsetenv("KS_TRACE_RESOLVE");
    EXPECT_EQ(run.signal, 0);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    for (const char* name :
         {"kqueue", "kevent", "sceKernelCreateEqueue", "sceKernelDeleteEqueue", "sceKernelWaitEqueue",
          "sceKernelAddUserEvent", "sceKernelAddUserEventEdge", "sceKernelTriggerUserEvent",
          "sceKernelDeleteUserEvent", "sceKernelAddTimerEvent", "sceKernelDeleteTimerEvent",
          "sceKernelAddHRTimerEvent", "sceKernelDeleteHRTimerEvent", "sceKernelGetEventId",
          "sceKernelGetEventFilter", "sceKernelGetEventData", "sceKernelGetEventUserData"}) {
        const std::string line = "KS resolve " + ks::compute_nid(name) + "#p#J -> gpu ";
        EXPECT_NE(run.err.find(line), std::string::npos) << name << "\n" << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, EqueueTitle, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithGpu" : "CpuOnly");
                         });

} // namespace
} // namespace ks::testing
