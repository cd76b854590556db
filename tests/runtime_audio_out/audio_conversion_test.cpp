// Volume and channel order of converted buffers, and the gain setting.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/audio_out/audio_convert.h"
#include "runtime/audio_out/audio_settings.h"
#include "runtime/audio_out/audio_out.h"
#include "common/nid.h"

namespace dovo4::runtime::audio {
namespace {

// Volumes are fractions of 32768, so this table leaves samples unchanged.
constexpr int32_t kUnity[8] = {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768};

TEST(AudioConversion, LayoutsOfTheDataFormats) {
    // Formats 2 and 5 swap channel pairs, while 6 and 7 hold eight channels in standard order.
    // Format 8 is the first value refused.
    const struct {
        uint32_t format;
        int channels;
        bool is_float;
        bool reordered;
    } cases[] = {{0, 1, false, false}, {1, 2, false, false}, {2, 8, false, true}, {3, 1, true, false},
                 {4, 2, true, false},  {5, 8, true, true},   {6, 8, false, false}, {7, 8, true, false}};
    for (const auto& c : cases) {
        SampleLayout layout{};
        ASSERT_TRUE(sample_layout(c.format, &layout)) << c.format;
        EXPECT_EQ(layout.channels, c.channels) << c.format;
        EXPECT_EQ(layout.is_float, c.is_float) << c.format;
        EXPECT_EQ(layout.reordered, c.reordered) << c.format;
    }
    SampleLayout layout{};
    EXPECT_FALSE(sample_layout(8, &layout));
}

TEST(AudioConversion, HalfVolumeOnTheLeftOnly) {
    SampleLayout layout{};
    sample_layout(1, &layout);
    // 16384 / 32768 halves channel 0, and channel 1 keeps its level. The entries past the layout's
    // two channels have no effect.
    int32_t volume[8] = {16384, 32768, 32768, 32768, 32768, 32768, 32768, 32768};
    const std::vector<int16_t> in = {1000, 1000, -32768, -32768, 32767, 32767, -3, -3};
    std::vector<int16_t> out(in.size());
    convert_buffer(layout, 4, volume, in.data(), out.data());
    // Halves are cut towards zero: 32767 gives 16383 and -3 gives -1. A plain arithmetic right
    // shift would turn -3 into -2.
    EXPECT_EQ(out, (std::vector<int16_t>{500, 1000, -16384, -32768, 16383, 32767, -1, -3}));
}

TEST(AudioConversion, FloatVolumeAndZero) {
    SampleLayout layout{};
    sample_layout(4, &layout);
    // 8192 / 32768 is 0.25, so the left samples 1.0 and -0.5 become 0.25 and -0.125, while volume
    // 0 silences the right.
    int32_t volume[8] = {8192, 0, 32768, 32768, 32768, 32768, 32768, 32768};
    const std::vector<float> in = {1.0f, 1.0f, -0.5f, 0.25f};
    std::vector<float> out(in.size());
    convert_buffer(layout, 2, volume, in.data(), out.data());
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.0f, -0.125f, 0.0f}));
}

TEST(AudioConversion, EightChannelOrders) {
    // Source channel c holds c + 1 in every frame.
    const struct {
        uint32_t format;
        std::vector<int16_t> frame;
    } cases[] = {
        {2, {1, 2, 3, 4, 7, 8, 5, 6}}, // reordered: sources 4,5 at 6,7 and 6,7 at 4,5
        {6, {1, 2, 3, 4, 5, 6, 7, 8}}, // standard order: copied
    };
    for (const auto& c : cases) {
        SampleLayout layout{};
        sample_layout(c.format, &layout);
        // Two frames are converted so that the second half of the output shows whether the order
        // and the step between frames hold beyond the first.
        std::vector<int16_t> in, out(16);
        for (int frame = 0; frame < 2; ++frame)
            for (int16_t ch = 0; ch < 8; ++ch) in.push_back(static_cast<int16_t>(ch + 1));
        convert_buffer(layout, 2, kUnity, in.data(), out.data());
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8), c.frame) << c.format;
        EXPECT_EQ(std::vector<int16_t>(out.begin() + 8, out.end()), c.frame) << c.format;
    }
}

// With a single nonzero source, the value has to show up at position 6, while position 4 receives
// the silent source 6.
TEST(AudioConversion, FloatReorderMovesChannelFourToSix) {
    SampleLayout layout{};
    sample_layout(5, &layout);
    std::vector<float> in(8, 0.0f), out(8);
    in[4] = 0.75f;
    convert_buffer(layout, 1, kUnity, in.data(), out.data());
    EXPECT_EQ(out[6], 0.75f);
    EXPECT_EQ(out[4], 0.0f);
}

TEST(AudioConversion, MasterGainFromText) {
    // Small numbers are factors and large ones percentages: "10" is still a gain of 10, while "50"
    // means 0.5 and "200" means 2. The rows do not fix where between 10 and 50 the meaning
    // changes. Negative values, words and NaN give silence.
    const struct {
        const char* text;
        double gain;
    } cases[] = {{"50", 0.5},  {"1", 1.0},   {"0", 0.0},  {"-3", 0.0}, {"abc", 0.0},
                 {"200", 2.0}, {"10", 10.0}, {"2.5", 2.5}, {"nan", 0.0}, {"", 0.0}};
    // A NaN gain would fail this comparison, since NaN equals nothing.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(audio_gain_from_text(c.text), c.gain) << c.text;
}

} // namespace
} // namespace dovo4::runtime::audio


namespace dovo4::runtime {
namespace {

// Looks functions up by the identifier computed from their name plus a suffix. The nullptr row
// shows that a function outside the table resolves to null.
TEST(AudioTable, ResolvesTheGameImportsByIdentifier) {
    const struct {
        const char* name;
        void* function;
    } rows[] = {
        {"sceAudioOutInit", reinterpret_cast<void*>(&audio_init)},
        {"sceAudioOutOutputs", reinterpret_cast<void*>(&audio_outputs)},
        {"sceAudioOutSetVolume", reinterpret_cast<void*>(&audio_volume)},
        {"sceAudioOutSetMixLevelPadSpk", nullptr},
    };
    for (const auto& row : rows)
        EXPECT_EQ(runtime_audio_resolve((ks::compute_nid(row.name) + "#p#k").c_str()), row.function) << row.name;
}

} // namespace
} // namespace dovo4::runtime
