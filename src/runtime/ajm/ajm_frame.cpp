// One ATRAC9 frame: decode, skip and cut for gapless playback, convert to the
// instance's sample format and spread over the output buffers.
#include <algorithm>
#include <cstring>

#include "runtime/ajm/ajm.h"
#include "runtime/ajm/ajm_job.h"

namespace dovo4::runtime::ajm {
namespace {

// Turns the frame at the input cursor into delivered samples and updates the counts that depend on
// it. at9_frame decodes into an interleaved s16 buffer, lets consume advance the input, trims the
// samples by the gapless counts and the room left, then sends them through deliver to
// OutputCursor::write. After a superframe's last frame, finish_superframe prepares the next one.
// The instance carries the skip, remaining and frame counts from call to call, so frames must
// arrive in stream order.
constexpr int kMaxFrameSamples = 2048; // samples per frame x channels

void put_sample(SampleFormat format, int16_t sample, uint8_t* out) {
    switch (format) {
    case SampleFormat::S16: std::memcpy(out, &sample, 2); break;
    case SampleFormat::S32: {
        // The shift is done on an unsigned value because the sample may be negative: -1 becomes
        // 0xFFFF0000, which is -65536.
        const int32_t wide = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(sample)) << 16);
        std::memcpy(out, &wide, 4);
        break;
    }
    case SampleFormat::Float: {
        // Maps -32768 to -1.0 and 16384 to 0.5; 32767 stays just under 1.0.
        const float value = static_cast<float>(sample) * (1.0f / 32768.0f);
        std::memcpy(out, &value, 4);
        break;
    }
    }
}

// Delivers samples [first, first + count) of every channel.
void deliver(const Instance& instance, const int16_t* pcm, uint32_t first, uint32_t count, OutputCursor& output) {
    const auto channels = static_cast<uint32_t>(instance.info.channels);
    const size_t width = output_sample_bytes(instance.format);
    const bool planar = instance.codec_flags & (kAjmCodecFlagPlanar >> 32);
    // The decoder's layout already matches the output here, as a single channel is the same planar
    // or interleaved, so no conversion is needed.
    if (instance.format == SampleFormat::S16 && (!planar || channels == 1)) {
        output.write(reinterpret_cast<const uint8_t*>(pcm + size_t{first} * channels), size_t{count} * channels * 2);
        return;
    }
    uint8_t bytes[kMaxFrameSamples * 4];
    size_t at = 0;
    // Planar output holds all of channel 0, then channel 1: with count 100 and 4-byte samples,
    // channel 1 starts 400 bytes into this frame's output.
    for (uint32_t outer = 0; outer < (planar ? channels : count); ++outer) {
        for (uint32_t inner = 0; inner < (planar ? count : channels); ++inner) {
            const uint32_t channel = planar ? outer : inner;
            const uint32_t sample = first + (planar ? inner : outer);
            put_sample(instance.format, pcm[sample * channels + channel], bytes + at);
            at += width;
        }
    }
    output.write(bytes, at);
}

// Takes a frame's bytes from the input and the superframe.
void consume(Instance& instance, InputCursor& input, int used) {
    // A negative count is taken as 0, and both counts are clamped because the unsigned
    // subtractions would otherwise wrap.
    const uint64_t taken = std::min<uint64_t>(static_cast<uint64_t>(std::max(used, 0)), input.left());
    input.position += taken;
    instance.superframe_remaining -= static_cast<uint32_t>(std::min<uint64_t>(taken, instance.superframe_remaining));
}

void finish_superframe(Instance& instance, InputCursor& input) {
    // If the frames used 500 bytes of a 512-byte superframe, the last 12 are passed over here, so
    // the next decode starts on a superframe boundary.
    const uint64_t leftover = std::min<uint64_t>(instance.superframe_remaining, input.left());
    input.position += leftover;
    instance.superframe_remaining = static_cast<uint32_t>(instance.info.superframe_size);
    instance.frame_index = 0;
}

} // namespace

void OutputCursor::write(const uint8_t* bytes, uint64_t size) {
    // A write may straddle buffers: 100 bytes with 60 free in the current one put 60 there and 40
    // in the next. Bytes beyond the last buffer are dropped.
    while (size > 0 && index < count) {
        const Span& buffer = buffers[index];
        const uint64_t part = std::min(size, buffer.size - offset);
        std::memcpy(buffer.data + offset, bytes, part);
        bytes += part;
        size -= part;
        offset += part;
        written += part;
        if (offset == buffer.size) {
            ++index;
            offset = 0;
        }
    }
}

uint32_t at9_frame(AjmState& state, Instance& instance, InputCursor& input, OutputCursor& output,
                   int32_t* internal) {
    const Atrac9CodecInfo& info = instance.info;
    // Must precede the decode: pcm and deliver's byte buffer are both sized for this limit.
    if (info.frame_samples * info.channels > kMaxFrameSamples) return kAjmResultDecoderFailure;
    int16_t pcm[kMaxFrameSamples];
    int used = 0;
    const int code = instance.decoder->decode(instance.handle, input.data + input.position, pcm, &used);
    if (code != 0) {
        *internal = code;
        return kAjmResultDecoderFailure;
    }
    ++state.frames_decoded;
    consume(instance, input, used);

    Gapless& gapless = instance.gapless;
    const auto frame_samples = static_cast<uint32_t>(info.frame_samples);
    // With 256-sample frames and 300 to skip, the first frame is skipped whole and leaves 44; the
    // second delivers its last 212 samples.
    const uint32_t skipped = std::min<uint32_t>(frame_samples, gapless.skip_remaining);
    gapless.skip_remaining = static_cast<uint16_t>(gapless.skip_remaining - skipped);
    uint32_t count = frame_samples - skipped;
    if (gapless.total != 0) count = std::min(count, gapless.remaining);
    const uint64_t frame_bytes = uint64_t{static_cast<uint32_t>(info.channels)} * output_sample_bytes(instance.format);
    count = static_cast<uint32_t>(std::min<uint64_t>(count, output.room() / frame_bytes));
    deliver(instance, pcm, skipped, count, output);
    gapless.dropped = static_cast<uint16_t>(gapless.dropped + (frame_samples - count));
    if (gapless.total != 0) gapless.remaining -= count;
    instance.total_decoded += count;

    ++instance.frame_index;
    const auto frames = static_cast<uint32_t>(info.frames_in_superframe);
    // These extra frames add to state.frames_decoded but not to the job's frame count, which
    // decode_loop raises once per call.
    if (gapless.total != 0 && gapless.remaining == 0) {
        // The stream ended inside this superframe: its other frames are
        // decoded and discarded.
        while (instance.frame_index < frames) {
            const int rest = instance.decoder->decode(instance.handle, input.data + input.position, pcm, &used);
            if (rest != 0) {
                *internal = rest;
                return kAjmResultDecoderFailure;
            }
            ++state.frames_decoded;
            consume(instance, input, used);
            gapless.dropped = static_cast<uint16_t>(gapless.dropped + frame_samples);
            ++instance.frame_index;
        }
    }
    if (instance.frame_index >= frames) finish_superframe(instance, input);
    return 0;
}

} // namespace dovo4::runtime::ajm
