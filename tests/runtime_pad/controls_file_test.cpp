// The bindings: defaults, the environment's mouse switches and the controls
// file, as a table of files; the number readers under a "," locale; the
// keyboard's stick deflection and wheel notches as timed presses.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_fixture/path_failures.h"
#include "pad_fixture.h"
#include "runtime/pad/pad_bindings.h"
#include "temp_dir/temp_dir.h"

namespace ks::test {
namespace {

using namespace dovo4::runtime::pad;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<int32_t> keys_of(const Bindings& b, PadInput input) {
    const Binding& x = b.inputs[index_of(input)];
    return {x.keys, x.keys + x.key_count};
}
std::vector<int32_t> pads_of(const Bindings& b, PadInput input) {
    const Binding& x = b.inputs[index_of(input)];
    return {x.pads, x.pads + x.pad_count};
}

struct ControlsCase {
    const char* name;
    std::string file;                                         // empty: no file at all
    std::vector<std::pair<const char*, const char*>> env;     // set before loading
    PadInput input;                                           // the input checked
    std::vector<int32_t> keys;                                // its key list after loading
    std::vector<int32_t> pads;                                // its gamepad list after loading
    MouseSettings mouse;                                      // mouse settings after loading
    std::vector<std::string> lines;                           // printed lines
};

class ControlsFile : public PadTest, public ::testing::WithParamInterface<ControlsCase> {};

TEST_P(ControlsFile, LoadsAsTheFileAndEnvironmentSay) {
    const ControlsCase& c = GetParam();
    const testing::TempDir dir;
    if (!c.file.empty()) setenv("KS_CONFIG", dir.Write("kestrane.ini", c.file).c_str(), 1);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    Bindings bindings;
    ::testing::internal::CaptureStdout();
    load_bindings(bindings);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(keys_of(bindings, c.input), ElementsAreArray(c.keys)) << out;
    EXPECT_THAT(pads_of(bindings, c.input), ElementsAreArray(c.pads)) << out;
    EXPECT_EQ(bindings.mouse.look, c.mouse.look);
    EXPECT_FLOAT_EQ(bindings.mouse.sensitivity, c.mouse.sensitivity);
    EXPECT_FLOAT_EQ(bindings.mouse.tau_ms, c.mouse.tau_ms);
    EXPECT_EQ(bindings.mouse.invert_y, c.mouse.invert_y);
    for (const std::string& line : c.lines) EXPECT_THAT(out, HasSubstr(line + "\n"));
}

constexpr int32_t kSpace = SDL_SCANCODE_SPACE, kQ = SDL_SCANCODE_Q, kX = SDL_SCANCODE_X, kY = SDL_SCANCODE_Y;
const std::string kLong(520, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlsFile,
    ::testing::Values(
        ControlsCase{"NoFileKeepsDefaults", "", {}, PadInput::circle, {SDL_SCANCODE_LCTRL, kMouseLeft},
                     {SDL_GAMEPAD_BUTTON_EAST}, {}, {"Runtime: mouse controls: look=1, sensitivity=1.00, invert_y=0"}},
        ControlsCase{"DefaultsOfTouchpadAndWheel", "# nothing\n", {}, PadInput::touchpad, {SDL_SCANCODE_TAB},
                     {SDL_GAMEPAD_BUTTON_BACK, SDL_GAMEPAD_BUTTON_TOUCHPAD}, {},
                     {"Runtime: mouse controls: look=1, sensitivity=1.00, invert_y=0, tau=8.0ms"}},
        ControlsCase{"PadLineForAStickInputIsUnknown", "pad.move_up=a\n", {}, PadInput::move_up,
                     {SDL_SCANCODE_W}, {}, {}, {"Runtime: controls: unknown input pad.move_up"}},
        ControlsCase{"FourItemsKeptEmptyItemSkipped", "key.cross=Space, Mouse Left, ,X,  Y , Z\n", {},
                     PadInput::cross, {kSpace, kMouseLeft, kX, kY}, {SDL_GAMEPAD_BUTTON_SOUTH}, {}, {}},
        ControlsCase{"EnvironmentSensitivityWins", "mouse_sensitivity=3,5\n", {{"KS_MOUSE_SENSITIVITY", "2"}},
                     PadInput::cross, {kSpace}, {SDL_GAMEPAD_BUTTON_SOUTH}, {1, 2.0f, 8.0f, 0}, {}},
        ControlsCase{"FileSensitivityWithComma", "mouse_sensitivity=3,5\n", {}, PadInput::cross, {kSpace},
                     {SDL_GAMEPAD_BUTTON_SOUTH}, {1, 3.5f, 8.0f, 0},
                     {"Runtime: mouse controls: look=1, sensitivity=3.50, invert_y=0, tau=8.0ms"}},
        ControlsCase{"FileTurnsLookOff", "mouse_look=0\n", {{"KS_MOUSE_LOOK", "1"}}, PadInput::cross, {kSpace},
                     {SDL_GAMEPAD_BUTTON_SOUTH}, {0, 1.0f, 8.0f, 0}, {}},
        ControlsCase{"OutOfRangeNumbersKeepEarlierValues",
                     "mouse_sensitivity=25\nmouse_tau=0.2\nmouse_look=abc\nmouse_invert_y=1\n",
                     {{"KS_MOUSE_TAU", "40"}}, PadInput::cross, {kSpace}, {SDL_GAMEPAD_BUTTON_SOUTH},
                     {1, 1.0f, 40.0f, 1}, {}},
        ControlsCase{"EmptyKsValueGivesWayToTwin", "", {{"KS_MOUSE_SENSITIVITY", ""}, {"DH_MOUSE_SENSITIVITY", "4"}},
                     PadInput::cross, {kSpace}, {SDL_GAMEPAD_BUTTON_SOUTH}, {1, 4.0f, 8.0f, 0}, {}},
        ControlsCase{"UnknownKeyAndButtonPrintedAndSkipped",
                     "key.cross=NoSuchKey,Q\npad.l2=nosuch,righttrigger,LEFTTRIGGER,b\n", {}, PadInput::l2,
                     {SDL_SCANCODE_R, kMouseRight}, {kRightTrigger, kLeftTrigger, SDL_GAMEPAD_BUTTON_EAST}, {},
                     {"Runtime: controls: unknown key \"NoSuchKey\" for cross",
                      "Runtime: controls: unknown gamepad button \"nosuch\" for l2"}},
        ControlsCase{"NamesAreExactAndAtLineStart", "key.Cross=Q\n key.cross=Q\n# key.cross=Q\nkey.cross =Q\n", {},
                     PadInput::cross, {kSpace}, {SDL_GAMEPAD_BUTTON_SOUTH}, {},
                     {"Runtime: controls: unknown input key.Cross", "Runtime: controls: unknown input key.cross "}},
        ControlsCase{"EmptyListUnbinds", "key.cross=\n", {}, PadInput::cross, {}, {SDL_GAMEPAD_BUTTON_SOUTH}, {},
                     {}},
        // A line past 511 characters is skipped whole: its tail does not
        // become a line of its own.
        ControlsCase{"LongLineSkippedWhole", "key.cross=Q" + kLong + "\nkey.circle=Q\n" +
                                                 std::string(505, '#') + "key.cross=X\n",
                     {}, PadInput::cross, {kSpace}, {SDL_GAMEPAD_BUTTON_SOUTH}, {}, {}},
        ControlsCase{"LineOf511Kept", "key.cross=" + std::string(500, ' ') + "Q\n", {}, PadInput::cross, {kQ},
                     {SDL_GAMEPAD_BUTTON_SOUTH}, {}, {}}),
    [](const auto& info) { return info.param.name; });

// A controls file that is named, or is there, but cannot be read is said:
// the controls the user set are then not the ones in force.
TEST_F(PadTest, AControlsFileThatCannotBeReadIsSaid) {
    enum Kind { kReadable, kMissing, kFolder, kWriteOnly };
    const struct {
        const char* name;
        Kind kind;
        const char* why;  // "" when nothing is said
    } cases[] = {
        {"a file that reads", kReadable, ""},
        {"a named file that is not there", kMissing, "No such file or directory"},
        {"a folder in its place", kFolder, "Is a directory"},
        {"a file the user may write but not read", kWriteOnly, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const std::filesystem::path file = dir.path() / "kestrane.ini";
        if (c.kind == kReadable || c.kind == kWriteOnly) dir.Write("kestrane.ini", "key.cross=Q\n");
        if (c.kind == kFolder) std::filesystem::create_directory(file);
        setenv("KS_CONFIG", file.c_str(), 1);
        std::optional<testing::PlainUserFiles> plain;
        if (c.kind == kWriteOnly) {
            testing::OpenToPlainUser(dir.path());
            testing::MakeWriteOnlyToPlainUser(file);
            plain.emplace();
            if (!plain->Reaches(dir.path())) GTEST_SKIP() << plain->Why();
        }
        Bindings bindings;
        ::testing::internal::CaptureStdout();
        load_bindings(bindings);
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        plain.reset();
        const std::string warning = "Runtime: WARNING - cannot read the controls file " + file.string() + " (" +
                                    c.why + "); its controls are not used\n";
        if (*c.why == '\0') {
            EXPECT_THAT(out, Not(HasSubstr("WARNING")));
            EXPECT_THAT(keys_of(bindings, PadInput::cross), ElementsAreArray(std::vector<int32_t>{kQ}));
        } else {
            EXPECT_THAT(out, HasSubstr(warning));
            EXPECT_THAT(keys_of(bindings, PadInput::cross), ElementsAreArray(std::vector<int32_t>{kSpace}));
        }
    }
}

TEST_F(PadTest, LongLineTailIsNotReadAsALine) {
    // The 512th character onwards would read "key.circle=Q" if the line were split.
    const testing::TempDir dir;
    const std::string line = "key.cross=Q," + std::string(511 - 12, ' ') + "key.circle=Q\n";
    setenv("KS_CONFIG", dir.Write("kestrane.ini", line).c_str(), 1);
    Bindings bindings;
    ::testing::internal::CaptureStdout();
    load_bindings(bindings);
    ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(keys_of(bindings, PadInput::circle), ElementsAreArray(std::vector<int32_t>{SDL_SCANCODE_LCTRL, kMouseLeft}));
    EXPECT_THAT(keys_of(bindings, PadInput::cross), ElementsAreArray(std::vector<int32_t>{kSpace}));
}

TEST(PadNumbers, ReadTheSameUnderACommaLocale) {
    const testing::TempDir dir;
    const std::string command = "localedef -i de_DE -f UTF-8 " + (dir.path() / "de_DE.UTF-8").string() +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a de_DE locale";
    setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    struct Case {
        const char* text;
        float value;
    };
    const Case cases[] = {{"3.5", 3.5f},  {"3,5", 3.5f},     {" \t-0,25", -0.25f}, {"+2", 2.0f},
                          {"7.5x", 7.5f}, {"abc", 0.0f},     {"", 0.0f},          {"1e3", 1.0f},
                          {".5", 0.5f},   {"10000", 10000.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(parse_float_invariant(c.text), c.value) << c.text;
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

TEST(PadKeyStick, DeflectsFromHeldFlags) {
    struct Case {
        int left, right, up, down;
        uint8_t x, y;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 218, 38},   // D and W
        {1, 0, 0, 1, 38, 218},   // A and S
        {0, 1, 0, 0, 255, 128},  // D alone
        {1, 0, 0, 0, 1, 128},    // A alone
        {1, 1, 0, 0, 77, 77},    // cancelled: left as it was
        {0, 0, 1, 0, 128, 1},    // W alone
    };
    for (const Case& c : cases) {
        uint8_t x = 77, y = 77;
        apply_key_stick(x, y, c.left, c.right, c.up, c.down);
        EXPECT_EQ(x, c.x) << c.left << c.right << c.up << c.down;
        EXPECT_EQ(y, c.y) << c.left << c.right << c.up << c.down;
    }
}

// Reads every 10 ms; returns the reads (by time in ms) on which the wheel
// direction was pressed.
std::vector<int> pressed_reads(int32_t notches_on_first_read, int reads) {
    WheelDirection wheel;
    std::vector<int> pressed;
    for (int i = 0; i < reads; ++i) {
        mouse_wheel_step(wheel, i == 0 ? notches_on_first_read : 0, 1'000'000 + uint64_t(i) * 10'000);
        if (wheel.phase == 1) pressed.push_back(i * 10);
    }
    return pressed;
}

TEST(PadWheel, EachNotchPressesFor60msThenReleasesFor60ms) {
    EXPECT_THAT(pressed_reads(1, 30), ElementsAreArray({0, 10, 20, 30, 40, 50}));
    const std::vector<int> two = pressed_reads(2, 40);
    EXPECT_THAT(two, ElementsAreArray({0, 10, 20, 30, 40, 50, 120, 130, 140, 150, 160, 170}));
}

TEST(PadWheel, TenNotchesInOneReadGiveEightPresses) {
    const std::vector<int> pressed = pressed_reads(10, 200);
    int presses = 0;
    for (size_t i = 0; i < pressed.size(); ++i) presses += i == 0 || pressed[i] - pressed[i - 1] > 10 ? 1 : 0;
    EXPECT_EQ(presses, 8);
    EXPECT_EQ(pressed.size(), 8u * 6);
}

} // namespace
} // namespace ks::test
