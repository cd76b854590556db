// Environment switches of the audio output library.
#include "runtime/audio_out/audio_settings.h"

#include "common/env_setting.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace dovo4::runtime::audio {
namespace {

// Settings come from the environment on the first audio_settings call and stay in `cached`, so a
// later change to a variable goes unseen until audio_settings_reset empties it. Both functions
// hold settings_lock, so threads that race for the first read share one result. The reference
// handed out points into `cached`, so callers must not use it after a reset.
std::mutex settings_lock;
std::optional<AudioSettings> cached;

AudioSettings read_settings() {
    AudioSettings settings;
    const char* mode = ks::env_setting("KS_AUDIO");
    settings.silent = mode && std::strcmp(mode, "none") == 0;
    settings.stats = ks::env_setting("KS_AUDIO_STATS") != nullptr;
    const char* trace = ks::env_setting("KS_AUDIO_TRACE");
    settings.trace = trace && trace[0] == '1';
    if (const char* dump = ks::env_setting("KS_AUDIO_DUMP")) settings.dump_prefix = dump;
    const char* gain = std::getenv("KS_AUDIO_VOLUME");
    // Even unreadable text in KS_AUDIO_VOLUME wins over KS_AUDIO_GAIN and gives 0.
    if (!gain) gain = std::getenv("KS_AUDIO_GAIN");
    if (gain) {
        settings.gain_set = true;
        settings.gain = audio_gain_from_text(gain);
    }
    return settings;
}

} // namespace

double audio_gain_from_text(const char* text) {
    const double value = std::strtod(text, nullptr); // garbage reads as 0
    if (!(value > 0.0)) return 0.0;                  // also NaN
    // The limit itself is still a factor: "10" gives 10.0, but "50" gives 0.5.
    return value > 10.0 ? value / 100.0 : value;
}

const AudioSettings& audio_settings() {
    std::lock_guard guard(settings_lock);
    if (!cached) cached = read_settings();
    return *cached;
}

void audio_settings_reset() {
    std::lock_guard guard(settings_lock);
    cached.reset();
}

} // namespace dovo4::runtime::audio
