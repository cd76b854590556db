// The overlay's SDL3 platform layer with events handed to it as the window
// thread would, on SDL's off-screen video driver; gamepads are SDL virtual
// joysticks. What reaches Dear ImGui is read from its input queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gpu/imgui/renderer/imgui_impl_sdl3.h"
#include "gpu/imgui/renderer/overlay_rules.h"

namespace {

// Tests hand SDL events to the platform layer, or change virtual pads and run a platform frame,
// then compare what was added to Dear ImGui's input queue. SDL and the window last for the whole
// suite, while every test gets a new ImGui context with its own Init and Shutdown. No test calls
// ImGui::NewFrame, so the queue keeps growing and seen marks how far Drain has read. Pads attached
// by a test are detached in TearDown, so the next test starts without them.
class OverlayPlatform : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The hint must be set before SDL_Init, which is when the video driver is chosen.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        window = SDL_CreateWindow("overlay platform", 640, 480, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    void SetUp() override {
        ImGui::CreateContext();
        ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        ASSERT_TRUE(ImGui::Sdl::Init(window));
        window_id = SDL_GetWindowID(window);
        // A new context starts with an empty queue. An index kept from the previous test would
        // point past its end.
        seen = 0;
    }
    void TearDown() override {
        for (SDL_JoystickID pad : pads) {
            SDL_DetachVirtualJoystick(pad);
        }
        // The platform layer shuts down while its context still exists, so this has to come before
        // DestroyContext.
        ImGui::Sdl::Shutdown();
        ImGui::DestroyContext();
    }

    /// The input events queued since the last call. They stay queued: Dear
    /// ImGui drops an event that repeats the last queued state.
    static std::vector<ImGuiInputEvent> Drain() {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        std::vector<ImGuiInputEvent> events(g.InputEventsQueue.begin() + seen,
                                            g.InputEventsQueue.end());
        seen = g.InputEventsQueue.Size;
        return events;
    }
    static std::vector<ImGuiInputEvent> OfType(const std::vector<ImGuiInputEvent>& events,
                                               ImGuiInputEventType type) {
        std::vector<ImGuiInputEvent> out;
        for (const auto& e : events) {
            if (e.Type == type)
                out.push_back(e);
        }
        return out;
    }

    // Carries the overlay window's id, because ProcessEvent refuses keys meant for another window.
    // The modifiers travel in the event itself and need no key events of their own.
    SDL_Event KeyEvent(bool down, SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mod) const {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.windowID = window_id;
        e.key.key = key;
        e.key.scancode = scancode;
        e.key.mod = mod;
        e.key.down = down;
        return e;
    }
    SDL_Event WindowEvent(SDL_EventType type) const {
        SDL_Event e{};
        e.type = type;
        e.window.windowID = window_id;
        return e;
    }
    SDL_Event ButtonEvent(bool down, Uint8 button) const {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.windowID = window_id;
        e.button.button = button;
        e.button.down = down;
        return e;
    }

    // Returns an open joystick handle that the test closes itself; the device is detached in
    // TearDown through its id in pads.
    SDL_Joystick* AttachPad() {
        SDL_VirtualJoystickDesc desc;
        // Clears the struct and sets its version, so it must run before any field is filled in.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        // One bit per button or axis; the six axes, for example, give 0x3F. With all of them
        // present, the SDL_GAMEPAD_* constants also serve as the joystick's own indices, which the
        // tests rely on when setting buttons and axes.
        desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
        desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
        desc.name = "overlay test pad";
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        pads.push_back(id);
        // Setting virtual buttons and axes takes an open joystick, not just the id.
        SDL_Joystick* joystick = SDL_OpenJoystick(id);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        return joystick;
    }
    /// Applies virtual pad changes and runs one platform frame.
    static std::vector<ImGuiInputEvent> PadFrame() {
        // Values set on a virtual joystick take effect in this update, so it has to run before the
        // platform layer reads the pads.
        SDL_UpdateJoysticks();
        // Drops earlier events from view, so the result holds only what this frame added.
        Drain();
        ImGui::Sdl::NewFrame(false);
        return OfType(Drain(), ImGuiInputEventType_Key);
    }
    // The result points into the vector passed in, so keep that vector alive while using it. With
    // a temporary, only a comparison with nullptr inside the same expression is valid.
    static const ImGuiInputEvent* FindKey(const std::vector<ImGuiInputEvent>& events,
                                          ImGuiKey key) {
        for (const auto& e : events) {
            if (e.Type == ImGuiInputEventType_Key && e.Key.Key == key)
                return &e;
        }
        return nullptr;
    }

    static inline SDL_Window* window = nullptr;
    // Static so that the static Drain can use it. It is an index rather than a pointer because the
    // queue may reallocate as it grows.
    static inline int seen = 0;
    SDL_WindowID window_id = 0;
    std::vector<SDL_JoystickID> pads;
};

TEST_F(OverlayPlatform, RegistersUnderItsOwnName) {
    EXPECT_STREQ(ImGui::GetIO().BackendPlatformName, "imgui_impl_sdl3_mirrowen");
    EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasMouseCursors);
    EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasSetMousePos);
    // A repeated Init reports success and does not set the layer up twice, so the single Shutdown
    // in TearDown is enough.
    EXPECT_TRUE(ImGui::Sdl::Init(window)) << "a second Init keeps the first";
    // Init is expected to have set both hints by now.
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_MOUSE_AUTO_CAPTURE), "0");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH), "1");
}

TEST_F(OverlayPlatform, KeysComeAfterTheirModifiers) {
    struct Case {
        const char* what;
        SDL_Event event;
        // The expected events in queue order, with modifiers before the key so that a shortcut
        // sees the right modifier state when the key arrives.
        std::vector<std::pair<ImGuiKey, bool>> keys;
    };
    // The rows share one context and depend on their order, because only changed states are
    // queued. Row one does not list Alt and Super since they are already up. Row four releases the
    // Alt and Super of row three, and after that the last row has only its own key to report.
    const std::vector<Case> cases{
        {"ctrl and shift held, then A",
         KeyEvent(true, SDLK_A, SDL_SCANCODE_A, SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT),
         {{ImGuiMod_Ctrl, true}, {ImGuiMod_Shift, true}, {ImGuiKey_A, true}}},
        {"released with no modifier",
         KeyEvent(false, SDLK_A, SDL_SCANCODE_A, SDL_KMOD_NONE),
         {{ImGuiMod_Ctrl, false}, {ImGuiMod_Shift, false}, {ImGuiKey_A, false}}},
        {"alt and GUI",
         KeyEvent(true, SDLK_F5, SDL_SCANCODE_F5, SDL_KMOD_RALT | SDL_KMOD_LGUI),
         {{ImGuiMod_Alt, true}, {ImGuiMod_Super, true}, {ImGuiKey_F5, true}}},
        {"a key without counterpart still sends its modifiers",
         KeyEvent(true, SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP, SDL_KMOD_NONE),
         {{ImGuiMod_Alt, false}, {ImGuiMod_Super, false}}},
        {"keypad by scancode",
         KeyEvent(true, SDLK_END, SDL_SCANCODE_KP_1, SDL_KMOD_NONE),
         {{ImGuiKey_Keypad1, true}}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(ImGui::Sdl::ProcessEvent(&c.event)) << c.what;
        std::vector<std::pair<ImGuiKey, bool>> keys;
        for (const auto& e : Drain()) {
            // The event data is a union, so the type has to be checked before Key is read.
            ASSERT_EQ(e.Type, ImGuiInputEventType_Key) << c.what;
            keys.emplace_back(e.Key.Key, e.Key.Down);
        }
        EXPECT_EQ(keys, c.keys) << c.what;
    }
}

TEST_F(OverlayPlatform, MouseSourceButtonsAndWheel) {
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.windowID = window_id;
    motion.motion.x = 12.0f;
    motion.motion.y = 40.0f;
    // SDL gives mouse events made from touches this id, and the layer must pass that on as the
    // touch-screen source. The button events below leave the id at zero and must be reported as a
    // mouse again.
    motion.motion.which = SDL_TOUCH_MOUSEID;
    EXPECT_TRUE(ImGui::Sdl::ProcessEvent(&motion));
    auto events = Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].MousePos.MouseSource, ImGuiMouseSource_TouchScreen);
    EXPECT_EQ(events[0].MousePos.PosX, 12.0f);
    EXPECT_EQ(events[0].MousePos.PosY, 40.0f);

    // The two libraries number the buttons differently: SDL has middle as 2 and right as 3, Dear
    // ImGui has right as 1 and middle as 2. A plain subtraction of one would swap them.
    const std::vector<std::pair<Uint8, int>> buttons{{SDL_BUTTON_LEFT, 0},
                                                     {SDL_BUTTON_RIGHT, 1},
                                                     {SDL_BUTTON_MIDDLE, 2},
                                                     {SDL_BUTTON_X1, 3},
                                                     {SDL_BUTTON_X2, 4}};
    for (auto [sdl, imgui] : buttons) {
        for (bool down : {true, false}) {
            const SDL_Event e = ButtonEvent(down, sdl);
            EXPECT_TRUE(ImGui::Sdl::ProcessEvent(&e));
            events = Drain();
            ASSERT_EQ(events.size(), 1u) << int{sdl};
            EXPECT_EQ(events[0].MouseButton.Button, imgui);
            EXPECT_EQ(events[0].MouseButton.Down, down);
            EXPECT_EQ(events[0].MouseButton.MouseSource, ImGuiMouseSource_Mouse);
        }
    }
    // Dear ImGui gets five buttons, so a sixth is reported as unused and queues nothing.
    const SDL_Event sixth = ButtonEvent(true, 6);
    EXPECT_FALSE(ImGui::Sdl::ProcessEvent(&sixth));
    EXPECT_TRUE(Drain().empty());

    struct Wheel {
        float x, y, imgui_x, imgui_y;
    };
    // The horizontal direction is reversed and the vertical one kept, so (1, 2) arrives as (-1,
    // 2). NaN becomes 0, and infinite or huge steps stop at the limit with their sign, which for x
    // is the reversed one.
    const std::vector<Wheel> wheels{
        {1.0f, 2.0f, -1.0f, 2.0f},
        {-0.5f, -3.0f, 0.5f, -3.0f},
        {NAN, INFINITY, 0.0f, ImGui::Overlay::kMaxWheel},
        {1e30f, -1e30f, -ImGui::Overlay::kMaxWheel, -ImGui::Overlay::kMaxWheel}};
    for (const Wheel& w : wheels) {
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_WHEEL;
        e.wheel.windowID = window_id;
        e.wheel.x = w.x;
        e.wheel.y = w.y;
        EXPECT_TRUE(ImGui::Sdl::ProcessEvent(&e));
        events = Drain();
        // Both directions travel in a single wheel event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].MouseWheel.WheelX, w.imgui_x) << w.x;
        EXPECT_EQ(events[0].MouseWheel.WheelY, w.imgui_y) << w.y;
    }
}

TEST_F(OverlayPlatform, MouseLeaveWaitsForButtonsAndEnterCancelsIt) {
    // Runs one platform frame and looks for the position (-FLT_MAX, -FLT_MAX), which Dear ImGui
    // takes as "no mouse". The Drain beforehand hides events from earlier steps.
    const auto leave_applied = [&] {
        Drain();
        ImGui::Sdl::NewFrame(false);
        for (const auto& e : OfType(Drain(), ImGuiInputEventType_MousePos)) {
            if (e.MousePos.PosX == -FLT_MAX && e.MousePos.PosY == -FLT_MAX)
                return true;
        }
        return false;
    };
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.windowID = window_id;
    motion.motion.x = 5.0f;
    // A new context already has the mouse at "no mouse", and a leave would be dropped as a repeat.
    // This motion gives it a real position to leave from.
    ImGui::Sdl::ProcessEvent(&motion);
    const SDL_Event leave = WindowEvent(SDL_EVENT_WINDOW_MOUSE_LEAVE);
    const SDL_Event enter = WindowEvent(SDL_EVENT_WINDOW_MOUSE_ENTER);

    ImGui::Sdl::ProcessEvent(&leave);
    EXPECT_TRUE(leave_applied()) << "plain leave";
    EXPECT_FALSE(leave_applied()) << "only once";
    // The applied leave left the position at "no mouse" again. Without a new motion the next check
    // would pass even if the enter did not cancel anything.
    ImGui::Sdl::ProcessEvent(&motion);

    ImGui::Sdl::ProcessEvent(&leave);
    ImGui::Sdl::ProcessEvent(&enter);
    EXPECT_FALSE(leave_applied()) << "enter before the frame cancels the leave";
    ImGui::Sdl::ProcessEvent(&motion);

    const SDL_Event down = ButtonEvent(true, SDL_BUTTON_LEFT);
    const SDL_Event up = ButtonEvent(false, SDL_BUTTON_LEFT);
    // With a button held the leave stays pending over any number of frames, so a drag can go
    // outside the window without losing the mouse. The first frame after the release applies it.
    ImGui::Sdl::ProcessEvent(&down);
    ImGui::Sdl::ProcessEvent(&leave);
    EXPECT_FALSE(leave_applied()) << "button held";
    EXPECT_FALSE(leave_applied()) << "still held";
    ImGui::Sdl::ProcessEvent(&up);
    EXPECT_TRUE(leave_applied()) << "after the release";
}

TEST_F(OverlayPlatform, EventsOfOtherWindowsAndOtherKindsAreNotUsed) {
    // The key event also carries a modifier, so the empty queue below shows that the window is
    // checked before modifiers are sent.
    SDL_Event key = KeyEvent(true, SDLK_A, SDL_SCANCODE_A, SDL_KMOD_LCTRL);
    key.key.windowID = window_id + 100;
    SDL_Event text{};
    text.type = SDL_EVENT_TEXT_INPUT;
    text.text.windowID = window_id + 100;
    text.text.text = "x";
    SDL_Event focus = WindowEvent(SDL_EVENT_WINDOW_FOCUS_GAINED);
    // A window id of 0 stands for no window in SDL, and it must not pass as the overlay's window.
    focus.window.windowID = 0;
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    motion.motion.windowID = window_id + 1;
    SDL_Event unknown{};
    unknown.type = SDL_EVENT_USER + 7;
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    // Unused events must return false, so the caller can tell that the overlay did not take them.
    // The last two have kinds the layer does not handle.
    for (const SDL_Event* e : {&key, &text, &focus, &motion, &unknown, &quit}) {
        EXPECT_FALSE(ImGui::Sdl::ProcessEvent(e)) << e->type;
    }
    EXPECT_TRUE(Drain().empty());
    EXPECT_FALSE(ImGui::Sdl::ProcessEvent(nullptr));

    text.text.windowID = window_id;
    // The letter is two bytes in UTF-8, D0 B6, and must arrive as one character event with code
    // point 0x436, not as two.
    text.text.text = "ж";
    EXPECT_TRUE(ImGui::Sdl::ProcessEvent(&text));
    const auto events = Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Text.Char, 0x436u);
}

TEST_F(OverlayPlatform, FirstFrameIsASixtiethAndTimeAlwaysAdvances) {
    // There is no earlier frame to measure from, so the first step is a fixed 1/60 s.
    ImGui::Sdl::NewFrame(false);
    EXPECT_FLOAT_EQ(ImGui::GetIO().DeltaTime, 1.0f / 60.0f);
    // Frames run back to back, where the clock may hardly move between two calls. The step must
    // stay above zero even then.
    for (int i = 0; i < 100; ++i) {
        ImGui::Sdl::NewFrame(false);
        EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0f) << "frame " << i;
    }
}

TEST_F(OverlayPlatform, FirstGamepadDrivesNavigation) {
    SDL_Joystick* first = AttachPad();
    SDL_Joystick* second = AttachPad();
    ASSERT_TRUE(first && second);
    // Lets the platform layer find the pads and report their resting state, so the checks below
    // see only later changes.
    PadFrame();
    EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad);

    SDL_SetJoystickVirtualButton(second, SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(FindKey(PadFrame(), ImGuiKey_GamepadFaceDown), nullptr) << "the second pad is unused";

    // The frame may still hold release events, so the loop checks that no key is down instead of
    // expecting an empty list.
    SDL_SetJoystickVirtualButton(first, SDL_GAMEPAD_BUTTON_WEST, true);
    for (const auto& e : PadFrame()) {
        EXPECT_FALSE(e.Key.Down) << "WEST is unmapped, yet key " << e.Key.Key << " is down";
    }

    SDL_SetJoystickVirtualButton(first, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualAxis(first, SDL_GAMEPAD_AXIS_LEFTX, 32767);
    // SDL's stick Y axes grow downwards, so the lowest value means fully up and must appear as
    // RStickUp with 1.0.
    SDL_SetJoystickVirtualAxis(first, SDL_GAMEPAD_AXIS_RIGHTY, -32768);
    // A trigger's joystick axis spans the whole range and the gamepad scales
    // it to 0..32767: this is 3277 on the gamepad.
    SDL_SetJoystickVirtualAxis(first, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -26213);
    SDL_SetJoystickVirtualAxis(first, SDL_GAMEPAD_AXIS_LEFTY, 8000);
    const auto keys = PadFrame();
    // -26213 lies 6555 above the axis minimum, and halving the range makes that 3277, the smallest
    // trigger value that counts as pressed. Checking SDL's own reading first separates a scaling
    // difference from an error in the overlay.
    EXPECT_EQ(SDL_GetGamepadAxis(SDL_GetGamepadFromID(pads[0]), SDL_GAMEPAD_AXIS_RIGHT_TRIGGER),
              3277);
    const ImGuiInputEvent* face = FindKey(keys, ImGuiKey_GamepadFaceDown);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->Key.Down);
    struct Analog {
        ImGuiKey key;
        float value;
    };
    for (const Analog& a :
         {Analog{ImGuiKey_GamepadLStickRight, 1.0f}, Analog{ImGuiKey_GamepadRStickUp, 1.0f},
          Analog{ImGuiKey_GamepadR2, 3277 / 32767.0f}}) {
        const ImGuiInputEvent* e = FindKey(keys, a.key);
        ASSERT_NE(e, nullptr) << a.key;
        EXPECT_TRUE(e->Key.Down) << a.key;
        EXPECT_FLOAT_EQ(e->Key.AnalogValue, a.value) << a.key;
    }
    // A value inside the dead zone becomes 0 and not pressed. That repeats the key's resting
    // state, so Dear ImGui queues no event at all.
    EXPECT_EQ(FindKey(keys, ImGuiKey_GamepadLStickDown), nullptr) << "8000 is inside the dead zone";
    // WEST is still held from the earlier step and must stay without an event here too.
    EXPECT_EQ(FindKey(keys, ImGuiKey_GamepadFaceLeft), nullptr);

    SDL_CloseJoystick(first);
    SDL_CloseJoystick(second);
}

TEST_F(OverlayPlatform, ClipboardTextBelongsToTheLayerUntilTheNextRead) {
    ImGuiPlatformIO& io = ImGui::GetPlatformIO();
    // Init puts the clipboard functions into the platform IO; calling them directly takes the same
    // route as Dear ImGui's own copy and paste.
    io.Platform_SetClipboardTextFn(ImGui::GetCurrentContext(), "first");
    // The returned pointer belongs to the platform layer. The caller must not free it, and must
    // compare or copy the text before reading the clipboard again.
    const char* first = io.Platform_GetClipboardTextFn(ImGui::GetCurrentContext());
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "first");
    io.Platform_SetClipboardTextFn(ImGui::GetCurrentContext(), "второй");
    // The previous text is freed by this read (a leak or a double free shows
    // under the address sanitizer); Shutdown frees the last one.
    EXPECT_STREQ(io.Platform_GetClipboardTextFn(ImGui::GetCurrentContext()), "второй");
}

} // namespace
