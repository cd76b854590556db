// RenderDoc binding and the capture switch. Which library is in the process
// and the cached setting are per process, so every case runs in a child; the
// child prints the recorded calls and the parent compares them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>

#include "child_process/child_process.h"
#include "fake_renderdoc/fake_renderdoc.h"
#include "gpu/video_core/renderdoc/renderdoc.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ks::test::FakeRenderDocCalls;

// The exact record the fake library keeps after StartUp, in call order. The cases that load by
// name compare against the whole list, so an added, dropped or reordered start-up call fails them.
// The last entry joins the two arguments StartUp passes with a slash.
const std::vector<std::string> kStartUpCalls = {
    "GetAPI 10600",
    "SetCaptureKeys null 0",
    "UnloadCrashHandler",
    "SetCaptureFilePathTemplate user/captures/capture",
};

// Writes the record in the form CallsOf reads back: the "call: " prefix here and the one it strips
// must stay the same. The "loaded:" line is matched by the parent as plain text.
void PrintCalls() {
    for (const std::string& line : FakeRenderDocCalls()) std::printf("call: %s\n", line.c_str());
    std::printf("loaded: %d\n", VideoCore::IsRenderDocLoaded() ? 1 : 0);
    std::fflush(stdout);
}

// Rebuilds the record from the child's output in order, leaving out gtest's own lines and the
// "loaded:" line. The 6 is the length of "call: ", so "call: GetAPI 10600" gives "GetAPI 10600".
std::vector<std::string> CallsOf(const ks::test::ChildResult& child) {
    std::vector<std::string> calls;
    for (const std::string& line : ks::test::Lines(child.out)) {
        if (line.rfind("call: ", 0) == 0) calls.push_back(line.substr(6));
    }
    return calls;
}

// Loading comes first because the path template goes to the bound library: it is the last start-up
// call recorded, and nothing is recorded for it when no library is bound.
void StartUp() {
    VideoCore::LoadRenderDoc();
    VideoCore::SetOutputDir("user/captures", "capture");
}

// --- child scenarios ----------------------------------------------------------

TEST(RenderDocChild, AlreadyLoadedThenTriggers) {
    // The scenarios are ordinary tests of this binary, so a plain run reaches them too; the skip
    // keeps their per-process state out of the parent.
    if (!ks::test::IsChild()) GTEST_SKIP();
    // The library has to be in the process before StartUp looks for it, since this case runs with
    // both settings unset.
    ASSERT_TRUE(ks::test::PreloadFakeRenderDoc());
    StartUp();
    // Two presses before the command processor wakes.
    VideoCore::TriggerCapture();
    // Presses set a state and are not counted: the four in this scenario give two captures, one
    // for this pair, none for the press during the capture and one for the last.
    VideoCore::TriggerCapture();
    VideoCore::EndCapture(); // not capturing yet: nothing
    VideoCore::StartCapture();
    VideoCore::TriggerCapture(); // while capturing: ignored
    VideoCore::StartCapture();   // already capturing: nothing
    VideoCore::EndCapture();
    VideoCore::EndCapture();
    // A press remembered from during the capture would show here as an extra StartFrameCapture.
    VideoCore::StartCapture(); // idle: nothing
    // One more press.
    VideoCore::TriggerCapture();
    VideoCore::StartCapture();
    VideoCore::EndCapture();
    PrintCalls();
}

TEST(RenderDocChild, StartUpOnly) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    StartUp();
    PrintCalls();
}

TEST(RenderDocChild, BareLibraryAlreadyLoaded) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    ASSERT_TRUE(ks::test::PreloadBareRenderDoc());
    StartUp();
    VideoCore::TriggerCapture();
    VideoCore::StartCapture();
    VideoCore::EndCapture();
    PrintCalls();
}

// --- cases --------------------------------------------------------------------

struct LoadCase {
    const char* name;
    // Name of the child test without its "RenderDocChild." suite, which the loop puts in front.
    const char* scenario;
    // Changes made for the child only; std::nullopt stands for a variable that is unset. The
    // dynamic loader reads LD_LIBRARY_PATH when a process starts, so it has to be in place before
    // the child runs.
    std::vector<ks::test::EnvChange> env;
    bool loaded;
    std::vector<std::string> calls;
};

TEST(RenderDoc, BindingFollowsTheLoadedLibraryAndTheSetting) {
    const std::string fake = ks::test::FakeRenderDocFolder();
    const std::string bare = ks::test::BareRenderDocFolder();
    std::vector<std::string> one_capture = kStartUpCalls;
    one_capture.push_back("StartFrameCapture all");
    one_capture.push_back("EndFrameCapture all");
    const LoadCase cases[] = {
        {"already loaded, setting unset: bound whatever the setting",
         "AlreadyLoadedThenTriggers", {{"KS_RENDERDOC", std::nullopt}, {"DH_RENDERDOC", std::nullopt}},
         true,
         {"GetAPI 10600", "SetCaptureKeys null 0", "UnloadCrashHandler",
          "SetCaptureFilePathTemplate user/captures/capture",
          "StartFrameCapture all", "EndFrameCapture all", "StartFrameCapture all",
          "EndFrameCapture all"}},
        {"setting on: loaded by name", "StartUpOnly",
         {{"KS_RENDERDOC", "1"}, {"LD_LIBRARY_PATH", fake}}, true, kStartUpCalls},
        {"fallback name of the setting", "StartUpOnly",
         {{"KS_RENDERDOC", std::nullopt}, {"DH_RENDERDOC", "yes"}, {"LD_LIBRARY_PATH", fake}},
         true, kStartUpCalls},
        {"setting unset, library findable but not loaded: nothing", "StartUpOnly",
         {{"KS_RENDERDOC", std::nullopt}, {"DH_RENDERDOC", std::nullopt},
          {"LD_LIBRARY_PATH", fake}},
         false, {}},
        {"setting off", "StartUpOnly", {{"KS_RENDERDOC", "0"}, {"LD_LIBRARY_PATH", fake}}, false,
         {}},
        {"setting on, library without the entry point: unbound", "StartUpOnly",
         {{"KS_RENDERDOC", "1"}, {"LD_LIBRARY_PATH", bare}}, false, {}},
        {"already loaded library without the entry point: unbound", "BareLibraryAlreadyLoaded",
         {}, false, {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = ks::test::RunSelf(std::string("RenderDocChild.") + c.scenario, c.env);
        ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
        // A skipped child also exits with 0, so this line, printed only by PrintCalls, is what
        // shows that the scenario ran.
        EXPECT_THAT(child.out, ::testing::HasSubstr(c.loaded ? "loaded: 1" : "loaded: 0"));
        EXPECT_THAT(CallsOf(child), ElementsAreArray(c.calls));
        if (c.loaded) {
            EXPECT_THAT(child.err, ::testing::HasSubstr("RenderDoc capture path: user/captures/capture"));
        } else {
            // Staying unbound is silent, even when a library was found but lacks the entry point.
            EXPECT_THAT(child.err, ::testing::Not(::testing::HasSubstr("RenderDoc")));
        }
    }
}

TEST(RenderDoc, UnboundSwitchCallsNothingAndStaysTriggered) {
    // In this process nothing named librenderdoc.so is loaded.
    StartUp();
    EXPECT_FALSE(VideoCore::IsRenderDocLoaded());
    VideoCore::TriggerCapture();
    VideoCore::StartCapture();
    VideoCore::EndCapture();
    EXPECT_THAT(FakeRenderDocCalls(), IsEmpty());
    // RTLD_NOLOAD gives a handle only for a library already in the process, so null confirms that
    // StartUp loaded none.
    EXPECT_EQ(dlopen("librenderdoc.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(RenderDoc, ScreenshotRequestsAreCountedPerKindAndConsumedOnce) {
    using VideoCore::ScreenshotRequest;
    VideoCore::RequestScreenshot(ScreenshotRequest::GameOnly);
    VideoCore::RequestScreenshot(ScreenshotRequest::GameOnly);
    VideoCore::RequestScreenshot(ScreenshotRequest::WithOverlays);
    VideoCore::RequestScreenshot(static_cast<ScreenshotRequest>(3)); // ignored
    // The pair is game-only first, then with overlays. Reading it also resets both counts, hence
    // the zeros from the next call.
    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), std::make_pair(2u, 1u));
    EXPECT_EQ(VideoCore::ConsumeScreenshotRequests(), std::make_pair(0u, 0u));
    VideoCore::RequestScreenshot(ScreenshotRequest::WithOverlays);
    // Taking one kind must leave the other alone: the overlay request made just before is still
    // there for the next line.
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 0u);
    EXPECT_EQ(VideoCore::ConsumeWithOverlaysScreenshotRequests(), 1u);
}

} // namespace
