/*
 * Implements the decoder calls with samples computed from the first input byte, so a test can work
 * out the expected output itself. Each handle is a heap object that init_decoder configures,
 * decode advances frame by frame through a superframe and release_handle deletes. One atomic
 * counter follows the handles of all tests. A successful init_decoder has to come before decode,
 * which divides by the configured frame count.
 */
#include "fake_atrac9.h"

#include <atomic>

namespace dovo4::runtime::ajm_test {
namespace {

std::atomic<int> alive{0};

struct Fake {
    ajm::Atrac9CodecInfo info{};
    int frame_in_superframe = 0;
};

void* get_handle() {
    ++alive;
    return new Fake;
}
void release_handle(void* handle) {
    --alive;
    delete static_cast<Fake*>(handle);
}
int init_decoder(void* handle, const uint8_t* config) {
    auto* fake = static_cast<Fake*>(handle);
    if (config[0] == 0 || config[1] == 0 || config[2] == 0 || config[3] == 0) return -1;
    fake->info = {config[0], 0, 48000, config[3] * 8, config[2], config[1] * 64, 16,
                  {config[0], config[1], config[2], config[3]}};
    fake->frame_in_superframe = 0;
    return 0;
}
int get_codec_info(void* handle, ajm::Atrac9CodecInfo* info) {
    *info = static_cast<Fake*>(handle)->info;
    return 0;
}
int decode(void* handle, const uint8_t* input, int16_t* output, int* bytes_used) {
    auto* fake = static_cast<Fake*>(handle);
    // Fails before anything changes, so the position in the superframe, the output and the used
    // count stay as they were.
    if (input[0] == 0xFF) return kFakeFailure;
    const ajm::Atrac9CodecInfo& info = fake->info;
    for (int s = 0; s < info.frame_samples; ++s)
        for (int c = 0; c < info.channels; ++c) output[s * info.channels + c] = fake_sample(input[0], s, c);
    // The last frame takes the remainder of the division: 64 bytes in 3 frames are used as 21, 21
    // and 22.
    const int share = info.superframe_size / info.frames_in_superframe;
    const bool last = fake->frame_in_superframe + 1 == info.frames_in_superframe;
    *bytes_used = last ? info.superframe_size - share * fake->frame_in_superframe : share;
    fake->frame_in_superframe = last ? 0 : fake->frame_in_superframe + 1;
    return 0;
}

} // namespace

int16_t fake_sample(int frame, int sample, int channel) {
    return static_cast<int16_t>(frame * 1000 + sample * 4 + channel);
}

int fake_handles_alive() { return alive.load(); }

const ajm::Atrac9Calls& fake_atrac9() {
    static const ajm::Atrac9Calls calls{get_handle, init_decoder, get_codec_info, decode, release_handle};
    return calls;
}

} // namespace dovo4::runtime::ajm_test
