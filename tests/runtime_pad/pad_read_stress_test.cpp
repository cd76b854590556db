// Game threads reading, asking for information and vibrating at once while
// the control file changes and the window's mouse bridge feeds motion from
// another thread: every call answers and every read is counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL3/SDL_thread.h>

#include "runtime/pad/pad.h"
#include "temp_dir/temp_dir.h"

namespace dovo4::runtime {
namespace {

std::atomic<int> g_motion{0};

TEST(PadReadStress, ConcurrentCallsAreSerialised) {
    const ks::testing::TempDir dir;
    const auto control = dir.path() / "pad.txt";
    setenv("KS_PAD_FILE", control.c_str(), 1);
    setenv("KS_CONFIG", "/nonexistent/kestrane.ini", 1);
    pad_reset();
    static const PadMouseBridge bridge{
        [](double* dx, double* dy, int32_t* up, int32_t* down) {
            *dx = g_motion.exchange(0);
            *dy = 0;
            *up = 1;
            *down = 0;
        },
        [] { return 1; }, [] { return 0; }, [](int flag) { return flag; }};
    pad_set_mouse_bridge(&bridge);
    ASSERT_EQ(pad_init(), 0);
    ASSERT_EQ(pad_open(1, 0, 0, nullptr), 1);

    constexpr int kThreads = 4, kReads = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread window([&] {
        for (int i = 0; !stop; ++i) {
            g_motion.fetch_add(1);
            if (i % 50 == 0) std::ofstream(control) << (i % 100 ? "cross" : "circle lx=3");
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> games;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    for (int t = 0; t < kThreads; ++t) {
        games.emplace_back([&, t] {
            PadData data{};
            PadControllerInfo info{};
            const PadVibration motors{1, 2};
            for (int i = 0; i < kReads; ++i) {
                if (pad_read_state(1, &data) != 0 || data.connected != 1) ++bad;
                if (t == 0 && pad_info(1, &info) != 0) ++bad;
                if (t == 1 && pad_vibration(1, &motors) != 0) ++bad;
                if (t == 2 && pad_read(1, &data, 2) != 1) ++bad;
            }
            // SDL keeps an error text per thread that calls it; threads it
            // did not start hand theirs back themselves.
            SDL_CleanupTLS();
        });
    }
    for (auto& game : games) game.join();
    stop = true;
    window.join();
    runtime_pad_report();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_THAT(out, ::testing::HasSubstr("Runtime: pad reads=" + std::to_string(kThreads * kReads + kReads) + ","));
    pad_reset();
    pad_set_mouse_bridge(nullptr);
    unsetenv("KS_PAD_FILE");
    unsetenv("KS_CONFIG");
}

} // namespace
} // namespace dovo4::runtime
