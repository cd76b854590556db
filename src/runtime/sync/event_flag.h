#pragma once
// The game's event flags: 64-bit patterns whose waiters wait for all or any
// of a set of bits and may clear bits when satisfied. The guest's handle is
// the flag's address; only live flags are accepted. Results are plain error
// numbers (22, 12, 60; 3 for a handle that is not a live flag, 13 for a wait
// ended by the flag's deletion).

#include <cstdint>

namespace dovo4::runtime {

using EventFlagHandle = uint64_t;

inline constexpr uint32_t kEvfAttrFifo = 0x01;
inline constexpr uint32_t kEvfAttrSingleWake = 0x10;
inline constexpr uint32_t kEvfWaitAll = 0x01;
inline constexpr uint32_t kEvfClearAll = 0x10;
inline constexpr uint32_t kEvfClearBits = 0x20;

int32_t evf_create(EventFlagHandle* out, const char* name, uint32_t attribute, uint64_t pattern,
                   const void* option);
int32_t evf_delete(EventFlagHandle handle);
int32_t evf_set(EventFlagHandle handle, uint64_t bits);
int32_t evf_wait(EventFlagHandle handle, uint64_t bits, uint32_t mode, uint64_t* result, uint32_t* timeout_us);

} // namespace dovo4::runtime
