#pragma once
// The audio output library: ports opened by type, one host audio stream per
// port, volume and channel-order conversion, dump files and real-time pacing.

#include <cstdint>

namespace dovo4::runtime {

// Error codes of the library.
inline constexpr int32_t kAudioErrNotOpen = static_cast<int32_t>(0x80260001);
inline constexpr int32_t kAudioErrHandle = static_cast<int32_t>(0x80260003);
inline constexpr int32_t kAudioErrPointer = static_cast<int32_t>(0x80260004);
inline constexpr int32_t kAudioErrPortFull = static_cast<int32_t>(0x80260005);
inline constexpr int32_t kAudioErrLength = static_cast<int32_t>(0x80260006);
inline constexpr int32_t kAudioErrFormat = static_cast<int32_t>(0x80260007);
inline constexpr int32_t kAudioErrRate = static_cast<int32_t>(0x80260008);
inline constexpr int32_t kAudioErrVolume = static_cast<int32_t>(0x80260009);
inline constexpr int32_t kAudioErrPortType = static_cast<int32_t>(0x8026000A);
inline constexpr int32_t kAudioErrAlreadyInit = static_cast<int32_t>(0x8026000E);
inline constexpr int32_t kAudioErrNotInit = static_cast<int32_t>(0x8026000F);

// One entry of a multiple output: handle and buffer.
struct AudioOutputEntry {
    uint32_t handle;
    uint32_t reserved;
    const void* buffer;
};
static_assert(sizeof(AudioOutputEntry) == 16);

// State record of a port (32 bytes).
struct AudioPortState {
    uint16_t output;
    uint8_t channel;
    uint8_t reserved0;
    int16_t volume;
    uint8_t reserved[26];
};
static_assert(sizeof(AudioPortState) == 32);

// The game-facing functions.
int32_t audio_init();
int32_t audio_open(int32_t user, int32_t type, int32_t index, uint32_t frames, uint32_t rate,
                   uint32_t parameter);
int32_t audio_close(uint32_t handle);
int32_t audio_output(uint32_t handle, const void* buffer);
int32_t audio_outputs(const AudioOutputEntry* entries, uint32_t count);
int32_t audio_volume(uint32_t handle, uint32_t channel_bits, const int32_t* volumes);
int32_t audio_state(uint32_t handle, AudioPortState* state);
int32_t audio_last_time(uint32_t handle, uint64_t* time_us);

// The library's table lookup and report line.
void* runtime_audio_resolve(const char* key);
void runtime_audio_report();
// Joins the library to the registry's resolver chain (once, at start-up).
void runtime_audio_install();

// The clock the pacing reads and sleeps on; the monotonic clock and
// compat_sleep_ns unless a test replaces it (null members restore them).
struct AudioClock {
    uint64_t (*now_ns)();
    void (*sleep_ns)(uint64_t ns);
};
void audio_set_clock(AudioClock clock);

// Returns the library to its state before the first call: every port closed,
// not initialised, backend untried, switches read again. Tests only.
void audio_reset();

} // namespace dovo4::runtime
