// The window thread sums wheel steps and motion while another thread takes
// them, reads the capture flag and the text entry, and flips mouse look: no
// step is lost or counted twice. Text entries asked for from another thread
// end the window thread's waits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <SDL3/SDL.h>

#include "gpu/shim/window/window_sdl.h"
#include "xvfb/xvfb.h"

namespace {

TEST(WindowStress, SumsTakenFromAnotherThreadAddUp) {
    if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    Frontend::WindowSDL window{320, 200, "ks window stress"};
    SDL_Event f1{};
    f1.type = SDL_EVENT_KEY_DOWN;
    f1.key.key = SDLK_F1;
    f1.key.down = true;
    SDL_PushEvent(&f1);
    window.PollEvents();
    if (!window.IsMouseCaptured()) GTEST_SKIP() << "relative mouse mode refused";

    constexpr int kRounds = 400;
    constexpr int kEventsPerRound = 5;
    std::atomic<bool> done{false};
    std::atomic<long> taken_steps{0};
    std::atomic<double> taken_dx{0};
    std::thread reader{[&] {
        std::string text;
        bool look = false;
        while (!done.load()) {
            const Frontend::MouseTake take = window.TakeMouse();
            taken_steps += take.wheel_up;
            taken_dx = taken_dx.load() + take.dx;
            EXPECT_TRUE(window.IsMouseCaptured());
            window.PollTextInput(text);
            Frontend::WindowSDL::mouse_look = (look = !look);
        }
    }};
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kEventsPerRound; ++i) {
            SDL_Event wheel{};
            wheel.type = SDL_EVENT_MOUSE_WHEEL;
            wheel.wheel.y = 1.0f;
            SDL_PushEvent(&wheel);
            SDL_Event motion{};
            motion.type = SDL_EVENT_MOUSE_MOTION;
            motion.motion.xrel = 1.0f;
            SDL_PushEvent(&motion);
        }
        window.PollEvents();
    }
    done = true;
    reader.join();
    const Frontend::MouseTake rest = window.TakeMouse();
    EXPECT_EQ(taken_steps.load() + rest.wheel_up, kRounds * kEventsPerRound);
    EXPECT_DOUBLE_EQ(taken_dx.load() + rest.dx, kRounds * kEventsPerRound);
    Frontend::WindowSDL::mouse_look = true;
}

TEST(WindowStress, TextEntriesFromAnotherThreadEndTheWaits) {
    if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    Frontend::WindowSDL window{320, 200, "ks window wait stress"};
    constexpr int kRequests = 200;
    std::atomic<int> asked{0};
    std::thread asker{[&] {
        for (int i = 0; i < kRequests; ++i) {
            while (!window.IsWaiting()) std::this_thread::yield();
            window.BeginTextInput("x", "Name");
            asked = i + 1;
        }
    }};
    // Every request ends a wait (a minute each otherwise): the loop ends
    // once the last one was asked and handled.
    while (asked.load() < kRequests) ASSERT_TRUE(window.WaitEvents(60'000));
    asker.join();
    std::string text;
    EXPECT_EQ(window.PollTextInput(text), Frontend::TextInputStatus::Editing);
    EXPECT_EQ(text, "x");
    EXPECT_GE(window.EventWakes(), 1u);
}

} // namespace
