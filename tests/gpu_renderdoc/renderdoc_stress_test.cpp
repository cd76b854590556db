// The window thread presses F12 while the command processor starts and ends
// captures: every capture that starts ends exactly once, never nested, and no
// more captures start than there were presses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_renderdoc/fake_renderdoc.h"
#include "gpu/video_core/renderdoc/renderdoc.h"

namespace {

TEST(RenderDocStress, PressesRaceTheCommandProcessor) {
    ASSERT_TRUE(ks::test::PreloadFakeRenderDoc());
    VideoCore::LoadRenderDoc();
    ASSERT_TRUE(VideoCore::IsRenderDocLoaded());
    constexpr int kPresses = 2000;
    std::atomic<bool> done{false};
    std::thread window{[&] {
        for (int i = 0; i < kPresses; ++i) {
            VideoCore::TriggerCapture();
            if (i % 8 == 0) std::this_thread::yield();
        }
        done = true;
    }};
    while (!done.load()) {
        VideoCore::StartCapture();
        VideoCore::EndCapture();
    }
    window.join();
    VideoCore::StartCapture();
    VideoCore::EndCapture();

    int starts = 0;
    int open = 0;
    for (const std::string& line : ks::test::FakeRenderDocCalls()) {
        if (line == "StartFrameCapture all") {
            ++starts;
            ASSERT_EQ(open++, 0) << "nested capture";
        } else if (line == "EndFrameCapture all") {
            ASSERT_EQ(--open, 0) << "end without start";
        }
    }
    EXPECT_EQ(open, 0);
    EXPECT_GE(starts, 1);
    EXPECT_LE(starts, kPresses);
}

} // namespace
