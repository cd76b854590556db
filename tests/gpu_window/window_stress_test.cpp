// The window thread sums wheel steps and motion while another thread takes
// them, reads the capture flag and the text entry, and flips mouse look: no
// step is lost or counted twice.
#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
