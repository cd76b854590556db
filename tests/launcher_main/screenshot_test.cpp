// The launcher program under a private X server with SDL's software
// renderer: screenshots of the whole window, compared by region.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "dump/synthetic_dump.h"
#include "launcher_fixture/path_failures.h"
#include "launcher/config/launcher_config.h"
#include "path_states/path_states.h"
#include "platform/process.h"
#include "temp_dir/temp_dir.h"
#include "tools/ks_prepare/prepare_game.h"
#include "xvfb/xvfb.h"

namespace ks {
namespace {

struct Rgb {
    int r, g, b;
};
constexpr Rgb kSidebarGrey{32, 32, 32};   // BgSidebar
constexpr Rgb kContentGrey{36, 36, 36};   // BgContent, and a selected page button
constexpr Rgb kCyanBar{0, 210, 255};      // the selection bar
constexpr Rgb kSaveCyan{0, 210, 255};     // ColorCyan
constexpr Rgb kBadgeFill{56, 40, 0};
constexpr int kTolerance = 3;

struct ProgramRun {
    int exit_code = -1;
    std::string output;
};

// Gives a program the plain user's identity (65534) for the whole run.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The plain user may not reach the SDL library where the build found it (a
// folder of the superuser's own): a copy in `folder`, which the program run
// as that user is told to look in first.
bool CopySdlInto(const std::filesystem::path& folder) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&SDL_GetVersion), &info) == 0 || info.dli_fname == nullptr) return false;
    std::error_code ec;
    std::filesystem::copy_file(info.dli_fname, folder / "libSDL3.so.0",
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// With `standard_output`, the program's standard output is that file (the
// run's output then holds its standard error alone).
ProgramRun RunProgram(const std::filesystem::path& folder, std::vector<std::string> args, bool plain_user = false,
                      const std::filesystem::path& standard_output = {}) {
    platform::SpawnOptions spawn;
    if (plain_user) spawn.argv = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (!standard_output.empty())
        spawn.argv.insert(spawn.argv.end(), {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh",
                                             standard_output.string()});
    // A copy of the program in the folder, beside a "game" folder: the folder
    // is its app folder whatever lies around the build.
    spawn.argv.push_back((folder / "launcher").string());
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    // Under AddressSanitizer the leak check of the child cannot name the
    // libraries SDL unloads at its end; the same code is leak-checked by the
    // in-process runs, where those libraries stay loaded.
    spawn.env_set = {{"SDL_RENDER_DRIVER", "software"},
                     {"SDL_VIDEO_DRIVER", "x11"},
                     {"SDL_FRAMEBUFFER_ACCELERATION", "0"},
                     {"LSAN_OPTIONS", "detect_leaks=0"}};
    if (plain_user) spawn.env_set.emplace_back("LD_LIBRARY_PATH", folder.string());
    spawn.working_dir = folder.string();
    platform::ChildProcess child;
    std::string error;
    ProgramRun run;
    if (!child.Spawn(spawn, &error)) {
        run.output = error;
        return run;
    }
    run.output = child.ReadAll();
    if (!child.WaitFor(30000, &run.exit_code)) {
        child.Kill(SIGKILL);
        run.exit_code = child.Wait();
    }
    return run;
}

class Image {
public:
    explicit Image(const std::filesystem::path& bmp) : surface_(SDL_LoadBMP(bmp.c_str())) {}
    ~Image() { SDL_DestroySurface(surface_); }
    bool ok() const { return surface_ != nullptr; }
    int width() const { return surface_->w; }
    int height() const { return surface_->h; }
    Rgb at(int x, int y) const {
        Uint8 r = 0, g = 0, b = 0, a = 0;
        SDL_ReadSurfacePixel(surface_, x, y, &r, &g, &b, &a);
        return {r, g, b};
    }
    bool Near(int x, int y, Rgb want) const {
        const Rgb got = at(x, y);
        return std::abs(got.r - want.r) <= kTolerance && std::abs(got.g - want.g) <= kTolerance &&
               std::abs(got.b - want.b) <= kTolerance;
    }
    // Whether any pixel of the row segment has the colour.
    bool RowHas(int y, int x0, int x1, Rgb want) const {
        for (int x = x0; x < x1; ++x)
            if (Near(x, y, want)) return true;
        return false;
    }

private:
    SDL_Surface* surface_;
};

class LauncherScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::StartPrivateXvfb()) GTEST_SKIP() << "no Xvfb";
        std::filesystem::copy_file(KS_LAUNCHER_PROGRAM, folder_.path() / "launcher");
        std::filesystem::create_directory(folder_.path() / "game");
    }
    testing::TempDir folder_{"ks_launcher_shot"};
};

// The middle of the left edge bar of sidebar button `index` (scale 1).
int BarY(int index) { return 56 + 12 + 50 * index + 25; }

TEST_F(LauncherScreenshot, WritesTheWindowWithTheThemeColours) {
    struct Case {
        std::vector<std::string> size_args;
        bool custom_command;
        int width, height;
    };
    const Case cases[] = {
        {{}, false, 1280, 800},
        {{"--width", "1600", "--height", "900"}, true, 1600, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        LauncherConfig config;
        config.manual_override.enabled = c.custom_command;
        ASSERT_TRUE(config.SaveToFile(folder_.path() / "kestrane_config.json"));
        // Any extension: the file is a BMP.
        const auto shot = folder_.path() / "shot.png";
        std::vector<std::string> args = {"--dump-screenshot", shot.string()};
        args.insert(args.end(), c.size_args.begin(), c.size_args.end());
        const ProgramRun run = RunProgram(folder_.path(), args);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const Image image(shot);
        ASSERT_TRUE(image.ok()) << SDL_GetError();
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        const int w = image.width(), h = image.height();
        EXPECT_TRUE(image.Near(w / 2, 20, kSidebarGrey)) << "header";
        EXPECT_TRUE(image.Near(110, h - 100, kSidebarGrey)) << "sidebar below the buttons";
        EXPECT_TRUE(image.Near(2, BarY(0), kCyanBar)) << "selection bar on Play";
        EXPECT_TRUE(image.Near(200, BarY(0) - 20, kContentGrey)) << "selected button";
        EXPECT_TRUE(image.Near(200, BarY(1) - 20, kSidebarGrey)) << "other button";
        EXPECT_TRUE(image.Near(w / 2 + 110, h / 2, kContentGrey)) << "content";
        EXPECT_TRUE(image.Near(w / 2, h - 8, kSidebarGrey)) << "footer";
        EXPECT_TRUE(image.Near(w - 24 - 84, h - 28, kSaveCyan)) << "Save";
        EXPECT_EQ(image.RowHas(h - 28, 24, w - 130, kBadgeFill), c.custom_command) << "badge";
    }
}

TEST_F(LauncherScreenshot, TabOptionMovesTheSelectionBar) {
    struct Case {
        const char* value;
        int page;
    };
    const Case cases[] = {{"settings", 1}, {"2", 2}, {"controls", 3}, {"trophy", 4},
                          {"5", 5},        {"setup", 6}, {"7", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto shot = folder_.path() / "tab.bmp";
        const ProgramRun run = RunProgram(folder_.path(), {"--tab", c.value, "--dump-screenshot",
                                                     shot.string(), "--width", "1280",
                                                     "--height", "800"});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // Dear ImGui found nothing wrong with how the page was drawn.
        EXPECT_EQ(run.output.find("[Launcher] Interface error"), std::string::npos) << run.output;
        const Image image(shot);
        ASSERT_TRUE(image.ok());
        for (int page = 0; page < 7; ++page)
            EXPECT_EQ(image.Near(2, BarY(page), kCyanBar), page == c.page) << "page " << page;
    }
}

// Pixels of one colour in the content area.
int CountColour(const Image& image, Rgb want) {
    int count = 0;
    for (int y = 56; y < image.height() - 56; ++y)
        for (int x = 220; x < image.width(); ++x) count += image.Near(x, y, want);
    return count;
}

TEST_F(LauncherScreenshot, GameSetupTurnsFromOrangeToGreenOncePrepared) {
    constexpr Rgb kOrange{255, 140, 0};  // ColorOrange: the "PREPARE GAME NOW" fill
    constexpr Rgb kGreen{63, 185, 80};   // ColorGreen: headline and statuses
    const auto game = folder_.path() / "game/CUSA55501";
    testing::write_dump(game, testing::demo_dump());
    const auto shot = [&](const char* name) {
        const auto path = folder_.path() / name;
        const ProgramRun run = RunProgram(folder_.path(), {"--tab", "setup", "--dump-screenshot",
                                                           path.string(), "--width", "1280",
                                                           "--height", "800"});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return path;
    };
    const Image before(shot("before.bmp"));
    ASSERT_TRUE(before.ok());
    std::string error;
    ASSERT_TRUE(PrepareGame(game, folder_.path(), &error, {})) << error;
    const Image after(shot("after.bmp"));
    ASSERT_TRUE(after.ok());
    const int orange_before = CountColour(before, kOrange), orange_after = CountColour(after, kOrange);
    const int green_before = CountColour(before, kGreen), green_after = CountColour(after, kGreen);
    EXPECT_GT(orange_before, 230 * 30) << "the orange button";
    EXPECT_LT(orange_after, orange_before / 3) << "only the outlined Re-Prepare button";
    EXPECT_GT(green_after, green_before + 200) << "green headline and rows";
}

TEST_F(LauncherScreenshot, FailedScreenshotEndsWithOneAndSaysWhy) {
    const auto shot = folder_.path() / "missing" / "shot.bmp";
    const ProgramRun run = RunProgram(folder_.path(), {"--dump-screenshot", shot.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("[Launcher] Screenshot failed: "), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(shot));
}

// The screenshot's path in every state it can be in: a link the user made
// stays a link and the file it leads to gets the image; one that cannot be
// followed fails with why and stays, and so does what is no regular file
// and a file the user may not write. The states that hold back only a
// plain user (a folder closed to it, another user's file) run the program
// as one when the test runs as the superuser.
TEST_F(LauncherScreenshot, TheScreenshotInEveryPathState) {
    for (const testing::PathStateRow& row : testing::WrittenPathStates()) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir("ks_launcher_shot_path");
        testing::OpenToPlainUser(dir.path());
        std::filesystem::create_directories(dir.path() / "shots");
        testing::OpenToPlainUser(dir.path() / "shots");
        const testing::PlacedPath placed =
            testing::PlacePath(row.state, dir.path() / "shots" / "shot.bmp", dir.path() / "elsewhere", "old");
        testing::OpenToPlainUser(dir.path() / "elsewhere");
        const bool plain_user = placed.needs_plain_user && ::geteuid() == 0;
        if (plain_user) {
            if (!std::filesystem::exists(kSetpriv) || !CopySdlInto(folder_.path())) {
                testing::Reopen(placed);
                GTEST_SKIP() << "the launcher cannot be run as a plain user here (" << kSetpriv << ", SDL's library)";
            }
            testing::OpenToPlainUser(folder_.path());
            testing::OpenToPlainUser(folder_.path() / "game");
        }
        // A small image: the writer is the subject, and the software
        // renderer's cost goes with the pixels.
        const ProgramRun run = RunProgram(
            folder_.path(), {"--dump-screenshot", placed.path.string(), "--width", "320", "--height", "200"}, plain_user);
        const bool wrote = run.exit_code == 0;
        EXPECT_EQ(wrote, !placed.target.empty()) << run.output;
        if (wrote) {
            const Image image(placed.target);
            EXPECT_TRUE(image.ok());
        } else {
            EXPECT_EQ(run.exit_code, 1) << run.output;
            EXPECT_NE(run.output.find("[Launcher] Screenshot failed: " + placed.path.string() + ": "),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find(placed.error_words), std::string::npos) << run.output;
        }
        std::string bytes;
        if (wrote) {
            std::ifstream in(placed.target, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_EQ(testing::WhatDiffers(placed, wrote, bytes), "");
        testing::Reopen(placed);
    }
}

// The settings file through one start and close of the built program (a
// screenshot run reads the settings, saves them at its end, and ends), as
// the superuser and as a plain user: what is no file, or a file the user
// made read-only, at the end of a chain of links stays as it was with
// every link; a file at the size limit is read and saved, one a byte past
// it is left byte for byte; a .bak that is the settings file itself is no
// copy of the user's text.
TEST_F(LauncherScreenshot, TheSettingsFileThroughOneStartAndClose) {
    namespace fs = std::filesystem;
    const std::string kSettings = "{\"audio\": {\"volume\": 300}}";
    const size_t kLimit = size_t{4} << 20;
    enum Make { kChainToReadOnly, kChainToPipe, kLinkToNull, kLinkToOwnDevice, kAtTheLimit, kPastTheLimit, kBakALink };
    const struct {
        const char* name;
        Make make;
        bool plain_user;
        const char* said;  // a line the run prints ("" none looked for)
    } rows[] = {
        {"a chain of links to the user's read-only file (plain user)", kChainToReadOnly, true,
         "[LauncherConfig] Not replacing PATH: the file is read-only"},
        {"a chain of links to the user's read-only file (superuser)", kChainToReadOnly, false,
         "[LauncherConfig] Not replacing PATH: the file is read-only"},
        {"a chain of links to a named pipe (plain user)", kChainToPipe, true, ""},
        {"a link to /dev/null (plain user)", kLinkToNull, true, ""},
        {"a link to a character device of the test's own (superuser)", kLinkToOwnDevice, false, ""},
        {"settings of exactly 4 MiB", kAtTheLimit, false, ""},
        {"settings one byte past 4 MiB", kPastTheLimit, false, ""},
        {".bak a link to text that is no settings", kBakALink, false,
         "[LauncherConfig] Kept the unreadable settings file as PATH.bak.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool as_plain_user = row.plain_user && ::geteuid() == 0;
        if (!row.plain_user && ::geteuid() != 0) continue;  // the superuser's rows
        testing::TempDir app("ks_launcher_settings");
        fs::copy_file(KS_LAUNCHER_PROGRAM, app.path() / "launcher");
        fs::create_directory(app.path() / "game");
        testing::OpenToPlainUser(app.path());
        testing::OpenToPlainUser(app.path() / "game");
        if (as_plain_user && (!fs::exists(kSetpriv) || !CopySdlInto(app.path())))
            GTEST_SKIP() << "the launcher cannot be run as a plain user here";
        const fs::path path = app.path() / "kestrane_config.json", elsewhere = app.path() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::path end;  // what the links lead to
        std::string before;
        switch (row.make) {
        case kChainToReadOnly:
            end = elsewhere / "settings.json";
            std::ofstream(end) << kSettings;
            ASSERT_EQ(::chmod(end.c_str(), 0444), 0);
            break;
        case kChainToPipe:
            end = elsewhere / "pipe";
            ASSERT_EQ(::mkfifo(end.c_str(), 0666), 0);
            break;
        case kLinkToNull: end = "/dev/null"; break;
        case kLinkToOwnDevice:
            end = elsewhere / "null";
            if (::mknod(end.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod here";
            break;
        case kAtTheLimit:
        case kPastTheLimit:
            before = kSettings + std::string((row.make == kAtTheLimit ? kLimit : kLimit + 1) - kSettings.size(), ' ');
            std::ofstream(path, std::ios::binary) << before;
            break;
        case kBakALink:
            before = "{\"audio\": {\"volume\": 300},";
            std::ofstream(path) << before;
            fs::create_symlink("kestrane_config.json", app.path() / "kestrane_config.json.bak");
            break;
        }
        const bool chain = row.make == kChainToReadOnly || row.make == kChainToPipe;
        if (chain) {
            fs::create_symlink(end, elsewhere / "middle");
            fs::create_symlink(elsewhere / "middle", path);
        } else if (!end.empty()) {
            fs::create_symlink(end, path);
        }
        struct stat end_before {}, file_before {};
        if (!end.empty()) ASSERT_EQ(::lstat(end.c_str(), &end_before), 0);
        ::lstat(path.c_str(), &file_before);
        const fs::path shot = app.path() / "shot.bmp";
        const ProgramRun run =
            RunProgram(app.path(), {"--dump-screenshot", shot.string(), "--width", "320", "--height", "200"},
                       as_plain_user);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        if (*row.said != '\0') {
            std::string said = row.said;
            said.replace(said.find("PATH"), 4, path.string());
            EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
        }
        if (!end.empty()) {
            struct stat end_after {};
            ASSERT_EQ(::lstat(end.c_str(), &end_after), 0);
            EXPECT_EQ(end_after.st_mode, end_before.st_mode) << "what the links lead to keeps its kind and mode";
            EXPECT_EQ(end_after.st_ino, end_before.st_ino);
            EXPECT_EQ(end_after.st_uid, end_before.st_uid);
            if (chain) EXPECT_EQ(fs::read_symlink(elsewhere / "middle"), end);
            EXPECT_EQ(fs::read_symlink(path), chain ? elsewhere / "middle" : end) << "the user's link stays";
        }
        if (row.make == kChainToReadOnly) {
            std::ifstream in(end);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kSettings);
        }
        // (Only a regular file is opened: a pipe would hold the test.)
        std::string after;
        if (row.make == kAtTheLimit || row.make == kPastTheLimit || row.make == kBakALink) {
            std::ifstream in(path, std::ios::binary);
            after.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (row.make == kAtTheLimit) {
            EXPECT_LT(after.size(), before.size()) << "read, and saved at the end";
            EXPECT_EQ(LauncherConfig::LoadFromFile(path).audio.volume, 300);
        }
        if (row.make == kPastTheLimit) {
            EXPECT_TRUE(after == before) << "left byte for byte";
            struct stat file_after {};
            ASSERT_EQ(::stat(path.c_str(), &file_after), 0);
            EXPECT_EQ(file_after.st_ino, file_before.st_ino);
            EXPECT_FALSE(fs::exists(app.path() / "kestrane_config.json.bak")) << "no copy of a file never read";
        }
        if (row.make == kBakALink) {
            std::ifstream copy(app.path() / "kestrane_config.json.bak.1");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), before) << "the user's text is on disk";
            EXPECT_EQ(fs::read_symlink(app.path() / "kestrane_config.json.bak"), "kestrane_config.json");
            EXPECT_EQ(LauncherConfig::LoadFromFile(path).audio.volume, LauncherConfig{}.audio.volume);
        }
    }
}

// An unreadable settings file with an access list (a named user given
// read only by the mask; mode 0640), as the file itself and at the end of
// the user's link, through one start and close of the built program as the
// superuser: the copy the program keeps of the user's text has the file's
// own list and mode, so the copy shows no one the file keeps out; the file
// keeps its list after it is saved over.
TEST_F(LauncherScreenshot, AnUnreadableSettingsFilesCopyHasItsAccessList) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    const auto list_of = [](const fs::path& file) {
        char value[256];
        const ssize_t size = ::getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value);
        return size < 0 ? std::string("none") : std::string(value, static_cast<size_t>(size));
    };
    // The kernel's form: a version, then (tag, permission, id) entries:
    // the owner rw, user 4242 rw, the group r, the mask r, others none.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 6, 4242}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    std::string list(reinterpret_cast<const char*>(&version), sizeof version);
    list.append(reinterpret_cast<const char*>(entries), sizeof entries);
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "at the end of the user's link" : "the settings file itself");
        testing::TempDir app("ks_launcher_settings_acl");
        fs::copy_file(KS_LAUNCHER_PROGRAM, app.path() / "launcher");
        fs::create_directory(app.path() / "game");
        const fs::path path = app.path() / "kestrane_config.json";
        const fs::path file = through_link ? app.path() / "elsewhere" / "settings.json" : path;
        fs::create_directories(file.parent_path());
        const std::string text = "{\"audio\": {\"volume\": 300},";
        std::ofstream(file) << text;
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        if (::setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
            GTEST_SKIP() << "no access lists here";
        if (through_link) fs::create_symlink(file, path);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const fs::path shot = app.path() / "shot.bmp";
        const ProgramRun run =
            RunProgram(app.path(), {"--dump-screenshot", shot.string(), "--width", "320", "--height", "200"});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        const fs::path kept = app.path() / "kestrane_config.json.bak";
        EXPECT_NE(run.output.find("[LauncherConfig] Kept the unreadable settings file as " + kept.string()),
                  std::string::npos)
            << run.output;
        std::ifstream copy(kept);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), text) << "the user's text is on disk";
        EXPECT_TRUE(list_of(kept) == list) << "the copy's list is not the file's";
        struct stat copied {}, after {};
        ASSERT_EQ(::stat(kept.c_str(), &copied), 0);
        EXPECT_EQ(copied.st_mode & 07777, before.st_mode & 07777);
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_TRUE(list_of(file) == list) << "the saved file's list is not its own";
        if (through_link) EXPECT_EQ(fs::read_symlink(path), file) << "the user's link stays";
    }
}

// The settings file on a file system mounted read-only (a share, a disk
// the user mounted so), itself or behind the user's link: one start and
// close of the built program reads it, says it is not replaced and why,
// and leaves it and the link as they were. The mount is made in a mount
// namespace of the program's own (`unshare -m`); without one the rows are
// skipped.
TEST_F(LauncherScreenshot, TheSettingsFileOnAReadOnlyFileSystem) {
    namespace fs = std::filesystem;
    const std::string kSettings = "{\"audio\": {\"volume\": 300}}";
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "a link to a file on it" : "the settings file on it");
        testing::TempDir app("ks_launcher_settings_ro");
        fs::copy_file(KS_LAUNCHER_PROGRAM, app.path() / "launcher");
        fs::create_directory(app.path() / "game");
        // The app folder itself is the mount when there is no link.
        const fs::path disk = through_link ? app.path() / "disk" : app.path() / "app";
        fs::create_directories(disk);
        if (!through_link) {
            fs::copy_file(KS_LAUNCHER_PROGRAM, disk / "launcher");
            fs::create_directory(disk / "game");
        }
        const fs::path home = through_link ? app.path() : disk;
        const fs::path path = home / "kestrane_config.json";
        if (through_link) fs::create_symlink(disk / "settings.json", path);
        const fs::path file = through_link ? disk / "settings.json" : path;
        const fs::path script = app.path() / "run.sh", after = app.path() / "after.txt";
        {
            // Without a link the program and its folder are on the mount
            // too: a copy in memory, the settings beside it. The child's
            // leak check is off, as for every run of the built program
            // here (RunProgram says why).
            std::ofstream text(script);
            text << "set -u\n"
                    "tar -C \"$1\" -cf \"$5.tar\" . 2>/dev/null\n"
                    "mount -t tmpfs tmpfs \"$1\" || exit 125\n"
                    "tar -C \"$1\" -xf \"$5.tar\" || exit 125\n"
                    "printf '%s' \"$4\" > \"$2\" && mount -o remount,ro \"$1\" || exit 125\n"
                    "cd \"$3\" && LSAN_OPTIONS=detect_leaks=0 ./launcher --dump-screenshot \"$5.bmp\" --width 320 --height 200 \\\n"
                    "    > \"$5.out\" 2>&1\n"
                    "echo \"exit $?\" > \"$5\"\n"
                    "cat \"$2\" >> \"$5\"\n"
                    "ls -A \"$1\" > \"$5.names\"\n";
        }
        const std::string command = "unshare -m sh " + script.string() + " " + disk.string() + " " + file.string() +
                                    " " + home.string() + " '" + kSettings + "' " + after.string() +
                                    " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "no read-only mount in a mount namespace of its own here (unshare -m)";
        const auto whole = [](const fs::path& p) {
            std::ifstream in(p, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_EQ(whole(after), "exit 0\n" + kSettings);
        EXPECT_NE(whole(fs::path(after.string() + ".out"))
                      .find("[LauncherConfig] Not replacing " + path.string() + ": read-only file system"),
                  std::string::npos)
            << whole(fs::path(after.string() + ".out"));
        const std::string names = whole(fs::path(after.string() + ".names"));
        EXPECT_EQ(names.find(".tmp"), std::string::npos) << names;
        if (through_link) EXPECT_EQ(fs::read_symlink(path), disk / "settings.json") << "the link stays";
    }
}

// `--dump-screenshot /dev/stdout` with standard output a pipe (the image
// piped to another program): the link /proc/self/fd/1 holds "pipe:[N]",
// no name of anything; the kernel's answer for the link itself names the
// pipe. The image is not written into it: the launcher's own lines go to
// standard output too, and the user's files are written whole or not at
// all, which a pipe cannot be. The run fails with words naming the pipe,
// the second time as the first.
TEST_F(LauncherScreenshot, AScreenshotToStandardOutputThatIsAPipeNamesThePipe) {
    for (int run_time = 1; run_time <= 2; ++run_time) {
        SCOPED_TRACE("run " + std::to_string(run_time));
        const ProgramRun run =
            RunProgram(folder_.path(), {"--dump-screenshot", "/dev/stdout", "--width", "320", "--height", "200"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.output.find("[Launcher] Screenshot failed: /dev/stdout: it is a pipe, not a regular file"),
                  std::string::npos)
            << run.output;
    }
}

// The other side: standard output a regular file (`> shot.bmp`). Its
// /proc/self/fd link names the file, and the image replaces it there, whole;
// the lines the program writes to standard output go on into the file it
// replaced, which no folder holds any more.
TEST_F(LauncherScreenshot, AScreenshotToStandardOutputThatIsAFileReplacesTheFile) {
    const auto shot = folder_.path() / "shot.bmp";
    for (int run_time = 1; run_time <= 2; ++run_time) {
        SCOPED_TRACE("run " + std::to_string(run_time));
        const ProgramRun run = RunProgram(
            folder_.path(), {"--dump-screenshot", "/dev/stdout", "--width", "320", "--height", "200"}, false, shot);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        const Image image(shot);
        ASSERT_TRUE(image.ok()) << "the file holds the image alone";
        EXPECT_EQ(image.width(), 320);
        EXPECT_EQ(image.height(), 200);
    }
}

TEST_F(LauncherScreenshot, BadOptionValueIsReportedAndTheDefaultKept) {
    const auto shot = folder_.path() / "bad.bmp";
    const ProgramRun run = RunProgram(folder_.path(), {"--width", "abc", "--height", "600",
                                                 "--dump-screenshot", shot.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Ignoring --width \"abc\""), std::string::npos) << run.output;
    const Image image(shot);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image.width(), 1280);
    EXPECT_EQ(image.height(), 600);
}

}  // namespace

// The built launcher's screenshot through a link the user made to a file
// whose name leaves no room for a temporary beside it (a regular file the
// user may write, in a folder it may write): the image goes there, the
// link stays; the second run meets what the first left.
TEST_F(LauncherScreenshot, AScreenshotThroughALinkToALongName) {
    namespace fs = std::filesystem;
    fs::create_directories(folder_.path() / "shots");
    const fs::path file = folder_.path() / "shots" / (std::string(246, 's') + ".bmp");
    const fs::path link = folder_.path() / "shot.bmp";
    std::ofstream(file) << "old";
    fs::create_symlink(file, link);
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE("run " + std::to_string(run_number));
        const ProgramRun run =
            RunProgram(folder_.path(), {"--dump-screenshot", link.string(), "--width", "320", "--height", "200"});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        const Image image(file);
        EXPECT_TRUE(image.ok()) << "the image is where the link leads";
        EXPECT_EQ(fs::read_symlink(link), file) << "the link stays";
    }
}

}  // namespace ks
