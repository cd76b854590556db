// The frame title end to end with the GPU library on a private X server: its
// command buffers, shaders, buffers, texture, fences and display buffers in
// mapped direct memory, each frame's default state, compute dispatch, draws
// and fence submitted with a flip through both flip calls, frame ends, flip
// events waited for on its event queue, fences polled; a CPU flip, a refused
// index and a refused format; an end-of-pipe event through the Gnm driver and a compute ring's
// doorbell; an unmap by a second thread while the command processor waits on
// a word that thread writes afterwards (it must not wait for that GPU); the
// title exits 0 when all its checks pass (guest/frame_main.c
// names the bits). Every Gnm driver and video-out import is answered by the
// GPU library's table.
#include "run_program.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/nid.h"

namespace ks::testing {
namespace {

TEST(FrameTitle, SubmitsFlipsAndFencesFramesToExitZero) {
    if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    TempDir dir("ks_frame_title");
    const auto game = dir.path() / "game", out = dir.path() / "out";
    ASSERT_EQ(run_program({KS_DUMP_TOOL, "--frame", game.string()}, dir.path(), dir.path()).exit_code, 0);
    const ProgramRun prepare = run_program({KS_PREPARE_TOOL, game.string(), out.string()}, dir.path(), dir.path());
    ASSERT_EQ(prepare.exit_code, 0) << prepare.out << prepare.err;

    setenv("KS_TRACE_RESOLVE", "1", 1);
    const ProgramRun run = run_program({KS_PROBE_TOOL, "gamecore.so"}, out, dir.path());
    unsetenv("KS_TRACE_RESOLVE");
    EXPECT_EQ(run.signal, 0);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    for (const char* name :
         {"sceGnmDrawInitDefaultHardwareState350", "sceGnmDrawIndexAuto", "sceGnmSubmitCommandBuffers",
          "sceGnmSubmitAndFlipCommandBuffers", "sceGnmSubmitAndFlipCommandBuffersForWorkload",
          "sceGnmSubmitDone", "sceGnmAddEqEvent", "sceGnmMapComputeQueue", "sceGnmDingDong",
          "sceGnmSetVsShader", "sceGnmSetPsShader350", "sceGnmSetCsShaderWithModifier",
          "sceGnmDispatchDirect", "sceVideoOutSubmitFlip", "sceVideoOutOpen", "sceVideoOutSetBufferAttribute",
          "sceVideoOutRegisterBuffers", "sceVideoOutAddFlipEvent", "sceVideoOutGetFlipStatus",
          "sceVideoOutGetBufferLabelAddress"}) {
        bool answered = false;
        for (const std::string& line : text_lines(run.err))
            answered |= line.starts_with("KS resolve " + ks::compute_nid(name) + "#") &&
                        line.find(" -> gpu ") != std::string::npos;
        EXPECT_TRUE(answered) << name << "\n" << run.err;
    }
}

} // namespace
} // namespace ks::testing
