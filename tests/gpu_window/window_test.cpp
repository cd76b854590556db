// The game window on a private X server: scripted input reaches the bridge's
// sums, a window manager's close request closes it, and the window thread
// ends the process with 0 when the user closes the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <SDL3/SDL.h>

#include "child_process/child_process.h"
#include "gpu/gpu_library.h"
#include "gpu/window_thread.h"
#include "gpu/shim/window/window_sdl.h"
#include "fake_renderdoc/fake_renderdoc.h"
#include "gpu/video_core/renderdoc/renderdoc.h"
#include "xvfb/window_title.h"
#include "xvfb/xdotool.h"
#include "xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Frontend::TextInputStatus;

class GameWindow : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so machines without Xvfb report a
    // skip and not a failure.
    void SetUp() override {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    }
};

// A failed assertion here returns from this helper only; the calling test is marked failed but
// carries on.
void Push(SDL_Event event) {
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
}

SDL_Event Motion(float dx, float dy) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

SDL_Event Wheel(float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_WHEEL;
    e.wheel.y = y;
    return e;
}

// Repeat stays false from the zero initialisation, so this is a fresh press; a held key needs the
// flag set by the caller.
SDL_Event Key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = key;
    e.key.down = true;
    return e;
}

// The event carries only the pointer, so the text must live until the window has polled it. String
// literals do.
SDL_Event Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.text = text;
    return e;
}

SDL_Event Button(Uint8 button) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = button;
    e.button.down = true;
    return e;
}

SDL_Event WindowEvent(SDL_EventType type, Sint32 data1 = 0, Sint32 data2 = 0) {
    SDL_Event e{};
    e.type = type;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

// For tests that expect the window to stay open: PollEvents returns false once it has closed.
void PollOnce(Frontend::WindowSDL& window) {
    ASSERT_TRUE(window.PollEvents());
}

// Captures through F1 and waits until SDL has settled relative mode.
bool Capture(Frontend::WindowSDL& window) {
    Push(Key(SDLK_F1));
    window.PollEvents();
    // False when relative mouse mode was refused, which lets the caller skip instead of fail.
    return window.IsMouseCaptured();
}

TEST_F(GameWindow, ReportsItsPixelSizeAndX11Handles) {
    Frontend::WindowSDL window{640, 360, "ks window handles"};
    EXPECT_EQ(window.GetWidth(), 640);
    EXPECT_EQ(window.GetHeight(), 360);
    const Frontend::WindowSystemInfo& info = window.GetWindowInfo();
    EXPECT_EQ(info.type, Frontend::WindowSystemType::X11);
    EXPECT_NE(info.display_connection, nullptr);
    EXPECT_NE(info.render_surface, nullptr);
    // The event is pushed by hand and nothing resizes the X window, so 800x600 can only come from
    // the event's two data fields.
    Push(WindowEvent(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED, 800, 600));
    PollOnce(window);
    EXPECT_EQ(window.GetWidth(), 800);
    EXPECT_EQ(window.GetHeight(), 600);
}

// The settings are read while a window is constructed, so each round sets the environment first
// and then opens a window of its own. One bad or absent value drops both: "320" without a height
// gives 640x360, not 320x360.
TEST_F(GameWindow, SizeSettingsReplaceTheRequestOnlyWhenBothAreWholeNumbers) {
    struct Case {
        const char* width;
        const char* height;
        int expected_width;
        int expected_height;
    };
    const Case cases[] = {
        {"320", "240", 320, 240},
        {"320", nullptr, 640, 360},
        {"0", "240", 640, 360},
        {"99999999999", "240", 640, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + "x" + (c.height ? c.height : "unset"));
        setenv("KS_WINDOW_WIDTH", c.width, 1);
        // Unsetting matters here: the height left by the round before would otherwise make this a
        // valid pair.
        if (c.height) setenv("KS_WINDOW_HEIGHT", c.height, 1); else unsetenv("KS_WINDOW_HEIGHT");
        Frontend::WindowSDL window{640, 360, "ks window size"};
        EXPECT_EQ(window.GetWidth(), c.expected_width);
        EXPECT_EQ(window.GetHeight(), c.expected_height);
    }
    // The environment belongs to the process, and later windows would take their size from what is
    // left in it.
    unsetenv("KS_WINDOW_WIDTH");
    unsetenv("KS_WINDOW_HEIGHT");
}

TEST_F(GameWindow, MotionAndWheelAddUpWhileCapturedUntilTaken) {
    Frontend::WindowSDL window{640, 360, "ks window input"};
    Push(Motion(9.0f, 9.0f)); // not captured: no motion is summed
    PollOnce(window);
    if (!Capture(window)) GTEST_SKIP() << "relative mouse mode refused: " << SDL_GetError();
    // The moves add up to 3.5 + 0.5 = 4 and -1 - 2 = -3. Wheel amounts are cut to whole steps one
    // event at a time, with up and down summed apart: 2.7 and 0.4 give 2 up, where cutting their
    // sum of 3.1 would give 3.
    Push(Motion(3.5f, -1.0f));
    Push(Motion(0.5f, -2.0f));
    Push(Wheel(2.7f));  // 2 up
    Push(Wheel(-1.2f)); // 1 down
    Push(Wheel(0.4f));  // nothing
    Push(Wheel(-0.5f)); // nothing
    PollOnce(window);
    const Frontend::MouseTake take = window.TakeMouse();
    EXPECT_DOUBLE_EQ(take.dx, 4.0);
    EXPECT_DOUBLE_EQ(take.dy, -3.0);
    EXPECT_EQ(take.wheel_up, 2);
    EXPECT_EQ(take.wheel_down, 1);
    // Taking the sums also resets them, so a second take without new events finds zero.
    const Frontend::MouseTake again = window.TakeMouse();
    EXPECT_EQ(again.dx, 0.0);
    EXPECT_EQ(again.wheel_up, 0);

    // Amounts past the int range and sums that would overflow hold at INT_MAX.
    Push(Wheel(3e9f));
    // One amount of 3e9 is already past INT_MAX (2147483647) and is held there; the second checks
    // that adding to a full sum does not wrap. The downward sum is kept as a positive count, so it
    // too ends at INT_MAX.
    Push(Wheel(3e9f));
    Push(Wheel(-1e10f));
    PollOnce(window);
    const Frontend::MouseTake held = window.TakeMouse();
    EXPECT_EQ(held.wheel_up, INT_MAX);
    EXPECT_EQ(held.wheel_down, INT_MAX);

    // Focus loss releases the capture and clears the sums.
    Push(Motion(5.0f, 5.0f));
    // Both events are handled in one poll, motion first, so the 5 is summed while still captured
    // and must then be dropped with the capture.
    Push(WindowEvent(SDL_EVENT_WINDOW_FOCUS_LOST));
    PollOnce(window);
    EXPECT_FALSE(window.IsMouseCaptured());
    EXPECT_EQ(window.TakeMouse().dx, 0.0);
}

TEST_F(GameWindow, ClicksCaptureOnlyWithMouseLookButF1AlwaysToggles) {
    Frontend::WindowSDL window{640, 360, "ks window look"};
    // One event and the state expected after it. The capture carries over from step to step, so
    // the rows depend on their order.
    struct Step {
        bool mouse_look;
        SDL_Event event;
        bool captured_after;
    };
    const Step steps[] = {
        {false, Button(SDL_BUTTON_LEFT), false},
        {false, Key(SDLK_F1), true},
        {false, Key(SDLK_F1), false},
        {true, Button(SDL_BUTTON_RIGHT), false},
        {true, Button(SDL_BUTTON_LEFT), true},
        {true, Button(SDL_BUTTON_LEFT), true}, // already captured
        {true, Key(SDLK_F1), false},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // The flag is static, shared by all windows, and has to be set before the poll that
        // handles the event.
        Frontend::WindowSDL::mouse_look = steps[i].mouse_look;
        Push(steps[i].event);
        PollOnce(window);
        // Step 1 is the first that should capture; if it does not, the later steps have nothing to
        // show.
        if (i == 1 && !window.IsMouseCaptured()) GTEST_SKIP() << "relative mouse mode refused";
        EXPECT_EQ(window.IsMouseCaptured(), steps[i].captured_after) << "step " << i;
    }
    // The static flag outlives this window, so it is set back to true for the tests after it.
    Frontend::WindowSDL::mouse_look = true;
}

TEST_F(GameWindow, TextEntryEditsAcceptsAndCancelsAndOwnsTheKeys) {
    Frontend::WindowSDL window{640, 360, "ks window text"};
    std::string text;
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Editing); // idle, nothing yet

    // On X11 the surface handle holds the window's identifier as a pointer; the title is read back
    // from the X server with it.
    const auto id = reinterpret_cast<std::uintptr_t>(window.GetWindowInfo().render_surface);
    window.BeginTextInput("Zarvi\xC3\xA9", "Name"); // ends in a two-byte character
    PollOnce(window);                               // the entry starts
    EXPECT_EQ(ks::test::WindowName(id),
              "ks window text \xE2\x80\x94 Name: Zarvi\xC3\xA9_  (Enter = OK, Esc = cancel)");
    // The text goes from "Zarvi\xC3\xA9" to "Zarvi", to "Zarvik" plus a four-byte character, and
    // back to "Zarvik". A backspace that removed one byte would leave broken UTF-8 behind.
    Push(Key(SDLK_BACKSPACE));
    Push(Text("k\xF0\x9F\x98\x80"));
    Push(Key(SDLK_BACKSPACE)); // the four-byte character goes whole
    Push(Key(SDLK_F12));       // keys of the entry: no capture request
    Push(Key(SDLK_PRINTSCREEN));
    Push(Key(SDLK_F1));        // no mouse capture
    PollOnce(window);
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Editing);
    EXPECT_EQ(text, "Zarvik");
    EXPECT_FALSE(window.IsMouseCaptured());
    // Keypad Enter accepts as Return does. The text pushed after it arrives in the same poll, when
    // the entry is already over, and must not be appended.
    Push(Key(SDLK_KP_ENTER));
    Push(Text("ignored after accepting"));
    PollOnce(window);
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Accepted);
    EXPECT_EQ(text, "Zarvik");
    EXPECT_EQ(ks::test::WindowName(id), "ks window text");

    window.BeginTextInput("\x80\x80", "Name"); // invalid UTF-8
    for (int i = 0; i < 3; ++i) Push(Key(SDLK_BACKSPACE)); // never below empty
    Push(Key(SDLK_ESCAPE));
    PollOnce(window);
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Cancelled);
    // Empty because of the backspaces and not because of Escape: a cancelled entry still hands
    // back its text, as the typing test shows with "Brimbo".
    EXPECT_EQ(text, "");
}

// The window thread sleeps until something happens: a text entry asked for
// from another thread ends its wait at once, and nothing else does (the one
// empty wake allowed is the cursor's hiding time). A wait that polled would
// wake many times while the other thread takes its time.
TEST_F(GameWindow, AWaitEndsForAnotherThreadsRequestAndNotBefore) {
    Frontend::WindowSDL window{640, 360, "ks window wait"};
    const auto id = reinterpret_cast<std::uintptr_t>(window.GetWindowInfo().render_surface);
    // The counter may already have moved while the window opened, so only the difference from here
    // counts.
    const u64 empty_before = window.EmptyWakes();
    // The request is held back until the window thread is really waiting; made earlier, it would
    // be picked up without having to end a wait.
    std::thread other([&] {
        while (!window.IsWaiting()) std::this_thread::yield();
        std::this_thread::sleep_for(50ms); // room for a polling wait to show itself
        window.BeginTextInput("", "Name");
    });
    bool started = false;
    // Other window events may end a wait first, so the loop goes on until the title shows the
    // entry. A request that failed to wake the window would hold a wait for up to its full 60,000
    // ms.
    for (int i = 0; i < 100 && !started; ++i) {
        ASSERT_TRUE(window.WaitEvents(60'000));
        started = ks::test::WindowName(id).find("Name:") != std::string::npos;
    }
    other.join();
    EXPECT_TRUE(started);
    EXPECT_LE(window.EmptyWakes() - empty_before, 1u);
    EXPECT_GE(window.EventWakes(), 1u);
}

// With a joystick open SDL's own wait polls every millisecond; the window
// thread polls every 2 ms instead, as before the wait: each call returns
// without an event (a wait would sleep the whole minute).
TEST_F(GameWindow, WithAJoystickOpenTheWaitPolls) {
    Frontend::WindowSDL window{640, 360, "ks window joystick"};
    SDL_VirtualJoystickDesc desc;
    // Clears the description and fills in its version field, so it must come before the other
    // fields are set.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.name = "ks test pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    if (id == 0) GTEST_SKIP() << "no virtual joystick: " << SDL_GetError();
    // Attaching the pad is not enough; the polling depends on a joystick being open.
    SDL_Joystick* joystick = SDL_OpenJoystick(id);
    ASSERT_NE(joystick, nullptr) << SDL_GetError();
    const u64 empty_before = window.EmptyWakes();
    // Each call must come back with true and at least one empty wake despite the one-minute limit,
    // hence the 5 or more below.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(window.WaitEvents(60'000));
    EXPECT_GE(window.EmptyWakes() - empty_before, 5u);
    SDL_CloseJoystick(joystick);
    SDL_DetachVirtualJoystick(id);
}

TEST(GameWindowChild, CaptureKeysWithRepeats) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    ASSERT_TRUE(ks::test::StartPrivateXvfb());
    ASSERT_TRUE(ks::test::PreloadFakeRenderDoc());
    VideoCore::LoadRenderDoc();
    Frontend::WindowSDL window{640, 360, "ks window capture"};
    // What a held key sends: the same key-down event, marked as a repeat.
    SDL_Event repeat = Key(SDLK_F12);
    repeat.key.repeat = true;
    Push(Key(SDLK_F12));
    Push(repeat);
    Push(Key(SDLK_PRINTSCREEN));
    PollOnce(window);
    // Three presses are pending by now, yet this starts a single capture, because the switch does
    // not count presses.
    VideoCore::StartCapture(); // the command processor wakes once
    VideoCore::EndCapture();
    for (const std::string& line : ks::test::FakeRenderDocCalls()) std::printf("call: %s\n", line.c_str());
}

TEST_F(GameWindow, EveryCaptureKeyPressIsAnnouncedAndOneCaptureFollows) {
    const auto child = ks::test::RunSelf("GameWindowChild.CaptureKeysWithRepeats");
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    int announced = 0;
    for (const std::string& line : ks::test::Lines(child.err)) {
        // The comparison adds 1 or 0. It needs the whole line, so a message with a log prefix in
        // front would not count.
        announced += line == ">>> [Kestrane] RenderDoc capture triggered (F12/PrintScreen)! <<<";
    }
    // F12, its repeat and PrintScreen: repeats are announced like fresh presses.
    EXPECT_EQ(announced, 3);
    int starts = 0;
    for (const std::string& line : ks::test::Lines(child.out)) starts += line == "call: StartFrameCapture all";
    EXPECT_EQ(starts, 1) << child.out;
}

// The user's real keyboard through the X server.
TEST_F(GameWindow, TypedTextShowsInTheTitleAndReturnOrEscapeEndTheEntry) {
    if (!ks::test::HasXdotool()) GTEST_SKIP() << "xdotool is not installed";
    Frontend::WindowSDL window{640, 360, "ks window typing"};
    const auto id = reinterpret_cast<std::uintptr_t>(window.GetWindowInfo().render_surface);
    // Polls until the condition holds, for at most 1000 rounds of 5 ms, about five seconds. It
    // returns quietly when time runs out, so the check after each call is what reports a failure.
    const auto pump = [&window](auto done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            window.PollEvents();
            std::this_thread::sleep_for(5ms);
        }
    };
    // The condition is never met, so this uses up all the rounds and gives the X server time to
    // show the window before keys are sent.
    pump([] { return false; }); // mapped and shown
    struct Case {
        const char* end_key;
        TextInputStatus outcome;
    };
    for (const Case c : {Case{"Return", TextInputStatus::Accepted},
                         Case{"Escape", TextInputStatus::Cancelled}}) {
        SCOPED_TRACE(c.end_key);
        window.BeginTextInput("", "Name");
        // The prompt with an empty text shows that the entry has begun; keys sent sooner could
        // arrive before it and be lost.
        pump([&] {
            return ks::test::WindowName(id) ==
                   "ks window typing \xE2\x80\x94 Name: _  (Enter = OK, Esc = cancel)";
        });
        ASSERT_TRUE(ks::test::TypeText(id, "Brimbo"));
        const std::string shown =
            "ks window typing \xE2\x80\x94 Name: Brimbo_  (Enter = OK, Esc = cancel)";
        pump([&] { return ks::test::WindowName(id) == shown; });
        EXPECT_EQ(ks::test::WindowName(id), shown);
        ASSERT_TRUE(ks::test::TapKey(id, c.end_key));
        std::string text;
        pump([&] { return window.PollTextInput(text) != TextInputStatus::Editing; });
        // The pump has already read the outcome once, so this also checks that it stays readable
        // after the entry ends.
        EXPECT_EQ(window.PollTextInput(text), c.outcome);
        EXPECT_EQ(text, "Brimbo");
        EXPECT_EQ(ks::test::WindowName(id), "ks window typing");
    }
}

TEST_F(GameWindow, AWindowManagerCloseRequestClosesIt) {
    Frontend::WindowSDL window{640, 360, "ks window close"};
    ASSERT_TRUE(window.PollEvents());
    // The result is the number of windows asked to close, and the title must match this one alone.
    ASSERT_EQ(ks::test::CloseWindowByTitle("ks window close", 400ms), 1);
    bool open = true;
    const auto until = std::chrono::steady_clock::now() + 30s;
    // The request reaches the window through the X server, so it may take several polls before
    // PollEvents returns false; the deadline keeps a lost request from hanging the test.
    while (open && std::chrono::steady_clock::now() < until) {
        open = window.PollEvents();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(open);
}

TEST(GameWindowChild, StartTheLibraryAndWait) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    // The title is the one the parent closes the window by. Of the numbers only the last is set,
    // and the parent expects 1280x900.
    const KsGpuConfig config{"ks window process", nullptr, nullptr, 0, 0, 0, 900};
    ASSERT_EQ(dhgpu_init(&config), 0);
    const Frontend::WindowSDL* window = Gpu::RuntimeWindow();
    ASSERT_NE(window, nullptr);
    std::printf("window ready, %dx%d on X11: %d\n", window->GetWidth(), window->GetHeight(),
                window->GetWindowInfo().type == Frontend::WindowSystemType::X11 ? 1 : 0);
    // Output to a pipe is buffered, and the window thread may end the process before a normal exit
    // would write it out.
    std::fflush(stdout);
    // Tell the parent the line is out: closing the window ends this process at once.
    if (const char* ready = std::getenv("KS_TEST_READY_FILE")) std::ofstream{ready} << "ready";
    // Only an upper limit: reaching the next line means that closing the window did not end the
    // process, and the parent looks for that text.
    std::this_thread::sleep_for(60s); // the window thread ends the process
    std::printf("still running\n");
}

TEST_F(GameWindow, ClosingTheWindowEndsTheProcessWithZero) {
    // The process id in the name keeps test runs at the same time from seeing each other's file.
    const std::filesystem::path ready =
        std::filesystem::temp_directory_path() / ("ks_window_ready_" + std::to_string(getpid()));
    // A file left by an earlier process with the same id would make the user close the window too
    // soon.
    std::filesystem::remove(ready);
    // RunSelf returns only after the child has ended, so the user has to act from a second thread.
    std::thread user{[&ready] {
        // The user closes the window once the child has reported it.
        for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ks::test::CloseWindowByTitle("ks window process", 20s);
    }};
    const auto child = ks::test::RunSelf("GameWindowChild.StartTheLibraryAndWait",
                                         {{"KS_GPU_LOG", "info"}, {"KS_TEST_READY_FILE", ready.string()}});
    std::filesystem::remove(ready);
    user.join();
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_THAT(child.out, ::testing::HasSubstr("window ready, 1280x900 on X11: 1"));
    EXPECT_THAT(child.out, ::testing::Not(::testing::HasSubstr("still running")));
    // Info lines are why the child runs with KS_GPU_LOG set to "info".
    EXPECT_THAT(child.err, ::testing::HasSubstr("<Info> window_thread.cpp:"));
    EXPECT_THAT(child.err, ::testing::HasSubstr("Window closed by user"));
}

} // namespace
