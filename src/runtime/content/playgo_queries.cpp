/*
 * Answers install queries as if all data were already present: the ETA is 0 and the progress 1 of
 * 1. The queries that take chunk ids run them through check_ids first, which compares them with a
 * chunk count read from the game file on first use and kept in an atomic. Handles are ignored, and
 * close and terminate succeed without touching any state.
 */
#include "runtime/content/playgo_queries.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/content/host_files.h"
#include "runtime/imports/trace_switches.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime::playgo {
namespace {

constexpr size_t kChunkHeaderSize = 12;
constexpr size_t kChunkCountOffset = 10;
constexpr uint32_t kMaxChunkCount = 9999;

// 0 means not read yet. read_chunk_count falls back to the default instead of returning 0, so the
// marker cannot be mistaken for a count.
std::atomic<uint32_t> cached_count{0};

uint32_t read_chunk_count() {
    uint8_t header[kChunkHeaderSize];
    // A short read is treated like a missing file, because the count sits in the last two of the
    // 12 header bytes.
    if (content_read_game_file(kChunkFile, header, sizeof header) != sizeof header)
        return kDefaultChunkCount;
    uint16_t count;
    std::memcpy(&count, header + kChunkCountOffset, sizeof count);
    return count >= 1 && count <= kMaxChunkCount ? count : kDefaultChunkCount;
}

int32_t check_ids(const uint16_t* ids, uint32_t count) {
    if (!ids) return kBadPointer;
    if (count == 0) return kZeroCount;
    const uint32_t chunks = chunk_count();
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id;
        if (!guest_load(ids + i, id)) return kBadPointer;
        // Ids start at 0: with the default of 71 chunks, 70 passes and 71 is refused.
        if (id >= chunks) return kBadChunkId;
    }
    return 0;
}

}  // namespace

uint32_t chunk_count() {
    uint32_t count = cached_count.load(std::memory_order_acquire);
    if (count == 0) {
        count = read_chunk_count();
        cached_count.store(count, std::memory_order_release);
    }
    return count;
}

void reset_chunk_count() { cached_count.store(0, std::memory_order_release); }

int32_t playgo_close(uint32_t) { return 0; }

int32_t playgo_terminate() { return 0; }

int32_t playgo_get_eta(uint32_t, const uint16_t* ids, uint32_t count, uint64_t* eta) {
    if (!eta) return kBadPointer;
    if (const int32_t error = check_ids(ids, count)) return error;
    return guest_store(eta, uint64_t{0}) ? 0 : kBadPointer;
}

int32_t playgo_get_progress(uint32_t, const uint16_t* ids, uint32_t count,
                            PlayGoProgress* progress) {
    if (!progress) return kBadPointer;
    if (const int32_t error = check_ids(ids, count)) return error;
    if (!guest_store(progress, PlayGoProgress{1, 1})) return kBadPointer;
    if (trace_stub_on())
        std::fprintf(stderr, "KS stub playgo_get_progress n=%u from guest %p\n", count,
                     __builtin_return_address(0));
    return 0;
}

int32_t playgo_prefetch(uint32_t, const uint16_t* ids, uint32_t count, int8_t min_locus) {
    if (const int32_t error = check_ids(ids, count)) return error;
    // Nothing is fetched; the call just validates its arguments, and a min_locus of 1 is refused
    // like other unlisted values.
    return min_locus == 0 || min_locus == 2 || min_locus == 3 ? 0 : kBadLocus;
}

}  // namespace dovo4::runtime::playgo
