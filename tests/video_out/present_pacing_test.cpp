// The present thread's pacing, read from the stand-in presenter's time
// stamps: the two loops, flip rates, the frame limit, idle rounds and the
// bounded synchronous flip. Environment cases run in child processes.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "child_process/child_process.h"
#include "video_out_kit.h"

namespace ks::test {
namespace {

using namespace std::chrono_literals;

class PresentPacing : public VideoOutFixture {
protected:
    /// Submits n flips of buffer 0 and waits until all are shown.
    void FlipAndWait(u32 n) {
        const u64 before = Status().count;
        for (u32 i = 0; i < n; ++i) ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
        ASSERT_TRUE(WaitFor([&] { return Status().count == before + n; }));
    }
    /// Whether the game-flip presents from the first-th on keep a frame
    /// limit: no gap shrinks to what an unlimited loop shows (a small
    /// fraction of the interval), and on average the flips keep the interval,
    /// which a wrong interval fails.
    ::testing::AssertionResult FrameLimited(std::size_t first, std::chrono::nanoseconds interval) {
        const auto presents = FlipPresents();
        if (presents.size() < first + 3) {
            return ::testing::AssertionFailure() << presents.size() - first << " presents";
        }
        std::chrono::nanoseconds shortest = std::chrono::hours{1};
        for (std::size_t i = first + 1; i < presents.size(); ++i) {
            shortest = std::min(shortest, std::chrono::nanoseconds{presents[i].time - presents[i - 1].time});
        }
        const auto gaps = static_cast<long>(presents.size() - first - 1);
        const std::chrono::nanoseconds mean{(presents.back().time - presents[first].time) / gaps};
        if (shortest <= interval / 2 || mean < interval - 1ms) {
            return ::testing::AssertionFailure() << "shortest gap " << shortest.count() << " ns, mean "
                                                 << mean.count() << " ns";
        }
        return ::testing::AssertionSuccess();
    }
    /// Submits n flips and checks that their presents keep the frame limit.
    /// The limiter spaces the flips where it decides them and keeps its pace;
    /// a present is stamped a little later, and a loaded machine can delay
    /// one stamp by a scheduling slice, which shortens the span after it. So
    /// a few rounds are tried: a wrong interval fails every one of them.
    void ExpectFrameLimited(u32 n, std::chrono::nanoseconds interval) {
        ::testing::AssertionResult limited = ::testing::AssertionFailure();
        for (int round = 0; round < 3 && !limited; ++round) {
            const std::size_t first = FlipPresents().size();
            FlipAndWait(n);
            limited = FrameLimited(first, interval);
        }
        EXPECT_TRUE(limited);
    }
    void StartOpen(const VideoOutSettings& settings) {
        Start(settings);
        Open();
        ASSERT_EQ(Register(0, 1), 0);
    }
};

TEST_F(PresentPacing, EventDrivenVblanksComeOnlyWithFlips) {
    StartOpen(EventDriven());
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(Vblanks(), 0u);
    // A waiter wakes at the next flip's vblank. A loaded machine may start
    // its wait only after a flip's vblank, which left it waiting for the next
    // flip forever: flips go on, one at a time, until it has woken.
    std::atomic<bool> woke{false};
    std::thread waiter([&woke] {
        EXPECT_EQ(sceVideoOutWaitVblank(1), 0);
        woke = true;
    });
    u64 flips = 0;
    do {
        FlipAndWait(1);
        ++flips;
    } while (!WaitFor([&] { return woke.load(); }, 200ms) && flips < 20);
    ASSERT_TRUE(woke.load()) << flips << " flips did not wake the waiter";
    waiter.join();
    EXPECT_EQ(Vblanks(), flips);
    FlipAndWait(3);
    EXPECT_TRUE(WaitFor([&] { return Vblanks() == flips + 3; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Vblanks(), flips + 3);
}

TEST_F(PresentPacing, TimedFlipRates) {
    const struct {
        s32 force_rate;
        s32 game_rate;
        u64 every; // a flip at most every this many vblanks
    } cases[] = {{0, 1, 1}, {-1, 1, 2}, {-1, -3, 1}, {2, 0, 3}};
    for (const auto& c : cases) {
        // 60 Hz: a vblank lasts long enough that a busy machine does not let several
        // pass while one flip is being shown.
        Start(VideoOutSettings{1920, 1080, 60, c.force_rate, 0, false, 2});
        Open();
        ASSERT_EQ(Register(0, 1), 0);
        ASSERT_EQ(sceVideoOutSetFlipRate(1, c.game_rate), 0);
        // Never faster than the rate allows, in every round. A flip every
        // vblank: a loaded machine can let a few more pass in one round,
        // a halved rate lets at least 10 pass in each, so a few are tried.
        const int rounds = c.every == 1 ? 3 : 1;
        bool every_vblank = false;
        for (int round = 0; round < rounds && !every_vblank; ++round) {
            const u64 start = Vblanks();
            FlipAndWait(6);
            const u64 passed = Vblanks() - start;
            EXPECT_GE(passed, c.every * 5) << c.force_rate << " " << c.game_rate;
            every_vblank = passed < 10u;
        }
        if (c.every == 1) {
            EXPECT_TRUE(every_vblank) << c.force_rate << " " << c.game_rate;
        }
        gpu.Drain();
        driver.reset();
    }
}

TEST_F(PresentPacing, FrameLimitSpacesFlipsInBothLoops) {
    for (const s32 hz : {0, 120}) {
        Start(VideoOutSettings{1920, 1080, hz, 0, 30, false, 2});
        Open();
        ASSERT_EQ(Register(0, 1), 0);
        SCOPED_TRACE(hz);
        ExpectFrameLimited(5, 33'333'333ns);
        gpu.Drain();
        driver.reset();
    }
}

TEST_F(PresentPacing, IdleRounds) {
    const struct {
        s32 hz;
        bool open;
        bool keep_drawing;
    } cases[] = {{0, false, false}, {0, true, false}, {0, true, true},
                 {100, false, false}, {100, true, false}, {100, true, true}};
    for (const auto& c : cases) {
        presenter.SetMustKeepDrawing(c.keep_drawing);
        Start(VideoOutSettings{1920, 1080, c.hz, 0, 0, false, 2});
        if (c.open) {
            Open();
            ASSERT_EQ(Register(0, 1), 0);
            FlipAndWait(1);
        }
        const std::size_t calls_before = presenter.Calls().size();
        std::this_thread::sleep_for(250ms);
        u32 blanks = 0, redraws = 0, others = 0;
        const auto calls = presenter.Calls();
        for (std::size_t i = calls_before; i < calls.size(); ++i) {
            const PresenterCall& call = calls[i];
            if (call.name == "PrepareBlankFrame") {
                EXPECT_TRUE(call.flag_a) << "recorded on the present thread";
            } else if (call.name == "Present" && !call.flag_a && !call.flag_b) {
                ++blanks;
            } else if (call.name == "Present" && call.flag_a && call.flag_b) {
                ++redraws;
            } else if (call.name == "Present") {
                ++others;
            }
        }
        const std::string name = std::to_string(c.hz) + (c.open ? " open" : " closed") +
                                 (c.keep_drawing ? " keep" : "");
        EXPECT_EQ(others, 0u) << name;
        EXPECT_EQ(blanks > 0, !c.open) << name;
        EXPECT_EQ(redraws > 0, c.open && c.keep_drawing) << name;
        gpu.Drain();
        driver.reset();
    }
}

TEST_F(PresentPacing, StoppingThePresentThreadWakesASynchronousSubmitter) {
    // A submitter the stop wakes returns before the 100 ms bound of its wait
    // could have ended it (the wait starts after `begin`); one it does not
    // wake returns past the bound in every round. A loaded machine can delay
    // a woken submitter past it too, so a few rounds are tried.
    bool woken = false;
    for (int round = 0; round < 5 && !woken; ++round) {
        StartOpen(VideoOutSettings{1920, 1080, 0, 0, 0, true, 1});
        Gate held;
        gpu.SendCommand([&held] { held.Wait(); }); // the first flip stays pending
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 1), 0);
        const auto begin = std::chrono::steady_clock::now();
        std::thread submitter([] { EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 2), 0); });
        std::this_thread::sleep_for(20ms);
        driver->StopPresentThread();
        submitter.join();
        woken = std::chrono::steady_clock::now() - begin < 100ms;
        held.Open();
        gpu.Drain();
        driver.reset();
    }
    EXPECT_TRUE(woken);
}

TEST_F(PresentPacing, SynchronousFlipWaitsAtMost100ms) {
    const struct {
        s32 max_pending;
        u32 free_flips; // flips that do not wait
    } cases[] = {{0, 1}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        StartOpen(VideoOutSettings{1920, 1080, 0, 0, 0, true, c.max_pending});
        Gate held;
        gpu.SendCommand([&held] { held.Wait(); });
        for (u32 i = 0; i < c.free_flips; ++i) {
            const auto begin = std::chrono::steady_clock::now();
            ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
            // Before the bound that a waiting flip waits out.
            EXPECT_LT(std::chrono::steady_clock::now() - begin, 99ms) << c.max_pending;
        }
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 9), 0);
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(waited, 99ms) << c.max_pending;
        EXPECT_LT(waited, 1s) << c.max_pending;
        held.Open();
        gpu.Drain();
        driver.reset();
    }
}

// ---- the settings from the environment, one child process per case ----

TEST_F(PresentPacing, ChildScenario) {
    if (!IsChild()) GTEST_SKIP();
    const std::string scenario = std::getenv("KS_TEST_PACING");
    StartOpen(VideoOutSettings{});
    if (scenario == "event") {
        std::this_thread::sleep_for(120ms);
        EXPECT_EQ(Vblanks(), 0u);
        FlipAndWait(2);
        EXPECT_TRUE(WaitFor([&] { return Vblanks() == 2; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(Vblanks(), 2u);
    } else if (scenario == "timed") {
        // Vblanks come without a flip (an event-driven loop never makes one).
        EXPECT_TRUE(WaitFor([&] { return Vblanks() >= 5; }));
    } else if (scenario == "game_rate") {
        ASSERT_EQ(sceVideoOutSetFlipRate(1, 1), 0);
        const u64 start = Vblanks();
        FlipAndWait(6);
        EXPECT_GE(Vblanks() - start, 10u);
    } else if (scenario == "limit") {
        ExpectFrameLimited(5, 33'333'333ns);
    } else if (scenario == "sync") {
        HoldGpu();
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 1), 0);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 2), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, 99ms);
    } else {
        FAIL() << scenario;
    }
}

TEST(PresentPacingSettings, EnvironmentChoosesTheLoopAndItsPacing) {
    const struct {
        const char* scenario;
        std::vector<EnvChange> env;
        const char* printed;
    } cases[] = {
        {"event", {{"KS_VBLANK_HZ", "0"}}, nullptr},
        {"event", {{"KS_VBLANK_HZ", "-5"}}, nullptr},
        {"event", {{"KS_VBLANK_HZ", std::nullopt}, {"DH_VBLANK_HZ", "0"}}, nullptr},
        {"timed", {{"KS_VBLANK_HZ", "100"}}, nullptr},
        {"game_rate", {{"KS_VBLANK_HZ", "200"}, {"KS_FORCE_FLIP_RATE", "-1"}}, nullptr},
        {"limit", {{"KS_VBLANK_HZ", "0"}, {"KS_FPS_LIMIT", "30"}},
         "VideoOut: event-driven with frame limit 30 FPS"},
        {"limit", {{"KS_VBLANK_HZ", "120"}, {"KS_FPS_LIMIT", "30"}}, nullptr},
        {"sync", {{"KS_SYNC_FLIP", "1"}, {"KS_MAX_PENDING_FLIPS", "0"}}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<EnvChange> env = c.env;
        env.push_back({"KS_TEST_PACING", c.scenario});
        const ChildResult child = RunSelf("PresentPacing.ChildScenario", env);
        EXPECT_EQ(child.exit_code, 0) << c.scenario << "\n" << child.out << child.err;
        if (c.printed != nullptr) {
            EXPECT_NE(child.out.find(c.printed), std::string::npos) << child.out;
        }
    }
}

} // namespace
} // namespace ks::test
