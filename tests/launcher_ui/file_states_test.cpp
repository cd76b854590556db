// Every file the launcher reads or writes, in every state its path can be
// in: what the window says, and the file's bytes and link afterwards. Each
// table runs the launcher's own interface object in its app folder (which
// is the working folder), as a plain user where a folder is closed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/config/launcher_config.h"
#include "launcher_fixture/path_failures.h"
#include "launcher/ui/image_origin.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/config/regular_file_read.h"
#include "launcher/ui/patch_catalogue.h"
#include "launcher/ui/trophy_progress.h"
#include "path_states/path_state_rig.h"
#include "platform/file_write_rule.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using testing::PathStateKind;
using testing::PathStateRig;

std::string ReadBytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Temporary files a write left behind in `folder` and the folders below it.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".tmp") left.push_back(it->path().string());
    return left;
}

LauncherUIDeps Deps(const PathStateRig& rig) {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    deps.file_calls = rig.Calls();
    return deps;
}

// The window's notices and console lines (without their times), one a line.
std::string Shown(const LauncherUI& ui) {
    std::string text;
    for (const std::string& notice : ui.FileNotices()) text += notice + "\n";
    for (const std::string& line : ui.GetLogs()) text += line.substr(std::min<size_t>(11, line.size())) + "\n";
    return text;
}

// What a row expects of the file afterwards.
enum class After {
    kSame,     // the bytes it had
    kNone,     // still no file where the bytes would live
    kWritten,  // the launcher's own text
};

// Checks the file's bytes and link after a row.
void CheckFile(const PathStateRig& rig, After after, const std::string& before, const std::string& written) {
    switch (after) {
    case After::kSame: EXPECT_EQ(rig.DataBytes(), before) << "the file is left as it was"; break;
    case After::kNone: EXPECT_EQ(rig.DataBytes(), std::nullopt) << "nothing was made"; break;
    case After::kWritten: EXPECT_EQ(rig.DataBytes(), written); break;
    }
    EXPECT_EQ(testing::WhatLinksDiffer(rig.Placed()), "") << "the user's links stay";
    if (rig.Placed().links.empty())
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(rig.Placed().path))) << "no link where none was made";
}

void ExpectShown(const std::string& shown, const std::string& words) {
    if (words.empty()) return;
    EXPECT_NE(shown.find(words), std::string::npos) << "wanted: " << words << "\nshown:\n" << shown;
}

// kestrane_config.json holding good settings, and holding text that is no
// settings: read at start, written at closing.
TEST(LauncherFileStates, SettingsFile) {
    const std::string kCannotRead = "kestrane_config.json could not be read (";
    const std::string kNotSaved = "); the default settings are in use and no change is saved over it.";
    const std::string kNoCopy =
        "; the default settings are in use and no copy of it could be kept as kestrane_config.json.bak (";
    const std::string kLeft = "), so it is left as it is and no change is saved over it.";
    const std::string kSaveFailed = "Settings could not be saved to kestrane_config.json (";
    struct Row {
        PathStateKind kind;
        bool good;            // the file holds good settings, else text that is none
        std::string words;    // shown at start or at a save; "" for nothing
        After after;
        bool copy = false;    // kestrane_config.json.bak holds the file's bytes
    };
    const std::vector<Row> rows = {
        {PathStateKind::kAbsent, true, "", After::kWritten},
        {PathStateKind::kPresent, true, "", After::kWritten},
        {PathStateKind::kLinkIntoClosedFolder, true, kCannotRead + "permission denied" + kNotSaved, After::kSame},
        {PathStateKind::kInputOutputError, true, kCannotRead + "input/output error" + kNotSaved, After::kSame},
        {PathStateKind::kLinkIntoMissingFolder, true, kCannotRead + "the link ", After::kNone},
        {PathStateKind::kLinkToNothing, true, kCannotRead + "the link ", After::kNone},
        {PathStateKind::kLinkLoop, true, kCannotRead + "too many levels of symbolic links" + kNotSaved, After::kNone},
        {PathStateKind::kLinkToFile, true, "", After::kWritten},
        {PathStateKind::kLinkToReadOnly, true, kSaveFailed + "Read-only file system", After::kSame},
        {PathStateKind::kFifo, true, kCannotRead + "it is a named pipe, not a regular file" + kNotSaved, After::kNone},
        {PathStateKind::kLinkToDevice, true,
         kCannotRead + "it is a character device, not a regular file" + kNotSaved, After::kNone},
        {PathStateKind::kReadOnlyFile, true, kSaveFailed + "the file is read-only)", After::kSame},
        {PathStateKind::kOthersFileInOpenFolder, true, kSaveFailed + "the file is read-only to this user)",
         After::kSame},
        {PathStateKind::kOthersFileInStickyFolder, true, kSaveFailed + "the file is read-only to this user)",
         After::kSame},
        {PathStateKind::kFullDisk, true, kSaveFailed + "No space left on device", After::kSame},
        // Text that is no settings: kept under a free name before anything
        // is written over it, else left alone.
        {PathStateKind::kPresent, false,
         "; the default settings are in use and it was kept as kestrane_config.json.bak.",
         After::kWritten, true},
        {PathStateKind::kLinkIntoClosedFolder, false, kCannotRead + "permission denied" + kNotSaved, After::kSame},
        {PathStateKind::kInputOutputError, false, kCannotRead + "input/output error" + kNotSaved, After::kSame},
        {PathStateKind::kLinkToFile, false,
         "; the default settings are in use and it was kept as kestrane_config.json.bak.",
         After::kWritten, true},
        {PathStateKind::kLinkToReadOnly, false, kNoCopy + "read-only file system" + kLeft, After::kSame},
        {PathStateKind::kFullDisk, false, kNoCopy + "no space left on device" + kLeft, After::kSame},
        // Kept, and no save replaces the file either.
        {PathStateKind::kReadOnlyFile, false, kSaveFailed + "the file is read-only)", After::kSame, true},
        {PathStateKind::kOthersFileInStickyFolder, false, kSaveFailed + "the file is read-only to this user)",
         After::kSame, true},
    };
    LauncherConfig settings;
    settings.audio.volume = 300;
    const std::string defaults = [] {
        testing::TempDir scratch("ks_file_states_default");
        LauncherConfig{}.SaveToFile(scratch.path() / "d.json");
        return ReadBytesOf(scratch.path() / "d.json");
    }();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(testing::PathStateName(row.kind)) + (row.good ? ", good settings" : ", no settings"));
        if (!testing::CanMake(row.kind)) continue;
        testing::TempWorkingDir app("ks_file_states");
        const fs::path path = app.path() / "kestrane_config.json";
        std::string before = "{\"audio\": {\"volume\": 300},";
        if (row.good) {
            ASSERT_TRUE(settings.SaveToFile(app.path() / "written.json"));
            before = ReadBytesOf(app.path() / "written.json");
            fs::remove(app.path() / "written.json");
        }
        PathStateRig rig(app.path(), path, row.kind, before);
        if (!rig.Enter()) GTEST_SKIP() << rig.Why();
        std::string shown;
        {
            ::testing::internal::CaptureStderr();
            LauncherUI ui(app.path(), Deps(rig));
            ui.SaveConfig();  // as every change does, and closing
            shown = Shown(ui);
            ::testing::internal::GetCapturedStderr();
        }  // closing saves once more
        rig.Leave();
        ExpectShown(shown, row.words);
        if (row.words.empty()) EXPECT_EQ(shown.find("could not"), std::string::npos) << shown;
        const std::string written = row.good && row.kind != PathStateKind::kAbsent ? before : defaults;
        CheckFile(rig, row.after, before, written);
        EXPECT_EQ(testing::WhatLooksDiffer(rig.Placed()), "") << "every entry keeps its kind, mode and owner";
        EXPECT_EQ(Temporaries(app.path()), std::vector<std::string>{});
        if (row.kind == PathStateKind::kFifo) EXPECT_TRUE(rig.IsFifo());
        const fs::path copy = app.path() / "kestrane_config.json.bak";
        if (row.copy) EXPECT_EQ(ReadBytesOf(copy), before);
        else EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "no copy where none was made";
    }
}

// kestrane_config.json holding text that is no settings, beside a .bak
// that is the settings file itself by another name: that name holds its
// bytes only until the closing save, so it is no copy. A copy of its own is
// made under the next free name first; at a second start the same text is
// met again and that copy is named. The names the user made stay as made.
TEST(LauncherFileStates, ABackupThatIsTheSettingsFileItselfIsNoCopy) {
    const std::string kBroken = "{\"audio\": {\"volume\": 300},";
    enum Make { kLinkToIt, kRelativeLinkToIt, kHardLink, kSettingsALinkToIt, kUserCopyThenLink, kChainToIt, kLinkToPipe };
    const struct {
        const char* name;
        Make make;
        const char* kept_first;   // the copy named at the first start
        const char* kept_second;  // and at the second
    } rows[] = {
        {".bak a link to the settings file", kLinkToIt, ".bak.1", ".bak.1"},
        {".bak a relative link to the settings file", kRelativeLinkToIt, ".bak.1", ".bak.1"},
        // The closing save gives the settings file a new inode: the hard
        // link keeps the text and is a copy of its own from then on.
        {".bak a hard link to the settings file", kHardLink, ".bak.1", ".bak"},
        {"the settings file a link to .bak", kSettingsALinkToIt, ".bak.1", ".bak.1"},
        // A copy the user kept at .bak stays theirs; the link at .bak.1 is
        // the settings file again.
        {".bak a copy of the user's, .bak.1 a link to the settings file", kUserCopyThenLink, ".bak.2", ".bak.2"},
        {".bak a chain of two links to the settings file", kChainToIt, ".bak.1", ".bak.1"},
        // Another thing altogether, looked at without waiting for a writer.
        {".bak a link to a named pipe", kLinkToPipe, ".bak.1", ".bak.1"},
    };
    const std::string defaults = [] {
        testing::TempDir scratch("ks_file_states_default");
        LauncherConfig{}.SaveToFile(scratch.path() / "d.json");
        return ReadBytesOf(scratch.path() / "d.json");
    }();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempWorkingDir app("ks_file_states_bak");
        const fs::path path = app.path() / "kestrane_config.json";
        const fs::path bak = app.path() / "kestrane_config.json.bak";
        switch (row.make) {
        case kLinkToIt:
            std::ofstream(path) << kBroken;
            fs::create_symlink(path, bak);
            break;
        case kRelativeLinkToIt:
            std::ofstream(path) << kBroken;
            fs::create_symlink("kestrane_config.json", bak);
            break;
        case kHardLink:
            std::ofstream(path) << kBroken;
            fs::create_hard_link(path, bak);
            break;
        case kSettingsALinkToIt:
            std::ofstream(bak) << kBroken;
            fs::create_symlink(bak, path);
            break;
        case kUserCopyThenLink:
            std::ofstream(path) << kBroken;
            std::ofstream(bak) << "{\"the user's\": \"copy\"}";
            fs::create_symlink("kestrane_config.json", app.path() / "kestrane_config.json.bak.1");
            break;
        case kChainToIt:
            std::ofstream(path) << kBroken;
            fs::create_symlink(path, app.path() / "middle");
            fs::create_symlink(app.path() / "middle", bak);
            break;
        case kLinkToPipe:
            std::ofstream(path) << kBroken;
            ASSERT_EQ(::mkfifo((app.path() / "pipe").c_str(), 0600), 0);
            fs::create_symlink(app.path() / "pipe", bak);
            break;
        }
        const fs::path link = row.make == kSettingsALinkToIt   ? path
                              : row.make == kUserCopyThenLink ? app.path() / "kestrane_config.json.bak.1"
                                                              : bak;
        const fs::path link_to = fs::is_symlink(link) ? fs::read_symlink(link) : fs::path();
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            // The same text once more, where the user's names lead (a tool
            // that writes it in place).
            if (start == 2) std::ofstream(path) << kBroken;
            const std::string kept = std::string("kestrane_config.json") + (start == 1 ? row.kept_first : row.kept_second);
            std::string shown;
            {
                ::testing::internal::CaptureStderr();
                LauncherUI ui(app.path(), LauncherUIDeps{.show_intel_hint = [] { return false; }});
                shown = Shown(ui);
                ::testing::internal::GetCapturedStderr();
            }  // closing saves
            ExpectShown(shown, "; the default settings are in use and it was kept as " + kept + ".");
            EXPECT_FALSE(fs::is_symlink(app.path() / kept)) << "the copy is a file of its own";
            EXPECT_EQ(ReadBytesOf(app.path() / kept), kBroken) << "the user's text is on disk";
            EXPECT_EQ(ReadBytesOf(path), defaults) << "the closing save";
            if (!link_to.empty()) EXPECT_EQ(fs::read_symlink(link), link_to) << "the user's link stays";
            const char* next = row.make == kUserCopyThenLink ? "kestrane_config.json.bak.3" : "kestrane_config.json.bak.2";
            EXPECT_FALSE(fs::exists(app.path() / next)) << "one copy is enough";
            if (row.make == kUserCopyThenLink) EXPECT_EQ(ReadBytesOf(bak), "{\"the user's\": \"copy\"}");
            if (row.make == kLinkToPipe) EXPECT_TRUE(fs::is_fifo(app.path() / "pipe"));
        }
        EXPECT_EQ(Temporaries(app.path()), std::vector<std::string>{});
    }
}

// Whoever starts the launcher, the settings file keeps its owner, group
// and mode through the closing save, and a copy kept of one that cannot be
// read has its mode (and, made by the superuser, its owner and group). The
// superuser's start (the launcher run once with sudo) in a plain user's
// folder leaves the user's files theirs: the user's next start reads them
// and may save. Two starts each; the second meets what the first left.
TEST(LauncherFileStates, TheSettingsFileAndItsCopyKeepTheirOwnerAndMode) {
    const std::string kSettings = "{\"audio\": {\"volume\": 300}}";
    const std::string kBroken = "{\"audio\": {\"volume\": 300},";
    const struct {
        const char* name;
        bool users;  // the folder and file are the plain user's, the launcher run by the superuser
        bool broken;
        mode_t mode;
    } rows[] = {
        {"the superuser starts in a plain user's folder", true, false, 0600},
        {"the superuser starts in a plain user's folder, its settings no settings", true, true, 0600},
        {"settings of mode 0644 that are no settings", false, true, 0644},
        {"settings of mode 0640 that are no settings", false, true, 0640},
        {"settings of mode 0640", false, false, 0640},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.users && ::geteuid() != 0) continue;  // the superuser's rows
        testing::TempWorkingDir app("ks_file_states_owner");
        const fs::path path = app.path() / "kestrane_config.json";
        const fs::path bak = app.path() / "kestrane_config.json.bak";
        std::ofstream(path) << (row.broken ? kBroken : kSettings);
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        if (row.users) {
            testing::OpenToPlainUser(app.path());
            testing::GiveToPlainUser(app.path());
            testing::GiveToPlainUser(path);
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            if (start == 2 && row.broken) std::ofstream(path) << kBroken;  // the same text met again
            {
                ::testing::internal::CaptureStderr();
                LauncherUI ui(app.path(), LauncherUIDeps{.show_intel_hint = [] { return false; }});
                ui.SaveConfig();
                ::testing::internal::GetCapturedStderr();
            }  // closing saves
            for (const fs::path& file : row.broken ? std::vector<fs::path>{path, bak} : std::vector<fs::path>{path}) {
                SCOPED_TRACE(file.filename().string());
                struct stat st {};
                ASSERT_EQ(::stat(file.c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, before.st_uid) << "the owner";
                EXPECT_EQ(st.st_gid, before.st_gid) << "the group";
                EXPECT_EQ(st.st_mode & 07777, row.mode);
            }
            if (row.broken) {
                EXPECT_EQ(ReadBytesOf(bak), kBroken);
                EXPECT_FALSE(fs::exists(app.path() / "kestrane_config.json.bak.1")) << "one copy is enough";
            }
            if (row.users) {
                testing::PlainUserFiles plain;
                std::string problem;
                EXPECT_EQ(LauncherConfig::LoadFromFile(path, &problem).audio.volume,
                          row.broken ? LauncherConfig{}.audio.volume : 300)
                    << problem;
                EXPECT_EQ(SettingsFileWriteProblem(path), "") << "the user's next start may save";
                EXPECT_EQ(ReadBytesOf(bak), row.broken ? kBroken : "") << "the user reads the copy";
            }
        }
        EXPECT_EQ(Temporaries(app.path()), std::vector<std::string>{});
    }
}

// The settings file and the enabled patch list past their size limit (far
// above any real one) are refused by their size, which the words give, are
// never read whole and are left as they are; one at the limit is read.
TEST(LauncherFileStates, FilesPastTheSizeLimitAreRefusedByTheirSize) {
    const std::string kSettings = "{\"audio\": {\"volume\": 300}}";
    const std::string kList = "a.toml\n";
    const std::string kSettingsLeft = "); the default settings are in use and no change is saved over it.";
    const std::string kListLeft = "); it is left as it is, and no patch can be switched on or off until it can be read.";
    const uint64_t kLimit = kTextFileLimit;
    const struct {
        const char* name;
        bool settings;  // else the enabled patch list
        uint64_t size;  // the text, padded with blanks (a sparse file of zeros past 1 GiB)
        bool read;
    } rows[] = {
        {"settings at the limit", true, kLimit, true},
        {"settings one byte past it", true, kLimit + 1, false},
        {"settings of 5 GiB", true, uint64_t{5} << 30, false},
        {"list at the limit", false, kLimit, true},
        {"list one byte past it", false, kLimit + 1, false},
        {"list of 5 GiB", false, uint64_t{5} << 30, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempWorkingDir app("ks_file_states_size");
        fs::create_directories(app.path() / "patches");
        std::ofstream(app.path() / "patches/a.toml") << "";
        const fs::path file = app.path() / (row.settings ? "kestrane_config.json" : "patches/active.txt");
        const std::string text = row.settings ? kSettings : kList;
        {
            std::ofstream out(file, std::ios::binary);
            out << text;
            if (row.size < (uint64_t{1} << 30)) out << std::string(row.size - text.size(), ' ');
        }
        if (row.size >= (uint64_t{1} << 30)) fs::resize_file(file, row.size);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        std::string shown;
        int volume = 0;
        bool listed = false;
        {
            ::testing::internal::CaptureStderr();
            LauncherUI ui(app.path(), LauncherUIDeps{.show_intel_hint = [] { return false; }});
            ui.SaveConfig();
            ui.SaveActivePatches();
            shown = Shown(ui);
            volume = ui.Config().audio.volume;
            listed = ui.ActivePatchFilenames().count("a.toml") != 0;
            ::testing::internal::GetCapturedStderr();
        }
        const std::string words = (row.settings ? "kestrane_config.json could not be read (" : "active.txt cannot be read (") +
                                  LargerThanWords(kLimit, row.size) + (row.settings ? kSettingsLeft : kListLeft);
        if (row.read) {
            EXPECT_EQ(shown.find("larger than"), std::string::npos) << shown;
            if (row.settings) EXPECT_EQ(volume, 300);
            else EXPECT_TRUE(listed);
            continue;
        }
        EXPECT_EQ(LargerThanWords(kLimit, row.size).rfind("larger than 4 MiB: ", 0), 0u);
        ExpectShown(shown, words);
        if (row.settings) EXPECT_EQ(volume, LauncherConfig{}.audio.volume);
        else EXPECT_FALSE(listed);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size) << "left as it is";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(Temporaries(app.path()), std::vector<std::string>{});
    }
}

// patches/active.txt, the enabled patch list, read at start and written as
// a start with patches enabled writes it.
TEST(LauncherFileStates, EnabledPatchList) {
    const std::string kHeader = "# Kestrane active patches list\n# Managed automatically by Kestrane Launcher\n";
    const std::string kList = kHeader + "a.toml\nmissing.toml\n";
    const std::string kFolderLeft = "); no patches are listed, and the enabled patch list in it is left as it is.";
    const std::string kListLeft = "); it is left as it is, and no patch can be switched on or off until it can be read.";
    const std::string kNotWritten = "The enabled patch list ";
    struct Row {
        PathStateKind kind;
        std::string words;
        After after;
    };
    const std::vector<Row> rows = {
        {PathStateKind::kAbsent, "", After::kWritten},
        {PathStateKind::kPresent, "", After::kWritten},
        {PathStateKind::kInClosedFolder, " cannot be read (permission denied" + kFolderLeft, After::kSame},
        {PathStateKind::kInputOutputError, " cannot be reached (input/output error" + kFolderLeft, After::kSame},
        {PathStateKind::kLinkOnTheWayToNothing, " cannot be reached (the link ", After::kNone},
        {PathStateKind::kLinkToNothing, "active.txt cannot be read (the link ", After::kNone},
        {PathStateKind::kLinkLoop, "active.txt cannot be read (too many levels of symbolic links" + kListLeft,
         After::kNone},
        {PathStateKind::kLinkToFile, "", After::kWritten},
        {PathStateKind::kLinkToReadOnly, " could not be written (read-only file system); the game reads it as it was.",
         After::kSame},
        {PathStateKind::kFifo, "active.txt cannot be read (it is a named pipe, not a regular file" + kListLeft, After::kNone},
        {PathStateKind::kLinkToDevice, "active.txt cannot be read (it is a character device, not a regular file" + kListLeft,
         After::kNone},
        {PathStateKind::kReadOnlyFile, " could not be written (the file is read-only); the game reads it as it was.",
         After::kSame},
        {PathStateKind::kOthersFileInOpenFolder,
         " could not be written (the file is read-only to this user); the game reads it as it was.", After::kSame},
        {PathStateKind::kOthersFileInStickyFolder,
         " could not be written (the file is read-only to this user); the game reads it as it was.", After::kSame},
        {PathStateKind::kFullDisk, " could not be written (no space left on device); the game reads it as it was.",
         After::kSame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PathStateName(row.kind));
        if (!testing::CanMake(row.kind)) continue;
        testing::TempWorkingDir app("ks_file_states");
        PathStateRig rig(app.path(), app.path() / "patches/active.txt", row.kind, kList);
        if (!rig.Enter()) GTEST_SKIP() << rig.Why();
        std::string shown;
        bool saved = false;
        {
            ::testing::internal::CaptureStderr();
            LauncherUI ui(app.path(), Deps(rig));
            saved = ui.SaveActivePatches();
            shown = Shown(ui);
            ::testing::internal::GetCapturedStderr();
        }
        rig.Leave();
        ExpectShown(shown, row.words);
        EXPECT_EQ(saved, row.after == After::kWritten);
        if (row.words.empty()) {
            EXPECT_EQ(shown.find("The enabled patch list"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("The patch folder"), std::string::npos) << shown;
        }
        const bool listed = row.kind != PathStateKind::kAbsent;
        CheckFile(rig, row.after, kList, listed ? kList : kHeader);
        EXPECT_EQ(testing::WhatLooksDiffer(rig.Placed()), "") << "every entry keeps its kind, mode and owner";
        EXPECT_EQ(Temporaries(app.path()), std::vector<std::string>{});
        if (row.kind == PathStateKind::kFifo) EXPECT_TRUE(rig.IsFifo());
    }
}

// trophies/trophies.log, read at start and taken by Reset Progress.
TEST(LauncherFileStates, TrophyLog) {
    const std::string kDeleted = "[Trophies] All unlocked trophy progress has been deleted.";
    const std::string kNotAll = "[Trophies] Trophy progress was not fully deleted: 1 log could not be removed.";
    struct Row {
        PathStateKind kind;
        int unlocked;          // counted at start
        std::string notice;    // said at start; "" for nothing
        std::string reset;     // said for the log by the reset; "" for nothing
        bool all;              // the reset says all progress was deleted
        After after;
        int unlocked_after;
    };
    const std::string kCannotRead = " cannot be read (";
    const std::string kKept = "); the progress it holds is kept.";
    const std::vector<Row> rows = {
        {PathStateKind::kAbsent, 0, "", "", true, After::kNone, 0},
        {PathStateKind::kPresent, 1, "", "", true, After::kNone, 0},
        {PathStateKind::kInClosedFolder, 0, kCannotRead + "permission denied", "' (permission denied" + kKept, false,
         After::kSame, 0},
        {PathStateKind::kInputOutputError, 0, kCannotRead + "input/output error", "' (input/output error" + kKept,
         false, After::kSame, 0},
        {PathStateKind::kLinkOnTheWayToNothing, 0, kCannotRead + "the link ", "' (the link ", false, After::kNone, 0},
        {PathStateKind::kLinkToNothing, 0, kCannotRead + "the link ", "' (the link ", false, After::kNone, 0},
        {PathStateKind::kLinkLoop, 0, kCannotRead + "too many levels of symbolic links",
         "' (too many levels of symbolic links" + kKept, false, After::kNone, 0},
        {PathStateKind::kLinkToFile, 1, "", "' is a link: the log it leads to, '", true, After::kWritten, 0},
        {PathStateKind::kLinkToReadOnly, 1, "", "' (read-only file system" + kKept, false, After::kSame, 1},
        {PathStateKind::kFifo, 0, kCannotRead + "it is a named pipe, not a regular file",
         "' was left as it is (it is a named pipe, not a regular file).",
         true, After::kNone, 0},
        {PathStateKind::kFullDisk, 1, "", "", true, After::kNone, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PathStateName(row.kind));
        testing::TempWorkingDir app("ks_file_states");
        PathStateRig rig(app.path(), app.path() / "trophies/trophies.log", row.kind, "3 1\n");
        if (!rig.Enter()) GTEST_SKIP() << rig.Why();
        std::string shown;
        std::vector<std::string> logs;
        int unlocked = -1;
        int unlocked_after = -1;
        {
            LauncherUI ui(app.path(), Deps(rig));
            unlocked = ui.Trophies().unlocked;
            shown = Shown(ui);
            const size_t start = ui.GetLogs().size();
            ui.ResetTrophyProgress();
            unlocked_after = ui.Trophies().unlocked;
            const std::vector<std::string> all = ui.GetLogs();
            for (size_t i = start; i < all.size(); ++i) logs.push_back(all[i].substr(11));
        }
        rig.Leave();
        EXPECT_EQ(unlocked, row.unlocked);
        ExpectShown(shown, row.notice);
        if (row.notice.empty()) EXPECT_EQ(shown.find("trophy log"), std::string::npos) << shown;
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back(), row.all ? kDeleted : kNotAll);
        std::string said;
        for (size_t i = 0; i + 1 < logs.size(); ++i) said += logs[i] + "\n";
        if (row.reset.empty()) {
            EXPECT_EQ(said, "") << "a plain removal says only the one line";
        } else {
            const std::string log = "'" + (app.path() / "trophies/trophies.log").string();
            ExpectShown(said, log + row.reset);
        }
        EXPECT_EQ(unlocked_after, row.unlocked_after);
        CheckFile(rig, row.after, "3 1\n", "");
        EXPECT_EQ(Temporaries(app.path()), std::vector<std::string>{});
        if (row.kind == PathStateKind::kFifo) EXPECT_TRUE(rig.IsFifo());
    }
}

// Reset Progress with the trophy log a link to a file: the file is emptied
// under the rule every writer of the user's files keeps, the link staying.
// One the user made read-only is kept and the reset says so; another
// user's log that a plain user may write, in a folder it may write, is
// emptied (the new file is the plain user's). Reset twice.
TEST(LauncherFileStates, AResetKeepsAReadOnlyLogALinkLeadsTo) {
    const struct {
        const char* name;
        mode_t mode;
        bool others;  // the superuser's log, reset by a plain user
        TrophyLogReset::Outcome outcome;
        const char* reason;
    } rows[] = {
        {"a log the user may write", 0644, false, TrophyLogReset::Outcome::Emptied, ""},
        {"a log the user made read-only", 0444, false, TrophyLogReset::Outcome::Kept, "the file is read-only"},
        {"another user's log open to all", 0666, true, TrophyLogReset::Outcome::Emptied, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.others && ::geteuid() != 0) continue;  // the superuser makes another user's file
        testing::TempDir dir("ks_file_states_trophy");
        testing::OpenToPlainUser(dir.path());
        const fs::path log = dir.Write("saved/trophies.log", "3 1\n");
        testing::OpenToPlainUser(dir.path() / "saved");
        ASSERT_EQ(::chmod(log.c_str(), row.mode), 0);
        fs::create_directories(dir.path() / "trophies");
        const fs::path path = dir.path() / "trophies" / "trophies.log";
        fs::create_symlink(log, path);
        for (int reset_time = 1; reset_time <= 2; ++reset_time) {
            SCOPED_TRACE("reset " + std::to_string(reset_time));
            TrophyLogReset reset;
            {
                std::optional<testing::PlainUserFiles> plain;
                if (row.others) plain.emplace();
                reset = ResetTrophyLog(path, platform::FileReplaceCalls{});
            }
            EXPECT_EQ(reset.outcome, row.outcome);
            EXPECT_EQ(reset.reason, row.reason);
            EXPECT_EQ(ReadBytesOf(log), row.outcome == TrophyLogReset::Outcome::Emptied ? "" : "3 1\n");
            EXPECT_EQ(fs::read_symlink(path), log);
            if (row.outcome == TrophyLogReset::Outcome::Emptied) EXPECT_EQ(reset.target, log);
            struct stat st {};
            ASSERT_EQ(::stat(log.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, row.mode);
        }
        EXPECT_EQ(Temporaries(dir.path() / "saved"), std::vector<std::string>{});
    }
}

// dovo4-link.json beside a prepared image: read, never written, by the
// launcher; one that cannot be read is named on the launcher's output.
TEST(LauncherFileStates, ImageOriginRecord) {
    const std::string kRecord = "[{\"prepared_from\": \"eboot.bin\", \"eboot_size\": 5, \"eboot_sha256\": \"" +
                                std::string(64, 'a') + "\"}]";
    struct Row {
        PathStateKind kind;
        bool origin;        // the record is read
        std::string words;  // the output line's reason; "" for no line
        After after;
    };
    const std::vector<Row> rows = {
        {PathStateKind::kAbsent, false, "", After::kNone},
        {PathStateKind::kPresent, true, "", After::kSame},
        {PathStateKind::kInClosedFolder, false, "permission denied", After::kSame},
        {PathStateKind::kInputOutputError, false, "input/output error", After::kSame},
        {PathStateKind::kLinkOnTheWayToNothing, false, "the link ", After::kNone},
        {PathStateKind::kLinkToNothing, false, "the link ", After::kNone},
        {PathStateKind::kLinkLoop, false, "too many levels of symbolic links", After::kNone},
        {PathStateKind::kLinkToFile, true, "", After::kSame},
        {PathStateKind::kLinkToReadOnly, true, "", After::kSame},
        {PathStateKind::kFifo, false, "it is a named pipe, not a regular file", After::kNone},
        {PathStateKind::kFullDisk, true, "", After::kSame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PathStateName(row.kind));
        testing::TempDir app("ks_file_states");
        const fs::path manifest = app.path() / "image/dovo4-link.json";
        PathStateRig rig(app.path(), manifest, row.kind, kRecord);
        if (!rig.Enter()) GTEST_SKIP() << rig.Why();
        ::testing::internal::CaptureStderr();
        const std::optional<ImageOrigin> origin = ReadImageOrigin(manifest);
        const std::optional<ImageOrigin> again = ReadImageOrigin(manifest);
        const std::string output = ::testing::internal::GetCapturedStderr();
        rig.Leave();
        EXPECT_EQ(origin.has_value(), row.origin);
        EXPECT_EQ(again.has_value(), row.origin);
        if (row.origin) EXPECT_EQ(origin->eboot_size, 5u);
        if (row.words.empty()) {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(output.rfind("[Launcher] Cannot read " + manifest.string() + " (" + row.words, 0), 0u) << output;
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "said once: " << output;
        }
        CheckFile(rig, row.after, kRecord, "");
        if (row.kind == PathStateKind::kFifo) EXPECT_TRUE(rig.IsFifo());
    }
}

}  // namespace

// The settings file as the start-up check and the closing save meet it,
// where their answers hang on more than the file's bits: a link to a file
// whose name leaves no room for a temporary beside it (the start says
// nothing, so the save must go through), and a file with the user's access
// list (the group's own entry read only, another user's read and write),
// which the save keeps. Two starts each.
std::string AccessListOf(const fs::path& path) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    return size < 0 ? std::string("none") : std::string(value, static_cast<size_t>(size));
}

TEST(LauncherFileStates, TheSettingsFileAsTheStartAndTheSaveMeetIt) {
    const std::string kSettings = "{\"audio\": {\"volume\": 300}}";
    for (const bool long_name : {true, false}) {
        SCOPED_TRACE(long_name ? "a link to a file whose name leaves no room beside it" : "a file with an access list");
        testing::TempWorkingDir app("ks_file_states_meet");
        const fs::path path = app.path() / "kestrane_config.json";
        fs::path file = path;
        if (long_name) {
            fs::create_directories(app.path() / "sync");
            file = app.path() / "sync" / (std::string(240, 'k') + "_config.json");
            fs::create_symlink(file, path);
        }
        std::ofstream(file) << kSettings;
        std::string list;
        if (!long_name) {
            // owner rw, user 65534 rw, group r, mask rw, others none
            const uint32_t version = 2;
            const struct {
                uint16_t tag, perm;
                uint32_t id;
            } entries[] = {{0x01, 6, ~0u}, {0x02, 6, 65534}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
            list.assign(reinterpret_cast<const char*>(&version), sizeof version);
            list.append(reinterpret_cast<const char*>(entries), sizeof entries);
            if (::setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
                GTEST_SKIP() << "no access lists here";
            list = AccessListOf(file);
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            std::string shown;
            bool saved = false;
            {
                ::testing::internal::CaptureStderr();
                LauncherUI ui(app.path(), LauncherUIDeps{.show_intel_hint = [] { return false; }});
                EXPECT_EQ(Shown(ui).find("[Launcher Warning]"), std::string::npos) << "nothing said at start: " << Shown(ui);
                saved = ui.SaveConfig();
                shown = Shown(ui);
                ::testing::internal::GetCapturedStderr();
            }
            EXPECT_TRUE(saved) << shown;
            EXPECT_EQ(shown.find("could not be saved"), std::string::npos) << shown;
            EXPECT_NE(ReadBytesOf(file), kSettings) << "the launcher's own text";
            EXPECT_EQ(LauncherConfig::LoadFromFile(file).audio.volume, 300);
            if (long_name) EXPECT_EQ(fs::read_symlink(path), file) << "the link stays";
            else EXPECT_TRUE(AccessListOf(file) == list) << "the access list stays";
        }
        EXPECT_EQ(Temporaries(app.path()), std::vector<std::string>{});
    }
}


// The superuser's first start (the launcher run once with sudo) in a plain
// user's folder where no settings file is yet: the file it makes there is
// the folder owner's to save over at the user's next start, as one it
// found there would be.
TEST(LauncherFileStates, TheSuperusersFirstStartInAUsersFolderLeavesTheUserASettingsFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's row";
    testing::TempWorkingDir app("ks_file_states_sudo");
    testing::OpenToPlainUser(app.path());
    testing::GiveToPlainUser(app.path());
    const fs::path path = app.path() / "kestrane_config.json";
    {
        ::testing::internal::CaptureStderr();
        LauncherUI ui(app.path(), LauncherUIDeps{.show_intel_hint = [] { return false; }});
        EXPECT_TRUE(ui.SaveConfig());
        ::testing::internal::GetCapturedStderr();
    }
    ASSERT_TRUE(fs::is_regular_file(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the file's owner: the folder's";
    testing::PlainUserFiles plain;
    if (!plain.Reaches(app.path())) GTEST_SKIP() << plain.Why();
    EXPECT_EQ(SettingsFileWriteProblem(path), "") << "the user's next start may save";
}


// The same first start, and a second: everything the superuser's launcher
// makes in the user's folder (the settings file, and the patches folder the
// user's next start writes active.txt in) is the folder owner's; the
// user's own start then writes the list in it.
TEST(LauncherFileStates, TheSuperusersFirstStartInAUsersFolderLeavesTheUserItsFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's row";
    testing::TempWorkingDir app("ks_file_states_sudo_folders");
    testing::OpenToPlainUser(app.path());
    testing::GiveToPlainUser(app.path());
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        {
            ::testing::internal::CaptureStderr();
            LauncherUI ui(app.path(), LauncherUIDeps{.show_intel_hint = [] { return false; }});
            EXPECT_TRUE(ui.SaveConfig());
            ::testing::internal::GetCapturedStderr();
        }
        ASSERT_TRUE(fs::is_directory(app.path() / "patches"));
        for (const auto& entry : fs::recursive_directory_iterator(app.path())) {
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u) << entry.path() << " is not the user's";
        }
    }
    testing::PlainUserFiles plain;
    if (!plain.Reaches(app.path())) GTEST_SKIP() << plain.Why();
    const std::error_code refusal = platform::CheckReplaceable(app.path() / "patches" / "active.txt");
    EXPECT_FALSE(refusal) << "the user's next start may not write the enabled patch list: " << refusal.message();
}

}  // namespace ks
