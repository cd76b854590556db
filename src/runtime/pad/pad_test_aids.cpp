// Recording, control-file injection and replay.
#include "runtime/pad/pad_test_aids.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "common/env_setting.h"
#include "runtime/pad/pad_bindings.h"
#include "runtime/pad/pad_touch.h"

namespace dovo4::runtime::pad {
namespace {

// Records the pad's live state as text lines, injects input named in a control file and plays a
// recording back. All of it works on one TestAids. A read loads the paths, records, polls the
// control file, replays and then injects, in that order, so the replay replaces live input and
// injected words win over both. The control file also arms the replay. Recording and replay share
// one line format: milliseconds since the start, buttons, four stick bytes and two triggers.
constexpr uint64_t kControlPollUs = 20'000;
constexpr uint32_t kReplayTailMs = 500;
constexpr size_t kLongestWord = 63;
constexpr uint32_t kTouchpadBit = 0x100000;
constexpr uint32_t kL2Bit = 0x0100, kR2Bit = 0x0200;

std::string setting(const char* name) {
    const char* value = ks::env_setting_nonempty(name);
    return value != nullptr ? value : "";
}

void write_line(TestAids& aids, const PadSample& s, uint64_t now_us) {
    const uint64_t ms = (now_us - aids.record_start_us) / 1000;
    std::fprintf(aids.record, "%u %u %u %u %u %u %u %u\n", static_cast<unsigned>(ms), s.buttons, s.sticks[0],
                 s.sticks[1], s.sticks[2], s.sticks[3], s.l2, s.r2);
    // Flushed line by line, so the recording survives if the process dies.
    std::fflush(aids.record);
    aids.last_written = s;
}

// Eight unsigned decimal numbers, nothing else but blanks.
bool parse_replay_line(const std::string& line, ReplaySample& out) {
    uint64_t v[8] = {};
    const char* p = line.c_str();
    for (uint64_t& value : v) {
        while (*p == ' ' || *p == '\t') ++p;
        // strtoull would accept a minus sign and wrap the value, so a digit is demanded first.
        if (*p < '0' || *p > '9') return false;
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(p, &end, 10);
        value = errno == ERANGE ? UINT64_MAX : n;
        p = end;
    }
    auto word = [](uint64_t x) { return static_cast<uint32_t>(std::min<uint64_t>(x, UINT32_MAX)); };
    // Clamps instead of truncating: 300 becomes 255, not 44.
    auto byte = [](uint64_t x) { return static_cast<uint8_t>(std::min<uint64_t>(x, 255)); };
    out.time_ms = word(v[0]);
    out.state.buttons = word(v[1]);
    for (int i = 0; i < 4; ++i) out.state.sticks[i] = byte(v[2 + i]);
    out.state.l2 = byte(v[6]);
    out.state.r2 = byte(v[7]);
    return true;
}

// Overwrites the live buttons, sticks and triggers; touch points and the remaining fields keep
// their live values.
void apply_sample(const PadSample& s, PadData& data) {
    data.buttons = s.buttons;
    data.left_x = s.sticks[0];
    data.left_y = s.sticks[1];
    data.right_x = s.sticks[2];
    data.right_y = s.sticks[3];
    data.l2 = s.l2;
    data.r2 = s.r2;
}

// A stick word's value: a whole decimal integer (optional sign), clamped to
// a stick byte however many digits it has. False for anything else.
bool stick_value(const char* text, int32_t& out) {
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    // A bare "lx=" or "lx=+" sets nothing.
    if (*text == 0) return false;
    int32_t value = 0;
    for (; *text != 0; ++text) {
        if (*text < '0' || *text > '9') return false;
        // Capping at 256 in each round prevents overflow while still marking the value as too
        // large: "99999" runs 9, 99, 256, 256, 256 and ends as 255.
        value = std::min(value * 10 + (*text - '0'), 256);
    }
    // A negative number becomes 0 and never reaches the injection as -1, which there means not
    // set.
    out = negative ? 0 : std::min(value, 255);
    return true;
}

} // namespace

void aids_load(TestAids& aids) {
    if (aids.settings_read) return;
    aids.settings_read = true;
    aids.record_path = setting("KS_PAD_RECORD");
    aids.control_path = setting("KS_PAD_FILE");
    aids.replay_path = setting("KS_PAD_REPLAY");
}

void aids_reset(TestAids& aids) {
    // Closed first, because the assignment below forgets the file pointer.
    if (aids.record != nullptr) std::fclose(aids.record);
    aids = TestAids{};
}

PadSample sample_of(const PadData& data) {
    PadSample s;
    s.buttons = data.buttons;
    s.sticks[0] = data.left_x;
    s.sticks[1] = data.left_y;
    s.sticks[2] = data.right_x;
    s.sticks[3] = data.right_y;
    s.l2 = data.l2;
    s.r2 = data.r2;
    return s;
}

void record_sample(TestAids& aids, const PadData& data, bool f9_down, uint64_t now_us) {
    if (aids.record_path.empty()) return;
    // Acts on the press edge, so holding F9 over many reads toggles once. If the file cannot be
    // opened, recording stays off and the next press tries again.
    if (f9_down && !aids.f9_was_down) {
        if (aids.record != nullptr) {
            std::fclose(aids.record);
            aids.record = nullptr;
            std::printf("Runtime: pad recording stopped (%s)\n", aids.record_path.c_str());
        } else if ((aids.record = std::fopen(aids.record_path.c_str(), "w")) != nullptr) {
            aids.record_start_us = now_us;
            // A state that live input hardly matches, so the first sample differs from it and is
            // written.
            aids.last_written = PadSample{0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, 0xFF};
            std::printf("Runtime: pad recording started (%s, F9 stops)\n", aids.record_path.c_str());
        }
    }
    aids.f9_was_down = f9_down;
    if (aids.record == nullptr) return;
    const PadSample now = sample_of(data);
    // Only changes are written; the replay holds each state until the next line's time.
    if (!(now == aids.last_written)) write_line(aids, now, now_us);
}

void apply_control_words(const std::string& text, TestAids& aids) {
    Injected& inj = aids.injected;
    // Starts from nothing on each call, so a word removed from the file releases its button or
    // stick.
    inj = Injected{};
    std::istringstream words(text);
    static constexpr const char* kSticks[4] = {"lx=", "ly=", "rx=", "ry="};
    for (std::string word; words >> word;) {
        if (word.size() > kLongestWord) continue;
        if (word == "replay") {
            // A running replay is not restarted when the file changes with the word still in it. A
            // finished one is armed again.
            if (aids.replay_armed != 1) {
                aids.replay_armed = 1;
                // Zero makes replay_sample take its own time as the new start.
                aids.replay_start_us = 0;
            }
        } else if (word == "touchpad_left" || word == "touchpad_right") {
            inj.buttons |= kTouchpadBit;
            inj.touch_side = word == "touchpad_left" ? 0 : 1;
        } else {
            bool matched = false;
            for (int i = 0; i < 4 && !matched; ++i) {
                if (word.compare(0, 3, kSticks[i]) != 0) continue;
                // Set even when the value is bad, so the word is not then tried as a button name.
                matched = true;
                int32_t value = 0;
                if (stick_value(word.c_str() + 3, value)) inj.sticks[i] = value;
            }
            for (int i = 0; i < kPadBindableInputs && !matched; ++i) {
                if (kInputButtons[i] != 0 && word == kInputNames[i]) {
                    inj.buttons |= kInputButtons[i];
                    matched = true;
                }
            }
        }
    }
}

void read_inject(TestAids& aids, uint64_t now_us) {
    if (aids.control_path.empty()) return;
    // Limits the file checks to one per 20 ms; the reads between keep using the last injection.
    if (aids.checked_once && now_us - aids.last_check_us < kControlPollUs) return;
    aids.checked_once = true;
    aids.last_check_us = now_us;
    struct stat st {};
    // A missing file leaves the last injection in force; an emptied one clears it.
    if (stat(aids.control_path.c_str(), &st) != 0) return;
    const int64_t mtime_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Either a new time or a new size counts as a change, which catches a rewrite that only one of
    // them shows.
    if (mtime_ns == aids.seen_mtime_ns && st.st_size == aids.seen_size) return;
    std::ifstream file(aids.control_path);
    if (!file) return;
    // Noted only after the file opened, so a failed open is tried again at the next poll.
    aids.seen_mtime_ns = mtime_ns;
    aids.seen_size = st.st_size;
    std::ostringstream text;
    text << file.rdbuf();
    apply_control_words(text.str(), aids);
    const Injected& inj = aids.injected;
    std::printf("Runtime: pad file: buttons 0x%x sticks %d %d %d %d\n", inj.buttons, inj.sticks[0], inj.sticks[1],
                inj.sticks[2], inj.sticks[3]);
}

std::vector<ReplaySample> load_replay(const char* path) {
    std::vector<ReplaySample> samples;
    // A null or unreadable path gives an empty replay.
    std::ifstream file(path != nullptr ? path : "");
    if (!file) return samples;
    try {
        samples.reserve(1024);
        ReplaySample sample{};
        for (std::string line; std::getline(file, line) && parse_replay_line(line, sample);)
            samples.push_back(sample);
    } catch (const std::bad_alloc&) {
        // Keep what was read.
    }
    return samples;
}

void replay_sample(TestAids& aids, PadData& data, uint64_t now_us) {
    if (aids.replay_armed != 1) return;
    // Loaded once until aids_reset: arming again plays the same samples, even if the file has
    // changed since.
    if (!aids.replay_loaded) {
        aids.replay_loaded = true;
        aids.replay = load_replay(aids.replay_path.empty() ? nullptr : aids.replay_path.c_str());
        std::printf("Runtime: pad replay of %zu samples from %s\n", aids.replay.size(),
                    aids.replay_path.empty() ? "(unset)" : aids.replay_path.c_str());
    }
    if (aids.replay_start_us == 0) {
        aids.replay_start_us = now_us;
        aids.replay_next = 0;
    }
    const uint64_t elapsed_ms = (now_us - aids.replay_start_us) / 1000;
    // Moves past each sample that is due. With samples at 0, 100 and 250 ms and 120 ms elapsed,
    // the index stops at 2 and the 100 ms state is applied.
    while (aids.replay_next < aids.replay.size() && aids.replay[aids.replay_next].time_ms <= elapsed_ms)
        ++aids.replay_next;
    if (aids.replay_next == aids.replay.size()) {
        const uint64_t last_ms = aids.replay.empty() ? 0 : aids.replay.back().time_ms;
        // Holds the last state for another 500 ms: a recording ending at 250 ms finishes once more
        // than 750 ms have passed.
        if (elapsed_ms > last_ms + kReplayTailMs) {
            std::printf("Runtime: pad replay finished\n");
            aids.replay_armed = 2;
            return;
        }
    }
    // Until the first sample's time comes, live input shows through.
    if (aids.replay_next > 0) apply_sample(aids.replay[aids.replay_next - 1].state, data);
}

void apply_injected(const Injected& inj, PadData& data) {
    data.buttons |= inj.buttons;
    if (inj.touch_side >= 0) {
        data.buttons |= kTouchpadBit;
        place_touch(data, inj.touch_side == 0 ? kTouchLeft : kTouchRight);
    } else if ((data.buttons & kTouchpadBit) && data.touch_count == 0) {
        place_touch(data, kTouchLeft);
    }
    // An injected trigger button also pulls its trigger fully.
    if (inj.buttons & kL2Bit) data.l2 = 255;
    if (inj.buttons & kR2Bit) data.r2 = 255;
    uint8_t* sticks[4] = {&data.left_x, &data.left_y, &data.right_x, &data.right_y};
    for (int i = 0; i < 4; ++i)
        if (inj.sticks[i] >= 0) *sticks[i] = static_cast<uint8_t>(inj.sticks[i]);
}

} // namespace dovo4::runtime::pad
