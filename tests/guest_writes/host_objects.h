// The host objects behind the game's mutexes and condition variables that
// are alive now, counted where the runtime allocates and frees them (its
// nothrow allocations of exactly their size, and every free): a test reads
// the count before and after a stretch of calls and sees any object that a
// failed call left behind. Only in the program that links host_objects.cpp.
#pragma once

#include <cstdint>

namespace ks::test {

struct LiveHostObjects {
    int64_t mutexes = 0;
    int64_t conds = 0;
    bool operator==(const LiveHostObjects&) const = default;
};

LiveHostObjects CountLiveHostObjects();
// Whether `address` is a mutex object alive now.
bool IsLiveMutexObject(uint64_t address);

} // namespace ks::test
