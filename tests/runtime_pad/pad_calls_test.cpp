// The game-facing functions' codes, and the test aids through whole reads:
// the control file and its poll, the replay's timing and finish, the
// recording's lines, touch ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "pad_fixture.h"
#include "runtime/pad/pad_test_aids.h"
#include "temp_dir/temp_dir.h"

namespace ks::test {
namespace {

using namespace dovo4::runtime;
using ::testing::HasSubstr;

// One call and the code it must return. The call is a closure, so building the table runs nothing
// and the rows can share the test's data and info by reference.
struct CodeCase {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
};

TEST_F(PadTest, FunctionsAnswerWithTheirCodes) {
    PadData data{};
    PadControllerInfo info{};
    const PadVibration motors{10, 20};
    ::testing::internal::CaptureStdout();
    // Before init and before open.
    const CodeCase closed[] = {
        {"open before init", [] { return pad_open(1, 0, 0, nullptr); }, kPadErrNotInitialized},
        {"read before open", [&] { return pad_read_state(1, &data); }, kPadErrInvalidHandle},
        {"close before open", [] { return pad_close(1); }, kPadErrInvalidHandle},
        {"init", [] { return pad_init(); }, 0},
        {"user 2", [] { return pad_open(2, 0, 0, nullptr); }, kPadErrInvalidArg},
        {"type 1", [] { return pad_open(1, 1, 0, nullptr); }, kPadErrInvalidArg},
        {"index 1", [] { return pad_open(1, 0, 1, nullptr); }, kPadErrInvalidArg},
        {"info before open", [&] { return pad_info(1, &info); }, kPadErrInvalidHandle},
        {"open type 2", [] { return pad_open(1, 2, 0, nullptr); }, 1},
        {"open twice", [] { return pad_open(1, 0, 0, nullptr); }, kPadErrAlreadyOpen},
        {"read handle 2", [&] { return pad_read_state(2, &data); }, kPadErrInvalidHandle},
        {"read null", [] { return pad_read_state(1, nullptr); }, kPadErrInvalidArg},
        {"read", [&] { return pad_read_state(1, &data); }, 0},
        {"records 0", [&] { return pad_read(1, &data, 0); }, kPadErrInvalidArg},
        {"records 65", [&] { return pad_read(1, &data, 65); }, kPadErrInvalidArg},
        {"records null", [] { return pad_read(1, nullptr, 1); }, kPadErrInvalidArg},
        {"records bad handle", [&] { return pad_read(0, &data, 1); }, kPadErrInvalidHandle},
        {"records 1", [&] { return pad_read(1, &data, 1); }, 1},
        {"info null", [] { return pad_info(1, nullptr); }, kPadErrInvalidArg},
        {"info bad handle", [&] { return pad_info(-1, &info); }, kPadErrInvalidHandle},
        {"info", [&] { return pad_info(1, &info); }, 0},
        {"vibration null", [] { return pad_vibration(1, nullptr); }, kPadErrInvalidArg},
        {"vibration bad handle", [&] { return pad_vibration(3, &motors); }, kPadErrInvalidHandle},
        {"vibration", [&] { return pad_vibration(1, &motors); }, 0},
        {"reset orientation", [] { return pad_ok_handle(1); }, 0},
        {"reset orientation bad", [] { return pad_ok_handle(0); }, kPadErrInvalidHandle},
        {"motion sensor", [] { return pad_ok_handle_flag(1, true); }, 0},
        {"motion sensor bad", [] { return pad_ok_handle_flag(2, true); }, kPadErrInvalidHandle},
        {"close", [] { return pad_close(1); }, 0},
        {"close again", [] { return pad_close(1); }, kPadErrInvalidHandle},
        {"read after close", [&] { return pad_read_state(1, &data); }, kPadErrInvalidHandle},
        {"open again", [] { return pad_open(1, 0, 0, nullptr); }, 1},
    };
    // The rows run in order and lean on each other: not initialised, initialised, open, closed,
    // open again. The refused opens must leave the pad closed, as the info row after them shows,
    // and opening gives handle 1 both times. Before init only the open reports that; read and
    // close name the handle. pad_read returns how many records it filled and takes 1 to 64, so 0
    // and 65 are refused.
    for (const CodeCase& c : closed) EXPECT_EQ(c.call(), c.code) << c.name;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n"));
}

TEST_F(PadTest, SixtyFourRecordsFillOnlyTheFirst) {
    open_pad();
    std::vector<PadData> records(64);
    // Fills every record, so that one the call did not write still shows 0xAB.
    std::memset(records.data(), 0xAB, records.size() * sizeof(PadData));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pad_read(1, records.data(), 64), 1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(records[0].left_x, 128);
    EXPECT_EQ(records[0].connected, 1);
    EXPECT_EQ(records[1].left_x, 0xAB);
    PadControllerInfo info{};
    ASSERT_EQ(pad_info(1, &info), 0);
    EXPECT_FLOAT_EQ(info.touch_density, 44.86f);
    EXPECT_EQ(info.touch_width, 1920);
    EXPECT_EQ(info.touch_height, 943);
    EXPECT_EQ(info.left_dead_zone, 2);
    EXPECT_EQ(info.connected_count, 1);
    EXPECT_EQ(info.connected, 1);
}

// Writes the control file and gives it a modification time of its own.
void write_control(const std::filesystem::path& path, const std::string& text, int64_t stamp) {
    // The temporary stream closes the file at the end of this statement; a flush after utimensat
    // would replace the stamp with the current time.
    std::ofstream(path, std::ios::trunc) << text;
    // Access time, then modification time, in seconds. A differing stamp marks each write as a
    // change even when two writes come close together.
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_F(PadTest, ControlFileInjectsUntilItChanges) {
    const testing::TempDir dir;
    const auto path = dir.path() / "pad.txt";
    // The 64 x and circle make one word of 70 characters, so circle must not be pressed, and bogus
    // is no known word. 300 is held to 255 and -4 to 0.
    write_control(path, "cross lx=300 ry=-4 " + std::string(64, 'x') + "circle\nl2 bogus", 1000);
    setenv("KS_PAD_FILE", path.c_str(), 1);
    open_pad();
    ::testing::internal::CaptureStdout();
    PadData data = read();
    EXPECT_EQ(data.buttons, 0x4000u | 0x0100u);
    EXPECT_EQ(data.left_x, 255);
    EXPECT_EQ(data.right_y, 0);
    EXPECT_EQ(data.l2, 255);
    // Sticks the file does not name keep their own value; the printed line shows them as -1.
    EXPECT_EQ(data.left_y, 128);

    // A change within 20 ms is not seen; after it, it is.
    write_control(path, "touchpad_right", 2000);
    // The file was last looked at in the first read. At 19,999 us the old words still hold, and
    // one microsecond more completes the 20 ms.
    now_us += 19'999;
    data = read();
    EXPECT_EQ(data.buttons, 0x4100u);
    now_us += 1;
    data = read();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The new words replace the old ones: cross and l2 are gone.
    EXPECT_EQ(data.buttons, 0x100000u);
    EXPECT_EQ(data.touch_count, 1);
    EXPECT_EQ(data.touch[0].x, 1440);
    EXPECT_EQ(data.touch[0].y, 471);
    EXPECT_EQ(data.touch[0].id, 1);
    EXPECT_THAT(out, HasSubstr("Runtime: pad file: buttons 0x4100 sticks 255 -1 -1 0\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: pad file: buttons 0x100000 sticks -1 -1 -1 -1\n"));
}

TEST_F(PadTest, TouchpadSidesAndIds) {
    struct Case {
        const char* words;
        uint16_t x;
    };
    const Case cases[] = {{"touchpad_left", 480}, {"touchpad_right", 1440}, {"touchpad", 480}};
    const testing::TempDir dir;
    const auto path = dir.path() / "pad.txt";
    setenv("KS_PAD_FILE", path.c_str(), 1);
    open_pad();
    ::testing::internal::CaptureStdout();
    int64_t stamp = 1000;
    uint8_t expected_id = 1;
    for (const Case& c : cases) {
        write_control(path, c.words, stamp++);
        now_us += 20'000;
        PadData data = read();
        EXPECT_EQ(data.buttons, 0x100000u) << c.words;
        EXPECT_EQ(data.touch_count, 1) << c.words;
        EXPECT_EQ(data.touch[0].x, c.x) << c.words;
        // Each new touch takes the next id, 1, 2 and 3 here, which tells it from a touch that goes
        // on.
        EXPECT_EQ(data.touch[0].id, expected_id) << c.words;
        EXPECT_EQ(data.touch_us, 0u) << c.words;
        now_us += 5'000;
        data = read();
        EXPECT_EQ(data.touch[0].id, expected_id) << "kept while the touch lasts";
        // Measured from the read at which the touch began, 5 ms ago.
        EXPECT_EQ(data.touch_us, 5'000u);
        // A file without words lifts the finger, which puts the touch time back to 0 and lets the
        // next case begin a new touch.
        write_control(path, "", stamp++);
        now_us += 20'000;
        data = read();
        EXPECT_EQ(data.touch_count, 0);
        EXPECT_EQ(data.touch_us, 0u);
        ++expected_id;
    }
    ::testing::internal::GetCapturedStdout();
}

TEST_F(PadTest, ReplayAppliesSamplesOnTimeAndFinishesOnce) {
    const testing::TempDir dir;
    const auto control = dir.path() / "pad.txt";
    // Time in ms, buttons, four sticks, two triggers. The fourth line is too short and ends the
    // replay there, so 3 samples are left and the line for 3000 ms is not reached. The buttons are
    // decimal: 16384 is 0x4000.
    const auto replay = dir.Write("replay.txt", "0 0 128 128 128 128 0 0\n"
                                                "100 16384 300 20 128 128 0 255\n"
                                                "2000 8192 1 2 3 4 5 6\n"
                                                "2001 1 2 3\n"
                                                "3000 1 1 1 1 1 1 1\n");
    write_control(control, "replay", 1000);
    setenv("KS_PAD_FILE", control.c_str(), 1);
    setenv("KS_PAD_REPLAY", replay.c_str(), 1);
    open_pad();
    ::testing::internal::CaptureStdout();
    struct Step {
        uint64_t at_ms;
        uint32_t buttons;
        uint8_t left_x;
    };
    // A sample holds until the next one is due: 99 ms still shows the first, 100 ms the second,
    // with 300 held to 255. The last one holds for 500 ms, so 2500 keeps it and 2501 is neutral
    // again.
    const Step steps[] = {{0, 0, 128},       {99, 0, 128},      {100, 16384, 255}, {1999, 16384, 255},
                          {2000, 8192, 1},   {2500, 8192, 1},   {2501, 0, 128},    {4000, 0, 128}};
    const uint64_t start = now_us;
    for (const Step& s : steps) {
        now_us = start + s.at_ms * 1000;
        const PadData data = read();
        EXPECT_EQ(data.buttons, s.buttons) << s.at_ms;
        EXPECT_EQ(data.left_x, s.left_x) << s.at_ms;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Runtime: pad replay of 3 samples from " + replay.string() + "\n"));
    // Equal first and last positions mean at most one such line; both would also be npos with no
    // line at all, so the next check is needed.
    EXPECT_EQ(out.find("Runtime: pad replay finished\n"), out.rfind("Runtime: pad replay finished\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: pad replay finished\n"));
}

TEST(PadReplayFile, ReadsUpToTheFirstBadLine) {
    const testing::TempDir dir;
    struct Case {
        const char* text;
        size_t count;
        uint8_t last_lx;
    };
    // A number above the range is clamped, 999 to 255, but a negative one makes the line bad, and
    // so does an empty line. Everything after a bad line is dropped, even good lines, hence count
    // 1.
    const Case cases[] = {
        {"5 1 2 3 4 5 6 7\n6 1 999 3 4 5 6 7\n", 2, 255},
        {"5 1 2 3 4 5 6 7\n6 1 -2 3 4 5 6 7\n7 1 1 1 1 1 1 1\n", 1, 2},
        {"5 1 2 3 4 5 6 7\n\n7 1 1 1 1 1 1 1\n", 1, 2},
        {"x\n", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        const auto samples = pad::load_replay(dir.Write("r.txt", c.text).c_str());
        // ASSERT, because back() below needs at least one sample.
        ASSERT_EQ(samples.size(), c.count) << c.text;
        if (c.count) {
            EXPECT_EQ(samples.back().state.sticks[0], c.last_lx) << c.text;
        }
    }
    EXPECT_TRUE(pad::load_replay((dir.path() / "missing").c_str()).empty());
}

TEST_F(PadTest, RecordingWritesOneLinePerChange) {
    const testing::TempDir dir;
    const auto path = dir.path() / "rec.txt";
    pad::TestAids aids;
    aids.record_path = path.string();
    PadData data{};
    data.left_x = data.left_y = data.right_x = data.right_y = 128;
    ::testing::internal::CaptureStdout();
    uint64_t t = 5'000'000;
    pad::record_sample(aids, data, true, t); // F9 goes down: starts
    // F9 stays down for these; only the press itself toggles, so the recording goes on.
    for (int i = 0; i < 5; ++i) pad::record_sample(aids, data, true, t += 10'000);
    // Up again, so that the next press is seen as new. Ten reads without a change write nothing,
    // which puts the next line at 110 ms.
    for (int i = 0; i < 5; ++i) pad::record_sample(aids, data, false, t += 10'000);
    data.buttons = 0x4000;
    data.r2 = 300 & 0xFF;
    pad::record_sample(aids, data, false, t += 10'000);
    pad::record_sample(aids, data, false, t += 10'000);
    pad::record_sample(aids, data, true, t += 10'000); // F9 again: stops
    data.buttons = 0;
    pad::record_sample(aids, data, false, t += 10'000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "0 0 128 128 128 128 0 0\n110 16384 128 128 128 128 0 44\n");
    EXPECT_THAT(out, HasSubstr("Runtime: pad recording started (" + path.string() + ", F9 stops)\n"));
    EXPECT_THAT(out, HasSubstr("Runtime: pad recording stopped (" + path.string() + ")\n"));
    pad::aids_reset(aids);
}

TEST_F(PadTest, ControlFileWordsAreClampedAndLongWordsIgnored) {
    struct Case {
        const char* text;
        uint32_t buttons;
        int32_t lx, rx;
    };
    // One word of 69 characters that begins with cross: it is to be dropped whole, not cut short
    // and matched. The string must outlive the table, which keeps a pointer into it.
    const std::string long_cross = std::string(60, ' ') + "cross" + std::string(64, 'a');
    // -1 means not set, which is why rx=-1 must come out as 0. A number with letters after it or
    // in hex is refused whole, while one too big for an integer is clamped by its sign. Words
    // match exactly: Cross and crossx press nothing.
    const Case cases[] = {
        {"lx=300 rx=-1", 0, 255, 0},
        {"lx=12abc rx=", 0, -1, -1},
        {"lx=99999999999999999999 rx=-99999999999999999999", 0, 255, 0},
        {"lx=+007 rx=0x10", 0, 7, -1},
        {"Cross crossx options up", 0x0008 | 0x0010, -1, -1},
        {"touchpad_right l1 r2", 0x100000 | 0x0400 | 0x0200, -1, -1},
        {long_cross.c_str(), 0, -1, -1},
    };
    for (const Case& c : cases) {
        pad::TestAids aids;
        pad::apply_control_words(c.text, aids);
        EXPECT_EQ(aids.injected.buttons, c.buttons) << c.text;
        EXPECT_EQ(aids.injected.sticks[0], c.lx) << c.text;
        EXPECT_EQ(aids.injected.sticks[2], c.rx) << c.text;
    }
}

TEST_F(PadTest, WheelNotchesPressUpAndDownThroughReads) {
    struct Case {
        int32_t up, down;
        bool captured;
        int up_presses, down_presses, pressed_reads;
    };
    // A notch gives one press of six reads, 60 ms at this pace: two notches make 12. Ten notches
    // are cut to eight presses, 8 * 6 = 48.
    const Case cases[] = {{1, 0, true, 1, 0, 6}, {10, 0, true, 8, 0, 48}, {0, 2, true, 0, 2, 12},
                          {3, 0, false, 0, 0, 0}};
    for (const Case& c : cases) {
        dovo4::runtime::pad_reset();
        open_pad();
        mouse.captured = c.captured;
        mouse.wheel_up = c.up;
        mouse.wheel_down = c.down;
        int up_presses = 0, down_presses = 0, pressed_reads = 0;
        bool was_up = false, was_down = false;
        ::testing::internal::CaptureStdout();
        // Two seconds of reads, room for 48 pressed reads and the gaps between presses.
        for (int i = 0; i < 200; ++i, now_us += 10'000) {
            const PadData data = read();
            const bool up = data.buttons & 0x0010, down = data.buttons & 0x0040;
            // Counts the change from up to down, so two presses are told apart only if a read
            // between them has the bit clear.
            up_presses += up && !was_up;
            down_presses += down && !was_down;
            pressed_reads += up || down;
            was_up = up;
            was_down = down;
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(up_presses, c.up_presses) << c.up << " " << c.down;
        EXPECT_EQ(down_presses, c.down_presses) << c.up << " " << c.down;
        EXPECT_EQ(pressed_reads, c.pressed_reads) << c.up << " " << c.down;
    }
}

} // namespace
} // namespace ks::test
