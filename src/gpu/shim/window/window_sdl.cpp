/*
 * Opens the runtime's window from the environment's settings, keeps its native handles for the
 * renderer and turns SDL events into window size, mouse sums, text entry and hot keys. An event
 * comes in through PollEvents or WaitEvents, passes Dispatch and reaches HandleEvent, which offers
 * all but mouse motion to HandleTextEntry first. Other threads leave requests and take results
 * under text_mutex and mouse_mutex or through atomics, and the window thread acts on them at its
 * next poll.
 */
#include "gpu/shim/window/window_sdl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <SDL3/SDL.h>

#include "common/env_setting.h"
#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/shim/window/window_rules.h"
#include "gpu/video_core/renderdoc/renderdoc.h"

namespace Frontend {
namespace {

// The comparison with this delay is strict: the cursor still shows at 3000 ms without motion and
// hides at 3001.
constexpr u64 kCursorHideDelayMs = 3000;
constexpr auto kJoystickPoll = std::chrono::milliseconds{2};

// Keeps SDL's order, which gives KS_DISPLAY its numbers. A failed query yields null ids and so an
// empty list; a display without a name stays in under an empty one, so the numbers after it do not
// shift.
std::vector<DisplayEntry> ListDisplays() {
    std::vector<DisplayEntry> entries;
    int count = 0;
    SDL_DisplayID* ids = SDL_GetDisplays(&count);
    for (int i = 0; ids != nullptr && i < count; ++i) {
        const char* name = SDL_GetDisplayName(ids[i]);
        entries.push_back({ids[i], name != nullptr ? name : ""});
    }
    // SDL hands the array over to its caller; freeing null is harmless.
    SDL_free(ids);
    return entries;
}

} // namespace

WindowSDL::WindowSDL(s32 width_, s32 height_, const std::string& title_)
    : width{width_}, height{height_}, title{title_} {
    // No display to open (no server where DISPLAY points, or it went away)
    // is the user's machine, not a fault of ours: the caller says so and
    // ends the runtime.
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        throw WindowOpenError(std::string{"SDL's video does not start: "} + SDL_GetError());
    }
    const WindowSize size = ChooseWindowSize({width_, height_}, std::getenv("KS_WINDOW_WIDTH"),
                                             std::getenv("KS_WINDOW_HEIGHT"));
    const u32 display =
        ChooseDisplay(ks::env_setting("KS_DISPLAY"), ListDisplays(), SDL_GetPrimaryDisplay());

    const SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, title.c_str());
    // The macro packs the display's id into the coordinate, so the window opens centred on the
    // chosen display.
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER,
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER,
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, size.width);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, size.height);
    SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_RESIZABLE_BOOLEAN, true);
    SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_VULKAN_BOOLEAN, true);
    SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_FULLSCREEN_BOOLEAN,
                           IsFullscreenSetting(ks::env_setting("KS_FULLSCREEN")));
    sdl_window = SDL_CreateWindowWithProperties(props);
    SDL_DestroyProperties(props);
    if (sdl_window == nullptr) {
        // Copied before the quit, because SDL owns the error text and later SDL calls may replace
        // it. The destructor does not run when the constructor throws, so the subsystems are given
        // back here.
        const std::string error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
        throw WindowOpenError("SDL refuses the window: " + error);
    }

    ReadNativeHandles();
    // SDL returns 0 when no event type is left. Dispatch and BeginTextInput both check for that; a
    // text entry then starts only when the current wait ends by itself.
    wake_event_type = SDL_RegisterEvents(1);
    int pixel_width = 0;
    int pixel_height = 0;
    // The window system need not grant the size asked for, and that size counts window units, so
    // the drawable's real pixels are read back and replace the constructor's arguments.
    SDL_GetWindowSizeInPixels(sdl_window, &pixel_width, &pixel_height);
    width.store(pixel_width, std::memory_order_release);
    height.store(pixel_height, std::memory_order_release);
    LOG_INFO(Frontend, "Window {}x{} on {}", pixel_width, pixel_height,
             SDL_GetCurrentVideoDriver());
}

// Needs the created window, whose properties hold the handles. X11 and Wayland need a display
// connection beside the surface, while Windows fills in the surface alone. SDL owns these objects,
// so window_info must not be used after the window is destroyed.
void WindowSDL::ReadNativeHandles() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) {
        UNREACHABLE_MSG("Unsupported SDL video driver {}", "(none)");
    }
    const SDL_PropertiesID props = SDL_GetWindowProperties(sdl_window);
    const std::string name{driver};
    if (name == "windows") {
        window_info.type = WindowSystemType::Windows;
        window_info.render_surface =
            SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr);
    } else if (name == "x11") {
        window_info.type = WindowSystemType::X11;
        window_info.display_connection =
            SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
        // An X11 window is a number, not an address: it only travels in the pointer field and must
        // be cast back, never dereferenced.
        window_info.render_surface = reinterpret_cast<void*>(static_cast<std::uintptr_t>(
            SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0)));
    } else if (name == "wayland") {
        window_info.type = WindowSystemType::Wayland;
        window_info.display_connection =
            SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER, nullptr);
        window_info.render_surface =
            SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER, nullptr);
    } else {
        UNREACHABLE_MSG("Unsupported SDL video driver {}", name);
    }
}

// The window goes before the video subsystem it lives in. SDL counts subsystem starts, so this
// quit balances the one in the constructor.
WindowSDL::~WindowSDL() {
    if (sdl_window != nullptr) {
        SDL_DestroyWindow(sdl_window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
}

// Starts a requested text entry before draining, so keys already queued go to the new entry. On
// false the remaining events stay queued and the cursor is left as it is.
bool WindowSDL::PollEvents() {
    {
        std::scoped_lock lock{text_mutex};
        // BeginTextInput may run on any thread, so it only sets this flag, and the SDL calls wait
        // until here. Of two requests made before one poll, the later one's text and prompt count.
        if (text_input_pending) {
            text_input_pending = false;
            text_input_active = true;
            SDL_StartTextInput(sdl_window);
            UpdateTextTitle();
        }
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (!Dispatch(event)) {
            return false;
        }
    }
    UpdateCursor();
    return true;
}

bool WindowSDL::WaitEvents(s32 bound_ms) {
    if (AnyJoystickOpen()) {
        // While a joystick is open SDL's wait polls every millisecond:
        // polling every 2 ms here wakes half as often.
        std::this_thread::sleep_for(kJoystickPoll);
        empty_wakes.fetch_add(1, std::memory_order_relaxed);
        return PollEvents();
    }
    // SDL takes -1 as a wait without limit, so a negative bound becomes 0, which only checks the
    // queue.
    s32 timeout_ms = std::max(bound_ms, 0);
    if (!cursor_hidden && !IsMouseCaptured()) {
        // Wake when the cursor is due to hide, not before.
        const u64 idle = SDL_GetTicks() - last_motion_ticks;
        // With 1000 ms idle, 2001 remain, so the wait ends at 3001, the first value UpdateCursor
        // accepts. Without the extra 1 it would wake at 3000, find nothing to hide and sleep
        // again. Past the delay the result is 0, which also keeps the unsigned subtraction from
        // wrapping.
        const u64 left = idle > kCursorHideDelayMs ? 0 : kCursorHideDelayMs - idle + 1;
        timeout_ms = static_cast<s32>(std::min<u64>(static_cast<u64>(timeout_ms), left));
    }
    SDL_Event event;
    // Covers SDL's wait only: IsWaiting stays false during the joystick sleep above.
    waiting.store(true, std::memory_order_release);
    const bool woken = SDL_WaitEventTimeout(&event, timeout_ms);
    waiting.store(false, std::memory_order_release);
    (woken ? event_wakes : empty_wakes).fetch_add(1, std::memory_order_relaxed);
    // The wait has already taken this event off the queue, so PollEvents will not see it again and
    // it must be handled here.
    if (woken && !Dispatch(event)) {
        return false;
    }
    if (!PollEvents()) {
        return false;
    }
    // PollEvents ends a cycle SDL's wait began, without pumping: pump once
    // more, which sends what the events changed (title, cursor, capture) to
    // the display server before the thread sleeps again.
    SDL_PumpEvents();
    return true;
}

// SDL_GetJoystickFromID finds only joysticks that have been opened, so one that is merely plugged
// in does not count.
bool WindowSDL::AnyJoystickOpen() {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    bool open = false;
    for (int i = 0; ids != nullptr && i < count && !open; ++i) {
        open = SDL_GetJoystickFromID(ids[i]) != nullptr;
    }
    SDL_free(ids);
    return open;
}

// Both the wait and the poll pass their events through here. Our own wake event stops before the
// overlay; a close request still reaches the overlay before it ends the loop.
bool WindowSDL::Dispatch(const SDL_Event& event) {
    if (event.type == wake_event_type && wake_event_type != 0) {
        return true; // only ends the wait: PollEvents starts the text entry
    }
    // The overlay sees every event; the game gets them whatever it answers.
    ImGui::Core::ProcessEvent(&event);
    if (event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) {
        is_open = false;
        return false;
    }
    HandleEvent(event);
    return true;
}

// The order matters. Motion comes first, so the cursor's idle time restarts during a text entry
// too. An active entry then takes key presses before the switch, so F1 and F12 do nothing while
// the user types.
void WindowSDL::HandleEvent(const SDL_Event& event) {
    if (event.type == SDL_EVENT_MOUSE_MOTION) {
        last_motion_ticks = SDL_GetTicks();
        // Motion of a free pointer only restarts the idle time; it is not added to the sums.
        if (IsMouseCaptured()) {
            std::scoped_lock lock{mouse_mutex};
            mouse.dx += static_cast<f64>(event.motion.xrel);
            mouse.dy += static_cast<f64>(event.motion.yrel);
        }
        return;
    }
    if (HandleTextEntry(event)) {
        return;
    }
    switch (event.type) {
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (event.button.button == SDL_BUTTON_LEFT &&
            mouse_look.load(std::memory_order_relaxed) && !IsMouseCaptured()) {
            CaptureMouse(true);
        }
        break;
    case SDL_EVENT_KEY_DOWN:
        // Works in both directions and ignores mouse_look, which governs only the click above.
        if (event.key.key == SDLK_F1) {
            CaptureMouse(!IsMouseCaptured());
        } else if (event.key.key == SDLK_F12 || event.key.key == SDLK_PRINTSCREEN) {
            VideoCore::TriggerCapture();
            std::fputs(">>> [Kestrane] RenderDoc capture triggered (F12/PrintScreen)! <<<\n",
                       stderr);
        }
        break;
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
        width.store(event.window.data1, std::memory_order_release);
        height.store(event.window.data2, std::memory_order_release);
        break;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        // Gives the pointer back to the desktop. CaptureMouse also clears the sums, so movement
        // from before the switch is not taken later.
        if (IsMouseCaptured()) {
            CaptureMouse(false);
        }
        break;
    case SDL_EVENT_MOUSE_WHEEL: {
        // Up and down are summed apart, so opposite turns between two takes do not cancel: 2 up
        // and then 1 down leave wheel_up 2 and wheel_down 1. Unlike motion, the wheel counts
        // without capture too.
        const float amount = event.wheel.y;
        std::scoped_lock lock{mouse_mutex};
        if (amount > 0) {
            mouse.wheel_up = SaturatingAdd(mouse.wheel_up, WheelSteps(amount));
        } else if (amount < 0) {
            mouse.wheel_down = SaturatingAdd(mouse.wheel_down, WheelSteps(amount));
        }
        break;
    }
    default:
        break;
    }
}

// Holds text_mutex throughout, as StopTextEntry and UpdateTextTitle need. An active entry swallows
// typed text and every key press, even keys it has no use for; key releases and other events go on
// to the caller.
bool WindowSDL::HandleTextEntry(const SDL_Event& event) {
    std::scoped_lock lock{text_mutex};
    if (!text_input_active) {
        return false;
    }
    if (event.type == SDL_EVENT_TEXT_INPUT) {
        if (event.text.text != nullptr) {
            text += event.text.text;
        }
    } else if (event.type == SDL_EVENT_KEY_DOWN) {
        switch (event.key.key) {
        case SDLK_BACKSPACE:
            // Dropping a single byte could leave half a character: "é" takes two bytes in UTF-8.
            PopUtf8Character(text);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            StopTextEntry(TextInputStatus::Accepted);
            break;
        case SDLK_ESCAPE:
            StopTextEntry(TextInputStatus::Cancelled);
            break;
        default:
            break;
        }
    } else {
        return false;
    }
    // Also runs after the entry has stopped; text_input_active is false by then, so the plain
    // title comes back.
    UpdateTextTitle();
    return true;
}

// The caller holds text_mutex. The text stays as edited even on Cancelled, so the state alone
// tells whether to use it.
void WindowSDL::StopTextEntry(TextInputStatus outcome) {
    text_input_state = outcome;
    text_input_active = false;
    SDL_StopTextInput(sdl_window);
}

void WindowSDL::UpdateTextTitle() {
    SDL_SetWindowTitle(sdl_window,
                       TextEntryTitle(title, text_title, text, text_input_active).c_str());
}

// Calls SDL only when the answer changes. last_motion_ticks starts at 0, so before the first
// motion the idle time counts from SDL's own start.
void WindowSDL::UpdateCursor() {
    const bool hide = IsMouseCaptured() || SDL_GetTicks() - last_motion_ticks > kCursorHideDelayMs;
    if (hide == cursor_hidden) {
        return;
    }
    cursor_hidden = hide;
    if (hide) {
        SDL_HideCursor();
    } else {
        SDL_ShowCursor();
    }
}

void WindowSDL::CaptureMouse(bool on) {
    if (on == IsMouseCaptured()) {
        return;
    }
    // A refused switch on leaves the flag and the sums untouched. A refused switch off carries on,
    // so the flag drops either way.
    if (!SDL_SetWindowRelativeMouseMode(sdl_window, on) && on) {
        return;
    }
    {
        std::scoped_lock lock{mouse_mutex};
        mouse = MouseTake{};
    }
    mouse_captured.store(on, std::memory_order_release);
}

void WindowSDL::BeginTextInput(const std::string& initial_text, const std::string& prompt) {
    std::scoped_lock lock{text_mutex};
    text = initial_text;
    text_title = prompt;
    // Set at once, so a poll made before the window thread starts the entry does not read the
    // previous entry's outcome.
    text_input_state = TextInputStatus::Editing;
    text_input_pending = true;
    // The window thread may sleep in WaitEvents: an event of our own ends it.
    if (wake_event_type != 0) {
        SDL_Event wake{};
        wake.type = wake_event_type;
        // SDL allows pushing from any thread and copies the event, so a local one is enough.
        SDL_PushEvent(&wake);
    }
}

// Copies text and state under one lock, so they belong together. Polling consumes nothing: an
// outcome stays until the next BeginTextInput.
TextInputStatus WindowSDL::PollTextInput(std::string& out) {
    std::scoped_lock lock{text_mutex};
    out = text;
    return text_input_state;
}

// Reads and clears in one locked step, so each movement lands in one take only.
MouseTake WindowSDL::TakeMouse() {
    std::scoped_lock lock{mouse_mutex};
    return std::exchange(mouse, MouseTake{});
}

} // namespace Frontend
