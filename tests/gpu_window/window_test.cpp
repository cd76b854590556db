// The game window on a private X server: scripted input reaches the bridge's
// sums, a window manager's close request closes it, and the window thread
// ends the process with 0 when the user closes the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <SDL3/SDL.h>

#include "child_process/child_process.h"
#include "gpu/gpu_library.h"
#include "gpu/shim/window/window_sdl.h"
#include "xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Frontend::TextInputStatus;

class GameWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    }
};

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

SDL_Event Key(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = key;
    e.key.down = true;
    return e;
}

SDL_Event Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_EVENT_TEXT_INPUT;
    e.text.text = text;
    return e;
}

TEST_F(GameWindow, MouseEventsAddUpUntilTaken) {
    Frontend::WindowSDL window{640, 360, "ks window input"};
    Push(Motion(3.5f, -1.0f));
    Push(Motion(0.5f, -2.0f));
    Push(Wheel(2.7f));  // truncated: 2 up
    Push(Wheel(-1.2f)); // 1 down
    Push(Wheel(0.4f));  // truncated to nothing
    ASSERT_TRUE(window.PollEvents());
    const Frontend::MouseTake take = window.TakeMouse();
    EXPECT_DOUBLE_EQ(take.dx, 4.0);
    EXPECT_DOUBLE_EQ(take.dy, -3.0);
    EXPECT_EQ(take.wheel_up, 2);
    EXPECT_EQ(take.wheel_down, 1);
    const Frontend::MouseTake again = window.TakeMouse();
    EXPECT_EQ(again.dx, 0.0);
    EXPECT_EQ(again.wheel_up, 0);
}

TEST_F(GameWindow, TextInputEditsAcceptsAndCancels) {
    Frontend::WindowSDL window{640, 360, "ks window text"};
    std::string text;
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Cancelled);

    window.BeginTextInput("Zarvi\xC3\xA9", "Name"); // ends in a two-byte character
    Push(Key(SDLK_BACKSPACE));                     // removes the whole character
    Push(Text("k!"));
    Push(Key(SDLK_BACKSPACE));
    ASSERT_TRUE(window.PollEvents());
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Editing);
    EXPECT_EQ(text, "Zarvik");
    Push(Key(SDLK_RETURN));
    Push(Text("ignored after accepting"));
    ASSERT_TRUE(window.PollEvents());
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Accepted);
    EXPECT_EQ(text, "Zarvik");

    window.BeginTextInput("", "Name");
    for (int i = 0; i < 3; ++i) Push(Key(SDLK_BACKSPACE)); // never below empty
    Push(Key(SDLK_ESCAPE));
    ASSERT_TRUE(window.PollEvents());
    EXPECT_EQ(window.PollTextInput(text), TextInputStatus::Cancelled);
    EXPECT_EQ(text, "");
}

TEST_F(GameWindow, AWindowManagerCloseRequestClosesIt) {
    Frontend::WindowSDL window{640, 360, "ks window close"};
    ASSERT_TRUE(window.PollEvents());
    ASSERT_EQ(ks::test::CloseWindowByTitle("ks window close", 400ms), 1);
    bool open = true;
    for (int i = 0; i < 500 && open; ++i) {
        open = window.PollEvents();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(open);
}

TEST(GameWindowChild, StartTheLibraryAndWait) {
    if (!ks::test::IsChild()) GTEST_SKIP();
    const KsGpuConfig config{"ks window process", nullptr, nullptr, 0, 0, 0, 900};
    ASSERT_EQ(dhgpu_init(&config), 0);
    std::printf("window ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(60s); // the window thread ends the process
    std::printf("still running\n");
}

TEST_F(GameWindow, ClosingTheWindowEndsTheProcessWithZero) {
    std::thread user{[] { ks::test::CloseWindowByTitle("ks window process", 20s); }};
    const auto child =
        ks::test::RunSelf("GameWindowChild.StartTheLibraryAndWait", {{"KS_GPU_LOG", "info"}});
    user.join();
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_THAT(child.out, ::testing::HasSubstr("window ready"));
    EXPECT_THAT(child.out, ::testing::Not(::testing::HasSubstr("still running")));
    EXPECT_THAT(child.err, ::testing::HasSubstr("<Info> window_thread.cpp:"));
    EXPECT_THAT(child.err, ::testing::HasSubstr("Window closed by user"));
}

} // namespace
