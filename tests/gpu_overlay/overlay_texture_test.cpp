// The overlay's texture manager on the test device (lavapipe, validation on):
// PNG handles decoded by the worker, uploaded and destroyed by Submit as the
// scheduler would call it, bad data dropped with its log line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <imgui.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include "png_bytes.h"

#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/imgui/renderer/texture_manager.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "overlay_target/overlay_target.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

namespace Manager = ImGui::Core::TextureManager;
using ImGui::RefCountedTexture;

using ks::test::MakePng;

/// Lines the overlay logged (the file layer may add its own).
int OverlayLines(const std::string& log) {
    int count = 0;
    // The search restarts one character after each hit, so this counts occurrences of the tag, not
    // line breaks: a line with two tags would count as two.
    for (std::size_t at = log.find("[105]"); at != std::string::npos; at = log.find("[105]", at + 1))
        ++count;
    return count;
}

// Each test gets its own Dear ImGui context, overlay backend and running worker. The manager's
// state belongs to the process, not to the fixture, so SetUp and TearDown must leave it with no
// requests and the default limit.
class OverlayTextures : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for
        // here. The context then stays null, which tells TearDown that nothing was built.
        if (IsSkipped())
            return;
        context = ImGui::CreateContext();
        ASSERT_TRUE(ImGui::Vulkan::Init({.instance = Vk().GetInstance(),
                                         .physical_device = Vk().GetPhysicalDevice(),
                                         .device = Vk().GetDevice(),
                                         .queue_family = Vk().GetGraphicsQueueFamilyIndex(),
                                         .queue = Vk().GetGraphicsQueue(),
                                         .image_count = 3,
                                         .color_format = ks::test::OverlayTarget::kFormat,
                                         .check_vk_result_fn = &ImGui::Core::CheckVkResult}));
        // Set again for every test because DeviceLimitRefusesBeforeUpload lowers it to 16, and the
        // value would otherwise carry over to later tests in the process.
        Manager::SetImageLimit(Manager::kMaxImageSide);
        Manager::StartWorker();
        // The process id keeps test processes running side by side out of each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("overlay_textures_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (context != nullptr) {
            // Draining comes before StopWorker, which throws queued requests away: destructions
            // still waiting are carried out while the backend and the device exist.
            DrainUploads();
            Manager::StopWorker();
            EXPECT_EQ(Manager::PendingUploads(), 0u);
            ImGui::Vulkan::Shutdown();
            ImGui::DestroyContext(context);
            std::filesystem::remove_all(dir);
        }
        VulkanInstanceTest::TearDown();
    }

    // Holds the scheduler's submit mutex around the manager's work, since Vulkan wants access to a
    // queue serialised by its users.
    static void Submit() {
        std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
        Manager::Submit();
    }
    /// Waits until the worker has no job left and `uploads` requests wait.
    static bool WaitForWorker(std::size_t uploads = 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            // The upload count must match exactly. A wrong expectation therefore does not return
            // early but runs into the 60 s limit and gives false.
            if (Manager::PendingJobs() == 0 && Manager::PendingUploads() == uploads)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static void DrainUploads() {
        // A destruction needs three submits before it leaves the queue, so one pass is not enough.
        // The bound of 64 ends the loop even if a request never leaves.
        for (int i = 0; i < 64 && Manager::PendingUploads() > 0; ++i)
            Submit();
    }
    std::filesystem::path Write(const std::string& name, const std::vector<u8>& bytes) {
        const auto path = dir / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path reaches the worker.
        std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    ImGuiContext* context = nullptr;
    std::filesystem::path dir;
};

TEST_F(OverlayTextures, DrawableFromTheSubmitAfterDecoding) {
    RefCountedTexture texture = RefCountedTexture::DecodePngFile(Write("a.png", MakePng(20, 10)));
    // Asking for a decode never makes the handle drawable by itself. It stays empty here and also
    // after the worker is done, until a Submit on this thread has uploaded the pixels.
    EXPECT_FALSE(texture);
    ASSERT_TRUE(WaitForWorker());
    EXPECT_FALSE(texture);
    EXPECT_EQ(texture.GetTexture().im_id, nullptr);
    Submit();
    ASSERT_TRUE(texture);
    const RefCountedTexture::Image image = texture.GetTexture();
    EXPECT_NE(image.im_id, nullptr);
    EXPECT_EQ(image.width, 20u);
    EXPECT_EQ(image.height, 10u);
    Submit(); // nothing queued: no effect
    EXPECT_TRUE(texture);
}

TEST_F(OverlayTextures, CopyMoveAndSelfAssignment) {
    RefCountedTexture a = RefCountedTexture::DecodePngTexture(MakePng(4, 4));
    RefCountedTexture b = RefCountedTexture::DecodePngTexture(MakePng(8, 8));
    ASSERT_TRUE(WaitForWorker(2));
    // Two uploads wait and two submits follow. A submit with nothing queued has no effect, so the
    // test holds whether one call takes one request or both.
    Submit();
    Submit();
    ASSERT_TRUE(a && b);
    const auto id_a = a.GetTexture().im_id;
    const auto id_b = b.GetTexture().im_id;
    // `b_id` is the image `b` must show after the act, and `destroys` the number of destroy
    // requests that act adds.
    struct Case {
        const char* name;
        std::function<void(RefCountedTexture&, RefCountedTexture&)> act;
        bool a_drawable;
        ImGui::Texture* b_id;
        std::size_t destroys;
    };
    // The cases share `a` and `b` and run in order, so each starts from the state the one before
    // left. The last one changes `b` for good and has to stay last.
    const Case cases[] = {
        {"copy construct", [](auto& x, auto&) { RefCountedTexture c{x}; }, true, id_b, 0},
        {"self copy", [](auto& x, auto&) { auto& same = x; x = same; }, true, id_b, 0},
        {"self move", [](auto& x, auto&) { auto& same = x; x = std::move(same); }, true, id_b, 0},
        {"move construct keeps the record",
         [](auto& x, auto&) {
             // `c` takes over the only reference and leaves `x` empty, then the copy hands it back
             // before `c` goes. The count never reaches zero, so no destruction is queued.
             RefCountedTexture c{std::move(x)};
             x = c;
         },
         true, id_b, 0},
        {"copy assign releases the former", [](auto& x, auto& y) { y = x; }, true, id_a, 1},
    };
    // A running total, because nothing is submitted inside the loop and requests pile up: 0 after
    // each of the first four cases, 1 after the copy assignment drops the last reference to
    // `id_b`.
    std::size_t destroys = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act(a, b);
        destroys += c.destroys;
        EXPECT_EQ(bool(a), c.a_drawable);
        EXPECT_EQ(b.GetTexture().im_id, c.b_id);
        EXPECT_EQ(Manager::PendingUploads(), destroys);
    }
    // `a` and `b` both refer to `id_a` by now. The move empties `a` alone and the new handle shows
    // the same image.
    RefCountedTexture moved{std::move(a)};
    EXPECT_FALSE(a);
    EXPECT_EQ(moved.GetTexture().im_id, id_a);
    RefCountedTexture empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.GetTexture().width, 0u);
}

TEST_F(OverlayTextures, ThirdSubmitCarriesOutTheDestruction) {
    {
        RefCountedTexture texture = RefCountedTexture::DecodePngTexture(MakePng(16, 16));
        ASSERT_TRUE(WaitForWorker());
        Submit();
        ASSERT_TRUE(texture);
    }
    // Leaving the scope dropped the last reference, which queues one destroy request instead of
    // destroying at once. It survives two submits and goes with the third.
    EXPECT_EQ(Manager::PendingUploads(), 1u);
    Submit();
    Submit();
    EXPECT_EQ(Manager::PendingUploads(), 1u);
    Submit();
    EXPECT_EQ(Manager::PendingUploads(), 0u);
}

TEST_F(OverlayTextures, ReleasedBeforeTheWorkerStillUploadsThenDestroys) {
    { RefCountedTexture texture = RefCountedTexture::DecodePngTexture(MakePng(32, 32)); }
    // The handle is already gone, yet one upload arrives: the queued job keeps the texture's
    // record alive without it.
    ASSERT_TRUE(WaitForWorker());
    Submit(); // the upload; its reference was the last one
    // Still one request, but a different one: the upload is done and the destruction it led to now
    // waits for its own three submits.
    EXPECT_EQ(Manager::PendingUploads(), 1u);
    Submit();
    Submit();
    Submit();
    EXPECT_EQ(Manager::PendingUploads(), 0u);
}

TEST_F(OverlayTextures, BadInputIsDroppedWithOneLine) {
    std::filesystem::create_directories(dir / "folder.png");
    std::vector<u8> truncated = MakePng(64, 64);
    truncated.resize(truncated.size() / 2);
    // An empty `path` sends `bytes` through the in-memory call instead. `line` is a part of the
    // message that must appear in the log.
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::vector<u8> bytes;
        const char* line;
    };
    const Case cases[] = {
        {"missing", dir / "missing.png", {}, "Failed to open PNG file: "},
        {"directory", dir / "folder.png", {}, "PNG file: "},
        {"empty file", Write("empty.png", {}), {}, "PNG image dropped: "},
        {"truncated", Write("cut.png", truncated), {}, "PNG image dropped: "},
        {"not a PNG", Write("text.png", {'h', 'e', 'l', 'l', 'o'}), {}, "not a PNG image"},
        {"too wide", Write("wide.png", MakePng(4097, 1)), {}, "4097x1 is larger than 4096"},
        {"bytes not a PNG", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "not a PNG image"},
        {"no bytes", {}, {}, "no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing starts before the request because the worker may log at once from its own
        // thread, and ends only after the worker is idle.
        testing::internal::CaptureStderr();
        RefCountedTexture texture = c.path.empty() ? RefCountedTexture::DecodePngTexture(c.bytes)
                                                   : RefCountedTexture::DecodePngFile(c.path);
        // Zero uploads expected: a refused image never reaches the upload queue, so the Submit
        // below has nothing to make drawable.
        ASSERT_TRUE(WaitForWorker(0));
        Submit();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(texture);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(OverlayLines(log), 1) << log;
    }
}

TEST_F(OverlayTextures, DeviceLimitRefusesBeforeUpload) {
    // One side over the limit is enough: 17 exceeds 16 by one while the height of 4 is well within
    // it.
    Manager::SetImageLimit(16);
    testing::internal::CaptureStderr();
    RefCountedTexture texture = RefCountedTexture::DecodePngTexture(MakePng(17, 4));
    ASSERT_TRUE(WaitForWorker(0));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(texture);
    EXPECT_NE(log.find("17x4 is larger than 16"), std::string::npos) << log;
}

TEST_F(OverlayTextures, ShutdownDiscardsQueuedRequests) {
    RefCountedTexture pending = RefCountedTexture::DecodePngTexture(MakePng(8, 8));
    ASSERT_TRUE(WaitForWorker());
    Manager::StopWorker();
    // The decoded image was waiting for its upload. Stopping the worker empties that queue, so the
    // handle stays empty for good.
    EXPECT_EQ(Manager::PendingUploads(), 0u);
    Submit(); // reaches nothing
    EXPECT_FALSE(pending);
    Manager::StartWorker(); // for TearDown
}

} // namespace
