#pragma once
// The ATRAC9 decoder the Ajm library drives: five calls on an opaque handle.
// The library reaches them through `Atrac9Calls`, so a test can put a decoder
// of its own behind the same calls.

#include <cstdint>

namespace dovo4::runtime::ajm {

struct Atrac9CodecInfo {
    int channels;
    int channel_config_index;
    int sample_rate;
    int superframe_size;     // bytes
    int frames_in_superframe;
    int frame_samples;       // per channel
    int word_length;
    uint8_t config_data[4];
};

struct Atrac9Calls {
    // A new decoder, or null.
    void* (*get_handle)();
    // Initialises with the 4-byte configuration; 0 on success.
    int (*init_decoder)(void* handle, const uint8_t* config);
    // Fills the codec information of an initialised decoder; 0 on success.
    int (*get_codec_info)(void* handle, Atrac9CodecInfo* info);
    // Decodes one frame of the superframe at `input` (its whole size is
    // readable) into frame_samples x channels interleaved s16; 0 on success,
    // else the decoder's own result. `bytes_used` is what this frame took.
    int (*decode)(void* handle, const uint8_t* input, int16_t* output, int* bytes_used);
    void (*release_handle)(void* handle);
};

// The decoder served by libavcodec.
const Atrac9Calls& atrac9_libavcodec();

} // namespace dovo4::runtime::ajm
