// The runtime's one window, on SDL3. Created and polled on the window thread
// ("ks:window"); every SDL call happens there. Other threads read the pixel
// size and the capture flag (atomics), and reach the text entry and the
// mouse sums under their own mutexes.
//
// Settings read when the window is made (never cached): KS_WINDOW_WIDTH and
// KS_WINDOW_HEIGHT (both whole numbers >= 1 to count), KS_DISPLAY (1-based
// index or part of a display's name), KS_FULLSCREEN (a leading "1").
#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "gpu/shim/front/window_interface.h"
#include "gpu/video_core/renderer_vulkan/window_system.h"

struct SDL_Window;
union SDL_Event;

namespace Frontend {

/// The window cannot be opened: SDL's video does not start (no display
/// server to talk to) or SDL refuses the window. what() holds SDL's reason.
class WindowOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WindowSDL final : public WindowInterface {
public:
    /// Creates and shows the window; throws WindowOpenError when SDL's video
    /// does not start or the window cannot be made.
    WindowSDL(s32 width, s32 height, const std::string& title);
    ~WindowSDL() override;
    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    /// Drains the pending events; false (at once) on a close request or quit.
    bool PollEvents() override;
    /// Window thread: sleeps until an event comes (a text entry asked for
    /// from another thread is one), the cursor is due to hide or `bound_ms`
    /// passed, then drains the events as PollEvents does. While a joystick
    /// is open (SDL's own wait polls then), sleeps 2 ms and polls instead.
    bool WaitEvents(s32 bound_ms);
    /// Times a wait ended with events to handle, and without.
    u64 EventWakes() const {
        return event_wakes.load(std::memory_order_relaxed);
    }
    u64 EmptyWakes() const {
        return empty_wakes.load(std::memory_order_relaxed);
    }
    /// Whether the window thread sleeps in WaitEvents now.
    bool IsWaiting() const {
        return waiting.load(std::memory_order_acquire);
    }
    /// Any thread: the next PollEvents starts a text entry with this text
    /// and prompt (state 0).
    void BeginTextInput(const std::string& initial_text, const std::string& title) override;
    /// Any thread: the text so far and the state (0 entering, 1 accepted, 2 cancelled).
    TextInputStatus PollTextInput(std::string& text) override;
    /// Any thread: the motion and wheel sums since the last take.
    MouseTake TakeMouse() override;
    bool IsMouseCaptured() const override {
        return mouse_captured.load(std::memory_order_acquire);
    }

    /// Window thread: relative mouse mode on or off (the sums are cleared on
    /// every change; a refused switch on changes nothing).
    void CaptureMouse(bool on);

    /// Drawable size in pixels, read by the presenter on every frame.
    s32 GetWidth() const {
        return width.load(std::memory_order_acquire);
    }
    s32 GetHeight() const {
        return height.load(std::memory_order_acquire);
    }
    /// The native handles for the Vulkan instance and surface.
    const WindowSystemInfo& GetWindowInfo() const {
        return window_info;
    }
    SDL_Window* GetSdlWindow() const {
        return sdl_window;
    }

    /// Whether a left click may capture the mouse (the pad emulation's switch).
    static inline std::atomic<bool> mouse_look{true};

private:
    /// Whether the game's pad code (or anyone) has a joystick open.
    static bool AnyJoystickOpen();
    /// Handles one event; false on a close request or quit.
    bool Dispatch(const SDL_Event& event);
    void HandleEvent(const SDL_Event& event);
    /// True when the event belonged to an active text entry.
    bool HandleTextEntry(const SDL_Event& event);
    void StopTextEntry(TextInputStatus outcome);
    void UpdateCursor();
    void UpdateTextTitle();
    void ReadNativeHandles();

    std::atomic<s32> width;
    std::atomic<s32> height;
    bool is_open = true;

    std::mutex text_mutex;
    bool text_input_pending = false;
    bool text_input_active = false;
    TextInputStatus text_input_state = TextInputStatus::Editing;
    std::string text;
    std::string text_title;

    std::string title;
    u64 last_motion_ticks = 0;
    bool cursor_hidden = false;

    std::mutex mouse_mutex;
    MouseTake mouse;
    std::atomic<bool> mouse_captured{false};

    SDL_Window* sdl_window = nullptr;
    WindowSystemInfo window_info;

    /// The SDL event type that ends a wait for another thread's request.
    u32 wake_event_type = 0;
    std::atomic<bool> waiting{false};
    std::atomic<u64> event_wakes{0};
    std::atomic<u64> empty_wakes{0};
};

} // namespace Frontend
