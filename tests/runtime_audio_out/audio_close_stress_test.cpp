// Closing a port while other threads output to it: the close waits for the
// output in progress, and outputs that waited answer "not open".
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/audio_out/audio_out.h"

namespace dovo4::runtime {
namespace {

TEST(AudioCloseStress, CloseDuringPacedOutputs) {
    setenv("KS_AUDIO", "none", 1);
    audio_reset();
    // The replacement sleep just yields, so 200 rounds of paced output run without waiting for
    // real periods.
    audio_set_clock({nullptr, [](uint64_t) { std::this_thread::yield(); }});
    ASSERT_EQ(audio_init(), 0);
    std::vector<int16_t> samples(256 * 2, 3);
    for (int round = 0; round < 200; ++round) {
        const int32_t handle = audio_open(0, 0, 0, 256, 48000, 1);
        ASSERT_GT(handle, 0);
        std::atomic<bool> go{false};
        std::vector<std::thread> outputs;
        std::atomic<int> bad{0};
        for (int t = 0; t < 3; ++t) {
            outputs.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 20; ++i) {
                    const int32_t result = audio_output(static_cast<uint32_t>(handle), samples.data());
                    // An output either completes, giving 512 for 256 frames of 2 channels, or
                    // finds the port closed. Anything else counts as bad.
                    if (result != 512 && result != kAudioErrNotOpen) ++bad;
                }
            });
        }
        // The threads spin on this flag so that their outputs begin together, close to the close
        // below.
        go = true;
        std::this_thread::yield();
        EXPECT_EQ(audio_close(static_cast<uint32_t>(handle)), 0);
        // The threads use go, bad, handle and samples by reference, so they have to end before the
        // round does.
        for (auto& thread : outputs) thread.join();
        EXPECT_EQ(bad.load(), 0);
    }
    audio_reset();
    audio_set_clock({nullptr, nullptr});
}

} // namespace
} // namespace dovo4::runtime
