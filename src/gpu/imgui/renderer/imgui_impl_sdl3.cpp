// The overlay's SDL3 platform layer (see the header for its threads).
#include "gpu/imgui/renderer/imgui_impl_sdl3.h"

#include <array>
#include <cfloat>
#include <deque>
#include <mutex>

#include <SDL3/SDL.h>
#include <imgui.h>

#include "gpu/imgui/renderer/imgui_impl_sdl3_keys.h"
#include "gpu/imgui/renderer/overlay_rules.h"
#include "gpu/shim/assert.h"

namespace ImGui::Sdl {
namespace {

// Platform state of one context. Init allocates it and hangs it on io.BackendPlatformUserData,
// where Data finds it; Shutdown frees it.
struct PlatformData {
    SDL_Window* window = nullptr;
    // Compared with the window ID in each event, and also stored as the main viewport's
    // PlatformHandle.
    SDL_WindowID window_id = 0;
    // Performance counter value at the last NewFrame; 0 means there has been none.
    u64 time = 0;
    // Owned here, because ImGui goes on reading the string after GetClipboardText returns. Freed
    // at the next read or in Shutdown.
    char* clipboard_text = nullptr;
    /// The window's ID when text input was last started on it (0: none).
    SDL_WindowID ime_window_id = 0;
    // Bit n is set while ImGui button n is held: left and middle together give 1 + 4 = 5.
    int mouse_buttons_down = 0;
    // Indexed by ImGuiMouseCursor. A null slot makes UpdateCursor fall back to the arrow.
    std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors{};
    SDL_Cursor* last_cursor = nullptr;
    // Non-zero while a mouse leave waits to be reported. It holds the frame count plus 1, so that
    // a leave before the first frame is not mistaken for none.
    int pending_leave_frame = 0;
    // Opened and closed here in the automatic modes; in Manual mode the handles belong to the
    // caller.
    ImVector<SDL_Gamepad*> gamepads;
    GamepadMode gamepad_mode = GamepadMode::AutoFirst;
    // Asks the next NewFrame to list the gamepads again.
    bool want_update_gamepads = false;
};

// Null without a context, before Init and after Shutdown. The context is tested first because
// GetIO needs one.
PlatformData* Data() {
    return ImGui::GetCurrentContext()
               ? static_cast<PlatformData*>(ImGui::GetIO().BackendPlatformUserData)
               : nullptr;
}

const char* GetClipboardText(ImGuiContext*) {
    PlatformData* bd = Data();
    if (bd->clipboard_text != nullptr) {
        SDL_free(bd->clipboard_text);
    }
    bd->clipboard_text = SDL_GetClipboardText();
    return bd->clipboard_text;
}

void SetClipboardText(ImGuiContext*, const char* text) {
    SDL_SetClipboardText(text);
}

/// One text-input change for the window thread.
struct TextInputCall {
    // 0 means no window for either field. One entry may carry both, when text input moves from one
    // window to another; the stop is then run first.
    SDL_WindowID stop_on = 0;
    SDL_WindowID start_on = 0;
    SDL_Rect area{};
};

/// Changes waiting for SDL's main thread, in order. Kept here rather than
/// handed to SDL, so that changes queued while that thread is stopping are
/// freed with the process instead of lost with SDL's queue.
struct TextInputQueue {
    std::mutex mutex;
    std::deque<TextInputCall> calls;
};

TextInputQueue& PendingTextInput() {
    static TextInputQueue queue;
    return queue;
}

void RunTextInputCalls(void*) {
    std::deque<TextInputCall> calls;
    {
        TextInputQueue& queue = PendingTextInput();
        std::scoped_lock lock{queue.mutex};
        // Taking the whole queue at once lets the SDL calls run without the lock, so SetImeData
        // never waits for them. If two changes are queued before the main thread gets here, the
        // first callback runs both in order and the second finds an empty queue.
        calls.swap(queue.calls);
    }
    for (const TextInputCall& call : calls) {
        // Windows by ID: one that has gone since the call was queued is skipped.
        if (call.stop_on != 0) {
            if (SDL_Window* window = SDL_GetWindowFromID(call.stop_on)) {
                SDL_StopTextInput(window);
            }
        }
        if (call.start_on != 0) {
            if (SDL_Window* window = SDL_GetWindowFromID(call.start_on)) {
                // The area is set before input starts, so the input method can open beside the
                // text.
                SDL_SetTextInputArea(window, &call.area, 0);
                SDL_StartTextInput(window);
            }
        }
    }
}

// The present thread holds the overlay lock here, and the window thread (SDL's
// main thread) may be waiting for it: the calls are queued, never waited for.
void SetImeData(ImGuiContext*, ImGuiViewport* viewport, ImGuiPlatformImeData* data) {
    // ime_window_id records what has been queued, not what SDL has done yet, so later calls are
    // compared with the newest request.
    PlatformData* bd = Data();
    // The handle carries a window ID stored by Init, not a pointer.
    const auto window_id =
        static_cast<SDL_WindowID>(reinterpret_cast<std::uintptr_t>(viewport->PlatformHandle));
    TextInputCall call;
    // Stops only what was started, either because text input is no longer wanted or because it
    // moved. Going from window 3 to window 5 queues stop_on 3 and start_on 5, and leaves
    // ime_window_id at 5.
    if ((!data->WantVisible || bd->ime_window_id != window_id) && bd->ime_window_id != 0) {
        call.stop_on = bd->ime_window_id;
        bd->ime_window_id = 0;
    }
    // Queued even when the window is unchanged, so the input area follows the caret.
    if (data->WantVisible) {
        call.area = {static_cast<int>(data->InputPos.x), static_cast<int>(data->InputPos.y), 1,
                     static_cast<int>(data->InputLineHeight)};
        call.start_on = window_id;
        bd->ime_window_id = window_id;
    }
    if (call.stop_on == 0 && call.start_on == 0) {
        return;
    }
    {
        TextInputQueue& queue = PendingTextInput();
        std::scoped_lock lock{queue.mutex};
        queue.calls.push_back(call);
    }
    // On SDL's main thread itself this runs at once.
    SDL_RunOnMainThread(RunTextInputCalls, nullptr, false);
}

// Takes the state from the event's own mask, in which left and right keys are merged: Ctrl stays
// down while either one is held.
void AddModifiers(ImGuiIO& io, SDL_Keymod mods) {
    io.AddKeyEvent(ImGuiMod_Ctrl, (mods & SDL_KMOD_CTRL) != 0);
    io.AddKeyEvent(ImGuiMod_Shift, (mods & SDL_KMOD_SHIFT) != 0);
    io.AddKeyEvent(ImGuiMod_Alt, (mods & SDL_KMOD_ALT) != 0);
    io.AddKeyEvent(ImGuiMod_Super, (mods & SDL_KMOD_GUI) != 0);
}

// SDL marks mouse events it makes from touches with this reserved ID.
ImGuiMouseSource MouseSource(SDL_MouseID id) {
    return id == SDL_TOUCH_MOUSEID ? ImGuiMouseSource_TouchScreen : ImGuiMouseSource_Mouse;
}

bool IsOverlayWindow(const PlatformData& bd, SDL_WindowID id) {
    return id == bd.window_id;
}

// Appends to the list, so the caller empties it first. In AutoFirst mode the loop ends at the
// first pad that opens; one that fails is passed over and the next is tried. If SDL returns no
// list, count stays 0 and freeing null does nothing.
void OpenGamepads(PlatformData& bd) {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    for (int i = 0; i < count; ++i) {
        if (SDL_Gamepad* pad = SDL_OpenGamepad(ids[i])) {
            bd.gamepads.push_back(pad);
            if (bd.gamepad_mode == GamepadMode::AutoFirst) {
                break;
            }
        }
    }
    SDL_free(ids);
}

// The pads are merged: the key is down while any open pad holds the button, so releasing it on one
// pad does not release it for another.
void UpdateGamepadButton(const PlatformData& bd, ImGuiIO& io, ImGuiKey key,
                         SDL_GamepadButton button) {
    bool pressed = false;
    for (SDL_Gamepad* pad : bd.gamepads) {
        pressed |= SDL_GetGamepadButton(pad, button);
    }
    io.AddKeyEvent(key, pressed);
}

// The pad pushed furthest wins, as the largest converted value is kept. Starting at 0 means a
// negative conversion result counts as no movement.
template <typename Value>
void UpdateGamepadAnalog(const PlatformData& bd, ImGuiIO& io, ImGuiKey key, SDL_GamepadAxis axis,
                         Value value_of) {
    float value = 0.0f;
    for (SDL_Gamepad* pad : bd.gamepads) {
        value = std::max(value, value_of(SDL_GetGamepadAxis(pad, axis)));
    }
    io.AddKeyAnalogEvent(key, Overlay::AnalogPressed(value), value);
}

void UpdateGamepads(PlatformData& bd) {
    ImGuiIO& io = ImGui::GetIO();
    // Closing before opening keeps a pad from being listed twice. Handles supplied in Manual mode
    // are left alone.
    if (bd.want_update_gamepads && bd.gamepad_mode != GamepadMode::Manual) {
        CloseGamepads();
        OpenGamepads(bd);
    }
    bd.want_update_gamepads = false;
    if ((io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) == 0) {
        return;
    }
    // Cleared and set again on each call, so the flag follows pads that come and go.
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    if (bd.gamepads.empty()) {
        return;
    }
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    // Matched by position rather than by printed label: the east button is face right on any pad.
    // A button not in this table sends no key.
    constexpr std::pair<ImGuiKey, SDL_GamepadButton> kButtons[] = {
        {ImGuiKey_GamepadStart, SDL_GAMEPAD_BUTTON_START},
        {ImGuiKey_GamepadBack, SDL_GAMEPAD_BUTTON_BACK},
        {ImGuiKey_GamepadFaceRight, SDL_GAMEPAD_BUTTON_EAST},
        {ImGuiKey_GamepadFaceUp, SDL_GAMEPAD_BUTTON_NORTH},
        {ImGuiKey_GamepadFaceDown, SDL_GAMEPAD_BUTTON_SOUTH},
        {ImGuiKey_GamepadDpadLeft, SDL_GAMEPAD_BUTTON_DPAD_LEFT},
        {ImGuiKey_GamepadDpadRight, SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
        {ImGuiKey_GamepadDpadUp, SDL_GAMEPAD_BUTTON_DPAD_UP},
        {ImGuiKey_GamepadDpadDown, SDL_GAMEPAD_BUTTON_DPAD_DOWN},
        {ImGuiKey_GamepadL1, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER},
        {ImGuiKey_GamepadR1, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
        {ImGuiKey_GamepadL3, SDL_GAMEPAD_BUTTON_LEFT_STICK},
        {ImGuiKey_GamepadR3, SDL_GAMEPAD_BUTTON_RIGHT_STICK},
    };
    for (const auto& [key, button] : kButtons) {
        UpdateGamepadButton(bd, io, key, button);
    }
    // Each stick axis feeds two keys, one for each direction. SDL's Y axis grows downwards, so its
    // negative half is Up.
    const auto trigger = [](Sint16 raw) { return Overlay::TriggerValue(raw); };
    const auto negative = [](Sint16 raw) { return Overlay::StickNegative(raw); };
    const auto positive = [](Sint16 raw) { return Overlay::StickPositive(raw); };
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadL2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, trigger);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadR2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, trigger);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadLStickLeft, SDL_GAMEPAD_AXIS_LEFTX, negative);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadLStickRight, SDL_GAMEPAD_AXIS_LEFTX, positive);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadLStickUp, SDL_GAMEPAD_AXIS_LEFTY, negative);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadLStickDown, SDL_GAMEPAD_AXIS_LEFTY, positive);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadRStickLeft, SDL_GAMEPAD_AXIS_RIGHTX, negative);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadRStickRight, SDL_GAMEPAD_AXIS_RIGHTX, positive);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadRStickUp, SDL_GAMEPAD_AXIS_RIGHTY, negative);
    UpdateGamepadAnalog(bd, io, ImGuiKey_GamepadRStickDown, SDL_GAMEPAD_AXIS_RIGHTY, positive);
}

void UpdateMouse(PlatformData& bd) {
    ImGuiIO& io = ImGui::GetIO();
    // Capture keeps a drag reporting after the pointer leaves the window. Init turns SDL's
    // automatic capture off, which leaves the decision to this call.
    SDL_CaptureMouse(bd.mouse_buttons_down != 0);
    if (SDL_GetKeyboardFocus() != bd.window) {
        return;
    }
    // ImGui asks for this when it moves the pointer itself, as keyboard or gamepad navigation can.
    if (io.WantSetMousePos) {
        SDL_WarpMouseInWindow(bd.window, io.MousePos.x, io.MousePos.y);
    }
    // With no button held the position is polled, so it stays current where the window gets no
    // motion events. ImGui drops a position equal to the last one, so a still mouse does not keep
    // the overlay from resting.
    if (bd.mouse_buttons_down == 0) {
        float global_x = 0.0f;
        float global_y = 0.0f;
        int window_x = 0;
        int window_y = 0;
        SDL_GetGlobalMouseState(&global_x, &global_y);
        SDL_GetWindowPosition(bd.window, &window_x, &window_y);
        // Desktop to window coordinates: a pointer at (500, 300) over a window at (200, 100) gives
        // (300, 200).
        io.AddMousePosEvent(global_x - static_cast<float>(window_x),
                            global_y - static_cast<float>(window_y));
    }
}

void UpdateCursor(PlatformData& bd) {
    ImGuiIO& io = ImGui::GetIO();
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0) {
        return;
    }
    const ImGuiMouseCursor wanted = ImGui::GetMouseCursor();
    // Hidden either because ImGui draws its own pointer or because it wants none. Handling None
    // here also keeps its negative value away from the array.
    if (io.MouseDrawCursor || wanted == ImGuiMouseCursor_None) {
        SDL_HideCursor();
        return;
    }
    SDL_Cursor* cursor = (wanted >= 0 && wanted < ImGuiMouseCursor_COUNT && bd.cursors[wanted])
                             ? bd.cursors[wanted]
                             : bd.cursors[ImGuiMouseCursor_Arrow];
    // SDL is told only of a change; last_cursor survives hiding, so showing the same cursor again
    // needs no new set.
    if (bd.last_cursor != cursor) {
        SDL_SetCursor(cursor);
        bd.last_cursor = cursor;
    }
    SDL_ShowCursor();
}

} // namespace

// Needs a current ImGui context. A second call returns true and keeps the first window.
bool Init(SDL_Window* window) {
    IMGUI_CHECKVERSION();
    ImGuiIO& io = ImGui::GetIO();
    if (io.BackendPlatformUserData != nullptr) {
        return true;
    }
    auto* bd = IM_NEW(PlatformData)();
    io.BackendPlatformUserData = bd;
    io.BackendPlatformName = "imgui_impl_sdl3_mirrowen";
    // Promises ImGui that requests to move the mouse are honoured, which UpdateMouse does.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos;
    bd->window = window;
    bd->window_id = SDL_GetWindowID(window);

    ImGuiPlatformIO& platform_io = ImGui::GetPlatformIO();
    platform_io.Platform_SetClipboardTextFn = SetClipboardText;
    platform_io.Platform_GetClipboardTextFn = GetClipboardText;
    platform_io.Platform_SetImeDataFn = SetImeData;

    bd->gamepad_mode = GamepadMode::AutoFirst;
    // The pads are opened by the first NewFrame, not here.
    bd->want_update_gamepads = true;

    // The order must follow the ImGuiMouseCursor values, because the index is the cursor kind:
    // entry 1 is the text cursor. SDL_SYSTEM_CURSOR_COUNT marks a kind without a cursor.
    constexpr std::array<SDL_SystemCursor, ImGuiMouseCursor_COUNT> kSystemCursors{
        SDL_SYSTEM_CURSOR_DEFAULT,     SDL_SYSTEM_CURSOR_TEXT,        SDL_SYSTEM_CURSOR_MOVE,
        SDL_SYSTEM_CURSOR_NS_RESIZE,   SDL_SYSTEM_CURSOR_EW_RESIZE,   SDL_SYSTEM_CURSOR_NESW_RESIZE,
        SDL_SYSTEM_CURSOR_NWSE_RESIZE, SDL_SYSTEM_CURSOR_POINTER,     SDL_SYSTEM_CURSOR_COUNT,
        SDL_SYSTEM_CURSOR_COUNT,       SDL_SYSTEM_CURSOR_NOT_ALLOWED,
    };
    for (int kind = 0; kind < ImGuiMouseCursor_COUNT; ++kind) {
        // Wait and progress have no cursor of their own: the arrow stands in.
        if (kSystemCursors[kind] != SDL_SYSTEM_CURSOR_COUNT) {
            bd->cursors[kind] = SDL_CreateSystemCursor(kSystemCursors[kind]);
        }
    }

    ImGuiViewport* viewport = ImGui::GetMainViewport();
    // SetImeData turns this back into an ID, so storing the window pointer here would break text
    // input.
    viewport->PlatformHandle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(bd->window_id));
    // Stays null where the window has no Win32 handle.
    viewport->PlatformHandleRaw = SDL_GetPointerProperty(
        SDL_GetWindowProperties(window), SDL_PROP_WINDOW_WIN32_HWND_POINTER, nullptr);

    // Lets the click that focuses the window also arrive as a click.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    return true;
}

// Must run while the context is still current, since the state is reached through its IO.
void Shutdown() {
    PlatformData* bd = Data();
    ASSERT_MSG(bd != nullptr, "No platform backend to shutdown, or already shutdown?");
    ImGuiIO& io = ImGui::GetIO();
    if (bd->clipboard_text != nullptr) {
        SDL_free(bd->clipboard_text);
    }
    for (SDL_Cursor*& cursor : bd->cursors) {
        if (cursor != nullptr) {
            SDL_DestroyCursor(cursor);
            cursor = nullptr;
        }
    }
    // Has to come before the user data pointer is cleared: CloseGamepads looks the state up
    // through Data and would return without closing anything.
    CloseGamepads();
    io.BackendPlatformName = nullptr;
    // Cleared before the delete, so Data gives null from here on instead of a freed pointer.
    io.BackendPlatformUserData = nullptr;
    io.BackendFlags &= ~(ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos |
                         ImGuiBackendFlags_HasGamepad);
    IM_DELETE(bd);
}

// True means the event was of a handled kind for this window, not that the overlay claims it.
// Input is only queued in the IO and takes effect at the next ImGui frame.
bool ProcessEvent(const SDL_Event* event) {
    PlatformData* bd = Data();
    if (bd == nullptr || event == nullptr) {
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    switch (event->type) {
    case SDL_EVENT_MOUSE_MOTION:
        if (!IsOverlayWindow(*bd, event->motion.windowID)) {
            return false;
        }
        io.AddMouseSourceEvent(MouseSource(event->motion.which));
        io.AddMousePosEvent(event->motion.x, event->motion.y);
        return true;
    case SDL_EVENT_MOUSE_WHEEL:
        if (!IsOverlayWindow(*bd, event->wheel.windowID)) {
            return false;
        }
        io.AddMouseSourceEvent(MouseSource(event->wheel.which));
        // The horizontal sign is flipped because SDL counts right as positive while ImGui counts
        // left as positive.
        io.AddMouseWheelEvent(-Overlay::ClampWheel(event->wheel.x),
                              Overlay::ClampWheel(event->wheel.y));
        return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        if (!IsOverlayWindow(*bd, event->button.windowID)) {
            return false;
        }
        int button = -1;
        // ImGui orders the buttons left, right, middle and SDL left, middle, right, so subtracting
        // 1 would swap two of them. Other buttons return here, which keeps -1 out of the shifts
        // below.
        switch (event->button.button) {
        case SDL_BUTTON_LEFT:
            button = 0;
            break;
        case SDL_BUTTON_RIGHT:
            button = 1;
            break;
        case SDL_BUTTON_MIDDLE:
            button = 2;
            break;
        case SDL_BUTTON_X1:
            button = 3;
            break;
        case SDL_BUTTON_X2:
            button = 4;
            break;
        default:
            return false;
        }
        const bool down = event->type == SDL_EVENT_MOUSE_BUTTON_DOWN;
        io.AddMouseSourceEvent(MouseSource(event->button.which));
        io.AddMouseButtonEvent(button, down);
        if (down) {
            // For X1, button is 3 and the bit is 8. UpdateMouse and the delayed leave both read
            // this mask.
            bd->mouse_buttons_down |= 1 << button;
        } else {
            bd->mouse_buttons_down &= ~(1 << button);
        }
        return true;
    }
    case SDL_EVENT_TEXT_INPUT:
        if (!IsOverlayWindow(*bd, event->text.windowID)) {
            return false;
        }
        if (event->text.text != nullptr) {
            io.AddInputCharactersUTF8(event->text.text);
        }
        return true;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
        if (!IsOverlayWindow(*bd, event->key.windowID)) {
            return false;
        }
        // Sent ahead of the key, so a shortcut such as Ctrl+C finds its modifier already down.
        AddModifiers(io, event->key.mod);
        const ImGuiKey key = KeyFromSdl(event->key.key, event->key.scancode);
        io.AddKeyEvent(key, event->type == SDL_EVENT_KEY_DOWN);
        io.SetKeyEventNativeData(key, static_cast<int>(event->key.key),
                                 static_cast<int>(event->key.scancode),
                                 static_cast<int>(event->key.scancode));
        return true;
    }
    case SDL_EVENT_WINDOW_MOUSE_ENTER:
        if (!IsOverlayWindow(*bd, event->window.windowID)) {
            return false;
        }
        // Coming back before the leave was reported cancels it.
        bd->pending_leave_frame = 0;
        return true;
    case SDL_EVENT_WINDOW_MOUSE_LEAVE:
        if (!IsOverlayWindow(*bd, event->window.windowID)) {
            return false;
        }
        // Only noted here; NewFrame reports it.
        bd->pending_leave_frame = ImGui::GetFrameCount() + 1;
        return true;
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        if (!IsOverlayWindow(*bd, event->window.windowID)) {
            return false;
        }
        // On a loss ImGui releases the held keys, whose key-up events would go to another window.
        io.AddFocusEvent(event->type == SDL_EVENT_WINDOW_FOCUS_GAINED);
        return true;
    case SDL_EVENT_GAMEPAD_ADDED:
    case SDL_EVENT_GAMEPAD_REMOVED:
        // Only sets a flag, so several changes between two frames cost one new listing.
        bd->want_update_gamepads = true;
        return true;
    default:
        return false;
    }
}

void NewFrame(bool /*is_reusing_frame*/) {
    PlatformData* bd = Data();
    ASSERT_MSG(bd != nullptr,
               "Context or backend not initialized! Did you call ImGui::Sdl::Init()?");
    ImGuiIO& io = ImGui::GetIO();

    // Fixed while the process runs, so one query is enough.
    static const u64 frequency = SDL_GetPerformanceFrequency();
    u64 now = SDL_GetPerformanceCounter();
    // Forces at least one tick between frames. With both values at 1000, now becomes 1001; without
    // this the step could be 0, or the unsigned subtraction could wrap. ImGui requires a positive
    // DeltaTime.
    if (now <= bd->time) {
        now = bd->time + 1;
    }
    // The first frame has no earlier time to measure from and is taken as a sixtieth of a second.
    io.DeltaTime = bd->time > 0 ? Overlay::FrameStep(now - bd->time, frequency) : 1.0f / 60.0f;
    bd->time = now;

    // A leave while a button is held waits until every button is up.
    if (bd->pending_leave_frame != 0 && bd->mouse_buttons_down == 0) {
        bd->pending_leave_frame = 0;
        // This position is ImGui's way of saying that there is no mouse.
        io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    }
    UpdateMouse(*bd);
    UpdateCursor(*bd);
    UpdateGamepads(*bd);
}

void OnResize() {
    PlatformData* bd = Data();
    if (bd == nullptr) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(bd->window, &width, &height);
    io.DisplaySize = {static_cast<float>(width), static_cast<float>(height)};
    // A zero size would divide by zero below, so the earlier scale is kept.
    if (width > 0 && height > 0) {
        int pixel_width = 0;
        int pixel_height = 0;
        SDL_GetWindowSizeInPixels(bd->window, &pixel_width, &pixel_height);
        // Pixels per window unit: a 1280 x 720 window backed by 2560 x 1440 pixels gives 2 in both
        // directions.
        io.DisplayFramebufferScale = {static_cast<float>(pixel_width) / width,
                                      static_cast<float>(pixel_height) / height};
    }
}

void SetGamepadMode(GamepadMode mode, SDL_Gamepad** manual_gamepads, int manual_count) {
    PlatformData* bd = Data();
    if (bd == nullptr) {
        return;
    }
    // Must run before gamepad_mode changes, because the old mode decides whether the listed
    // handles are closed or merely dropped.
    CloseGamepads();
    if (mode == GamepadMode::Manual) {
        ASSERT_MSG(manual_gamepads != nullptr && manual_count > 0,
                   "manual_gamepads_array != nullptr && manual_gamepads_count > 0");
        // Only the pointers are copied. The caller keeps ownership and must leave the pads open
        // while they are in use here.
        for (int i = 0; i < manual_count; ++i) {
            bd->gamepads.push_back(manual_gamepads[i]);
        }
    } else {
        ASSERT_MSG(manual_gamepads == nullptr && manual_count <= 0,
                   "manual_gamepads_array == nullptr && manual_gamepads_count <= 0");
        // The new automatic mode finds its pads at the next NewFrame; until then the list is
        // empty.
        bd->want_update_gamepads = true;
    }
    bd->gamepad_mode = mode;
}

void CloseGamepads() {
    PlatformData* bd = Data();
    if (bd == nullptr) {
        return;
    }
    // Handles supplied by the caller are not closed, only forgotten by the resize below.
    if (bd->gamepad_mode != GamepadMode::Manual) {
        for (SDL_Gamepad* pad : bd->gamepads) {
            SDL_CloseGamepad(pad);
        }
    }
    bd->gamepads.resize(0);
}

} // namespace ImGui::Sdl
