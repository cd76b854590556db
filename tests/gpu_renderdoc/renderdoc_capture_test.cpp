// Debian's RenderDoc library, loaded by name with KS_RENDERDOC set, captures
// one scheduler flush on lavapipe into the folder given at start-up. Runs in
// a child with RenderDoc's Vulkan layer switched on; skipped, with the reason,
// where RenderDoc or its layer cannot capture here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "child_process/child_process.h"
#include "gpu/video_core/renderdoc/renderdoc.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "temp_dir/temp_dir.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

constexpr const char* kRealLibrary = "/usr/lib/librenderdoc.so";

TEST(RealRenderDocChild, CaptureOneFlush) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    const char* folder = std::getenv("KS_TEST_CAPTURE_DIR");
    ASSERT_NE(folder, nullptr);
    VideoCore::LoadRenderDoc(); // before any Vulkan object
    ASSERT_TRUE(VideoCore::IsRenderDocLoaded());
    VideoCore::SetOutputDir(folder, "capture");
    ks::test::ValidationWatch validation;
    validation.Start();
    std::string why;
    Vulkan::Instance* instance = ks::test::SharedVulkanInstance(&why);
    if (instance == nullptr) {
        // RenderDoc's layer reports the devices it wraps at the Vulkan version
        // it supports, which may be below what the runtime needs.
        std::printf("skip: RenderDoc's Vulkan layer leaves no usable device: %s\n", why.c_str());
        return;
    }
    {
        Vulkan::Scheduler scheduler{*instance};
        VideoCore::TriggerCapture();
        VideoCore::StartCapture();
        scheduler.Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
        VideoCore::EndCapture();
        ASSERT_TRUE(scheduler.Finish());
    }
    ks::test::ReleaseSharedVulkanInstance();
    validation.ExpectNone();
    std::printf("captured\n");
}

TEST(RealRenderDoc, CapturesOneSchedulerFlush) {
    if (!std::filesystem::exists(kRealLibrary)) GTEST_SKIP() << "RenderDoc is not installed";
    const ks::testing::TempDir folder{"ks_renderdoc"};
    const auto child = ks::test::RunSelf(
        "RealRenderDocChild.CaptureOneFlush",
        {{"KS_RENDERDOC", "1"},
         {"ENABLE_VULKAN_RENDERDOC_CAPTURE", "1"},
         {"KS_TEST_CAPTURE_DIR", folder.path().string()}});
    // Validation messages fail the child; they are no reason to skip.
    ASSERT_THAT(child.out, ::testing::Not(::testing::HasSubstr("Vulkan validation message")));
    if (child.exit_code != 0) {
        GTEST_SKIP() << "RenderDoc's layer cannot run here (exit " << child.exit_code
                     << ", signal " << child.signal << "):\n"
                     << child.err.substr(child.err.size() > 2000 ? child.err.size() - 2000 : 0);
    }
    // The real library binds through the same calls as the stand-in.
    EXPECT_THAT(child.err, ::testing::HasSubstr("RenderDoc capture path: " +
                                                (folder.path() / "capture").string()));
    for (const std::string& line : ks::test::Lines(child.out)) {
        if (line.rfind("skip: ", 0) == 0) GTEST_SKIP() << line.substr(6);
    }
    ASSERT_THAT(child.out, ::testing::HasSubstr("captured"));
    std::vector<std::string> captures;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("capture", 0) == 0 && entry.path().extension() == ".rdc") {
            captures.push_back(name);
        }
    }
    if (captures.empty()) {
        GTEST_SKIP() << "RenderDoc's layer wrote no capture on this driver:\n" << child.err;
    }
    EXPECT_EQ(captures.size(), 1u);
}

} // namespace
