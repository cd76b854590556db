#pragma once
// A clock for the pacing that moves only when the library sleeps.

#include <cstdint>
#include <vector>

#include "runtime/audio_out/audio_out.h"

namespace dovo4::runtime::audio_test {

struct FakeClock {
    static inline uint64_t now = 1'000'000'000;
    static inline std::vector<uint64_t> sleeps;
    static uint64_t read() { return now; }
    static void sleep(uint64_t ns) {
        sleeps.push_back(ns);
        now += ns;
    }
    static void install() {
        now = 1'000'000'000;
        sleeps.clear();
        audio_set_clock({&read, &sleep});
    }
};

} // namespace dovo4::runtime::audio_test
