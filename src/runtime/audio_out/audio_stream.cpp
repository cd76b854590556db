// Port streams over SDL3's audio streams.
#include "runtime/audio_out/audio_stream.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <mutex>

namespace dovo4::runtime::audio {
namespace {

// Starts SDL audio and passes each SDL stream out as an opaque HostStream, which is the same
// pointer under another type. The first audio_backend_start settles backend_state, and later calls
// keep that choice whatever `silent` they pass, until audio_backend_reset. A stream opens paused,
// so its owner must call host_stream_resume before queued data is heard.
std::mutex backend_lock;
int backend_state = -1; // -1 untried, 1 SDL audio up, 0 silent

SDL_AudioStream* sdl(HostStream* stream) { return reinterpret_cast<SDL_AudioStream*>(stream); }

} // namespace

const char* audio_backend_start(bool silent, bool* chosen_now) {
    std::lock_guard guard(backend_lock);
    *chosen_now = backend_state < 0;
    // A failed SDL start also settles on 0, so it is not tried again and the run goes on silent.
    if (backend_state < 0) backend_state = !silent && SDL_InitSubSystem(SDL_INIT_AUDIO) ? 1 : 0;
    if (backend_state == 0) return "timer (silent)";
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "sdl";
}

bool audio_backend_ready() {
    std::lock_guard guard(backend_lock);
    return backend_state == 1;
}

void audio_backend_reset() {
    std::lock_guard guard(backend_lock);
    // SDL counts starts of a subsystem, so only a start that succeeded here is paired with a quit.
    if (backend_state == 1) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    backend_state = -1;
}

HostStream* host_stream_open(int channels, bool is_float, char* error, size_t error_size) {
    const SDL_AudioSpec spec{is_float ? SDL_AUDIO_F32LE : SDL_AUDIO_S16LE, channels, 48000};
    // Without a callback SDL plays just what host_stream_put queues; destroying the stream also
    // closes the device opened with it.
    SDL_AudioStream* stream =
        SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!stream && error_size) std::snprintf(error, error_size, "%s", SDL_GetError());
    return reinterpret_cast<HostStream*>(stream);
}

void host_stream_close(HostStream* stream) {
    if (stream) SDL_DestroyAudioStream(sdl(stream));
}

void host_stream_set_gain(HostStream* stream, float gain) { SDL_SetAudioStreamGain(sdl(stream), gain); }

void host_stream_resume(HostStream* stream) { SDL_ResumeAudioStreamDevice(sdl(stream)); }

int host_stream_queued(HostStream* stream) { return SDL_GetAudioStreamQueued(sdl(stream)); }

void host_stream_put(HostStream* stream, const void* data, size_t bytes) {
    SDL_PutAudioStreamData(sdl(stream), data, static_cast<int>(bytes));
}

} // namespace dovo4::runtime::audio
