#pragma once
// Conversion of one game buffer into what the host stream receives: the
// per-channel volume and, for the reordered 8-channel formats, the console's
// channel order mapped onto the host's.

#include <cstddef>
#include <cstdint>

namespace dovo4::runtime::audio {

inline constexpr int kUnityVolume = 32768;

// A port's sample layout, from the low 8 bits of the open parameter.
struct SampleLayout {
    int channels;
    bool is_float;
    bool reordered; // 8 channels with sources 4,5 and 6,7 swapped in pairs
};
// Layout of a data format 0..7; false for anything else.
bool sample_layout(uint32_t format, SampleLayout* layout);

inline size_t bytes_per_sample(const SampleLayout& layout) { return layout.is_float ? 4 : 2; }

// Writes frames x channels converted samples to `out` (same size as the
// input) with volume[c] / 32768 applied to channel c.
void convert_buffer(const SampleLayout& layout, uint32_t frames, const int32_t volume[8],
                    const void* in, void* out);

} // namespace dovo4::runtime::audio
