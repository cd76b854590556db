// Batch buffers: job builder layouts, sideband records and malformed batches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ajm_test_kit.h"

namespace dovo4::runtime::ajm_test {
namespace {

// Packs a chunk header: the tag in bits 0 to 5, the value from bit 6, the size in the upper 32
// bits. header(0, 0x4001, 56) is 0x3800100040. The value has 26 bits before it would run into the
// size.
uint64_t header(uint32_t tag, uint32_t value, uint32_t size) {
    return uint64_t{tag} | uint64_t{value} << 6 | uint64_t{size} << 32;
}

TEST(AjmJobBuilders, Layouts) {
    std::vector<uint64_t> batch(32, 0xAAAAAAAAAAAAAAAAull);
    uint8_t control[8], sideband[16];
    // The builder returns the address just past the last word it wrote, so `batch.data()` to `end`
    // is the whole job.
    auto* end = static_cast<uint64_t*>(job_control(batch.data(), 0x4001, ~0ull, control, 8, sideband, 16,
                                                   reinterpret_cast<void*>(0x1234)));
    const auto address = [](const void* p) { return reinterpret_cast<uint64_t>(p); };
    // Flags outside the mask are dropped, and the rest is split over one word: the upper half
    // (0x6000 here) goes to bit 6 and the lower half (0xE7FF) to bit 32, with tag 3 in the low
    // bits.
    const uint64_t masked = ~0ull & 0x60000000E7FFull;
    // The job header's size leaves out the header itself: seven words follow, 7 * 8 = 56 bytes.
    const std::vector<uint64_t> expected_control = {
        header(0, 0x4001, 56),    6, 0x1234, header(2, 0, 8), address(control),
        3 | (masked >> 32) << 6 | (masked & 0xFFFFFFFF) << 32, header(18, 0, 16), address(sideband)};
    EXPECT_EQ(std::vector<uint64_t>(batch.data(), end), expected_control);

    uint8_t input[4], output[4];
    // The null last argument leaves out the pair of words that held 6 and 0x1234 above. The input
    // and output pairs replace that pair and the control pair, so the job is again 56 bytes.
    end = static_cast<uint64_t*>(job_run(batch.data(), 0x4002, ~0ull, input, 4, output, 4, sideband, 16, nullptr));
    // A run job keeps other flag bits than a control job, and its flags word has tag 4 instead of
    // 3.
    const uint64_t run_masked = ~0ull & 0xE00000001FFFull;
    const std::vector<uint64_t> expected_run = {
        header(0, 0x4002, 56), header(1, 0, 4), address(input),
        4 | (run_masked >> 32) << 6 | (run_masked & 0xFFFFFFFF) << 32, header(17, 0, 4), address(output),
        header(18, 0, 16), address(sideband)};
    EXPECT_EQ(std::vector<uint64_t>(batch.data(), end), expected_run);

    // The control instance keeps other flag bits.
    end = static_cast<uint64_t*>(job_control(batch.data(), 0x80000, ~0ull, control, 8, sideband, 16, nullptr));
    // Without the optional pair the flags word is at index 3, behind the job header, the control
    // header and the control address. Its upper half holds the lower 32 flag bits that were kept.
    EXPECT_EQ(batch[3] >> 32, 0xC0018007ull);

    void* copy = nullptr;
    const char text[] = "hello";
    // Five bytes are padded with zeros to a whole word, and the header gives the padded size, 8.
    // `copy` receives the address of the payload inside the batch, not of `text`.
    end = static_cast<uint64_t*>(job_inline(batch.data(), text, 5, &copy));
    EXPECT_EQ(end - batch.data(), 2);
    EXPECT_EQ(batch[0], header(7, 0, 8));
    EXPECT_EQ(copy, &batch[1]);
    EXPECT_EQ(std::memcmp(copy, "hello\0\0\0", 8), 0);
}

TEST_F(AjmTest, SidebandRecordsInOrder) {
    const uint32_t instance = create(1 | 2 << 7);
    ASSERT_EQ(initialise(instance, 2, 1, 4, 32), 0u);
    const uint64_t all = kAjmFlagStreamSideband | kAjmFlagFormatSideband | kAjmFlagGaplessSideband |
                         kAjmFlagDecodeMany | kAjmFlagCodecInfoSideband;
    // The output has room for exactly three float stereo frames (3 * 64 * 2 * 4 = 1536 bytes)
    // while the input has four, so the loop stops on the fourth for want of room. The sideband is
    // 16 bytes longer than the records need, which leaves space to see an overrun.
    const JobResult job = run(instance, all, {numbered_frames(4, 64)}, {3 * 64 * 2 * 4}, 96);
    EXPECT_EQ(job.result, kAjmResultNoOutputRoom) << "the input holds the rest of the superframe";
    EXPECT_EQ(job.internal, 0);
    // With all flags set the records follow the 8-byte result without gaps: stream at 8, format at
    // 24, gapless at 48, frame count at 56, codec info at 64, end at 80. Leaving out a flag moves
    // the later records forward. Bit rate: 48000 * 256 * 8 / 256 = 384000.
    const struct {
        const char* name;
        size_t offset;
        uint64_t value;
        size_t width;
    } fields[] = {
        {"input used", 8, 192, 4},
        {"output written", 12, 3 * 64 * 2 * 4, 4},
        {"total decoded", 16, 192, 8},
        {"channels", 24, 2, 4},
        {"channel mask", 28, 0x3, 4},
        {"sample rate", 32, 48000, 4},
        {"sample format", 36, 2, 4},
        {"bit rate", 40, 48000ull * 256 * 8 / (64 * 4), 4},
        {"reserved", 44, 0, 4},
        {"samples remaining", 48, 0, 4},
        {"skip remaining", 52, 0, 2},
        {"dropped", 54, 0, 2},
        {"frames", 56, 3, 8},
        {"superframe bytes", 64, 256, 4},
        {"frames per superframe", 68, 4, 4},
        {"superframe bytes remaining", 72, 64, 4},
        {"samples per frame", 76, 64, 4},
        {"untouched", 80, 0xEEEEEEEEEEEEEEEEull, 8},
    };
    for (const auto& f : fields) {
        // Zeroed first because narrower fields fill only the low bytes of `value`; this relies on
        // a little-endian host.
        uint64_t value = 0;
        std::memcpy(&value, job.sideband.data() + f.offset, f.width);
        EXPECT_EQ(value, f.value) << f.name;
    }
}

TEST_F(AjmTest, SidebandRecordsOnlyWhenTheyFitCompletely) {
    const struct {
        size_t size;
        // The sums step through 8, 24, 48, 56, 64 and 80, the ends of the records. A size of 47
        // holds the result and the stream record but is one byte short for the format record, so
        // 24 bytes are written and no part of the next one.
        size_t written; // bytes of records; the rest stays untouched
    } cases[] = {{0, 0}, {7, 0}, {8, 8}, {23, 8}, {24, 24}, {47, 24}, {48, 48}, {56, 56}, {64, 64}, {79, 64}, {80, 80}};
    for (const auto& c : cases) {
        const uint32_t instance = create();
        ASSERT_EQ(initialise(instance, 2, 1, 4, 32), 0u);
        const uint64_t all = kAjmFlagStreamSideband | kAjmFlagFormatSideband | kAjmFlagGaplessSideband |
                             kAjmFlagDecodeMany | kAjmFlagCodecInfoSideband;
        const JobResult job = run(instance, all, {numbered_frames(4, 64)}, {4096}, c.size);
        // Ends up one past the last byte that differs from the 0xEE fill. It is an upper limit
        // check only, since a record may itself end in a byte of that value.
        size_t touched = 0;
        for (size_t i = 0; i < c.size; ++i)
            if (job.sideband[i] != 0xEE) touched = i + 1;
        EXPECT_LE(touched, c.written) << c.size;
        for (size_t i = c.written; i < c.size; ++i) ASSERT_EQ(job.sideband[i], 0xEE) << c.size << " at " << i;
        // From 24 bytes on the stream record is there, and it reports all four 64-byte frames as
        // used whatever else fits.
        if (c.written >= 16) {
            EXPECT_EQ(job.at<int32_t>(8), 256) << c.size;
        }
    }
}

// Fixture for batches that start well and go wrong later. The batches hold raw addresses of
// `input`, `output` and `sideband`, so these are members and must not be reallocated between
// building a batch and the end of its jobs.
class AjmMalformed : public AjmTest {
protected:
    // A batch of a good run job (decoding one frame into `output`) followed by
    // the given words.
    std::vector<uint64_t> batch_with(const std::vector<uint64_t>& tail) {
        // Sixteen words are scratch space; the vector is then cut to what job_run wrote, so that
        // the tail starts directly behind the good job.
        std::vector<uint64_t> batch(16);
        auto* end = static_cast<uint64_t*>(job_run(batch.data(), instance, 0, input.data(), input.size(),
                                                   output.data(), output.size(), sideband.data(), 8, nullptr));
        batch.resize(static_cast<size_t>(end - batch.data()));
        batch.insert(batch.end(), tail.begin(), tail.end());
        return batch;
    }
    void SetUp() override {
        AjmTest::SetUp();
        instance = create();
        ASSERT_EQ(initialise(instance, 2, 1, 4, 32), 0u);
    }
    uint32_t instance = 0;
    std::vector<uint8_t> input = numbered_frames(4, 64);
    // Exactly one decoded frame: 64 samples * 2 channels * 2 bytes.
    std::vector<uint8_t> output = std::vector<uint8_t>(256, 0);
    std::vector<uint8_t> sideband = std::vector<uint8_t>(8, 0xEE);
};

TEST_F(AjmMalformed, BatchesAndTheirErrorRecords) {
    const uint64_t flags = header(4, 0, 0);
    const uint64_t out = reinterpret_cast<uint64_t>(output.data());
    // Each tail has one fault and is otherwise plausible. The size 0xFFFFFFF8 plus the 8 header
    // bytes is 2^32, which wraps to 0 in 32-bit arithmetic and would then seem to fit. In
    // "sub-chunk past its job" the address word is inside the buffer but outside the 16 bytes of
    // the job.
    const struct {
        const char* name;
        std::vector<uint64_t> tail;
    } cases[] = {
        {"unknown sub-chunk tag", {header(0, 0x4001, 24), flags, header(5, 0, 0), 0}},
        {"top-level tag 3", {header(3, 0, 0)}},
        {"empty job", {header(0, 0x4001, 0)}},
        {"job past the buffer end", {header(0, 0x4001, 16), flags}},
        {"job size near 4 GiB", {header(0, 0x4001, 0xFFFFFFF8), flags}},
        {"inline past the end", {header(7, 0, 64), 0}},
        {"sub-chunk past its job", {header(0, 0x4001, 16), flags, header(17, 0, 8), out, 0}},
        {"flags chunk missing", {header(0, 0x4001, 16), header(17, 0, 8), out}},
        {"seventeen outputs", [&] {
             // The size is right for the contents, 8 bytes of flags and 17 pairs of 16 bytes, so
             // only the number of buffers is at fault.
             std::vector<uint64_t> words = {header(0, 0x4001, 8 + 17 * 16), flags};
             for (int i = 0; i < 17; ++i) words.insert(words.end(), {header(17, 0, 8), out});
             return words;
         }()},
        {"seventeen inputs", [&] {
             std::vector<uint64_t> words = {header(0, 0x4001, 8 + 17 * 16), flags};
             for (int i = 0; i < 17; ++i) words.insert(words.end(), {header(1, 0, 8), out});
             return words;
         }()},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> batch = batch_with(c.tail);
        // Index of the first tail word. The error record must point at this top-level chunk even
        // when the fault is in one of its sub-chunks.
        const size_t second = batch.size() - c.tail.size();
        std::fill(output.begin(), output.end(), 0);
        AjmBatchError error;
        // Filled with a pattern so that the zero expected in `reserved2` shows the field was
        // written.
        std::memset(&error, 0xAB, sizeof error);
        uint32_t id = 0;
        EXPECT_EQ(ajm_batch_start(context, batch.data(), batch.size() * 8, 0, &error, &id), kAjmErrMalformedBatch)
            << c.name;
        EXPECT_EQ(error.error, kAjmErrMalformedBatch) << c.name;
        EXPECT_EQ(error.chunk_address, reinterpret_cast<uint64_t>(&batch[second])) << c.name;
        EXPECT_EQ(error.chunk_offset, static_cast<int32_t>(second * 8)) << c.name;
        EXPECT_EQ(error.reserved2, 0u) << c.name;
        // Byte 2 starts the second interleaved sample, channel 1 of the first frame. `output` was
        // cleared above, so the 1 comes from this batch: jobs ahead of the bad chunk run even
        // though the start call fails.
        EXPECT_EQ(output[2], 1) << c.name << ": the first job ran";
        // The same buffer cut off before the tail is accepted, which leaves the tail as the only
        // cause of the error. The error pointer may be null.
        EXPECT_EQ(ajm_batch_start(context, batch.data(), second * 8, 0, nullptr, &id), 0) << c.name;
        EXPECT_EQ(ajm_batch_wait(context, id, 0, nullptr), 0);
        // The good job has run twice by now and has used two of the four frames in the superframe.
        // The reset starts a new superframe, so each case begins from the same decoder state.
        ASSERT_EQ(control(instance, kAjmFlagReset, {}), 0u);
    }
}

TEST_F(AjmMalformed, InlineChunksAreSkipped) {
    // The payload words 1 and 2 would be bad chunks if the walk read them as headers. The empty
    // inline chunk at the end still has to move the walk on by its 8 header bytes.
    std::vector<uint64_t> batch = batch_with({header(7, 0, 16), 1, 2, header(7, 0, 0)});
    uint32_t id = 0;
    EXPECT_EQ(ajm_batch_start(context, batch.data(), batch.size() * 8, 0, nullptr, &id), 0);
}

TEST_F(AjmMalformed, RandomBatchesNeverCrash) {
    // A xorshift generator with a fixed seed, so a failing round comes back on each run. The state
    // must not be zero, because it would stay zero.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    const uint64_t out = reinterpret_cast<uint64_t>(output.data());
    // After the random fill, each word with a buffer tag (1, 2, 17 or 18), unless it is the last,
    // gets the size 256 and the address of `output` behind it. 256 is the size of that vector, so
    // a job using such a pair stays inside it.
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint64_t> batch(1 + next() % 12);
        for (uint64_t& word : batch) {
            // A quarter of the words are plausible headers with sizes from 0 to 72 in steps of 8,
            // a quarter are the output address, and half are plain random bits.
            switch (next() % 4) {
            case 0: word = header(uint32_t(next() % 20), 0x4000 | uint32_t(next() % 3), uint32_t(next() % 80) & ~7u); break;
            case 1: word = out; break;
            default: word = next();
            }
        }
        // Every buffer address the walk might use points at `output` or is
        // checked; only headers with a small size are plausible jobs.
        for (size_t i = 0; i + 1 < batch.size(); ++i)
            if ((batch[i] & 0x3F) == 17 || (batch[i] & 0x3F) == 1 || (batch[i] & 0x3F) == 18 || (batch[i] & 0x3F) == 2)
                batch[i + 1] = out, batch[i] = (batch[i] & 0xFFFFFFFFull) | uint64_t{256} << 32;
        uint32_t id = 0;
        AjmBatchError error{};
        // Either outcome is fine. An accepted batch is waited for before the next round replaces
        // `batch`, and a refused one must name a chunk that starts inside the buffer.
        if (ajm_batch_start(context, batch.data(), batch.size() * 8, 0, &error, &id) == 0)
            ajm_batch_wait(context, id, 0, nullptr);
        else
            EXPECT_LT(error.chunk_offset, int32_t(batch.size() * 8));
    }
}

} // namespace
} // namespace dovo4::runtime::ajm_test
