#pragma once
// The library's environment switches, read once.

#include <string>

namespace dovo4::runtime::audio {

struct AudioSettings {
    bool silent = false;     // KS_AUDIO = "none"
    bool stats = false;      // KS_AUDIO_STATS set
    bool trace = false;      // KS_AUDIO_TRACE begins with "1"
    std::string dump_prefix; // KS_AUDIO_DUMP, empty: no dumps
    bool gain_set = false;   // KS_AUDIO_VOLUME or KS_AUDIO_GAIN present
    double gain = 1.0;       // master gain of every stream
};

const AudioSettings& audio_settings();
// Forgets the cached switches (tests).
void audio_settings_reset();

// The master gain a KS_AUDIO_VOLUME text gives: a decimal number; <= 0 (or no
// number) gives 0; above 10 it is a percentage.
double audio_gain_from_text(const char* text);

} // namespace dovo4::runtime::audio
