#pragma once
// PlayGo's progress queries: every chunk is installed. Chunk ids are checked
// against the game's chunk count, read once from the chunk file (71 when it
// is missing or its count is outside 1..9999).

#include <cstdint>

namespace dovo4::runtime::playgo {

inline constexpr uint32_t kDefaultChunkCount = 71;
inline constexpr const char* kChunkFile = "/app0/sce_sys/playgo-chunk.dat";

inline constexpr int32_t kBadPointer = static_cast<int32_t>(0x80B2000A);
inline constexpr int32_t kZeroCount = static_cast<int32_t>(0x80B2000B);
inline constexpr int32_t kBadChunkId = static_cast<int32_t>(0x80B2000C);
inline constexpr int32_t kBadLocus = static_cast<int32_t>(0x80B20010);

struct PlayGoProgress {
    uint64_t progress;
    uint64_t total;
};

int32_t playgo_close(uint32_t handle);
int32_t playgo_terminate();
int32_t playgo_get_eta(uint32_t handle, const uint16_t* ids, uint32_t count, uint64_t* eta);
int32_t playgo_get_progress(uint32_t handle, const uint16_t* ids, uint32_t count,
                            PlayGoProgress* progress);
int32_t playgo_prefetch(uint32_t handle, const uint16_t* ids, uint32_t count, int8_t min_locus);

// The chunk count (read on first use).
uint32_t chunk_count();
// Forgets the chunk count so the next query reads the file again (tests).
void reset_chunk_count();

}  // namespace dovo4::runtime::playgo
