#pragma once
// Test aids inside every pad read: the recording of the live state (F9
// starts and stops it), the control file whose words are injected into every
// read and which arms the replay, and the replay of a recording.

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/pad/pad.h"

namespace dovo4::runtime::pad {

// The fields a recording line holds.
struct PadSample {
    uint32_t buttons = 0;
    uint8_t sticks[4] = {}; // lx, ly, rx, ry
    uint8_t l2 = 0, r2 = 0;
    bool operator==(const PadSample&) const = default;
};

struct ReplaySample {
    uint32_t time_ms;
    PadSample state;
};

struct Injected {
    uint32_t buttons = 0;
    int32_t sticks[4] = {-1, -1, -1, -1}; // -1: not set
    int32_t touch_side = -1;              // -1 none, 0 left, 1 right
};

struct TestAids {
    bool settings_read = false;
    std::string record_path, control_path, replay_path;
    // Recording.
    std::FILE* record = nullptr;
    uint64_t record_start_us = 0;
    PadSample last_written;
    bool f9_was_down = false;
    // Injection.
    Injected injected;
    uint64_t last_check_us = 0;
    bool checked_once = false;
    int64_t seen_mtime_ns = -1;
    off_t seen_size = -1;
    // Replay.
    std::vector<ReplaySample> replay;
    size_t replay_next = 0;
    uint64_t replay_start_us = 0;
    int32_t replay_armed = 0; // 0 off, 1 running, 2 finished
    bool replay_loaded = false;
};

// KS_PAD_RECORD, KS_PAD_FILE and KS_PAD_REPLAY, once.
void aids_load(TestAids& aids);
// Closes the recording and forgets everything.
void aids_reset(TestAids& aids);

PadSample sample_of(const PadData& data);

void record_sample(TestAids& aids, const PadData& data, bool f9_down, uint64_t now_us);
void read_inject(TestAids& aids, uint64_t now_us);
void replay_sample(TestAids& aids, PadData& data, uint64_t now_us);
void apply_injected(const Injected& injected, PadData& data);

// Reads a replay file: lines of eight numbers up to the first line that does
// not hold eight; byte fields above 255 are clamped.
std::vector<ReplaySample> load_replay(const char* path);
// Applies the control file's words to a fresh injection (and the replay's
// arming).
void apply_control_words(const std::string& text, TestAids& aids);

} // namespace dovo4::runtime::pad
