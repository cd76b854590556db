/*
 * Decodes ATRAC9 through one libavcodec context per object. The constructor opens it from the four
 * config bytes, and decode() feeds that same context, so superframes must come in stream order.
 * Check opened() before the first decode().
 */
#include "atrac9_fixtures/atrac9_direct.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace dovo4::runtime::ajm_test {

Atrac9Direct::Atrac9Direct(const uint8_t config[4], int superframe_bytes) : superframe_bytes_(superframe_bytes) {
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    context_ = avcodec_alloc_context3(codec);
    // Must come from libavutil's allocator, because avcodec_free_context frees it along with the
    // context.
    auto* extradata = static_cast<uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
    extradata[0] = 2;
    std::memcpy(extradata + 4, config, 4);
    context_->extradata = extradata;
    context_->extradata_size = 12;
    context_->block_align = superframe_bytes;
    // Freeing also sets context_ to null, which is how opened() reports a refusal.
    if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
}

Atrac9Direct::~Atrac9Direct() { avcodec_free_context(&context_); }

std::optional<DirectDecode> Atrac9Direct::decode(const uint8_t* superframe) {
    // libavcodec may read past the packet's end, so the copy carries zeroed padding that is not
    // counted in its size.
    std::vector<uint8_t> bytes(static_cast<size_t>(superframe_bytes_) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(bytes.data(), superframe, static_cast<size_t>(superframe_bytes_));
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    packet->data = bytes.data();
    packet->size = superframe_bytes_;
    std::optional<DirectDecode> result;
    if (avcodec_send_packet(context_, packet) >= 0 && avcodec_receive_frame(context_, frame) >= 0) {
        DirectDecode decoded;
        decoded.channels = frame->ch_layout.nb_channels;
        decoded.samples = frame->nb_samples;
        // Planar output: one float plane per channel, appended channel after channel.
        for (int c = 0; c < decoded.channels; ++c) {
            const auto* plane = reinterpret_cast<const float*>(frame->extended_data[c]);
            decoded.planar.insert(decoded.planar.end(), plane, plane + frame->nb_samples);
        }
        result = std::move(decoded);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return result;
}

} // namespace dovo4::runtime::ajm_test
