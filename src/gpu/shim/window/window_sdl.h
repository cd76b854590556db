// The game window on SDL3. Created, polled and destroyed on the window thread;
// the input side (text input, mouse) is read from other threads under the
// window's input mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "gpu/shim/front/window_interface.h"

struct SDL_Window;
union SDL_Event;

namespace Frontend {

class WindowSDL final : public WindowInterface {
public:
    /// Creates and shows the window; a failure is an assertion.
    WindowSDL(s32 width, s32 height, const std::string& title);
    ~WindowSDL() override;
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    bool PollEvents() override;
    void BeginTextInput(const std::string& initial_text, const std::string& title) override;
    TextInputStatus PollTextInput(std::string& text) override;
    MouseTake TakeMouse() override;
    bool IsMouseCaptured() const override;

    SDL_Window* GetSdlWindow() const {
        return window;
    }

    /// Process-wide mouse-look switch.
    static inline std::atomic<bool> mouse_look{false};

private:
    /// Applies one event; false when it closes the window.
    bool HandleEvent(const SDL_Event& event);
    void HandleKey(u32 key);

    SDL_Window* window = nullptr;
    bool text_input_active = false; // window thread only

    mutable std::mutex input_mutex;
    std::string text;
    std::string text_title;
    TextInputStatus text_status = TextInputStatus::Cancelled;
    bool text_input_requested = false;
    MouseTake mouse;
    bool mouse_captured = false;
};

} // namespace Frontend
