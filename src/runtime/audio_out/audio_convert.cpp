// Volume and channel order of port buffers.
#include "runtime/audio_out/audio_convert.h"

#include <cstring>

namespace dovo4::runtime::audio {
namespace {

// Turns a format number into a SampleLayout and applies that layout to whole buffers. The layout
// picks the sample type and the position table, and one template then scales each sample and
// stores it at its output position. No state is kept between calls.
constexpr int kIdentity[8] = {0, 1, 2, 3, 4, 5, 6, 7};
// Indexed by source channel, giving the output position: source 4 goes to 6 and source 6 to 4.
constexpr int kConsoleToHost[8] = {0, 1, 2, 3, 6, 7, 4, 5};

struct FormatRow {
    int channels;
    bool is_float;
    bool reordered;
};
constexpr FormatRow kFormats[8] = {
    {1, false, false}, {2, false, false}, {8, false, true}, {1, true, false},
    {2, true, false},  {8, true, true},   {8, false, false}, {8, true, false},
};

// Volume is looked up by source channel, before reordering. With a reordered layout the buffers
// must not overlap, since writing source 4 to position 6 would destroy source 6 before it is read.
template <typename Sample, typename Scale>
void convert(const SampleLayout& layout, uint32_t frames, const int32_t volume[8], const void* in,
             void* out, Scale scale) {
    const int* position = layout.reordered ? kConsoleToHost : kIdentity;
    const int channels = layout.channels;
    const size_t count = size_t{frames} * static_cast<size_t>(channels);
    for (size_t frame = 0; frame < count; frame += static_cast<size_t>(channels)) {
        for (int c = 0; c < channels; ++c) {
            Sample sample;
            std::memcpy(&sample, static_cast<const Sample*>(in) + frame + c, sizeof sample);
            sample = scale(sample, volume[c]);
            std::memcpy(static_cast<Sample*>(out) + frame + position[c], &sample, sizeof sample);
        }
    }
}

} // namespace

bool sample_layout(uint32_t format, SampleLayout* layout) {
    if (format >= 8) return false;
    const FormatRow& row = kFormats[format];
    *layout = {row.channels, row.is_float, row.reordered};
    return true;
}

void convert_buffer(const SampleLayout& layout, uint32_t frames, const int32_t volume[8],
                    const void* in, void* out) {
    if (layout.is_float) {
        convert<float>(layout, frames, volume, in, out, [](float sample, int32_t gain) {
            return sample * (static_cast<float>(gain) / static_cast<float>(kUnityVolume));
        });
    } else {
        convert<int16_t>(layout, frames, volume, in, out, [](int16_t sample, int32_t gain) {
            // At gains up to 32768 the product stays within 32 bits. Division truncates towards
            // zero: -3 at gain 16384 gives -1.
            return static_cast<int16_t>(int32_t{sample} * gain / kUnityVolume);
        });
    }
}

} // namespace dovo4::runtime::audio
