#pragma once
// The host side of a port: one SDL audio stream on the default playback
// device at 48 kHz. Everything SDL is behind these calls.

#include <cstddef>
#include <cstdint>

namespace dovo4::runtime::audio {

struct HostStream; // opaque

// Starts SDL's audio subsystem once per run unless `silent`; returns the
// backend's name ("timer (silent)" when no SDL audio is up). `chosen_now`
// tells whether this call made the choice.
const char* audio_backend_start(bool silent, bool* chosen_now);
bool audio_backend_ready();
// Shuts SDL's audio down again so the next start chooses anew (tests).
void audio_backend_reset();

// Opens a stream with the port's channel count and sample type, or null
// (the reason in `error`, at most `error_size` bytes).
HostStream* host_stream_open(int channels, bool is_float, char* error, size_t error_size);
void host_stream_close(HostStream* stream);
void host_stream_set_gain(HostStream* stream, float gain);
void host_stream_resume(HostStream* stream);
int host_stream_queued(HostStream* stream);
void host_stream_put(HostStream* stream, const void* data, size_t bytes);

} // namespace dovo4::runtime::audio
