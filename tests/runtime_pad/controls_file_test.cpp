// The bindings: defaults, the environment's mouse switches and the controls
// file, as a table of files; the number readers under a "," locale; the
// keyboard's stick deflection and wheel notches as timed presses.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <sstream>
#include <filesystem>
#include <fstream>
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
        {"a folder in its place", kFolder, "it is a folder"},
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

// The controls file named by KS_CONFIG in a state that gives no text to
// read (the launcher, which refuses to write such a file, starts the game
// anyway): what the runtime says and binds, from a child process so a read
// that never ends is seen within a bound, not waited for.
struct ControlsRead {
    bool ended = false;  // false: the read was still going after the bound
    std::string said;    // what load_bindings printed
    std::vector<int32_t> cross;
};

// With `named` false the file is not named: the game starts in its folder
// and finds it by its usual name.
ControlsRead LoadBindingsInAChild(const std::filesystem::path& file, int seconds, bool named = true) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::dup2(out[1], 1);
        if (named) {
            setenv("KS_CONFIG", file.c_str(), 1);
        } else {
            unsetenv("KS_CONFIG");
            unsetenv("DH_CONFIG");
            if (::chdir(file.parent_path().c_str()) != 0) ::_exit(1);
        }
        Bindings bindings;
        load_bindings(bindings);
        std::printf("\ncross:");
        for (const int32_t key : keys_of(bindings, PadInput::cross)) std::printf(" %d", key);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(out[1]);
    ControlsRead read;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            read.ended = true;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    if (!read.ended) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const size_t at = text.rfind("\ncross:");
    read.said = text.substr(0, at);
    if (at != std::string::npos) {
        std::istringstream keys(text.substr(at + 7));
        for (int32_t key; keys >> key;) read.cross.push_back(key);
    }
    return read;
}

enum class ControlsPlace {
    kLinkToFile,
    kAtTheLimit,
    kPipe,
    kChainToPipe,
    kLinkToZero,
    kLinkToRandom,
    kLinkToNull,
    kSocket,
    kPastTheLimit,
    kSparse,
    kLinkToNothing,
    kLinkLoop,
    kFileOnTheWay,
    kPipeAWriterWaitsOn,
};

struct ControlsPlaceRow {
    const char* name;
    ControlsPlace place;
    const char* why;  // "" when the file's controls are used and nothing is said
};

constexpr size_t kControlsLimit = size_t{4} << 20;

// Each row is read twice, each time by a game of its own: the second meets
// what the first left.
void ReadControlsFrom(const ControlsPlaceRow& row) {
    SCOPED_TRACE(row.name);
    const testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "kestrane.ini";
    int socket_fd = -1;
    switch (row.place) {
    case ControlsPlace::kLinkToFile:
        std::filesystem::create_symlink(dir.Write("elsewhere/kestrane.ini", "key.cross=Q\n"), file);
        break;
    case ControlsPlace::kAtTheLimit:
    case ControlsPlace::kPastTheLimit: {
        const std::string line = "key.cross=Q\n";
        const size_t size = row.place == ControlsPlace::kAtTheLimit ? kControlsLimit : kControlsLimit + 1;
        dir.Write("kestrane.ini", line + std::string(size - line.size(), '\n'));
        break;
    }
    case ControlsPlace::kPipe: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
    case ControlsPlace::kChainToPipe:
        ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
        std::filesystem::create_symlink(dir.path() / "pipe", dir.path() / "middle");
        std::filesystem::create_symlink(dir.path() / "middle", file);
        break;
    case ControlsPlace::kLinkToZero: std::filesystem::create_symlink("/dev/zero", file); break;
    case ControlsPlace::kLinkToRandom: std::filesystem::create_symlink("/dev/urandom", file); break;
    case ControlsPlace::kLinkToNull: std::filesystem::create_symlink("/dev/null", file); break;
    case ControlsPlace::kSocket: {
        socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file.c_str());
        ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
    }
    case ControlsPlace::kSparse:
        dir.Write("kestrane.ini", "key.cross=Q\n");
        std::filesystem::resize_file(file, uint64_t{5} << 30);
        break;
    case ControlsPlace::kLinkToNothing: std::filesystem::create_symlink(dir.path() / "gone.ini", file); break;
    case ControlsPlace::kLinkLoop:
        std::filesystem::create_symlink(dir.path() / "other.ini", file);
        std::filesystem::create_symlink(file, dir.path() / "other.ini");
        break;
    case ControlsPlace::kFileOnTheWay:
        std::filesystem::create_symlink(dir.Write("plain", "key.cross=Q\n") / "kestrane.ini", file);
        break;
    case ControlsPlace::kPipeAWriterWaitsOn: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
    }
    // A program that waits to hand the game its controls through the pipe.
    pid_t writer = -1;
    if (row.place == ControlsPlace::kPipeAWriterWaitsOn) {
        writer = ::fork();
        if (writer == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            ::_exit(fd >= 0 && ::write(fd, "key.cross=Q\n", 12) == 12 ? 0 : 1);
        }
        // Until it waits in its open ("257": openat, as the kernel shows it).
        bool waits = false;
        for (int look = 0; look < 1000 && !waits; ++look) {
            std::ifstream calls("/proc/" + std::to_string(writer) + "/syscall");
            std::string number;
            waits = calls >> number && number == "257";
            if (!waits) ::usleep(10000);
        }
        ASSERT_TRUE(waits) << "the writer never got to its open";
    }
    for (int game = 1; game <= 2; ++game) {
        SCOPED_TRACE("game " + std::to_string(game));
        // A generous bound, waited on only while the child is at work: a
        // read that ends at all ends long before it.
        const ControlsRead read = LoadBindingsInAChild(file, 60);
        ASSERT_TRUE(read.ended) << "the read of the controls file never ended";
        if (*row.why == '\0') {
            EXPECT_THAT(read.said, Not(HasSubstr("WARNING")));
            EXPECT_EQ(read.cross, std::vector<int32_t>{kQ});
        } else {
            const std::string warning = "Runtime: WARNING - cannot read the controls file " + file.string() + " (" +
                                        row.why + "); its controls are not used\n";
            EXPECT_THAT(read.said, HasSubstr(warning));
            EXPECT_EQ(read.said.find("WARNING"), read.said.rfind("WARNING")) << "one warning line";
            EXPECT_EQ(read.cross, std::vector<int32_t>{kSpace}) << "the default controls";
        }
    }
    if (row.place == ControlsPlace::kPipe) EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(file)));
    if (socket_fd >= 0) ::close(socket_fd);
    if (writer > 0) {
        // The game never opened the pipe: the writer still waits for a
        // reader (a reader of the test's own lets it go).
        int status = 0;
        const int watch = static_cast<int>(::syscall(SYS_pidfd_open, writer, 0));
        pollfd ended{watch, POLLIN, 0};
        EXPECT_FALSE(watch >= 0 && ::poll(&ended, 1, 2000) > 0) << "the game's read let the writer go on; its bytes were lost";
        if (watch >= 0) ::close(watch);
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        for (int look = 0; look < 1000 && ::waitpid(writer, &status, WNOHANG) == 0; ++look) {
            char buffer[64];
            if (fd >= 0) (void)::read(fd, buffer, sizeof buffer);
            ::usleep(10000);
        }
        if (fd >= 0) ::close(fd);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
    }
}

TEST(PadControlsFilePlaces, ReadThroughLinks) {
    const ControlsPlaceRow rows[] = {
        {"a link to a file", ControlsPlace::kLinkToFile, ""},
        {"a file at the size limit", ControlsPlace::kAtTheLimit, ""},
    };
    for (const ControlsPlaceRow& row : rows) ReadControlsFrom(row);
}

// What is no regular file is never read (a named pipe would hold the game
// at its first pad poll until a writer came, /dev/zero would be read for
// ever): one warning line names it, and the game goes on with the default
// controls. A file past the size limit is refused by its size, never read
// whole.
TEST(PadControlsFilePlaces, WhatIsNoFileIsSaidAndNeverHoldsTheGame) {
    const ControlsPlaceRow rows[] = {
        {"a named pipe", ControlsPlace::kPipe, "it is a named pipe, not a regular file"},
        {"a chain of links to a named pipe", ControlsPlace::kChainToPipe, "it is a named pipe, not a regular file"},
        {"a link to /dev/zero", ControlsPlace::kLinkToZero, "it is a character device, not a regular file"},
        {"a link to /dev/urandom", ControlsPlace::kLinkToRandom, "it is a character device, not a regular file"},
        {"a link to /dev/null", ControlsPlace::kLinkToNull, "it is a character device, not a regular file"},
        {"a socket", ControlsPlace::kSocket, "it is a socket, not a regular file"},
        {"a file one byte past the size limit", ControlsPlace::kPastTheLimit, "larger than 4 MiB: 4194305 bytes"},
        {"a 5 GiB file: its line, then zeros", ControlsPlace::kSparse, "larger than 4 MiB: 5368709120 bytes"},
        {"a link to nothing", ControlsPlace::kLinkToNothing, "No such file or directory"},
        {"two links to each other", ControlsPlace::kLinkLoop, "Too many levels of symbolic links"},
        {"a link through a file as a folder", ControlsPlace::kFileOnTheWay, "Not a directory"},
        // Looked at, never opened: an open would let the writer go on, and
        // its bytes would be lost when the game closed the pipe unread.
        {"a named pipe a writer waits on", ControlsPlace::kPipeAWriterWaitsOn,
         "it is a named pipe, not a regular file"},
    };
    for (const ControlsPlaceRow& row : rows) ReadControlsFrom(row);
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

// kestrane.ini, found by its usual name in the game's folder, a link the
// user made that leads to nothing (the file it led to moved): the user's
// controls are not in force, which the game says, as the launcher says of
// such a link.
TEST(PadControlsFilePlaces, AUsualControlsFileThatIsALinkToNothingIsSaid) {
    const testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "kestrane.ini";
    std::filesystem::create_symlink(dir.path() / "moved" / "kestrane.ini", file);
    for (int game = 1; game <= 2; ++game) {
        SCOPED_TRACE("game " + std::to_string(game));
        const ControlsRead read = LoadBindingsInAChild(file, 60, false);
        ASSERT_TRUE(read.ended);
        EXPECT_THAT(read.said, HasSubstr("Runtime: WARNING - cannot read the controls file kestrane.ini (the link "
                                         "kestrane.ini leads to " + (dir.path() / "moved" / "kestrane.ini").string() +
                                         ", which is not there); its controls are not used\n"));
        EXPECT_EQ(read.cross, std::vector<int32_t>{kSpace}) << "the default controls";
    }
}


} // namespace
} // namespace ks::test
