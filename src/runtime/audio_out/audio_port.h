#pragma once
// The port table shared by the library's files.

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "runtime/audio_out/audio_convert.h"
#include "runtime/audio_out/audio_pacing.h"
#include "runtime/audio_out/audio_stream.h"

namespace dovo4::runtime::audio {

inline constexpr int kPortCount = 25;
inline constexpr size_t kMaxBufferBytes = 2048 * 8 * 4;

enum class PortPhase : uint8_t { Free, Opening, Open };

struct PortStats {
    uint64_t window_start_ns = 0;
    uint64_t previous_call_ns = 0;
    uint64_t largest_gap_ns = 0;
    uint32_t starved = 0;
    uint32_t buffers = 0;
    int64_t smallest_queued = 0;
};

struct Port {
    // Guarded by the table lock.
    PortPhase phase = PortPhase::Free;
    // Guarded by `mutex`; the mutex itself lives as long as the table.
    std::mutex mutex;
    bool open = false; // cleared by close while it holds the mutex
    int type = 0;
    SampleLayout layout{};
    uint32_t frames = 0;
    int32_t volume[8]{};
    HostStream* stream = nullptr;
    PortPacing pacing;
    uint64_t last_output_us = 0;
    std::FILE* dump = nullptr;
    bool stats_on = false;
    PortStats stats;
};

struct PortTable {
    std::mutex lock; // phase of every port, `initialized`, counters
    bool initialized = false;
    size_t ports_opened = 0;
    size_t buffers_out = 0;
    Port ports[kPortCount];
};
PortTable& port_table();

// Port number of a valid handle whose port is open, or the error code (< 0)
// the handle gives. Takes the table lock.
int port_of_handle(uint32_t handle);

// The pacing clock.
uint64_t audio_now_ns();
void audio_sleep_ns(uint64_t ns);

// Sends one buffer through an open port held under its mutex; pace asks for
// real-time pacing. Returns frames x channels.
int32_t output_locked(int port_number, Port& port, const void* buffer, bool pace);

} // namespace dovo4::runtime::audio
