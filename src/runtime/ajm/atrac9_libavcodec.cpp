// The ATRAC9 decoder calls served by libavcodec's "atrac9" decoder.
//
// libavcodec takes a whole superframe per packet and gives planar float
// samples; these calls decode a superframe once, on its first frame, and hand
// it out one frame per decode as clamped interleaved s16. The frames of a
// superframe together use its size.
#include "runtime/ajm/atrac9_decoder.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace dovo4::runtime::ajm {
namespace {

// Backs a table of decoder calls with one libavcodec context per handle. Initialising reads the
// four-byte configuration, opens the codec and sizes two buffers. Decoding then copies input to a
// padded packet, turns the float planes into s16 in `planar`, and interleaves one frame from there
// into the caller's output. The position within the superframe lives in next_frame, so calls on
// one handle depend on their order, and nothing here locks a handle against use by two threads.
constexpr int kSampleRates[16] = {11025, 12000, 16000, 22050, 24000, 32000,  44100,  48000,
                                  44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
// Indexed like kSampleRates. Index 7 (48000 Hz) gives 1 << 8 = 256 samples per channel and frame,
// so a superframe of four frames holds 1024 per channel.
constexpr int kFrameSamplesLog2[16] = {6, 6, 7, 7, 7, 8, 8, 8, 6, 6, 7, 7, 7, 8, 8, 8};
constexpr int kExtradataSize = 12;
constexpr uint32_t kExtradataVersion = 2;

struct Decoder {
    // Null until init_decoder succeeds; the other calls take a null context as not initialised and
    // return -1.
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    Atrac9CodecInfo info{};
    int next_frame = 0; // frame of the decoded superframe handed out next
    // One superframe followed by AV_INPUT_BUFFER_PADDING_SIZE zero bytes, because libavcodec may
    // read past the end of its input.
    std::vector<uint8_t> packet_bytes;
    std::vector<int16_t> planar; // the decoded superframe as s16, channel after channel
};

// The fields of the configuration word as the published format lays it out.
struct ConfigWord {
    int sample_rate_index;
    int channel_config_index;
    int frame_bytes;
    int frames;
};
// Reads the four bytes as one big-endian word and rejects a wrong first byte or a set bit 16.
// Bytes FE 72 0B F0 give rate index 7, channel configuration 1, a stored length of 95 meaning 96
// bytes, and superframe index 2 meaning four frames.
bool parse_config(const uint8_t* config, ConfigWord* word) {
    const uint32_t bits = uint32_t{config[0]} << 24 | uint32_t{config[1]} << 16 | uint32_t{config[2]} << 8 | config[3];
    if ((bits >> 24) != 0xFE || ((bits >> 16) & 1) != 0) return false;
    const int superframe_index = static_cast<int>((bits >> 3) & 3);
    // With odd indices refused, a superframe has either one frame (index 0) or four (index 2).
    if (superframe_index & 1) return false;
    word->sample_rate_index = static_cast<int>((bits >> 20) & 0xF);
    word->channel_config_index = static_cast<int>((bits >> 17) & 7);
    word->frame_bytes = static_cast<int>((bits >> 5) & 0x7FF) + 1;
    word->frames = 1 << superframe_index;
    return true;
}

// The libav free functions accept null and reset the pointer to null, so this works on a
// half-built decoder and can be repeated. Freeing the context also frees the extradata attached to
// it. The two vectors keep their memory until the next initialisation resizes them.
void close_codec(Decoder& decoder) {
    avcodec_free_context(&decoder.context);
    av_packet_free(&decoder.packet);
    av_frame_free(&decoder.frame);
    decoder.info = {};
    decoder.next_frame = 0;
}

void* get_handle() { return new (std::nothrow) Decoder; }

void release_handle(void* handle) {
    auto* decoder = static_cast<Decoder*>(handle);
    if (!decoder) return;
    close_codec(*decoder);
    delete decoder;
}

// May be called again on a used handle, as the old codec is closed first. A null argument returns
// -1 and changes nothing; each later failure has its own negative code and leaves the context
// null.
int init_decoder(void* handle, const uint8_t* config) {
    auto* decoder = static_cast<Decoder*>(handle);
    if (!decoder || !config) return -1;
    close_codec(*decoder);
    ConfigWord word{};
    if (!parse_config(config, &word)) return -2;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    if (!codec) return -3;
    decoder->context = avcodec_alloc_context3(codec);
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    if (!decoder->context || !decoder->packet || !decoder->frame) {
        close_codec(*decoder);
        return -4;
    }
    // The context takes ownership and frees this block itself, so it must come from libav's
    // allocator. Zeroed memory also covers the padding and the last four of the 12 bytes, which
    // are not written below.
    auto* extradata = static_cast<uint8_t*>(av_mallocz(kExtradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) {
        close_codec(*decoder);
        return -4;
    }
    std::memcpy(extradata, &kExtradataVersion, 4);
    std::memcpy(extradata + 4, config, 4);
    decoder->context->extradata = extradata;
    decoder->context->extradata_size = kExtradataSize;
    const int superframe = word.frame_bytes * word.frames;
    // Extradata and block_align have to be in place before avcodec_open2, where the decoder sets
    // itself up from the context. In the example of parse_config this is 96 * 4 = 384 bytes.
    decoder->context->block_align = superframe;
    if (avcodec_open2(decoder->context, codec, nullptr) < 0) {
        close_codec(*decoder);
        return -5;
    }
    // The channel count is known once the codec is open, since it is taken from libavcodec and not
    // from the configuration index. The rate must agree with the local table, which also supplies
    // the frame length.
    const int channels = decoder->context->ch_layout.nb_channels;
    if (channels < 1 || decoder->context->sample_rate != kSampleRates[word.sample_rate_index]) {
        close_codec(*decoder);
        return -6;
    }
    decoder->info = {channels,
                     word.channel_config_index,
                     kSampleRates[word.sample_rate_index],
                     superframe,
                     word.frames,
                     1 << kFrameSamplesLog2[word.sample_rate_index],
                     16,
                     {config[0], config[1], config[2], config[3]}};
    decoder->packet_bytes.assign(static_cast<size_t>(superframe) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // Stereo with four frames of 256 samples needs 2 * 256 * 4 = 2048 entries.
    decoder->planar.assign(static_cast<size_t>(channels) * static_cast<size_t>(decoder->info.frame_samples) *
                               static_cast<size_t>(word.frames),
                           0);
    return 0;
}

int get_codec_info(void* handle, Atrac9CodecInfo* info) {
    auto* decoder = static_cast<Decoder*>(handle);
    if (!decoder || !decoder->context || !info) return -1;
    *info = decoder->info;
    return 0;
}

// Needs superframe_size readable bytes at input, whichever frame the caller is interested in. The
// packet merely points at packet_bytes, which stays owned by the decoder.
int decode_superframe(Decoder& decoder, const uint8_t* input) {
    const Atrac9CodecInfo& info = decoder.info;
    std::memcpy(decoder.packet_bytes.data(), input, static_cast<size_t>(info.superframe_size));
    decoder.packet->data = decoder.packet_bytes.data();
    decoder.packet->size = info.superframe_size;
    int result = avcodec_send_packet(decoder.context, decoder.packet);
    if (result < 0) return result;
    result = avcodec_receive_frame(decoder.context, decoder.frame);
    if (result < 0) return result;
    // The buffers were sized from info at initialisation, so a frame of another format, length or
    // channel count must stop here, before convert_plane reads and writes by those sizes.
    const bool shape = decoder.frame->format == AV_SAMPLE_FMT_FLTP &&
                       decoder.frame->nb_samples == info.frame_samples * info.frames_in_superframe &&
                       decoder.frame->ch_layout.nb_channels == info.channels;
    return shape ? 0 : AVERROR_INVALIDDATA;
}

// Float samples (values beyond ±1 occur) to s16, rounded to nearest and
// clamped; NaN becomes the lower bound.
int16_t to_s16(float sample) {
    // Full scale is not symmetric: 1.0 scales to 32768 and is clamped to 32767, while -1.0 reaches
    // -32768 exactly.
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrintf(scaled));
}

// Works on eight samples a round, from two vectors of four packed into one. Clamping comes before
// the integer conversion because a float too large for 32 bits would convert to the most negative
// integer and flip the sign of a loud sample.
void convert_plane(const float* in, int16_t* out, size_t count) {
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // min/max return their second operand for NaN: the bounds.
        const __m128 a = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), high), low);
        const __m128 b = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), high), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
    for (; i < count; ++i) out[i] = to_s16(in[i]);
}

int decode(void* handle, const uint8_t* input, int16_t* output, int* bytes_used) {
    auto* decoder = static_cast<Decoder*>(handle);
    if (!decoder || !decoder->context || !input || !output || !bytes_used) return -1;
    const Atrac9CodecInfo& info = decoder->info;
    const auto plane_samples = static_cast<size_t>(info.frame_samples) * static_cast<size_t>(info.frames_in_superframe);
    // The input is read just for frame 0; later calls need it non-null but take their samples from
    // `planar`. If decoding fails, next_frame stays 0 and the next call starts a superframe again
    // from its own input.
    if (decoder->next_frame == 0) {
        const int result = decode_superframe(*decoder, input);
        if (result < 0) return result;
        for (int c = 0; c < info.channels; ++c)
            convert_plane(reinterpret_cast<const float*>(decoder->frame->extended_data[c]),
                          decoder->planar.data() + static_cast<size_t>(c) * plane_samples, plane_samples);
    }
    const int frame = decoder->next_frame;
    // Offset of the frame inside each channel's plane. For frame 2 of four 256-sample stereo
    // frames, the first channel starts at 512 and the second at 1024 + 512 = 1536.
    const size_t first = static_cast<size_t>(frame) * static_cast<size_t>(info.frame_samples);
    const int16_t* planar = decoder->planar.data();
    if (info.channels == 1) {
        std::memcpy(output, planar + first, static_cast<size_t>(info.frame_samples) * 2);
    } else {
        for (int s = 0; s < info.frame_samples; ++s)
            for (int c = 0; c < info.channels; ++c)
                output[s * info.channels + c] = planar[static_cast<size_t>(c) * plane_samples + first + static_cast<size_t>(s)];
    }
    // Spreads the superframe's bytes over its frames so that the reported counts add up to its
    // size: 384 bytes in four frames gives 96 per call, and the last call reports 384 - 96 * 3 =
    // 96.
    const int share = info.superframe_size / info.frames_in_superframe;
    const bool last = frame + 1 == info.frames_in_superframe;
    *bytes_used = last ? info.superframe_size - share * frame : share;
    decoder->next_frame = last ? 0 : frame + 1;
    return 0;
}

} // namespace

const Atrac9Calls& atrac9_libavcodec() {
    // The game's data is trusted to decode; damaged frames are reported
    // through the results, not libavcodec's log.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    // Filled by position, so the order here has to follow the members of Atrac9Calls.
    static const Atrac9Calls calls{get_handle, init_decoder, get_codec_info, decode, release_handle};
    return calls;
}

} // namespace dovo4::runtime::ajm
