// Opening, closing and querying ports.
#include <cstdio>
#include <cstring>

#include "platform/compat.h"
#include "platform/host_time.h"
#include "runtime/audio_out/audio_out.h"
#include "runtime/audio_out/audio_port.h"
#include "runtime/audio_out/audio_settings.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace audio {
namespace {

// Owns the port table and implements the game-facing calls on it. A port moves from Free through
// Opening to Open in audio_open, and back to Free in audio_close. Calls that take a handle pass it
// to lock_port and work with that port's mutex held. The table lock guards phases, counters and
// the initialised flag; where both are held, the port mutex is taken first. audio_init has to
// precede audio_open.
struct TypeRange {
    int type;
    int first;
    int last;
};
// The ranges are inclusive, do not overlap and together cover ports 0 to 24, matching kPortCount.
// Type 0 can have eight ports open at once, type 1 just one.
constexpr TypeRange kTypeRanges[] = {
    {0, 0, 7}, {1, 8, 8}, {2, 9, 12}, {3, 13, 16}, {4, 17, 20}, {126, 21, 22}, {127, 23, 24},
};

const TypeRange* range_of_type(int type) {
    for (const TypeRange& range : kTypeRanges)
        if (range.type == type) return &range;
    return nullptr;
}

constexpr uint32_t kHandleTag = 0x20000000;
// Port 9 of type 2 becomes 0x20020009. Bit 31 stays clear, so a handle returned as int32_t is
// positive and cannot be mistaken for an error code.
uint32_t handle_of(int port, int type) {
    return static_cast<uint32_t>(port) | static_cast<uint32_t>(type) << 16 | kHandleTag;
}

// The limit on the low byte keeps the port number inside the table.
bool handle_is_valid(uint32_t handle) { return (handle & 0x3F000000) == kHandleTag && (handle & 0xFF) <= 24; }

// The port of a handle, locked, or the error code.
struct LockedPort {
    int number = -1;
    // Keeps the port's mutex until the LockedPort goes out of scope; it holds nothing when error
    // is set.
    std::unique_lock<std::mutex> guard;
    int32_t error = 0;
};
// Looks up the phase under the table lock, lets go of it, and then waits for the port's mutex.
// Waiting with the table lock held could deadlock with output_locked, which takes the two the
// other way round.
LockedPort lock_port(uint32_t handle) {
    LockedPort locked;
    const int number = port_of_handle(handle);
    if (number < 0) {
        locked.error = number;
        return locked;
    }
    Port& port = port_table().ports[number];
    locked.guard = std::unique_lock(port.mutex);
    // The port may have been closed while this call waited for its mutex.
    if (!port.open) {
        locked.error = kAudioErrNotOpen;
        locked.guard.unlock();
        return locked;
    }
    locked.number = number;
    return locked;
}

// Null members select the real clock and sleep.
AudioClock clock_in_use{nullptr, nullptr};
std::mutex clock_lock;

// Prefix "out" with port 0 in s16 stereo gives out.port0.2ch.s16. A file that cannot be opened
// yields null, which the port treats as having no dump.
std::FILE* open_dump(const std::string& prefix, int port, const SampleLayout& layout) {
    if (prefix.empty()) return nullptr;
    char path[4096];
    std::snprintf(path, sizeof path, "%s.port%d.%dch.%s", prefix.c_str(), port, layout.channels,
                  layout.is_float ? "f32" : "s16");
    return std::fopen(path, "wb");
}

// Failure is not passed on: the stream stays null and the port opens anyway, paced by the clock
// without host sound.
void attach_stream(Port& port, int number) {
    const AudioSettings& settings = audio_settings();
    char error[256] = "";
    port.stream = host_stream_open(port.layout.channels, port.layout.is_float, error, sizeof error);
    if (!port.stream) {
        std::fprintf(stderr, "Runtime: SDL audio stream failed (%s); port %d uses the timer sink\n", error,
                     number);
        return;
    }
    if (settings.gain_set && settings.gain != 1.0) {
        host_stream_set_gain(port.stream, static_cast<float>(settings.gain));
        std::printf("Runtime: audio port %d master gain set to %.2fx (%d%%)\n", number, settings.gain,
                    static_cast<int>(settings.gain * 100.0 + 0.5));
    }
    host_stream_resume(port.stream);
}

} // namespace

// Built on first use, which C++ makes thread-safe, and kept until the program exits.
PortTable& port_table() {
    static PortTable table;
    return table;
}

int port_of_handle(uint32_t handle) {
    if (!handle_is_valid(handle)) return kAudioErrHandle;
    const int number = static_cast<int>(handle & 0xFF);
    PortTable& table = port_table();
    // Released on return, so the port may close right afterwards; lock_port therefore checks
    // `open` again.
    std::lock_guard guard(table.lock);
    return table.ports[number].phase == PortPhase::Open ? number : kAudioErrNotOpen;
}

uint64_t audio_now_ns() {
    std::lock_guard guard(clock_lock);
    return clock_in_use.now_ns ? clock_in_use.now_ns() : ks::platform::MonotonicNs();
}

void audio_sleep_ns(uint64_t ns) {
    void (*sleep)(uint64_t) = nullptr;
    {
        // The pointer is copied so that the sleep itself runs without the lock; otherwise one
        // sleeping port would hold up each clock read by the others.
        std::lock_guard guard(clock_lock);
        sleep = clock_in_use.sleep_ns;
    }
    if (sleep) sleep(ns);
    else compat_sleep_ns(ns);
}

} // namespace audio

using namespace audio;

void audio_set_clock(AudioClock clock) {
    std::lock_guard guard(clock_lock);
    clock_in_use = clock;
}

int32_t audio_init() {
    PortTable& table = port_table();
    std::lock_guard guard(table.lock);
    if (table.initialized) return kAudioErrAlreadyInit;
    table.initialized = true;
    return 0;
}

int32_t audio_open(int32_t /*user*/, int32_t type, int32_t /*index*/, uint32_t frames, uint32_t rate,
                   uint32_t parameter) {
    PortTable& table = port_table();
    {
        std::lock_guard guard(table.lock);
        if (!table.initialized) return kAudioErrNotInit;
    }
    // Leaves the multiples of 256 from 256 to 2048, which also keeps buffers within
    // kMaxBufferBytes.
    if (frames < 1 || frames > 2048 || frames % 256 != 0) return kAudioErrLength;
    if (rate != 48000) return kAudioErrRate;
    SampleLayout layout{};
    // Bits 0 to 2 choose the format and bits 3 to 7 must be clear; higher bits are ignored.
    if ((parameter & 0xF8) != 0 || !sample_layout(parameter & 0xFF, &layout)) return kAudioErrFormat;
    const TypeRange* range = range_of_type(type);
    if (!range) return kAudioErrPortType;

    int number = -1;
    {
        std::lock_guard guard(table.lock);
        for (int candidate = range->first; candidate <= range->last; ++candidate) {
            if (table.ports[candidate].phase == PortPhase::Free) {
                number = candidate;
                // Reserves the port so that a second open cannot pick it, while its handle still
                // reads as not open. Backend and stream can then start without the table lock. No
                // error return follows this point, so a port is not left in Opening.
                table.ports[candidate].phase = PortPhase::Opening;
                break;
            }
        }
    }
    if (number < 0) return kAudioErrPortFull;

    const AudioSettings& settings = audio_settings();
    bool chosen_now = false;
    const char* backend = audio_backend_start(settings.silent, &chosen_now);
    if (chosen_now) std::printf("Runtime: audio backend %s\n", backend);

    Port& port = table.ports[number];
    {
        std::lock_guard guard(port.mutex);
        port.type = type;
        port.layout = layout;
        port.frames = frames;
        for (int32_t& volume : port.volume) volume = kUnityVolume;
        // A zero deadline lets the first output through without sleeping.
        port.pacing = {};
        port.last_output_us = 0;
        port.stats = {};
        port.stats_on = settings.stats;
        if (audio_backend_ready()) attach_stream(port, number);
        port.dump = open_dump(settings.dump_prefix, number, layout);
        port.open = true;
    }
    {
        std::lock_guard guard(table.lock);
        // Published last, when the fields are set, because port_of_handle accepts a port from here
        // on.
        port.phase = PortPhase::Open;
        ++table.ports_opened;
    }
    std::printf("Runtime: audio port %d opened (type %d, %d ch, %s, %u frames)\n", number, type,
                layout.channels, layout.is_float ? "float" : "s16", frames);
    return static_cast<int32_t>(handle_of(number, type));
}

// Waits for an output in progress, since that holds the same mutex. Callers still waiting for it
// then find `open` false and get kAudioErrNotOpen.
int32_t audio_close(uint32_t handle) {
    LockedPort locked = lock_port(handle);
    if (locked.error) return locked.error;
    Port& port = port_table().ports[locked.number];
    host_stream_close(port.stream);
    port.stream = nullptr;
    if (port.dump) std::fclose(port.dump);
    port.dump = nullptr;
    port.open = false;
    PortTable& table = port_table();
    std::lock_guard guard(table.lock);
    // Comes after the stream and dump are gone, because a new audio_open may claim the port as
    // soon as it is Free.
    port.phase = PortPhase::Free;
    return 0;
}

int32_t audio_output(uint32_t handle, const void* buffer) {
    LockedPort locked = lock_port(handle);
    if (locked.error) return locked.error;
    return output_locked(locked.number, port_table().ports[locked.number], buffer, true);
}

int32_t audio_outputs(const AudioOutputEntry* entries, uint32_t count) {
    if (!entries) return kAudioErrPointer;
    if (count < 1 || count > kPortCount) return kAudioErrPortFull;
    int32_t result = 0;
    AudioOutputEntry taken[kPortCount];
    // Copies the whole list first, so later changes by the game do not affect this call. The count
    // check above keeps it within the array.
    if (runtime_guest_copy_in(taken, entries, count * sizeof taken[0]) != 0) return kAudioErrPointer;
    for (uint32_t i = 0; i < count; ++i) {
        LockedPort locked = lock_port(taken[i].handle);
        // Stops at the first bad handle; entries before it have already been output.
        if (locked.error) return locked.error;
        // Pacing just the first entry makes the group wait once: three ports of 256 frames take
        // about 5.3 ms, not 16. The returned value is the last entry's.
        result = output_locked(locked.number, port_table().ports[locked.number], taken[i].buffer, i == 0);
    }
    return result;
}

int32_t audio_volume(uint32_t handle, uint32_t channel_bits, const int32_t* volumes) {
    LockedPort locked = lock_port(handle);
    if (locked.error) return locked.error;
    if (!volumes) return kAudioErrPointer;
    Port& port = port_table().ports[locked.number];
    for (int c = 0; c < 8; ++c) {
        // Volumes are indexed by channel, not packed: bits 0b101 read volumes[0] and volumes[2].
        // If a later entry fails, channels already handled keep their new volume.
        if (!(channel_bits & (1u << c))) continue;
        int32_t volume = 0;
        if (!guest_load(volumes + c, volume)) return kAudioErrPointer;
        if (volume < 0 || volume > kUnityVolume) return kAudioErrVolume;
        port.volume[c] = volume;
    }
    return 0;
}

int32_t audio_state(uint32_t handle, AudioPortState* state) {
    LockedPort locked = lock_port(handle);
    if (locked.error) return locked.error;
    if (!state) return kAudioErrPointer;
    const Port& port = port_table().ports[locked.number];
    // Zeroed first, so the reserved bytes and an unset volume reach the game as 0.
    AudioPortState record{};
    switch (port.type) {
    case 2:
    case 3: record.output = 0x40, record.channel = 1; break;
    case 4: record.output = 4, record.channel = 1, record.volume = 127; break;
    default:
        record.output = 1;
        // Mono reports 1; stereo and 8-channel layouts both report 2.
        record.channel = static_cast<uint8_t>(port.layout.channels < 2 ? port.layout.channels : 2);
    }
    return guest_store(state, record) ? 0 : kAudioErrPointer;
}

int32_t audio_last_time(uint32_t handle, uint64_t* time_us) {
    LockedPort locked = lock_port(handle);
    if (locked.error) return locked.error;
    if (!time_us) return kAudioErrPointer;
    // Microseconds on the pacing clock, or 0 if nothing was output since the port opened.
    return guest_store(time_us, port_table().ports[locked.number].last_output_us) ? 0 : kAudioErrPointer;
}

// Closes ports one at a time, each under its own mutex, so an output still running on a port
// finishes first. The clock set by audio_set_clock stays in place.
void audio_reset() {
    PortTable& table = port_table();
    for (int number = 0; number < kPortCount; ++number) {
        Port& port = table.ports[number];
        std::lock_guard port_guard(port.mutex);
        host_stream_close(port.stream);
        port.stream = nullptr;
        if (port.dump) std::fclose(port.dump);
        port.dump = nullptr;
        port.open = false;
        std::lock_guard guard(table.lock);
        port.phase = PortPhase::Free;
    }
    {
        std::lock_guard guard(table.lock);
        table.initialized = false;
        table.ports_opened = 0;
        table.buffers_out = 0;
    }
    // Follows the loop, when the ports have given up their streams. Clearing the settings makes
    // the next open read them again.
    audio_backend_reset();
    audio_settings_reset();
}

} // namespace dovo4::runtime
