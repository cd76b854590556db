#pragma once
// The real-format fixtures beside the tests: configuration, superframe size
// and the search seed that found them.

#include <cstdint>
#include <vector>

namespace dovo4::runtime::ajm_test {

struct Atrac9Fixture {
    const char* name;
    uint8_t config[4];
    int superframe_bytes;
    int channels;
    int frame_samples;
    int frames;
    uint64_t seed;
};

// 48 kHz, 256 samples per frame, 4 frames per superframe.
inline constexpr Atrac9Fixture kAtrac9Fixtures[] = {
    {"mono_48k", {0xFE, 0x70, 0x07, 0xF0}, 256, 1, 256, 4, 0x5EED0001},
    {"stereo_48k", {0xFE, 0x72, 0x0B, 0xF0}, 384, 2, 256, 4, 0x5EED0002},
};

// The fixture's bytes: two superframes a fresh decoder accepts in a row.
std::vector<uint8_t> atrac9_fixture_bytes(const Atrac9Fixture& fixture);

} // namespace dovo4::runtime::ajm_test
