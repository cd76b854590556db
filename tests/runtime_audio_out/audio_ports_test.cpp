// Ports in the silent mode: ranges, handles, errors, state records, dump
// files and pacing on a test clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_test_clock.h"
#include "runtime/audio_out/audio_convert.h"
#include "runtime/audio_out/audio_out.h"
#include "temp_dir/temp_dir.h"

namespace dovo4::runtime {
namespace {

using audio_test::FakeClock;

// Runs the port library without a real audio device, against a clock that moves only when the
// library sleeps, so pacing comes out as exact numbers. Ports and the fake clock are process-wide
// state, so they are reset around each test. SetUp leaves the library uninitialised and the tests
// call audio_init themselves. A test that needs another environment variable sets it and then
// calls audio_reset again before audio_init. Results are checked through return codes, recorded
// sleeps, captured output and dump files.
class AudioPorts : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KS_AUDIO", "none", 1);
        // These could be inherited from the shell that runs the tests, and would then add printed
        // lines or dump files to tests that expect none.
        for (const char* name : {"KS_AUDIO_DUMP", "DH_AUDIO_DUMP", "KS_AUDIO_STATS", "DH_AUDIO_STATS"})
            unsetenv(name);
        audio_reset();
        // Installing also rewinds the time and empties the list of sleeps. Both are static, so
        // without this a test would count the sleeps of the one before it.
        FakeClock::install();
    }
    void TearDown() override {
        audio_reset();
        audio_set_clock({nullptr, nullptr});
        unsetenv("KS_AUDIO_DUMP");
    }
    // Returns a positive handle or an error code in the same signed value, so callers cast to
    // uint32_t only where they go on to use it as a handle. The default of 256 frames is the
    // shortest length the library accepts.
    static int32_t open(int type, uint32_t format, uint32_t frames = 256) {
        return audio_open(0, type, 0, frames, 48000, format);
    }
};

TEST_F(AudioPorts, InitOnlyOnce) {
    EXPECT_EQ(open(0, 1), kAudioErrNotInit);
    EXPECT_EQ(audio_init(), 0);
    EXPECT_EQ(audio_init(), kAudioErrAlreadyInit);
}

TEST_F(AudioPorts, OpenRefusesBadParameters) {
    ASSERT_EQ(audio_init(), 0);
    // Each row changes one argument of a call that would otherwise succeed, so the expected code
    // can only come from that argument. 2304 is 9 times 256, so it passes the multiple rule and
    // fails on the upper bound alone.
    const struct {
        const char* name;
        int type;
        uint32_t frames;
        uint32_t rate;
        uint32_t parameter;
        int32_t error;
    } cases[] = {
        {"no frames", 0, 0, 48000, 1, kAudioErrLength},
        {"not a multiple of 256", 0, 300, 48000, 1, kAudioErrLength},
        {"above 2048", 0, 2304, 48000, 1, kAudioErrLength},
        {"44.1 kHz", 0, 256, 44100, 1, kAudioErrRate},
        {"format bit 3", 0, 256, 48000, 0x8, kAudioErrFormat},
        {"format bit 7", 0, 256, 48000, 0x81, kAudioErrFormat},
        {"type 5", 5, 256, 48000, 1, kAudioErrPortType},
        {"type -1", -1, 256, 48000, 1, kAudioErrPortType},
        {"type 125", 125, 256, 48000, 1, kAudioErrPortType},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_open(0, c.type, 0, c.frames, c.rate, c.parameter), c.error) << c.name;
    // 2048 is the longest accepted length. 0x101 has format 1 in its low byte and opens, while
    // 0x81 above is refused because bit 7 still belongs to that byte.
    EXPECT_GT(audio_open(0, 0, 0, 2048, 48000, 0x100 | 1), 0) << "bits above the low byte are ignored";
}

TEST_F(AudioPorts, PortRangesAndHandles) {
    ASSERT_EQ(audio_init(), 0);
    // Each port type owns a fixed block of port numbers, and together the blocks cover 0 to 24
    // without gaps. The type numbers themselves jump from 4 to 126.
    const struct {
        int type;
        int first;
        int last;
    } ranges[] = {{0, 0, 7}, {1, 8, 8}, {2, 9, 12}, {3, 13, 16}, {4, 17, 20}, {126, 21, 22}, {127, 23, 24}};
    for (const auto& range : ranges) {
        for (int port = range.first; port <= range.last; ++port) {
            const int32_t handle = open(range.type, 1);
            // A handle is the tag 0x20000000 with the type from bit 16 up and the port number in
            // the low bits. Type 127 on port 24 (0x18) gives 0x207F0018.
            EXPECT_EQ(static_cast<uint32_t>(handle), 0x20000000u | uint32_t(range.type) << 16 | uint32_t(port))
                << range.type;
        }
        // A full block does not borrow from another: type 0 is refused after port 7 although port
        // 8 is still free at that point.
        EXPECT_EQ(open(range.type, 1), kAudioErrPortFull) << range.type;
    }
    // A closed port is the lowest free one again.
    const uint32_t third = 0x20000000u | 2;
    EXPECT_EQ(audio_close(third), 0);
    // Opened with format 0 where the first round used 1, and the handle is still the same, because
    // the format is not part of it.
    EXPECT_EQ(static_cast<uint32_t>(open(0, 0)), third);
}

TEST_F(AudioPorts, HandleChecksOfEveryPortCall) {
    ASSERT_EQ(audio_init(), 0);
    const uint32_t open_handle = static_cast<uint32_t>(open(0, 1));
    const int32_t volumes[8] = {};
    AudioPortState state{};
    uint64_t time = 0;
    // A malformed handle and a well-formed one for a closed port get different codes. 0x19 is port
    // 25, the first number past the last port, while 0x207F0018 is a proper handle for port 24
    // that nobody opened.
    const struct {
        const char* name;
        uint32_t handle;
        int32_t error;
    } handles[] = {
        {"no tag", 0x00000000, kAudioErrHandle},
        {"wrong tag", 0x10000000, kAudioErrHandle},
        {"extra high bit", 0x21000000, kAudioErrHandle},
        {"port 25", 0x20000019, kAudioErrHandle},
        {"port 255", 0x200000FF, kAudioErrHandle},
        {"port not open", 0x20000003, kAudioErrNotOpen},
        {"port 24 not open", 0x207F0018, kAudioErrNotOpen},
    };
    for (const auto& h : handles) {
        EXPECT_EQ(audio_close(h.handle), h.error) << h.name;
        // A null buffer is legal on an open port, so the error here comes from the handle. The
        // other calls get valid pointers for the same reason.
        EXPECT_EQ(audio_output(h.handle, nullptr), h.error) << h.name;
        EXPECT_EQ(audio_volume(h.handle, 1, volumes), h.error) << h.name;
        EXPECT_EQ(audio_state(h.handle, &state), h.error) << h.name;
        EXPECT_EQ(audio_last_time(h.handle, &time), h.error) << h.name;
    }
    // Now the handle is good and the pointer is the only thing wrong.
    EXPECT_EQ(audio_volume(open_handle, 1, nullptr), kAudioErrPointer);
    EXPECT_EQ(audio_state(open_handle, nullptr), kAudioErrPointer);
    EXPECT_EQ(audio_last_time(open_handle, nullptr), kAudioErrPointer);
    EXPECT_EQ(audio_close(open_handle), 0);
    EXPECT_EQ(audio_close(open_handle), kAudioErrNotOpen);
}

TEST_F(AudioPorts, VolumeChecks) {
    ASSERT_EQ(audio_init(), 0);
    const uint32_t handle = static_cast<uint32_t>(open(0, 1));
    const struct {
        const char* name;
        int32_t value;
        int32_t result;
    } cases[] = {
        {"zero", 0, 0}, {"unity", 32768, 0}, {"above unity", 32769, kAudioErrVolume},
        {"negative", -1, kAudioErrVolume}, {"most negative", INT32_MIN, kAudioErrVolume},
    };
    for (const auto& c : cases) {
        // Mask 0x3 selects channels 0 and 1. Channel 0 holds a valid value, so the result depends
        // on channel 1 and shows that the check goes past the first selected channel.
        const int32_t volumes[8] = {16384, c.value};
        EXPECT_EQ(audio_volume(handle, 0x3, volumes), c.result) << c.name;
    }
    // Channels whose bit is clear are not read.
    const int32_t volumes[8] = {100, -5};
    EXPECT_EQ(audio_volume(handle, 0x1, volumes), 0);
}

TEST_F(AudioPorts, StateRecordByPortType) {
    ASSERT_EQ(audio_init(), 0);
    // The reported channel count stops at 2, even for the eight-channel format 2. Types 2, 3 and 4
    // report 1 with format 1, which gives 2 on type 0. Only type 4 reports a volume of 127.
    const struct {
        int type;
        uint32_t format;
        uint16_t output;
        uint8_t channel;
        int16_t volume;
    } cases[] = {
        {0, 0, 1, 1, 0}, {0, 1, 1, 2, 0},     {0, 2, 1, 2, 0},   {1, 6, 1, 2, 0},
        {2, 1, 0x40, 1, 0}, {3, 1, 0x40, 1, 0}, {4, 1, 4, 1, 127}, {127, 4, 1, 2, 0},
    };
    for (const auto& c : cases) {
        const uint32_t handle = static_cast<uint32_t>(open(c.type, c.format));
        AudioPortState state;
        // Filling the record with a non-zero pattern makes the zero checks on the reserved fields
        // prove that audio_state writes them.
        std::memset(&state, 0xAB, sizeof state);
        ASSERT_EQ(audio_state(handle, &state), 0);
        EXPECT_EQ(state.output, c.output) << c.type;
        EXPECT_EQ(state.channel, c.channel) << c.type;
        EXPECT_EQ(state.volume, c.volume) << c.type;
        EXPECT_EQ(state.reserved0, 0);
        for (uint8_t byte : state.reserved) EXPECT_EQ(byte, 0);
        audio_close(handle);
    }
}

TEST_F(AudioPorts, MultipleOutputChecks) {
    ASSERT_EQ(audio_init(), 0);
    const uint32_t handle = static_cast<uint32_t>(open(0, 1));
    std::vector<int16_t> samples(512, 7);
    // One entry more than the 25 ports, so the call with a count of 26 is refused for its count
    // and still points at real entries.
    AudioOutputEntry entries[26] = {};
    for (auto& entry : entries) entry = {handle, 0, samples.data()};
    EXPECT_EQ(audio_outputs(nullptr, 1), kAudioErrPointer);
    EXPECT_EQ(audio_outputs(entries, 0), kAudioErrPortFull);
    EXPECT_EQ(audio_outputs(entries, 26), kAudioErrPortFull);
    // All entries name the same port. If each were paced, the second one would already have slept
    // here. The result of 512 is 256 frames times two channels.
    EXPECT_EQ(audio_outputs(entries, 2), 512);
    EXPECT_EQ(FakeClock::sleeps.size(), 0u) << "the first output starts the clock";
    EXPECT_EQ(audio_outputs(entries, 3), 512);
    EXPECT_EQ(FakeClock::sleeps.size(), 1u) << "only the first entry is paced";
    entries[1].handle = 0x20000005; // not open: stops there
    EXPECT_EQ(audio_outputs(entries, 3), kAudioErrNotOpen);
}

TEST_F(AudioPorts, SilentPortPacesOnePeriodPerBuffer) {
    ASSERT_EQ(audio_init(), 0);
    const uint32_t handle = static_cast<uint32_t>(open(0, 1));
    std::vector<int16_t> samples(512, 1);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(audio_output(handle, samples.data()), 512);
    // The first buffer only sets the deadline, so ten buffers give nine sleeps. Each is 256 /
    // 48000 s, or 5,333,333 ns with the fraction dropped, because the clock does not move between
    // calls.
    ASSERT_EQ(FakeClock::sleeps.size(), 9u);
    for (uint64_t sleep : FakeClock::sleeps) EXPECT_EQ(sleep, 5'333'333u);
    uint64_t last = 0;
    ASSERT_EQ(audio_last_time(handle, &last), 0);
    // The port keeps its time in microseconds: nine sleeps bring the clock to 1,047,999,997 ns,
    // which is stored as 1,047,999.
    EXPECT_EQ(last, FakeClock::now / 1000);

    // Far behind: the deadline starts again instead of catching up.
    FakeClock::now += 100 * 5'333'333ull;
    FakeClock::sleeps.clear();
    ASSERT_EQ(audio_output(handle, samples.data()), 512);
    ASSERT_EQ(audio_output(handle, samples.data()), 512);
    // The first buffer after the gap finds its deadline long past and does not sleep; the second
    // waits one full period. Catching up on the missed periods would leave this list empty.
    EXPECT_EQ(FakeClock::sleeps, (std::vector<uint64_t>{5'333'333u}));

    // A null buffer only stores the time.
    FakeClock::now += 12'345'000;
    ASSERT_EQ(audio_output(handle, nullptr), 0);
    ASSERT_EQ(audio_last_time(handle, &last), 0);
    EXPECT_EQ(last, FakeClock::now / 1000);
}

TEST_F(AudioPorts, StatisticsLineEveryFiveSeconds) {
    setenv("KS_AUDIO_STATS", "1", 1);
    // SetUp already reset the library while the variable was unset, so it is reset again now that
    // the variable is there.
    audio_reset();
    ASSERT_EQ(audio_init(), 0);
    testing::internal::CaptureStdout();
    const uint32_t handle = static_cast<uint32_t>(open(0, 1, 1024));
    std::vector<int16_t> samples(2048, 1);
    // 1024-frame buffers of 21.33 ms; the first two are noted at the same
    // time (the clock moves in the second one's sleep), so the window closes
    // on the 237th.
    for (int i = 0; i < 240; ++i) ASSERT_EQ(audio_output(handle, samples.data()), 2048);
    const std::string printed = testing::internal::GetCapturedStdout();
    unsetenv("KS_AUDIO_STATS");
    // The expected count is 5 × 48000 / 1024 = 234.375, cut to 234. Buffer n is noted n - 2
    // periods after the start, and 235 periods (5.013 s) are the first to reach five seconds,
    // hence 237.
    EXPECT_NE(printed.find("Audio stats port 0: 237 buffers/5s (expected 234), max gap 21.33 ms, min queued 1073741824 "
                           "bytes, starved 0\n"),
              std::string::npos)
        << printed;
}

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, which the callers' comparisons then report.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(AudioPorts, DumpHoldsTheConvertedBuffers) {
    ks::testing::TempDir dir("ks_audio_dump");
    // The variable holds a path prefix, to which the library adds the port, the channel count and
    // the sample type, as in cap.port0.2ch.s16.
    setenv("KS_AUDIO_DUMP", (dir.path() / "cap").c_str(), 1);
    audio_reset();
    ASSERT_EQ(audio_init(), 0);
    // Uneven gains, from 0 on channel 4 to unity on channels 0, 3 and 5, so that a gain applied to
    // the wrong channel can show up in the bytes.
    const int32_t volumes[8] = {32768, 16384, 8192, 32768, 0, 32768, 24576, 4096};
    for (uint32_t format = 0; format < 8; ++format) {
        audio::SampleLayout layout{};
        audio::sample_layout(format, &layout);
        constexpr uint32_t kFrames = 512;
        const size_t count = kFrames * static_cast<size_t>(layout.channels);
        std::vector<uint8_t> buffers[2];
        for (int b = 0; b < 2; ++b) {
            if (layout.is_float) {
                std::vector<float> samples(count);
                // The second buffer is shifted by one sample, so buffers written twice or in the
                // wrong order would not match.
                for (size_t i = 0; i < count; ++i) samples[i] = std::sin(static_cast<float>(i + b) * 0.01f);
                buffers[b].assign(reinterpret_cast<uint8_t*>(samples.data()),
                                  reinterpret_cast<uint8_t*>(samples.data() + count));
            } else {
                std::vector<int16_t> samples(count);
                // The ramp starts at -30000 and crosses zero at sample 310. From sample 648 of the
                // first buffer it passes 32767 and the cast wraps it round, so longer buffers
                // cover the whole range.
                for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i * 97 + b * 13 - 30000);
                buffers[b].assign(reinterpret_cast<uint8_t*>(samples.data()),
                                  reinterpret_cast<uint8_t*>(samples.data() + count));
            }
        }
        const uint32_t handle = static_cast<uint32_t>(open(0, format, kFrames));
        ASSERT_EQ(audio_volume(handle, 0xFF, volumes), 0);
        std::string expected;
        for (const auto& buffer : buffers) {
            ASSERT_EQ(audio_output(handle, buffer.data()), static_cast<int32_t>(count)) << format;
            std::vector<uint8_t> converted(buffer.size());
            // The expected bytes come from the library's own conversion. The test therefore shows
            // that a port dumps what convert_buffer produces, not that the conversion itself is
            // right.
            audio::convert_buffer(layout, kFrames, volumes, buffer.data(), converted.data());
            expected.append(converted.begin(), converted.end());
        }
        // Closing comes before reading, so the file is no longer being written. It also frees port
        // 0 for the next format, which keeps "port0" in the file name correct.
        ASSERT_EQ(audio_close(handle), 0);
        const std::string name = "cap.port0." + std::to_string(layout.channels) + "ch." +
                                 (layout.is_float ? "f32" : "s16");
        EXPECT_EQ(read_file(dir.path() / name), expected) << format;
    }
}

TEST_F(AudioPorts, DumpOfAReorderedPortPlacesChannelFourAtSix) {
    ks::testing::TempDir dir("ks_audio_dump");
    setenv("KS_AUDIO_DUMP", (dir.path() / "tone").c_str(), 1);
    audio_reset();
    ASSERT_EQ(audio_init(), 0);
    const uint32_t handle = static_cast<uint32_t>(open(0, 2));
    std::vector<int16_t> samples(256 * 8, 0);
    // Only channel 4 carries a signal. Starting at 1 instead of 0 lets the first frame be told
    // apart from silence.
    for (size_t frame = 0; frame < 256; ++frame) samples[frame * 8 + 4] = static_cast<int16_t>(frame + 1);
    ASSERT_EQ(audio_output(handle, samples.data()), 256 * 8);
    ASSERT_EQ(audio_close(handle), 0);
    const std::string bytes = read_file(dir.path() / "tone.port0.8ch.s16");
    // An assertion and not an expectation, because the loop below indexes the bytes by the full
    // sample count.
    ASSERT_EQ(bytes.size(), samples.size() * 2);
    const auto* dumped = reinterpret_cast<const int16_t*>(bytes.data());
    for (size_t frame = 0; frame < 256; ++frame) {
        // No volume was set, so the exact values also show that a new port passes samples through
        // unscaled.
        EXPECT_EQ(dumped[frame * 8 + 6], static_cast<int16_t>(frame + 1));
        // Slot 4 must be silent, which shows that the channel was moved and not merely copied.
        EXPECT_EQ(dumped[frame * 8 + 4], 0);
    }
}

} // namespace
} // namespace dovo4::runtime
