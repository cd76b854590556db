// The overlay's two threads at once: a window thread polls SDL and feeds
// every event to the overlay while the present thread draws and records
// frames, a third thread pushes 10,000 events and registers and removes a
// layer. Under ThreadSanitizer: no race; anywhere: no deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <SDL3/SDL.h>
#include <imgui.h>

#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/imgui/renderer/imgui_layer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "overlay_target/overlay_target.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using namespace std::chrono_literals;
constexpr int kEvents = 10000;
constexpr u32 kWidth = 256;
constexpr u32 kHeight = 160;

/// A window with an active text field, so that frames ask SDL for text input.
class FieldLayer : public ImGui::Layer {
public:
    // The focus is asked for again in every frame after the one in which the window appears, which
    // keeps the text field active throughout the run.
    void Draw() override {
        ImGui::SetNextWindowPos({10, 10});
        ImGui::SetNextWindowSize({200, 80});
        ImGui::Begin("stress field");
        if (!ImGui::IsWindowAppearing())
            ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", buffer, sizeof(buffer));
        ImGui::End();
    }

private:
    char buffer[32] = {};
};

// The layer that the pushing thread adds and removes while frames are being drawn. Unlike the
// field layer, it does not ask for drawing to go on.
class QuietLayer : public ImGui::Layer {
public:
    void Draw() override {
        ImGui::Begin("quiet");
        ImGui::TextUnformatted("quiet");
        ImGui::End();
    }
    bool ShouldKeepDrawing() override {
        return false;
    }
};

// Builds a mix that depends only on the index, eight kinds in turn, so each run pushes the same
// sequence.
SDL_Event MakeEvent(int i, SDL_WindowID window) {
    SDL_Event e{};
    switch (i % 8) {
    case 0:
    case 1:
        e.type = i % 8 == 0 ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.windowID = window;
        // Indexes 8n and 8n + 1 share a key and modifier, so each press is followed by its
        // release: 8 presses B and 9 releases it. After 26 groups the letters start over.
        e.key.key = SDLK_A + (i / 8) % 26;
        e.key.mod = (i & 16) ? SDL_KMOD_LSHIFT : SDL_KMOD_NONE;
        break;
    case 2:
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.windowID = window;
        e.text.text = "z";
        break;
    case 3:
        e.type = SDL_EVENT_MOUSE_MOTION;
        e.motion.windowID = window;
        e.motion.x = static_cast<float>(i % kWidth);
        e.motion.y = static_cast<float>(i % kHeight);
        break;
    case 4:
        e.type = SDL_EVENT_MOUSE_WHEEL;
        e.wheel.windowID = window;
        e.wheel.y = (i & 1) ? 1e9f : -0.5f;
        break;
    case 5:
        // Bit 3 flips from one group of eight to the next, so releases and presses alternate:
        // index 5 is a release, 13 a press. The button number runs from 1 to 7.
        e.type = (i & 8) ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.windowID = window;
        e.button.button = static_cast<Uint8>(1 + i % 7);
        break;
    case 6:
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.windowID = window + 1; // another window's
        e.key.key = SDLK_B;
        break;
    default:
        e.type = (i & 8) ? SDL_EVENT_WINDOW_MOUSE_LEAVE : SDL_EVENT_WINDOW_MOUSE_ENTER;
        e.window.windowID = window;
        break;
    }
    return e;
}

class OverlayStress : public ks::test::VulkanInstanceTest {};

TEST_F(OverlayStress, EventsDuringFramesNeitherRaceNorDeadlock) {
    std::mutex mutex;
    std::condition_variable published;
    SDL_Window* window = nullptr;
    std::atomic<bool> stop{false};
    // Counts events handed to the overlay. Together with the pushed_all flag it tells the present
    // loop when the work is through.
    std::atomic<int> fed{0};

    // SDL's main thread is the one that starts SDL: the window thread.
    std::thread window_thread([&] {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        SDL_Window* made = SDL_CreateWindow("overlay stress", kWidth, kHeight, 0);
        {
            // The pointer is written under the mutex that the waiting thread holds while testing
            // it, so the window is seen whole and a notification sent before the wait is not lost.
            std::scoped_lock lock{mutex};
            window = made;
        }
        published.notify_all();
        while (!stop.load()) {
            SDL_Event event;
            bool any = false;
            while (SDL_PollEvent(&event)) {
                any = true;
                ImGui::Core::ProcessEvent(&event);
                if (event.type != SDL_EVENT_WINDOW_SHOWN && event.type < SDL_EVENT_USER) {
                    fed.fetch_add(1);
                }
            }
            if (!any)
                SDL_Delay(1);
        }
        // Reached only after stop is set, which happens after the core's shutdown, so the window
        // outlives every use the overlay makes of it.
        SDL_DestroyWindow(made);
        SDL_Quit();
    });
    {
        std::unique_lock lock{mutex};
        published.wait(lock, [&] { return window != nullptr; });
    }
    const SDL_WindowID window_id = SDL_GetWindowID(window);

    Vulkan::Scheduler scheduler{Vk()};
    ks::test::OverlayTarget target{Vk(), kWidth, kHeight};
    ImGui::Core::Initialize(Vk(), {window, kWidth, kHeight}, 3, ks::test::OverlayTarget::kFormat);
    FieldLayer field;
    QuietLayer quiet;
    ImGui::Layer::AddLayer(&field);

    std::atomic<bool> pushed_all{false};
    std::thread pusher([&] {
        for (int i = 0; i < kEvents; ++i) {
            SDL_Event e = MakeEvent(i, window_id);
            // SDL refuses an event when its queue is full. Trying again until the window thread
            // has drained some means that none of the 10,000 is dropped.
            while (!SDL_PushEvent(&e))
                std::this_thread::yield();
            if (i % 100 == 0)
                std::this_thread::sleep_for(1ms); // spread over frames
            // Added at 0, 500, 1,000 and so on, and removed at 250, 750 and so on, which makes 20
            // rounds, the last removal being at 9,750.
            if (i % 500 == 0)
                ImGui::Layer::AddLayer(&quiet);
            if (i % 500 == 250)
                ImGui::Layer::RemoveLayer(&quiet);
        }
        pushed_all = true;
    });

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    int frames = 0;
    // Runs until everything is pushed and fed, but for at least ten frames, so that a fast pusher
    // cannot end the test before frames have overlapped with events.
    while (!(pushed_all.load() && fed.load() >= kEvents) || frames < 10) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "stuck after " << fed.load() << " events and " << frames << " frames";
        target.RecordClear(scheduler.CommandBuffer(), {0, 0, 0, 1});
        ImGui::Core::NewFrame(false);
        ImGui::Core::MustKeepDrawing();
        ImGui::Core::Render(scheduler.CommandBuffer(), target.View(), target.Extent(), &scheduler);
        // Submits the frame without the Finish() used after the loop, so recording goes straight
        // on to the next frame.
        scheduler.Flush(Vulkan::Scheduler::FlushReason::PresentFrame);
        ++frames;
    }
    // Once this thread has ended, no one else touches the layer list. Both layers are locals here
    // and must be removed before they go out of scope.
    pusher.join();
    ImGui::Layer::RemoveLayer(&field);
    ImGui::Layer::RemoveLayer(&quiet);
    ImGui::Core::NewFrame(false);
    ImGui::Core::Render(scheduler.CommandBuffer(), target.View(), target.Extent(), &scheduler);
    // The GPU work must be complete before the shutdown destroys what it uses.
    ASSERT_TRUE(scheduler.Finish());
    ImGui::Core::Shutdown(Vk().GetDevice());
    // The window thread keeps feeding events during Initialize and Shutdown as well, so those
    // calls are also exercised against ProcessEvent. It may stop only now, because stopping
    // destroys the window.
    stop = true;
    window_thread.join();
    EXPECT_GE(fed.load(), kEvents);
}

} // namespace
