// Run jobs on the fake decoder: results, gapless accounting, sample formats,
// output spreading, several inputs, RIFF headers and control jobs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ajm_test_kit.h"

namespace dovo4::runtime::ajm_test {
namespace {

// Stereo, 64 samples per frame, 4 frames of 64 bytes per superframe.
constexpr uint8_t kStereo[4] = {2, 1, 4, 32};
// Size of one decoded frame in 16-bit samples, 256 bytes. It is four times the coded frame, so
// input and output counts in the tests below are easy to tell apart.
constexpr size_t kStereoFrameBytes = 64 * 2 * 2;

// Copies the bytes into a vector of T, which avoids alignment and aliasing trouble with the byte
// buffer. Bytes at the end that do not fill a whole T are dropped: 5 bytes give two int16_t.
template <typename T>
std::vector<T> as(const std::vector<uint8_t>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

TEST_F(AjmTest, FreshInstanceIsNotInitialized) {
    const uint32_t instance = create();
    const JobResult job = run(instance, kAjmFlagStreamSideband, {numbered_frames(4, 64)}, {4096});
    // The batch itself is accepted; the missing configuration shows only in the result of the job.
    EXPECT_EQ(job.start, 0);
    EXPECT_EQ(job.result, kAjmResultNotInitialized);
    EXPECT_EQ(job.at<int32_t>(8), 0) << "no input used";
    EXPECT_EQ(job.at<int32_t>(12), 0) << "no output written";
    // Each output byte must still have the 0xCD fill, so the job did not touch the buffer at all.
    for (uint8_t byte : job.outputs[0]) ASSERT_EQ(byte, 0xCD);
}

// The control job that gives a configuration the decoder refuses reports the
// refusal with the decoder's own code; a reset of the unready decoder asks
// nothing of it and reports nothing.
TEST_F(AjmTest, RefusedConfigurationLeavesTheInstanceNotReady) {
    const uint32_t instance = create();
    int32_t internal = 0;
    // The first byte is the channel count, and the fake decoder refuses 0. Its own code, -1, comes
    // back separately from the result bits.
    EXPECT_EQ(control(instance, kAjmFlagInitialize, {0, 1, 4, 32, 0, 0, 0, 0}, &internal), kAjmResultDecoderFailure);
    EXPECT_EQ(internal, -1);
    EXPECT_EQ(run(instance, 0, {numbered_frames(4, 64)}, {4096}).result, kAjmResultNotInitialized);
    EXPECT_EQ(control(instance, kAjmFlagReset, {}), 0u);
    EXPECT_EQ(control(instance, kAjmFlagInitialize, {2, 1, 4}), kAjmResultInvalidParameter) << "short control input";
    // The refusal is not final: the same instance takes a later configuration.
    EXPECT_EQ(initialise(instance, 1, 4, 2, 16), 0u) << "a configuration it accepts";
}

// Without kAjmFlagDecodeMany a job decodes at most one frame, so the first row succeeds with 64 of
// the 256 input bytes used. At the start of a superframe all of it has to be there: with 255 bytes
// nothing is decoded, although the first frame alone is complete. Missing room and missing input
// are tested independently, and both bits can be set.
TEST_F(AjmTest, ResultsOfTheDecodeLoop) {
    const struct {
        const char* name;
        size_t input_bytes;
        size_t output_bytes;
        uint32_t result;
        int32_t used;
        int32_t written;
    } cases[] = {
        {"one frame", 256, kStereoFrameBytes, 0, 64, kStereoFrameBytes},
        {"output one byte short", 256, kStereoFrameBytes - 1, kAjmResultNoOutputRoom, 0, 0},
        {"short output and short input", 255, kStereoFrameBytes - 1, kAjmResultNoOutputRoom | kAjmResultPartialInput,
         0, 0},
        {"superframe not complete", 255, kStereoFrameBytes, kAjmResultPartialInput, 0, 0},
        {"no input", 0, kStereoFrameBytes, kAjmResultPartialInput, 0, 0},
    };
    for (const auto& c : cases) {
        // A new instance for each case, because a decoded frame leaves the decoder in the middle
        // of a superframe, where the input rule is another one.
        const uint32_t instance = create();
        ASSERT_EQ(initialise(instance, kStereo[0], kStereo[1], kStereo[2], kStereo[3]), 0u);
        std::vector<uint8_t> input = numbered_frames(4, 64);
        input.resize(c.input_bytes);
        const JobResult job = run(instance, kAjmFlagStreamSideband, {input}, {c.output_bytes});
        EXPECT_EQ(job.result, c.result) << c.name;
        EXPECT_EQ(job.at<int32_t>(8), c.used) << c.name;
        EXPECT_EQ(job.at<int32_t>(12), c.written) << c.name;
    }
}

TEST_F(AjmTest, DecoderFailureComesBackInTheResult) {
    const uint32_t instance = create();
    ASSERT_EQ(initialise(instance, 2, 1, 4, 32), 0u);
    std::vector<uint8_t> input = numbered_frames(4, 64);
    // A first byte of 0xFF makes the fake decoder fail. The batch still starts, and the decoder's
    // code is passed on unchanged in the internal result.
    input[0] = 0xFF;
    const JobResult job = run(instance, kAjmFlagDecodeMany, {input}, {8192});
    EXPECT_EQ(job.start, 0);
    EXPECT_EQ(job.result, kAjmResultDecoderFailure);
    EXPECT_EQ(job.internal, kFakeFailure);
}

TEST_F(AjmTest, FramesTooLargeForTheDecodeBufferFail) {
    const uint32_t instance = create();
    ASSERT_EQ(initialise(instance, 8, 8, 1, 64), 0u); // 512 samples x 8 channels
    // The input is one full 512-byte superframe and the output has 65536 bytes for the 512 * 8 * 2
    // = 8192 decoded ones, so neither a lack of input nor of room can explain the failure.
    const JobResult job = run(instance, 0, {numbered_frames(1, 512)}, {1 << 16});
    EXPECT_EQ(job.result, kAjmResultDecoderFailure);
}

TEST_F(AjmTest, GaplessTotalAndSkipOverFrames) {
    const uint32_t instance = create();
    ASSERT_EQ(initialise(instance, 1, 4, 1, 8), 0u); // mono, 256 samples, 64-byte superframes
    // The control input is little-endian: a total of 0x03E8 = 1000 samples, then a skip of 100.
    ASSERT_EQ(control(instance, kAjmFlagGaplessSideband, {0xE8, 0x03, 0, 0, 100, 0, 0, 0}), 0u);
    const std::vector<uint8_t> input = numbered_frames(6, 64);
    // Each frame decodes to 256 samples. The first loses 100 to the skip and delivers 156, leaving
    // 844. The fifth has only 76 left to deliver and drops the other 180, so `dropped` goes from
    // 100 to 280. The sixth is dropped completely: 280 + 256 = 536. A first_sample of -1 means
    // there is no output to look at.
    const struct {
        uint32_t delivered;
        uint32_t remaining;
        uint16_t skip_remaining;
        uint16_t dropped;
        int first_sample;
    } frames[] = {{156, 844, 0, 100, 100}, {256, 588, 0, 100, 0}, {256, 332, 0, 100, 0},
                  {256, 76, 0, 100, 0},    {76, 0, 0, 280, 0},    {0, 0, 0, 536, -1}};
    for (int k = 0; k < 6; ++k) {
        const std::vector<uint8_t> frame(input.begin() + k * 64, input.begin() + (k + 1) * 64);
        const JobResult job = run(instance, kAjmFlagStreamSideband | kAjmFlagGaplessSideband, {frame}, {4096});
        ASSERT_EQ(job.result, 0u) << k;
        // The input is used up even when nothing is delivered, so a stream can be run past its
        // total without an error.
        EXPECT_EQ(job.at<int32_t>(8), 64) << k;
        EXPECT_EQ(static_cast<uint32_t>(job.at<int32_t>(12)), frames[k].delivered * 2) << k;
        // No format record was asked for, so the gapless record follows the stream record directly
        // at offset 24.
        EXPECT_EQ(job.at<uint32_t>(24), frames[k].remaining) << k;
        EXPECT_EQ(job.at<uint16_t>(28), frames[k].skip_remaining) << k;
        EXPECT_EQ(job.at<uint16_t>(30), frames[k].dropped) << k;
        if (frames[k].first_sample >= 0) {
            // The first delivered sample of frame 0 is number 100, not 0: the skip cuts from the
            // front of the decoded data, and the total from its end.
            EXPECT_EQ(as<int16_t>(job.outputs[0])[0], fake_sample(k, frames[k].first_sample, 0)) << k;
        }
    }
}

TEST_F(AjmTest, GaplessSettingsThatGoBackwardsAreInvalid) {
    const uint32_t instance = create();
    ASSERT_EQ(initialise(instance, 1, 4, 1, 8), 0u);
    ASSERT_EQ(control(instance, kAjmFlagGaplessSideband, {0, 2, 0, 0, 10, 0, 0, 0}), 0u); // 512, skip 10
    ASSERT_EQ(run(instance, 0, {numbered_frames(1, 64)}, {4096}).result, 0u);      // 246 delivered
    // Tried after 10 samples were skipped and 246 delivered. A new total must not be below 246 and
    // a new skip not below 10. The bytes {0, 4} are 1024, so the third row fails on its skip of 5
    // alone, and the last row passes with the same total and a skip of 10.
    const struct {
        const char* name;
        std::vector<uint8_t> input;
        uint32_t result;
    } cases[] = {
        {"total below what was decoded", {200, 0, 0, 0, 10, 0, 0, 0}, kAjmResultInvalidParameter},
        {"total 0 without skip after decoding", {0, 0, 0, 0, 0, 0, 0, 0}, kAjmResultInvalidParameter},
        {"skip below what was skipped", {0, 4, 0, 0, 5, 0, 0, 0}, kAjmResultInvalidParameter},
        {"too short", {0, 4, 0}, kAjmResultInvalidParameter},
        {"larger total", {0, 4, 0, 0, 10, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(control(instance, kAjmFlagGaplessSideband, c.input), c.result) << c.name;
    // Refused settings left the counts alone.
    const JobResult job = run(instance, kAjmFlagStreamSideband, {numbered_frames(1, 64)}, {4096});
    // The second frame is delivered in full because the skip was used up in the first. A refused
    // setting that had cleared or changed the counts would show up in this sum.
    EXPECT_EQ(job.at<uint64_t>(16), 246u + 256u) << "total decoded samples";
}

TEST_F(AjmTest, SampleFormatsAndLayouts) {
    // Bits 7 and up of the flags choose the sample type: 0 for s16, 1 for s32, 2 for float. The
    // planar flag is independent of them.
    const struct {
        const char* name;
        uint64_t flags;
        size_t width;
        bool planar;
    } cases[] = {
        {"s16 interleaved", 1, 2, false},
        {"s32 interleaved", 1 | 1 << 7, 4, false},
        {"float interleaved", 1 | 2 << 7, 4, false},
        {"s16 planar", 1 | kAjmCodecFlagPlanar, 2, true},
        {"s32 planar", 1 | 1 << 7 | kAjmCodecFlagPlanar, 4, true},
        {"float planar", 1 | 2 << 7 | kAjmCodecFlagPlanar, 4, true},
    };
    for (const auto& c : cases) {
        const uint32_t instance = create(c.flags);
        ASSERT_EQ(initialise(instance, 2, 1, 1, 8), 0u); // stereo, 64 samples, 64-byte superframes
        // The output has room for exactly one frame in the format under test, so a wrong sample
        // width in the room check would change the result. The frames are numbered from 3 to tell
        // real decoder output from zeros.
        const JobResult job = run(instance, 0, {numbered_frames(1, 64, 3)}, {64 * 2 * c.width});
        ASSERT_EQ(job.result, 0u) << c.name;
        const std::vector<uint8_t>& out = job.outputs[0];
        for (int s = 0; s < 64; ++s) {
            for (int ch = 0; ch < 2; ++ch) {
                // Planar puts all 64 samples of channel 0 before channel 1. Sample 5 of channel 1
                // is at 64 + 5 = 69 there, and at 5 * 2 + 1 = 11 when interleaved.
                const size_t index = c.planar ? size_t(ch * 64 + s) : size_t(s * 2 + ch);
                const int16_t sample = fake_sample(3, s, ch);
                // s32 and float are both 4 bytes wide, so the width alone cannot separate them and
                // the format bits decide.
                if (c.width == 2) {
                    EXPECT_EQ(as<int16_t>(out)[index], sample) << c.name;
                } else if (c.flags & (2 << 7)) {
                    // Full scale is 32768: a sample of 16384 becomes 0.5 and -32768 becomes -1.
                    EXPECT_FLOAT_EQ(as<float>(out)[index], sample / 32768.0f) << c.name;
                } else {
                    // The 16 bits move to the upper half of the 32-bit value; multiplying keeps
                    // the sign without shifting a negative number.
                    EXPECT_EQ(as<int32_t>(out)[index], int32_t{sample} * 65536) << c.name;
                }
            }
        }
    }
}

TEST_F(AjmTest, OutputSpreadOverSeveralBuffers) {
    // Two instances with the same configuration, because decoding moves an instance on and the
    // second run would not start from the same place.
    const uint32_t one = create();
    const uint32_t split = create();
    for (uint32_t instance : {one, split}) ASSERT_EQ(initialise(instance, 2, 1, 4, 32), 0u);
    const std::vector<uint8_t> input = numbered_frames(8, 64);
    const JobResult whole = run(one, kAjmFlagDecodeMany | kAjmFlagStreamSideband, {input}, {8 * kStereoFrameBytes});
    // The four sizes add up to the same 2048 bytes. The second buffer ends at byte 103, in the
    // middle of a 16-bit sample, so the spreading has to work on bytes and not on samples or
    // frames.
    const JobResult parts =
        run(split, kAjmFlagDecodeMany | kAjmFlagStreamSideband, {input}, {100, 3, 1000, 8 * kStereoFrameBytes - 1103});
    // Eight frames use up input and output at the same moment, so both stop bits are set together.
    ASSERT_EQ(whole.result, 0x10u | 0x8u) << "stops at the end of room and input";
    EXPECT_EQ(parts.result, whole.result);
    std::vector<uint8_t> joined;
    for (const auto& output : parts.outputs) joined.insert(joined.end(), output.begin(), output.end());
    EXPECT_EQ(joined, whole.outputs[0]);
    EXPECT_EQ(whole.at<int32_t>(8), 512);
    EXPECT_EQ(whole.at<int32_t>(12), int32_t(8 * kStereoFrameBytes));
}

TEST_F(AjmTest, SeveralInputsAreOneStream) {
    const uint32_t one = create();
    const uint32_t split = create();
    for (uint32_t instance : {one, split}) ASSERT_EQ(initialise(instance, 2, 1, 4, 32), 0u);
    const std::vector<uint8_t> input = numbered_frames(4, 64);
    const JobResult whole = run(one, kAjmFlagDecodeMany | kAjmFlagStreamSideband, {input}, {4096});
    // The cuts at bytes 100 and 130 are inside the second and third 64-byte frames, and the middle
    // piece is shorter than a frame. The decoder must see the pieces as joined, and the count of
    // used input covers all three.
    const JobResult parts = run(split, kAjmFlagDecodeMany | kAjmFlagStreamSideband,
                                {{input.begin(), input.begin() + 100}, {input.begin() + 100, input.begin() + 130},
                                 {input.begin() + 130, input.end()}},
                                {4096});
    EXPECT_EQ(parts.result, whole.result);
    EXPECT_EQ(parts.outputs[0], whole.outputs[0]);
    EXPECT_EQ(parts.at<int32_t>(8), 256);
}

// Builds a small RIFF file: an optional odd-sized chunk, then "fmt " with the configuration,
// "fact" with total and skip, and "data". The size in the RIFF header stays 0, so a reader has to
// go by the chunks and the input length.
std::vector<uint8_t> riff(const std::vector<uint8_t>& config, uint32_t total, uint32_t skip,
                          const std::vector<uint8_t>& data, bool odd_chunk) {
    std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    auto chunk = [&](const char* id, std::vector<uint8_t> body) {
        bytes.insert(bytes.end(), id, id + 4);
        const auto size = static_cast<uint32_t>(body.size());
        // The length is copied in host byte order, which equals the little-endian order of RIFF on
        // the machines this runs on.
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        // Chunks start at even offsets. The pad byte is not part of the stored length: the 3-byte
        // "LIST" body takes 8 + 3 + 1 = 12 bytes in the file.
        if (body.size() & 1) bytes.push_back(0);
    };
    if (odd_chunk) chunk("LIST", {1, 2, 3});
    std::vector<uint8_t> format(52, 0);
    // The 4 configuration bytes are at offset 44 of the 52-byte format body; the rest stays zero.
    std::copy(config.begin(), config.end(), format.begin() + 44);
    chunk("fmt ", format);
    std::vector<uint8_t> fact(12, 0);
    std::memcpy(fact.data(), &total, 4);
    std::memcpy(fact.data() + 4, &skip, 4);
    chunk("fact", fact);
    chunk("data", data);
    return bytes;
}

TEST_F(AjmTest, RiffHeaderConfiguresTheInstance) {
    const std::vector<uint8_t> frames = numbered_frames(2, 64);
    const struct {
        const char* name;
        bool odd_chunk;
    } cases[] = {{"plain", false}, {"with an odd-sized chunk first", true}};
    // initialise is not called in this loop, so the configuration, total and skip can only come
    // from the header.
    for (const auto& c : cases) {
        const uint32_t instance = create(1 | kAjmCodecFlagRiff);
        const std::vector<uint8_t> file = riff({1, 4, 1, 8}, 300, 50, frames, c.odd_chunk);
        const JobResult job =
            run(instance, kAjmFlagDecodeMany | kAjmFlagStreamSideband | kAjmFlagGaplessSideband, {file}, {4096});
        // Two frames give 512 samples: 50 are skipped, 300 delivered and the rest dropped. The
        // loop then ends for lack of input, which sets the partial input bit. The used count
        // includes the header bytes.
        EXPECT_EQ(job.result, kAjmResultPartialInput) << c.name;
        EXPECT_EQ(static_cast<size_t>(job.at<int32_t>(8)), file.size()) << c.name;
        EXPECT_EQ(job.at<int32_t>(12), 300 * 2) << c.name;
        EXPECT_EQ(job.at<uint32_t>(24), 0u) << c.name;
        EXPECT_EQ(as<int16_t>(job.outputs[0])[0], fake_sample(0, 50, 0)) << c.name;
    }
    // Without the codec flag the header is frame data.
    const uint32_t plain = create();
    ASSERT_EQ(initialise(plain, 1, 4, 1, 8), 0u);
    const JobResult job = run(plain, kAjmFlagStreamSideband, {riff({1, 4, 1, 8}, 300, 50, frames, false)}, {4096});
    // The fake decoder takes the first byte of a frame as its number, here the 'R' of "RIFF".
    // Sample 0 comes first, so the skip of 50 in the header was not applied either.
    EXPECT_EQ(as<int16_t>(job.outputs[0])[0], fake_sample('R', 0, 0));
}

TEST_F(AjmTest, DamagedRiffHeadersNeverReadPastTheInput) {
    std::vector<uint8_t> file = riff({1, 4, 1, 8}, 300, 50, numbered_frames(2, 64), false);
    // Tries each length from empty to the full 228 bytes, so the input ends once inside each field
    // of the header.
    for (size_t cut = 0; cut <= file.size(); ++cut) {
        const uint32_t instance = create(1 | kAjmCodecFlagRiff);
        std::vector<uint8_t> head(file.begin(), file.begin() + long(cut));
        // Asks for an allocation without slack, so that a memory checker notices a read past the
        // cut.
        head.shrink_to_fit();
        const JobResult job = run(instance, kAjmFlagDecodeMany | kAjmFlagStreamSideband, {head}, {4096});
        EXPECT_LE(static_cast<size_t>(job.at<int32_t>(8)), cut);
        // The loop makes 229 instances; each is destroyed so that they do not pile up in the
        // context.
        ASSERT_EQ(ajm_instance_destroy(context, instance), 0);
    }
    // An odd-sized chunk last, its pad byte missing: the walk ends there.
    const std::vector<uint8_t> odd = riff({1, 4, 1, 8}, 300, 50, {}, true);
    // Keeps the 12 header bytes, the 8 bytes of chunk id and length, and the 3-byte body. Stepping
    // over the absent pad byte leads to offset 24, past the 23 bytes there are, so the walk has to
    // compare with the end and not wait for an exact hit.
    std::vector<uint8_t> unpadded(odd.begin(), odd.begin() + 12 + 8 + 3);
    unpadded.shrink_to_fit();
    const uint32_t odd_instance = create(1 | kAjmCodecFlagRiff);
    EXPECT_EQ(run(odd_instance, 0, {unpadded}, {4096}).result, kAjmResultNotInitialized);
    // A chunk length that runs past the input stops the walk.
    std::memset(file.data() + 16, 0xFF, 4);
    // The changed bytes are the length of the "fmt " chunk, now 0xFFFFFFFF. Rounding that up to an
    // even number wraps to 0 in 32 bits. The chunk must not be used, so the instance stays without
    // a configuration.
    const uint32_t instance = create(1 | kAjmCodecFlagRiff);
    EXPECT_EQ(run(instance, 0, {file}, {4096}).result, kAjmResultNotInitialized);
}

TEST_F(AjmTest, ResetAndInitializeControlJobs) {
    const uint32_t instance = create();
    ASSERT_EQ(initialise(instance, 1, 4, 2, 16), 0u); // 2 frames of 64 bytes per superframe
    // A total of 0x0200 = 512 samples and no skip, so the counts below are whole frames of 256.
    ASSERT_EQ(control(instance, kAjmFlagGaplessSideband, {0, 2, 0, 0, 0, 0, 0, 0}), 0u);
    JobResult job = run(instance, kAjmFlagStreamSideband | kAjmFlagCodecInfoSideband, {numbered_frames(2, 64)}, {4096});
    ASSERT_EQ(job.result, 0u);
    EXPECT_EQ(job.at<uint64_t>(16), 256u);
    // The codec info record starts at 24 here, behind the stream record, with the remaining bytes
    // 8 into it. One of two 64-byte frames has been decoded.
    EXPECT_EQ(job.at<uint32_t>(32), 64u) << "half the superframe remains";

    // Reset: gapless counts start again and the decoder starts a new superframe.
    EXPECT_EQ(control(instance, kAjmFlagReset, {}), 0u);
    // The gapless record now sits between the two others and moves codec info to 32, so the
    // remaining bytes are read at 40.
    job = run(instance, kAjmFlagStreamSideband | kAjmFlagGaplessSideband | kAjmFlagCodecInfoSideband,
              {numbered_frames(2, 64, 9)}, {4096});
    EXPECT_EQ(job.result, 0u);
    EXPECT_EQ(as<int16_t>(job.outputs[0])[0], fake_sample(9, 0, 0));
    EXPECT_EQ(job.at<uint64_t>(16), 256u) << "total decoded counts from the reset";
    // The reset clears the counts but keeps the configured total: 512 - 256 = 256. Without the
    // clearing, this second frame would bring the remainder to 0.
    EXPECT_EQ(job.at<uint32_t>(24), 256u) << "remaining of the 512 total";
    EXPECT_EQ(job.at<uint32_t>(40), 64u);

    // Initialise again with another configuration.
    ASSERT_EQ(initialise(instance, 2, 2, 1, 8), 0u);
    job = run(instance, kAjmFlagCodecInfoSideband, {numbered_frames(1, 64)}, {4096});
    // Codec info is the only record asked for, so it starts directly behind the 8-byte result.
    EXPECT_EQ(job.at<uint32_t>(8), 64u);   // superframe bytes
    EXPECT_EQ(job.at<uint32_t>(12), 1u);   // frames per superframe
    EXPECT_EQ(job.at<uint32_t>(16), 64u);  // remaining: a new superframe
    EXPECT_EQ(job.at<uint32_t>(20), 128u); // samples per frame
}

TEST_F(AjmTest, UnknownInstancesAndTheControlInstance) {
    const uint32_t instance = create();
    // The low 14 bits of an id are the slot and the bits above are the codec. The third row has
    // the slot of the live instance with codec 2 in place of its own, so finding the slot in use
    // is not enough.
    const struct {
        const char* name;
        uint32_t id;
    } unknown[] = {{"slot 0", 0x4000}, {"free slot", 0x4055}, {"other codec bits", (instance & 0x3FFF) | 2 << 14}};
    for (const auto& c : unknown) {
        const JobResult job = run(c.id, 0, {numbered_frames(1, 64)}, {4096}, 16);
        EXPECT_EQ(job.result, kAjmResultUnknownInstance) << c.name;
        // Only the 8-byte result is written for an unknown instance; the bytes behind it keep
        // their 0xEE fill.
        EXPECT_EQ(job.at<uint32_t>(8), 0xEEEEEEEEu) << c.name << ": nothing else written";
    }
    // The control instance belongs to no slot that create returned, yet it is accepted. With no
    // flags and no buffers the whole 40-byte sideband must come back as zeros, not just the result
    // in front.
    const JobResult control_job = run(0x80000, 0, {}, {}, 40);
    for (uint8_t byte : control_job.sideband) EXPECT_EQ(byte, 0);
}

} // namespace
} // namespace dovo4::runtime::ajm_test
