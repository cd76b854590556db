// The ATRAC9 decoder calls over libavcodec, on real-format fixtures: codec
// information, frame-by-frame samples equal to a direct decode (clamped),
// refused configurations and random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ajm_test_kit.h"
#include "atrac9_fixtures/atrac9_direct.h"
#include "atrac9_fixtures/atrac9_fixtures.h"
#include "runtime/ajm/atrac9_decoder.h"

namespace dovo4::runtime::ajm_test {
namespace {

// Full scale is 32768, so 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would give 32768 and is
// held at 32767. The tests compare for equality, so scaling and rounding here have to agree
// exactly with the decoder under test.
int16_t clamped(float sample) {
    return static_cast<int16_t>(std::clamp<long>(std::lrint(double(sample) * 32768.0), -32768, 32767));
}

// The s16 interleaved frames of a direct decode of every superframe.
std::vector<int16_t> direct_samples(const Atrac9Fixture& fixture, const std::vector<uint8_t>& bytes) {
    Atrac9Direct direct(fixture.config, fixture.superframe_bytes);
    std::vector<int16_t> samples;
    // Steps by whole superframes, so the byte count has to be a multiple of the superframe size; a
    // shorter tail would be read past its end.
    for (size_t at = 0; at < bytes.size(); at += size_t(fixture.superframe_bytes)) {
        const auto decoded = direct.decode(bytes.data() + at);
        EXPECT_TRUE(decoded.has_value());
        // Returning the samples so far avoids reading an empty result, and the caller's comparison
        // then fails on the length as well.
        if (!decoded) return samples;
        // The direct decode stores one channel after the other, and these loops interleave them.
        // With 256 samples per frame, sample 3 of channel 1 is read from 256 + 3 = 259 and lands
        // at index 3 * 2 + 1 = 7 of a stereo frame.
        for (int s = 0; s < decoded->samples; ++s)
            for (int c = 0; c < decoded->channels; ++c)
                samples.push_back(clamped(decoded->planar[size_t(c * decoded->samples + s)]));
    }
    return samples;
}

TEST(Atrac9Libavcodec, FramesMatchADirectDecode) {
    const ajm::Atrac9Calls& calls = ajm::atrac9_libavcodec();
    for (const Atrac9Fixture& fixture : kAtrac9Fixtures) {
        const std::vector<uint8_t> bytes = atrac9_fixture_bytes(fixture);
        // The decode loop below runs over exactly two superframes, so the fixture has to hold that
        // many bytes.
        ASSERT_EQ(bytes.size(), 2u * size_t(fixture.superframe_bytes)) << fixture.name;
        void* handle = calls.get_handle();
        ASSERT_EQ(calls.init_decoder(handle, fixture.config), 0) << fixture.name;
        ajm::Atrac9CodecInfo info{};
        ASSERT_EQ(calls.get_codec_info(handle, &info), 0);
        EXPECT_EQ(info.channels, fixture.channels) << fixture.name;
        EXPECT_EQ(info.sample_rate, 48000) << fixture.name;
        EXPECT_EQ(info.superframe_size, fixture.superframe_bytes) << fixture.name;
        EXPECT_EQ(info.frames_in_superframe, fixture.frames) << fixture.name;
        EXPECT_EQ(info.frame_samples, fixture.frame_samples) << fixture.name;
        EXPECT_EQ(std::vector<uint8_t>(info.config_data, info.config_data + 4),
                  std::vector<uint8_t>(fixture.config, fixture.config + 4));

        std::vector<int16_t> samples;
        size_t at = 0;
        for (int superframe = 0; superframe < 2; ++superframe) {
            size_t used_in_superframe = 0;
            for (int frame = 0; frame < fixture.frames; ++frame) {
                // One extra element holds a marker behind the frame. It shows whether the decoder
                // wrote too far and is dropped when the frame is appended to samples.
                std::vector<int16_t> out(size_t(fixture.frame_samples * fixture.channels) + 1, 0x7777);
                // Starting at -1 means that a decode which succeeds without setting the count
                // spoils the superframe total checked below.
                int used = -1;
                ASSERT_EQ(calls.decode(handle, bytes.data() + at, out.data(), &used), 0) << fixture.name;
                EXPECT_EQ(out.back(), 0x7777) << "nothing written past the frame";
                samples.insert(samples.end(), out.begin(), out.end() - 1);
                // Frames within a superframe may differ in size, so the position advances by what
                // the decoder says it used.
                at += size_t(used);
                used_in_superframe += size_t(used);
            }
            // The frames have to use up the superframe exactly, or the next one would be read from
            // the wrong place.
            EXPECT_EQ(used_in_superframe, size_t(fixture.superframe_bytes)) << fixture.name;
        }
        // Both sides start from a new decoder and take the same two superframes in order, so
        // anything carried over from one frame to the next is covered too.
        EXPECT_EQ(samples, direct_samples(fixture, bytes)) << fixture.name;
        calls.release_handle(handle);
    }
}

// After the all-zero row, each row changes one byte of FE 70 07 F0, so a refusal points to that
// byte. For instance, 0x7E in place of 0x70 sets bits 1 to 3, which is channel configuration 7.
TEST(Atrac9Libavcodec, RefusedConfigurations) {
    const ajm::Atrac9Calls& calls = ajm::atrac9_libavcodec();
    const struct {
        const char* name;
        uint8_t config[4];
    } cases[] = {
        {"all zero", {0, 0, 0, 0}},
        {"no sync byte", {0xFD, 0x70, 0x07, 0xF0}},
        {"verification bit set", {0xFE, 0x71, 0x07, 0xF0}},
        {"odd superframe index", {0xFE, 0x70, 0x07, 0xE8}},
        {"channel configuration 7", {0xFE, 0x7E, 0x07, 0xF0}},
    };
    for (const auto& c : cases) {
        void* handle = calls.get_handle();
        EXPECT_NE(calls.init_decoder(handle, c.config), 0) << c.name;
        ajm::Atrac9CodecInfo info{};
        // A handle whose configuration was refused has no codec information to give, but it still
        // has to be released.
        EXPECT_NE(calls.get_codec_info(handle, &info), 0) << c.name;
        calls.release_handle(handle);
    }
}

// One handle per fixture goes through the zero superframe and all random rounds without being
// initialised again, so it also has to survive earlier decode errors.
TEST(Atrac9Libavcodec, ZeroAndRandomSuperframesNeverCrash) {
    const ajm::Atrac9Calls& calls = ajm::atrac9_libavcodec();
    for (const Atrac9Fixture& fixture : kAtrac9Fixtures) {
        void* handle = calls.get_handle();
        ASSERT_EQ(calls.init_decoder(handle, fixture.config), 0);
        std::vector<int16_t> out(size_t(fixture.frame_samples * fixture.channels));
        int used = 0;
        const std::vector<uint8_t> zero(size_t(fixture.superframe_bytes), 0);
        EXPECT_NE(calls.decode(handle, zero.data(), out.data(), &used), 0) << fixture.name;
        // The fixed seed gives the same bytes on each run, so a crash can be repeated. It must not
        // be zero, because shifts and xors would keep the state at zero.
        uint64_t state = 0xC0FFEE;
        int accepted = 0;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bytes(size_t(fixture.superframe_bytes));
            for (uint8_t& byte : bytes) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                byte = uint8_t(state >> 24);
            }
            for (int frame = 0; frame < fixture.frames; ++frame) {
                // Random bytes may be accepted or refused, and either is fine here. After a
                // refusal the remaining frames are skipped and the next round brings new bytes.
                if (calls.decode(handle, bytes.data(), out.data(), &used) != 0) break;
                ++accepted;
            }
        }
        calls.release_handle(handle);
        (void)accepted;
    }
}

// The whole road: a batch of run jobs decodes the fixture into the game's
// buffer through the libavcodec calls.
class AjmOnLibavcodec : public AjmTest {
protected:
    // The base SetUp installs the fake, and the null then selects the libavcodec calls. The switch
    // comes before the test creates an instance, so the fake's handle count is still zero in
    // TearDown.
    void SetUp() override {
        AjmTest::SetUp();
        ajm::ajm_use_decoder(nullptr);
    }
};

TEST_F(AjmOnLibavcodec, BatchDecodesTheFixtures) {
    for (const Atrac9Fixture& fixture : kAtrac9Fixtures) {
        const std::vector<uint8_t> bytes = atrac9_fixture_bytes(fixture);
        const uint32_t instance = create();
        // The fixture's four configuration bytes open the initialise input, followed by four zero
        // bytes.
        ASSERT_EQ(control(instance, kAjmFlagInitialize,
                          {fixture.config[0], fixture.config[1], fixture.config[2], fixture.config[3], 0, 0, 0, 0}),
                  0u);
        const size_t frame_bytes = size_t(fixture.frame_samples * fixture.channels * 2);
        // Room for eight frames is just what two superframes of four frames fill. Input and output
        // run out together, which is why both result flags are expected although everything was
        // decoded.
        const JobResult job =
            run(instance, kAjmFlagDecodeMany | kAjmFlagStreamSideband, {bytes}, {frame_bytes * 8});
        EXPECT_EQ(job.result, kAjmResultNoOutputRoom | kAjmResultPartialInput) << fixture.name;
        // With the stream sideband flag, the word at offset 8 is the number of input bytes used,
        // here the whole fixture.
        EXPECT_EQ(size_t(job.at<int32_t>(8)), bytes.size()) << fixture.name;
        // The size counts 16-bit samples, not bytes. A stereo frame of 256 samples has 1024 bytes,
        // so 4096 elements hold the 8192 bytes of eight frames.
        std::vector<int16_t> decoded(frame_bytes * 4);
        std::memcpy(decoded.data(), job.outputs[0].data(), frame_bytes * 8);
        EXPECT_EQ(decoded, direct_samples(fixture, bytes)) << fixture.name;
    }
}

} // namespace
} // namespace dovo4::runtime::ajm_test
