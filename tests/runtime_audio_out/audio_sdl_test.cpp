// Ports with SDL audio streams: the dummy driver and the disk driver, whose
// output file holds what SDL played.
#include <SDL3/SDL_hints.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_clock.h"
#include "runtime/audio_out/audio_out.h"
#include "temp_dir/temp_dir.h"


namespace dovo4::runtime {
namespace {

using audio_test::FakeClock;

class AudioSdl : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("KS_AUDIO");
        unsetenv("KS_AUDIO_DUMP");
        FakeClock::install();
    }
    void TearDown() override {
        audio_reset();
        audio_set_clock({nullptr, nullptr});
        SDL_ResetHints();
        unsetenv("KS_AUDIO_VOLUME");
    }
};

std::vector<int16_t> stereo_tone(size_t frames, size_t start) {
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * double(start + i) / 48.0)));
        samples[2 * i] = value;
        samples[2 * i + 1] = static_cast<int16_t>(-value);
    }
    return samples;
}

TEST_F(AudioSdl, DummyDriverStreamsAndPaces) {
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy"); // SDL reads its environment once
    setenv("KS_AUDIO_VOLUME", "50", 1);
    audio_reset();
    ASSERT_EQ(audio_init(), 0);
    testing::internal::CaptureStdout();
    const int32_t handle = audio_open(0, 0, 0, 256, 48000, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GT(handle, 0);
    EXPECT_NE(printed.find("Runtime: audio backend dummy"), std::string::npos) << printed;
    EXPECT_NE(printed.find("master gain set to 0.50x (50%)"), std::string::npos) << printed;
    for (size_t i = 0; i < 8; ++i)
        ASSERT_EQ(audio_output(static_cast<uint32_t>(handle), stereo_tone(256, i * 256).data()), 512);
    EXPECT_EQ(FakeClock::sleeps.size(), 7u);
    EXPECT_EQ(audio_close(static_cast<uint32_t>(handle)), 0);
}

TEST_F(AudioSdl, DiskDriverFileCarriesTheTone) {
    ks::testing::TempDir dir("ks_audio_disk");
    const auto file = dir.path() / "played.raw";
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "disk");
    SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, file.c_str());
    audio_reset();
    ASSERT_EQ(audio_init(), 0);
    const int32_t handle = audio_open(0, 0, 0, 1024, 48000, 1);
    ASSERT_GT(handle, 0);
    constexpr size_t kBuffers = 8;
    for (size_t i = 0; i < kBuffers; ++i)
        ASSERT_EQ(audio_output(static_cast<uint32_t>(handle), stereo_tone(1024, i * 1024).data()), 2048);
    // The disk device takes the queue at the real rate, or slower on a busy
    // machine: wait until the file holds the whole tone after any leading
    // silence (4 bytes a frame).
    const auto holds_tone = [&] {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        size_t first = 0;
        while (first + 4 <= bytes.size() && bytes.compare(first, 4, std::string(4, '\0')) == 0) first += 4;
        return first + kBuffers * 1024 * 4 <= bytes.size();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds_tone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(audio_close(static_cast<uint32_t>(handle)), 0);
    audio_reset();

    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bytes.size(), kBuffers * 1024 * 4);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    // Skip leading silence (queued when the stream ran dry), then the tone
    // follows sample for sample.
    size_t first = 0;
    while (first < played.size() && played[first] == 0 && played[first + 1] == 0) first += 2;
    const std::vector<int16_t> tone = stereo_tone(kBuffers * 1024, 0);
    ASSERT_LE(first + 2 * 4096, played.size());
    // The first frame of the tone is silent by construction (sin 0).
    const size_t start = first - 2;
    size_t equal = 0;
    for (size_t i = 0; i < 2 * 4096; ++i) equal += played[start + i] == tone[i];
    EXPECT_EQ(equal, 2u * 4096);
}

} // namespace
} // namespace dovo4::runtime
