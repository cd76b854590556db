// One port output: conversion, dump, statistics, pacing and the host stream.
#include <cstdio>
#include <cstring>

#include "runtime/audio_out/audio_out.h"
#include "runtime/audio_out/audio_port.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime::audio {
namespace {

// Takes one game buffer through a port whose mutex the caller already holds. The samples are
// copied from the guest, converted, written to the dump if there is one, counted, held back by
// pacing and then queued on the host stream. A port without a stream still goes through the
// pacing, so the game keeps its rhythm.
constexpr uint64_t kStatsWindowNs = 5'000'000'000ull;
// Starting value for the minimum, replaced by the first smaller queue depth; it remains when the
// port has no stream.
constexpr int64_t kNoQueueSeen = 0x40000000;

// As large as the largest buffer, which is enough because pacing_watch_queue asks for at most one
// buffer of silence.
alignas(16) const uint8_t kSilence[kMaxBufferBytes] = {};

// The first call just opens the window, as there is no earlier call to measure a gap from.
void note_stats(int number, Port& port, uint64_t now_ns, int64_t queued) {
    PortStats& stats = port.stats;
    if (stats.buffers == 0 && stats.window_start_ns == 0) {
        stats.window_start_ns = now_ns;
        stats.smallest_queued = kNoQueueSeen;
    } else if (now_ns - stats.previous_call_ns > stats.largest_gap_ns) {
        stats.largest_gap_ns = now_ns - stats.previous_call_ns;
    }
    stats.previous_call_ns = now_ns;
    ++stats.buffers;
    if (port.stream) {
        if (queued < stats.smallest_queued) stats.smallest_queued = queued;
        if (queued == 0) ++stats.starved;
    }
    if (now_ns - stats.window_start_ns <= kStatsWindowNs) return;
    // Five seconds at 48 kHz are 240000 frames, so 256-frame buffers give an expected count of
    // 937.
    std::printf("Audio stats port %d: %u buffers/5s (expected %u), max gap %.2f ms, min queued %d bytes, "
                "starved %u\n",
                number, stats.buffers, 240000 / port.frames, static_cast<double>(stats.largest_gap_ns) / 1e6,
                static_cast<int>(stats.smallest_queued), stats.starved);
    stats.window_start_ns = now_ns;
    stats.largest_gap_ns = 0;
    stats.starved = 0;
    stats.buffers = 0;
    stats.smallest_queued = kNoQueueSeen;
}

} // namespace

int32_t output_locked(int number, Port& port, const void* buffer, bool pace) {
    if (!buffer) {
        port.last_output_us = audio_now_ns() / 1000;
        return 0;
    }
    const size_t bytes = size_t{port.frames} * static_cast<size_t>(port.layout.channels) *
                         bytes_per_sample(port.layout);
    // The game's samples are taken into host memory before anything is done.
    alignas(16) uint8_t samples[kMaxBufferBytes];
    // audio_open limits a port to 2048 frames of up to 8 channels and 4 bytes, so the size fits
    // the array.
    if (runtime_guest_copy_in(samples, buffer, bytes) != 0) return kAudioErrPointer;
    alignas(16) uint8_t converted[kMaxBufferBytes];
    convert_buffer(port.layout, port.frames, port.volume, samples, converted);
    if (port.dump) std::fwrite(converted, 1, bytes, port.dump);

    if (port.stats_on) note_stats(number, port, audio_now_ns(), port.stream ? host_stream_queued(port.stream) : 0);

    const uint64_t period = pacing_period_ns(port.frames);
    if (pace) {
        const uint64_t now = audio_now_ns();
        const uint64_t until = pacing_sleep_until(port.pacing, now, period);
        if (until > now) audio_sleep_ns(until - now);
    }
    if (port.stream) {
        // The queue depth is read afresh here because the stream may have drained during the
        // sleep. Silence goes in ahead of the samples.
        const size_t silence = pacing_watch_queue(port.pacing, host_stream_queued(port.stream), bytes, period);
        if (silence) host_stream_put(port.stream, kSilence, silence);
        host_stream_put(port.stream, converted, bytes);
    }
    {
        PortTable& table = port_table();
        // Taken while the port's mutex is held; code needing both locks must keep this order.
        std::lock_guard guard(table.lock);
        ++table.buffers_out;
    }
    port.last_output_us = audio_now_ns() / 1000;
    return static_cast<int32_t>(port.frames * static_cast<uint32_t>(port.layout.channels));
}

} // namespace dovo4::runtime::audio
