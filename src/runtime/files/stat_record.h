/*
 * Fixes the memory layout of the record that stat calls fill for the game, and declares its
 * conversion from the host's struct stat.
 */
#pragma once
// The console's 120-byte stat record.

#include <cstdint>
#include <sys/stat.h>

namespace dovo4::runtime::files {

struct ConsoleTimespec {
    int64_t seconds;
    int64_t nanoseconds;
};

struct ConsoleStat {
    uint32_t device;
    uint32_t inode;
    uint16_t mode;
    uint16_t links;
    uint32_t owner, group, special_device;
    ConsoleTimespec accessed, modified, changed;
    int64_t size;
    int64_t blocks;
    uint32_t block_size;
    uint32_t flags, generation;
    int32_t spare;
    ConsoleTimespec born;
};
// The fields before accessed take 24 bytes and three 16-byte times bring size to 72; size, blocks
// and four 4-byte fields add 32, so born starts at 104 and ends at 120.
static_assert(sizeof(ConsoleStat) == 120);
static_assert(__builtin_offsetof(ConsoleStat, size) == 72);
static_assert(__builtin_offsetof(ConsoleStat, born) == 104);

ConsoleStat console_stat(const struct stat& st);

} // namespace dovo4::runtime::files
