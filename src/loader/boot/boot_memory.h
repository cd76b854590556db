#pragma once

#include <cstdint>

namespace ks::loader {

// Low guest memory from the memory emulation, when it is up: read-write,
// zero-filled, or null; and the protection changes it records, by host
// access (platform::kAccess...). The loader falls back to host memory and
// host protections without them.
using LowMapFunction = void* (*)(uint64_t size);
using LowProtectFunction = bool (*)(void* address, uint64_t size, unsigned access);
void boot_set_low_memory(LowMapFunction low_map, LowProtectFunction low_protect);

// Read-write zero-filled memory: low guest memory first, then anywhere.
// Null when neither can be had.
uint8_t* boot_allocate(uint64_t size);

// Memory that code at `anchor` reaches with 32-bit displacements: within
// 0x5FFFFFFF bytes when possible, then anywhere. Null anchor = boot_allocate.
uint8_t* boot_allocate_near(const void* anchor, uint64_t size);

// Page protections by segment flags (1 exec, 2 write, 4 read) and the flush
// that follows a change. False when the host refuses.
bool boot_protect(void* address, uint64_t size, uint64_t segment_flags);
bool boot_protect_none(void* address, uint64_t size);
bool boot_protect_read_exec(void* address, uint64_t size);

uint64_t boot_page_size();
inline uint64_t boot_round_up(uint64_t value, uint64_t page) {
    return (value + page - 1) & ~(page - 1);
}

} // namespace ks::loader
