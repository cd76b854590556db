// The whole overlay in a real window on the private X server: the window
// thread polls SDL and feeds the overlay, the present thread (this test's
// thread) draws a game image, the overlay over it and presents, as the
// presenter's Present does. A test layer's window shows in the window's
// pixels and keys typed with xdotool reach its text field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <SDL3/SDL.h>
#include <imgui.h>

#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/imgui/renderer/imgui_layer.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_swapchain.h"
#include "vulkan_instance/vulkan_instance_test.h"
#include "xvfb/window_pixels.h"
#include "xvfb/xdotool.h"
#include "xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;

/// A blue window with a text field that holds the keyboard focus.
class TextFieldLayer : public ImGui::Layer {
public:
    void Draw() override {
        // The window covers x 40 to 280 and y 40 to 140. The test's pixel regions depend on these
        // numbers, so change them together.
        ImGui::SetNextWindowPos({40, 40});
        ImGui::SetNextWindowSize({240, 100});
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4{0, 0, 1, 1});
        ImGui::Begin("overlay field", nullptr, ImGuiWindowFlags_NoDecoration);
        // The focus request applies to the next widget and so must come before InputText. It
        // repeats each frame until the field was active in the frame before.
        if (!active) {
            ImGui::SetKeyboardFocusHere();
        }
        ImGui::InputText("##field", buffer, sizeof(buffer));
        // Refers to the item submitted last, so nothing may come between this and InputText.
        active = ImGui::IsItemActive();
        ImGui::End();
        ImGui::PopStyleColor();
        std::scoped_lock lock{text_mutex};
        text = buffer;
    }
    std::string Text() {
        std::scoped_lock lock{text_mutex};
        return text;
    }

    std::atomic<bool> active{false};

private:
    // InputText needs one byte for the terminator, which leaves 63 for typed text. Only Draw
    // touches this buffer; Text() reads the copy kept under the mutex.
    char buffer[64] = {};
    std::mutex text_mutex;
    std::string text;
};

/// The window thread: makes the window (SDL's main thread is this one),
/// publishes it and polls every 2 ms until told to stop.
class WindowThread {
public:
    WindowThread() {
        // Started in the constructor's body, when all members that Run uses already exist.
        thread = std::thread([this] {
            Run();
            // SDL keeps per-thread data (its error text) for threads it did
            // not start until they say they are done.
            SDL_CleanupTLS();
        });
        std::unique_lock lock{mutex};
        // Returns only once the window is published, so Window() can dereference the pointer
        // without a check.
        ready.wait(lock, [&] { return window != nullptr; });
    }
    ~WindowThread() {
        // Two signals are needed: `stop` ends the polling loop, `released` ends the wait after it.
        // `released` changes under the mutex so that Run cannot miss the wake-up between testing
        // it and going to sleep.
        stop = true;
        {
            std::scoped_lock lock{mutex};
            released = true;
        }
        ready.notify_all();
        thread.join();
    }
    Frontend::WindowSDL& Window() {
        return *window;
    }

private:
    void Run() {
        // The window lives on this thread's stack, so it is made, polled and destroyed by the same
        // thread.
        Frontend::WindowSDL made{320, 200, "ks overlay"};
        {
            std::scoped_lock lock{mutex};
            window = &made;
        }
        ready.notify_all();
        while (!stop.load() && made.PollEvents()) {
            SDL_Delay(2);
        }
        // Polling can also end because PollEvents returned false. The window is then kept until
        // the destructor sets `released`, so references handed out by Window() stay valid.
        std::unique_lock lock{mutex};
        window = nullptr;
        ready.wait(lock, [&] { return released; });
    }

    std::mutex mutex;
    std::condition_variable ready;
    Frontend::WindowSDL* window = nullptr;
    bool released = false;
    std::atomic<bool> stop{false};
    std::thread thread;
};

/// One frame as the presenter's Present makes it: the game image (red),
/// the overlay over it, then the present.
void PresentFrame(Vulkan::Scheduler& scheduler, Vulkan::Swapchain& swapchain) {
    // Without an image nothing has been recorded yet, so the frame is simply left out and the
    // caller's loop tries again.
    if (!swapchain.AcquireNextImage())
        return;
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const auto barrier = [&](vk::ImageLayout from, vk::ImageLayout to, vk::PipelineStageFlags2 src,
                             vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst,
                             vk::AccessFlags2 dst_access) {
        const vk::ImageMemoryBarrier2 b{.srcStageMask = src,
                                        .srcAccessMask = src_access,
                                        .dstStageMask = dst,
                                        .dstAccessMask = dst_access,
                                        .oldLayout = from,
                                        .newLayout = to,
                                        .image = swapchain.Image(),
                                        .subresourceRange = range};
        const vk::DependencyInfo info{.imageMemoryBarrierCount = 1, .pImageMemoryBarriers = &b};
        cmd.pipelineBarrier2(&info, Vulkan::Dispatcher());
    };
    // Undefined as the old layout lets the driver discard the former contents, which is fine
    // because the clear overwrites the whole image.
    barrier(vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput, vk::AccessFlagBits2::eNone,
            vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite);
    const vk::ClearColorValue red{std::array{1.0f, 0.0f, 0.0f, 1.0f}};
    cmd.clearColorImage(swapchain.Image(), vk::ImageLayout::eTransferDstOptimal, &red, 1, &range,
                        Vulkan::Dispatcher());
    // The overlay blends over the red, so the clear has to be finished and visible to attachment
    // reads as well as writes.
    barrier(vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eColorAttachmentOptimal,
            vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite);
    // NewFrame builds the layers' draw data and Render records it, in that order, while the image
    // is in the attachment layout between the two barriers.
    ImGui::Core::NewFrame(false);
    ImGui::Core::Render(cmd, swapchain.ImageView(), swapchain.GetExtent(), &scheduler);
    barrier(vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::ePresentSrcKHR,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentWrite, vk::PipelineStageFlagBits2::eNone,
            vk::AccessFlagBits2::eNone);
    // The GPU work waits until the acquired image is available and signals when it is done; the
    // present must not show the image before that signal.
    Vulkan::SubmitInfo info;
    info.AddWait(swapchain.ImageAcquired());
    info.AddSignal(swapchain.PresentReady());
    scheduler.Flush(info, Vulkan::Scheduler::FlushReason::PresentFrame);
    // Presenting uses a queue that Vulkan requires to be serialised, hence the lock. It is taken
    // only after Flush has returned.
    std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
    swapchain.Present();
}

class OverlayWindow : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        // Both checks come before the base SetUp, so a machine without these tools skips before
        // any Vulkan setup, and the X server runs before a window is asked for.
        if (!ks::test::StartPrivateXvfb())
            GTEST_SKIP() << "no Xvfb";
        if (!ks::test::HasXdotool())
            GTEST_SKIP() << "xdotool is not installed";
        VulkanInstanceTest::SetUp();
    }
};

TEST_F(OverlayWindow, LayerShowsOverTheGameImageAndTypedKeysReachItsField) {
    Frontend::WindowSDL::mouse_look = false;
    // Declared before the swapchain and the scheduler, so it is destroyed after them: the window
    // must outlive the surface made from it.
    WindowThread window_thread;
    Frontend::WindowSDL& window = window_thread.Window();
    const u32 width = static_cast<u32>(window.GetWidth());
    const u32 height = static_cast<u32>(window.GetHeight());
    Vulkan::Swapchain swapchain{Vk(), window.GetWindowInfo(), width, height};
    Vulkan::Scheduler scheduler{Vk()};
    ImGui::Core::Initialize(Vk(), {window.GetSdlWindow(), window.GetWidth(), window.GetHeight()},
                            swapchain.GetImageCount(), swapchain.GetSurfaceFormat().format);
    TextFieldLayer layer;
    ImGui::Layer::AddLayer(&layer);

    // The surface pointer carries the X11 window id as a number, which both the pixel reader and
    // xdotool take.
    const auto id = reinterpret_cast<std::uintptr_t>(window.GetWindowInfo().render_surface);
    ks::test::RegionCheck blue, red;
    // Presented pixels may show up late, so frames repeat up to 200 times. Both colours are taken
    // from one image and must be right in the same reading.
    for (int i = 0; i < 200 && !(blue.ok && red.ok); ++i) {
        PresentFrame(scheduler, swapchain);
        std::this_thread::sleep_for(10ms);
        if (const auto image = ks::test::ReadWindowPixels(id)) {
            // x 50 to 270 and y 110 to 130 lies inside the layer's window, below its text field.
            // The red strip, y 0 to 30, ends above the window's top edge at 40.
            blue = ks::test::CheckRegion(*image, {50, 110, 220, 20}, {0, 0, 255}, 2);
            red = ks::test::CheckRegion(*image, {0, 0, 320, 30}, {255, 0, 0}, 2);
            // Only the last try can be a final failure, so only that one saves its image.
            if (i == 199)
                blue.message += ks::test::SavePngOnFailure(*image, blue, "overlay-layer");
        }
    }
    EXPECT_TRUE(blue.ok) << "the layer's window: " << blue.message;
    EXPECT_TRUE(red.ok) << "the game image around it: " << red.message;

    // The user gives the window the keyboard; the field, active, asks SDL for
    // text input (started on the window thread at its next pump).
    ASSERT_TRUE(ks::test::RunXdotool({"windowfocus", "--sync", std::to_string(id)}));
    const auto focused_by = std::chrono::steady_clock::now() + 60s;
    // Runs at least 100 frames, a second or more, even if the field is already active, so the
    // window thread gets to start text input. After that it waits up to 60 s for the field.
    for (int i = 0; i < 100 || (!layer.active.load() && std::chrono::steady_clock::now() < focused_by); ++i) {
        PresentFrame(scheduler, swapchain);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(layer.active.load());
    ASSERT_TRUE(ks::test::TypeText(id, "zarvik 42"));
    const auto typed_by = std::chrono::steady_clock::now() + 60s;
    // Frames must go on while waiting: typed characters enter the buffer only when InputText is
    // drawn.
    while (layer.Text() != "zarvik 42" && std::chrono::steady_clock::now() < typed_by) {
        PresentFrame(scheduler, swapchain);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(layer.Text(), "zarvik 42");

    // The layer is a local object and has to leave the overlay before it goes out of scope. One
    // more frame runs without it, then the GPU work is finished before Shutdown destroys what that
    // work uses.
    ImGui::Layer::RemoveLayer(&layer);
    PresentFrame(scheduler, swapchain);
    ASSERT_TRUE(scheduler.Finish());
    ImGui::Core::Shutdown(Vk().GetDevice());
}

} // namespace
