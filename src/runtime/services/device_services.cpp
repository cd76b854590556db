// PlayGo's chunk calls, mouse, voice, audio input and disc map: every chunk
// is local, and the devices are present but silent.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/content/host_files.h"
#include "runtime/content/playgo_queries.h"
#include "runtime/memory/guest_access.h"
#include "runtime/services/services.h"

namespace dovo4::runtime::services {
namespace {

constexpr int32_t kPlayGoHandle = 1;
constexpr int8_t kLocusLocal = 3;
constexpr size_t kMouseRecordSize = 40;
constexpr size_t kVoicePortInfoSize = 40;

// Starts at 1, so chunk 0 is a valid id even before playgo_initialize has run.
std::atomic<uint32_t> playgo_chunks{1};

}  // namespace

uint32_t playgo_chunk_count() { return playgo_chunks.load(std::memory_order_acquire); }

// Takes the chunk count from the two bytes at offset 10 of the chunk file, in the host's byte
// order: 05 00 gives 5 on a little-endian host. When fewer than 12 bytes can be read the count is
// 1. Neither case is an error for the game, which gets 0.
int32_t playgo_initialize(const void*) {
    uint32_t count = 1;
    uint8_t header[12];
    if (content_read_game_file(playgo::kChunkFile, header, sizeof header) == sizeof header) {
        uint16_t field;
        std::memcpy(&field, header + 10, sizeof field);
        count = field;
    }
    playgo_chunks.store(count, std::memory_order_release);
    std::printf("Runtime: PlayGo initialized; %d chunks, all installed locally\n",
                static_cast<int>(count));
    return 0;
}

int32_t playgo_open(int32_t* handle, const void*) {
    if (!handle || !guest_store(handle, kPlayGoHandle)) return playgo::kBadPointer;
    return 0;
}

// A null id list asks for the number of chunks alone. Otherwise the ids 0 to n-1 are written, n
// being the smaller of capacity and chunk count, and *count receives n: with 3 chunks, capacity 8
// lists 0, 1, 2 and stores 3, while capacity 2 lists 0, 1 and stores 2.
int32_t playgo_chunk_ids(int32_t handle, uint16_t* ids, uint32_t capacity, uint32_t* count) {
    if (handle != kPlayGoHandle) return kPlayGoBadHandle;
    if (!count) return playgo::kBadPointer;
    const uint32_t chunks = playgo_chunk_count();
    if (!ids) return guest_store(count, chunks) ? 0 : playgo::kBadPointer;
    if (capacity == 0) return playgo::kZeroCount;
    const uint32_t n = capacity < chunks ? capacity : chunks;
    // Both destinations are checked before the first store, so a bad id pointer is reported
    // without the count having been written.
    if (runtime_guest_prepare_destination(count, sizeof *count) != 0 ||
        runtime_guest_prepare_destination(ids, n * sizeof *ids) != 0)
        return playgo::kBadPointer;
    std::vector<uint16_t> listed(n);
    for (uint32_t i = 0; i < n; ++i) listed[i] = static_cast<uint16_t>(i);
    if (runtime_guest_copy_out(ids, listed.data(), n * sizeof *ids) != 0 || !guest_store(count, n))
        return playgo::kBadPointer;
    return 0;
}

// Validates the whole id list before writing, so one bad id fails the call with no locus stored.
// With 3 chunks the ids 0 to 2 pass and 3 gives kBadChunkId.
int32_t playgo_locus(int32_t handle, const uint16_t* ids, uint32_t count, int8_t* loci) {
    if (handle != kPlayGoHandle) return kPlayGoBadHandle;
    if (!ids || !loci) return playgo::kBadPointer;
    if (count == 0) return playgo::kZeroCount;
    const uint32_t chunks = playgo_chunk_count();
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = 0;
        // The list is in the game's memory, so every id goes through a checked load rather than a
        // plain read.
        if (!guest_load(ids + i, id)) return playgo::kBadPointer;
        if (id >= chunks) return playgo::kBadChunkId;
    }
    if (runtime_guest_prepare_destination(loci, count) != 0) return playgo::kBadPointer;
    const std::vector<int8_t> local(count, kLocusLocal);
    return runtime_guest_copy_out(loci, local.data(), count) == 0 ? 0 : playgo::kBadPointer;
}

int32_t playgo_install_speed(int32_t handle, int32_t) {
    return handle == kPlayGoHandle ? 0 : kPlayGoBadHandle;
}

// Writes one zeroed record however large count is, and returns 1 as the number of records. The
// buffer must therefore hold 40 bytes.
int32_t mouse_read(int32_t, void* data, int32_t count) {
    if (!data || count < 1) return kMouseInvalidArgument;
    const uint8_t zeros[kMouseRecordSize] = {};
    return runtime_guest_copy_out(data, zeros, sizeof zeros) == 0 ? 1 : kMouseInvalidArgument;
}

int32_t voice_port(int32_t, const void*, uint32_t* port) {
    // Checked before take_next_id, so a bad pointer does not use up an id.
    if (!port || runtime_guest_prepare_destination(port, sizeof *port) != 0) return kVoiceInvalidArgument;
    return guest_store(port, static_cast<uint32_t>(take_next_id())) ? 0 : kVoiceInvalidArgument;
}

int32_t voice_port_info(uint32_t, void* info) {
    if (!info) return kVoiceInvalidArgument;
    const uint8_t zeros[kVoicePortInfoSize] = {};
    return runtime_guest_copy_out(info, zeros, sizeof zeros) == 0 ? 0 : kVoiceInvalidArgument;
}

// The size pointer is optional; when given it receives 0, and the data buffer is not touched.
int32_t voice_read(uint32_t, void*, uint32_t* size) {
    if (size && !guest_store(size, uint32_t{0})) return kVoiceInvalidArgument;
    return 0;
}

int32_t audio_in_unavailable() { return kAudioInUnavailable; }

int32_t disc_map_unavailable() { return kDiscMapUnavailable; }

}  // namespace dovo4::runtime::services
