/*
 * Runs LauncherConfig's load and save against real temporary folders in which some step is
 * refused, and checks the message given as well as the bytes, links, modes and names left on disk.
 * Refusals come from FileReplaceCalls members swapped for failing functions, from real path states
 * such as links and closed folders, and from fixtures that limit what the test may reach. A test
 * places known old text, runs the load or save, then reads the file back and lists its folder,
 * where a leftover temporary would show as an extra name. The write functions share the counter
 * g_writes, which must be set to 0 before each run that depends on it. Restricting fixtures have
 * to end, and closed modes be reopened, before the files are checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <optional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_keep_copy.h"
#include "platform/file_replace.h"
#include "launcher/config/launcher_config.h"
#include "file_bytes.h"
#include "launcher_fixture/path_failures.h"
#include "path_states/path_states.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::testing::Names;
using ks::testing::ReadBytes;
using ks::platform::FileReplaceCalls;
using ks::LauncherConfig;

// Small valid settings text. A load that returns version 41 has read it, and comparing the bytes,
// newline included, shows that a refused save wrote nothing to the file.
const std::string kOldFile = "{\"version\": 41}\n";

// Records the file system rejects while the text is being built: no file is
// touched and the message names the cause.
TEST(LauncherConfigSaveFailure, UnwritableRecordLeavesTheOldFile) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must capture nothing.
        void (*edit)(LauncherConfig&);
        // Searched for anywhere in the captured error output, so a fragment of the message is
        // enough.
        const char* cause;
    };
    // The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence whose second byte is
    // absent here. JSON in turn has no number for infinity or NaN, so none of the four records can
    // be written as valid text.
    const Case cases[] = {
        {"game path that is not UTF-8", [](LauncherConfig& c) { c.game_path = "game/\xff\xfe"; }, "UTF-8"},
        {"binding id that is not UTF-8", [](LauncherConfig& c) { c.controls.key_bindings["\xc3"] = {"A", ""}; }, "UTF-8"},
        {"infinite sensitivity",
         [](LauncherConfig& c) { c.controls.mouse_sensitivity = std::numeric_limits<float>::infinity(); },
         "mouse_sensitivity"},
        {"sensitivity that is no number",
         [](LauncherConfig& c) { c.controls.mouse_sensitivity = std::nanf(""); }, "mouse_sensitivity"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each case, so the list of names at the end can be compared exactly.
        ks::testing::TempDir dir("ks_launcher_save");
        const fs::path path = dir.Write("kestrane_config.json", kOldFile);
        LauncherConfig config;
        test.edit(config);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(config.SaveToFile(path));
        const std::string errors = testing::internal::GetCapturedStderr();
        // With start position 0, rfind can match only at the beginning: 0 means the text starts
        // with these words, anything else is npos.
        EXPECT_EQ(errors.rfind("[LauncherConfig] Failed to save config: ", 0), 0u) << errors;
        EXPECT_NE(errors.find(test.cause), std::string::npos) << errors;
        EXPECT_EQ(ReadBytes(path), kOldFile);
        // Comparing the whole list, not just looking for the file, also catches a temporary left
        // beside it.
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"kestrane_config.json"});
    }
}

// Stand-ins for the system calls: each fails one step, or makes writing slow.
int g_writes = 0;
// The comma expression sets errno and then yields -1, the way a failing system call reports
// itself.
ssize_t FailWrite(int, const void*, size_t) { return errno = ENOSPC, -1; }
// Returns 0 and leaves errno alone, so the caller has no error to pass on and must pick one: the
// table below expects EIO. A loop that simply tried again would never end.
ssize_t WriteNothing(int, const void*, size_t) { return 0; }
// Lets up to 100 bytes through to the real file and then fails, so the error meets a half-written
// file. Text of 100 bytes or fewer would never get to the second call.
ssize_t FailSecondWrite(int fd, const void* data, size_t size) {
    if (++g_writes == 2) return errno = EIO, -1;
    return ::write(fd, data, std::min<size_t>(size, 100));
}
// The first call writes nothing and reports an interruption, which has to be retried. Later calls
// take one byte each, so n bytes need n + 1 calls.
ssize_t WriteOneByteAfterInterrupt(int fd, const void* data, size_t size) {
    if (++g_writes == 1) return errno = EINTR, -1;
    return ::write(fd, data, std::min<size_t>(size, 1));
}
int FailFsync(int) { return errno = EIO, -1; }
// Really closes the descriptor before reporting the error, so the test leaks none even though the
// caller sees a failure.
int FailClose(int fd) {
    ::close(fd);
    return errno = EIO, -1;
}
// EXDEV is the error of a rename across file systems. No other function here gives it, so seeing
// it in the result ties the failure to this step.
int FailRename(const char*, const char*, unsigned) { return errno = EXDEV, -1; }

// Each failure goes through two routes: SaveToFile tells only that it failed, while
// ReplaceFileContents also returns the error code, which shows that the cause survives on its way
// up.
TEST(LauncherConfigSaveFailure, FailingStepLeavesTheOldFile) {
    struct Case {
        const char* name;
        FileReplaceCalls calls;
        int error;
    };
    // Each of these changes one member and keeps the defaults for the rest, so the other steps
    // really run and only the named one fails.
    FileReplaceCalls failing_write;
    failing_write.write = FailWrite;
    FileReplaceCalls no_progress;
    no_progress.write = WriteNothing;
    FileReplaceCalls second_write;
    second_write.write = FailSecondWrite;
    FileReplaceCalls failing_fsync;
    failing_fsync.fsync = FailFsync;
    FileReplaceCalls failing_close;
    failing_close.close = FailClose;
    FileReplaceCalls failing_rename;
    failing_rename.rename = FailRename;
    const Case cases[] = {
        {"disk full on the first write", failing_write, ENOSPC},
        {"a write that makes no progress", no_progress, EIO},
        {"second write fails after a short first one", second_write, EIO},
        {"flush to disk fails", failing_fsync, EIO},
        {"close fails", failing_close, EIO},
        {"rename fails", failing_rename, EXDEV},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        g_writes = 0;
        ks::testing::TempDir dir("ks_launcher_save");
        const fs::path path = dir.Write("kestrane_config.json", kOldFile);
        EXPECT_FALSE(LauncherConfig{}.SaveToFile(path, test.calls));
        EXPECT_EQ(ReadBytes(path), kOldFile);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"kestrane_config.json"});
        // The save above has already counted its writes. Left at 2, the counter would go on to 3,
        // FailSecondWrite would never see its second call, and the replace would succeed.
        g_writes = 0;
        // 300 bytes are enough for the short write case: the first call takes 100, and the call
        // for the remaining 200 fails with EIO.
        EXPECT_EQ(ks::platform::ReplaceFileContents(path, std::string(300, 'n'), test.calls).value(), test.error);
        EXPECT_EQ(ReadBytes(path), kOldFile);
    }
}

// A short count and EINTR are not failures: the writer has to carry on from where it stopped until
// the whole text is out.
TEST(LauncherConfigSaveFailure, ShortAndInterruptedWritesStillWriteEverything) {
    ks::testing::TempDir dir("ks_launcher_save");
    const fs::path path = dir.Write("kestrane_config.json", kOldFile);
    FileReplaceCalls slow;
    slow.write = WriteOneByteAfterInterrupt;
    g_writes = 0;
    ASSERT_TRUE(LauncherConfig{}.SaveToFile(path, slow));
    const std::string written = ReadBytes(path);
    // Saves the same default settings again with the ordinary calls, which gives the reference
    // bytes for the slow save. This save does not touch g_writes.
    ASSERT_TRUE(LauncherConfig{}.SaveToFile(path));
    EXPECT_EQ(written, ReadBytes(path));
    // Shows that the slow function was really in use: at one byte a call, more than 1000 calls
    // means at least 1000 bytes written singly.
    EXPECT_GT(g_writes, 1000);
}

TEST(LauncherConfigSaveFailure, PathsThatCannotHoldTheFile) {
    ks::testing::TempDir dir("ks_launcher_save");
    const fs::path regular = dir.Write("not_a_folder", kOldFile);
    fs::create_directory(dir.path() / "a_folder");
    const fs::path cases[] = {
        regular / "kestrane_config.json",          // its folder is a regular file
        dir.path() / "missing" / "kestrane_config.json",
        dir.path() / "a_folder",                    // the target is a folder
    };
    for (const fs::path& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(LauncherConfig{}.SaveToFile(path));
    }
    EXPECT_EQ(ReadBytes(regular), kOldFile);
    EXPECT_TRUE(fs::is_empty(dir.path() / "a_folder"));
    // The two entries are the regular file and the folder made above. A save that created the
    // missing folder, or left a temporary here, would make it three.
    EXPECT_EQ(Names(dir.path()).size(), 2u);
}

// A settings file that is there, or may be, but cannot be read holds
// settings no save has seen: the load says why and gives the defaults, and
// a save leaves the path as it was, naming why.
TEST(LauncherConfigSaveFailure, AFileThatCannotBeReadIsNotReplaced) {
    // The state the path is put in before the load. Only kGood and kMissing may be saved over; the
    // other four must be refused.
    enum Kind { kMissing, kGood, kWriteOnly, kInputOutput, kLinkToNothing, kFolderAboveClosed };
    const struct {
        const char* name;
        Kind kind;
        const char* load_why;  // in the load's sentence; "" for none
        const char* save_why;  // the save's refusal; "" when it saves
    } cases[] = {
        {"no file yet", kMissing, "", ""},
        {"a good file", kGood, "", ""},
        {"a file the user may write but not read", kWriteOnly, "permission denied",
         "it cannot be read (permission denied)"},
        {"a file whose reads give input/output errors", kInputOutput, "input/output error",
         "it cannot be reached (input/output error)"},
        {"a link that leads to nothing", kLinkToNothing, "the link ", "it cannot be reached (the link "},
        {"a folder above it that the user may not search", kFolderAboveClosed, "permission denied",
         "it cannot be reached (permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ks::testing::TempDir dir("ks_launcher_save");
        const fs::path folder = dir.path() / "app";
        fs::create_directory(folder);
        const fs::path path = folder / "kestrane_config.json";
        // The share folder is never created, so the link lacks both its target and the folder the
        // target would be in.
        const fs::path away = dir.path() / "share" / "kestrane_config.json";
        if (c.kind == kLinkToNothing) fs::create_symlink(away, path);
        else if (c.kind != kMissing) dir.Write("app/kestrane_config.json", kOldFile);
        // Optionals let a case start only the restriction it needs and end it before the checks.
        // Both are declared after dir, so on an early return they are gone before the temporary
        // folder is removed.
        std::optional<ks::testing::PathFailure> failure;
        std::optional<ks::testing::PlainUserFiles> plain;
        if (c.kind == kInputOutput) failure.emplace(path, EIO);
        // Both kinds start from open folders and a write-only file; kFolderAboveClosed then
        // changes the modes again below.
        if (c.kind == kWriteOnly || c.kind == kFolderAboveClosed) {
            ks::testing::OpenToPlainUser(dir.path());
            ks::testing::OpenToPlainUser(folder);
            ks::testing::MakeWriteOnlyToPlainUser(path);
            plain.emplace();
            // GTEST_SKIP returns from the test function, so the remaining rows are skipped along
            // with this one.
            if (!plain->Reaches(folder)) GTEST_SKIP() << plain->Why();
            if (c.kind == kFolderAboveClosed) {
                // The restriction is lifted while the modes change and then taken up again. The
                // file goes back to 0644, so the closed folder is the only obstacle left, and it
                // is changed first because mode 0 on the folder can bar the way to it.
                plain.reset();
                ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
                ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
                plain.emplace();
            }
        }
        std::string problem;
        bool unread = false;
        const LauncherConfig loaded = LauncherConfig::LoadFromFile(path, &problem, &unread);
        // A missing file and an unreadable one both give the default version, so it is unread and
        // problem that tell them apart.
        EXPECT_EQ(loaded.version, c.kind == kGood ? 41 : LauncherConfig{}.version);
        // A missing file is not unread: there are no settings to lose, and a save may create it.
        EXPECT_EQ(unread, *c.load_why != '\0');
        if (*c.load_why == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            // Only the beginning is compared, as the sentence goes on after the reason. For the
            // link, "the link " is followed by details that the table leaves out.
            EXPECT_EQ(problem.rfind(std::string("kestrane_config.json could not be read (") + c.load_why, 0), 0u)
                << problem;
        }
        // A value to look for after reloading: 450 can be in the file only if this save wrote it.
        LauncherConfig changed;
        changed.audio.volume = 450;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(changed.SaveToFile(path, FileReplaceCalls{}, &error), *c.save_why == '\0');
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error.rfind(c.save_why, 0), 0u) << error;
        // Asked while the restriction still holds, so the answer given without saving must match
        // the save's own words, including the empty text after a save that worked.
        EXPECT_EQ(ks::SettingsFileWriteProblem(path), error);
        // Both restrictions end before the modes are restored and the files read, since otherwise
        // the checks would fail for the very reason under test.
        plain.reset();
        failure.reset();
        ::chmod(folder.c_str(), 0755);
        ::chmod(path.c_str(), 0644);
        if (*c.save_why == '\0') {
            EXPECT_EQ(LauncherConfig::LoadFromFile(path).audio.volume, 450);
        } else if (c.kind == kLinkToNothing) {
            // Looks at the link itself, and the next line at its far end: a refused save must
            // neither replace the link nor create the file it names.
            EXPECT_EQ(fs::read_symlink(path), away) << "the link stays";
            EXPECT_FALSE(fs::exists(away));
        } else {
            EXPECT_EQ(ReadBytes(path), kOldFile);
        }
        EXPECT_EQ(Names(folder), std::vector<std::string>{"kestrane_config.json"});
    }
}

// A settings file the user keeps as a link to a file elsewhere (a
// synchronised folder) stays a link across saves: the file it leads to gets
// the settings and keeps its mode.
TEST(LauncherConfigSaveFailure, ASettingsFileThatIsALinkStaysALink) {
    ks::testing::TempDir dir("ks_launcher_save");
    fs::create_directories(dir.path() / "app");
    const fs::path target = dir.Write("synced/kestrane_config.json", kOldFile);
    // 0600 differs from the 0644 a newly created settings file gets, so a target swapped for a new
    // file without its mode would be noticed.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const fs::path path = dir.path() / "app" / "kestrane_config.json";
    fs::create_symlink(target, path);
    EXPECT_EQ(LauncherConfig::LoadFromFile(path).version, 41);
    LauncherConfig changed;
    changed.audio.volume = 450;
    ASSERT_TRUE(changed.SaveToFile(path));
    // A rename onto path itself would have put a regular file in place of the link, and
    // read_symlink would then throw.
    EXPECT_EQ(fs::read_symlink(path), target) << "the link stays";
    EXPECT_EQ(LauncherConfig::LoadFromFile(target).audio.volume, 450);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission bits with setuid,
    // setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Both folders are listed because a temporary could be left beside the link or beside the file
    // it leads to.
    EXPECT_EQ(Names(dir.path() / "app"), std::vector<std::string>{"kestrane_config.json"});
    EXPECT_EQ(Names(dir.path() / "synced"), std::vector<std::string>{"kestrane_config.json"});
}

// The settings file in every state its path can be in, saved twice: a file
// or a link (a chain) to one gets the settings where it is, the links stay.
// Every path the save cannot follow to a file it has read is left as it is
// with why: a link to nothing too, even in a folder that is there, as the
// settings it may lead to (on a share that is away) were never read; a
// loop, a closed or missing folder, a name too long, a folder.
TEST(LauncherConfigSaveFailure, TheSettingsFileInEveryPathState) {
    using ks::testing::PathStateKind;
    for (const ks::testing::PathStateRow& row : ks::testing::WrittenPathStates()) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_launcher_save");
        ks::testing::OpenToPlainUser(dir.path());
        fs::create_directories(dir.path() / "app");
        ks::testing::OpenToPlainUser(dir.path() / "app");
        // The result carries what the checks need: a target when a save should succeed, an empty
        // target and words to look for when it should be refused.
        ks::testing::PlacedPath placed = ks::testing::PlacePath(
            row.state, dir.path() / "app" / "kestrane_config.json", dir.path() / "elsewhere", kOldFile);
        ks::testing::OpenToPlainUser(dir.path() / "elsewhere");
        std::string words = placed.error_words;
        // Clearing the target moves this row to the refusal branch below, and the words searched
        // for change with it.
        if (row.state == PathStateKind::kLinkToNothing) {
            placed.target.clear();  // read before it is written: it could not be
            words = "which is not there";
        }
        for (int save = 1; save <= 2; ++save) {
            SCOPED_TRACE("save " + std::to_string(save));
            LauncherConfig changed;
            // The saves write 401 and then 402, so the first save's file cannot pass for the
            // second's.
            changed.audio.volume = 400 + save;
            std::string error;
            bool saved = false;
            {
                // Lives only inside this block, so the restriction ends before the results are
                // read.
                std::optional<ks::testing::PlainUserFiles> plain;
                if (placed.needs_plain_user) {
                    plain.emplace();
                    if (!plain->Reaches(dir.path() / "app")) {
                        // The skip returns at once and never gets to the Reopen after the loop, so
                        // closed modes are opened here.
                        ks::testing::Reopen(placed);
                        GTEST_SKIP() << plain->Why();
                    }
                }
                testing::internal::CaptureStderr();
                saved = changed.SaveToFile(placed.path, FileReplaceCalls{}, &error);
                testing::internal::GetCapturedStderr();
            }
            if (placed.target.empty()) {
                EXPECT_FALSE(saved);
                EXPECT_NE(error.find(words), std::string::npos) << error;
            } else {
                EXPECT_TRUE(saved) << error;
            }
            // After a refusal there may be no target to read, so the comparison gets empty text
            // instead.
            const std::string now = saved ? ReadBytes(placed.target) : std::string();
            // The answer is text, not a bool: an empty one means nothing differs, and otherwise
            // the failure prints the difference.
            EXPECT_EQ(ks::testing::WhatDiffers(placed, saved, now), "");
            if (saved) EXPECT_EQ(LauncherConfig::LoadFromFile(placed.target).audio.volume, 400 + save);
        }
        // Has to come before the listing, because a folder still closed could not be read.
        ks::testing::Reopen(placed);
        EXPECT_EQ(Names(dir.path() / "app").size(), 1u)
            << "no temporary left";
    }
}

TEST(LauncherConfigSaveFailure, ReplacedFileKeepsItsPermissions) {
    ks::testing::TempDir dir("ks_launcher_save");
    const fs::path kept = dir.Write("kept.json", kOldFile);
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    // Nothing exists at this path, so there is no mode to keep and the save's own 0644 is
    // expected, against the 0600 kept above.
    const fs::path fresh = dir.path() / "fresh.json";
    ASSERT_TRUE(LauncherConfig{}.SaveToFile(kept));
    ASSERT_TRUE(LauncherConfig{}.SaveToFile(fresh));
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace

namespace {

// Handed to a load, which also writes when it keeps a copy of a file it cannot use.
ssize_t NoSpaceLeft(int, const void*, size_t) { return errno = ENOSPC, -1; }

}  // namespace

// A settings file that is no settings is copied before anything may be
// written over it, to the first name no entry has; an entry at a name (the
// user's own copy, a folder, a link, one that leads nowhere) is never
// replaced or written through. Without a copy the load says the file is
// left alone, and `unread` keeps every save off it.
TEST(LauncherConfigSaveFailure, AFileThatIsNoSettingsIsKeptUnderAFreeName) {
    // Not valid JSON: after the last comma the outer object is neither continued nor closed.
    const std::string kBroken = "{\"audio\": {\"volume\": 300},";
    // What stands at the .bak names before the load. The cases differ in whether an entry there
    // counts as a copy: it must hold the same bytes and be a file apart from the settings file.
    enum Taken {
        kNothing, kUserCopy, kTwoCopies, kFolder, kLinkToNothing, kLinkToFile, kSameBytes, kEveryName,
        kLinkToSettings, kHardLinkToSettings, kSettingsALinkToBak, kLinkToSameBytes
    };
    const struct {
        const char* name;
        Taken taken;
        bool full_disk;
        const char* kept_as;  // "" when no copy can be kept
        const char* why;      // the reason no copy was kept
    } cases[] = {
        {"no copy yet", kNothing, false, "kestrane_config.json.bak", ""},
        {"the user's own .bak", kUserCopy, false, "kestrane_config.json.bak.1", ""},
        {".bak and .bak.1 taken", kTwoCopies, false, "kestrane_config.json.bak.2", ""},
        {"a folder named .bak", kFolder, false, "kestrane_config.json.bak.1", ""},
        {"a link named .bak that leads nowhere", kLinkToNothing, false, "kestrane_config.json.bak.1", ""},
        {"a link named .bak to the user's file", kLinkToFile, false, "kestrane_config.json.bak.1", ""},
        {"the same file met again: its copy is there", kSameBytes, false, "kestrane_config.json.bak", ""},
        {"every name taken", kEveryName, false, "", "file exists"},
        {"a full disk", kNothing, true, "", "no space left on device"},
        // A name that is the settings file itself holds its bytes only until
        // the next save: no copy.
        {"a link named .bak to the settings file", kLinkToSettings, false, "kestrane_config.json.bak.1", ""},
        {"a hard link named .bak to the settings file", kHardLinkToSettings, false, "kestrane_config.json.bak.1", ""},
        {"the settings file a link to .bak", kSettingsALinkToBak, false, "kestrane_config.json.bak.1", ""},
        // A link to a file of its own with the same bytes is a copy.
        {"a link named .bak to another file with the same bytes", kLinkToSameBytes, false,
         "kestrane_config.json.bak", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ks::testing::TempDir dir("ks_launcher_keep");
        const fs::path path = dir.Write("app/kestrane_config.json", kBroken);
        // Neither a new file's bits nor a private copy's: the copy kept has these.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const fs::path bak = dir.path() / "app/kestrane_config.json.bak";
        const fs::path elsewhere = dir.path() / "elsewhere";
        // Differs from kBroken, so it cannot be taken for a copy that is already there, and any
        // write over it shows.
        const std::string user_copy = "{\"version\": 7}\n";
        switch (c.taken) {
        case kNothing: break;
        case kUserCopy: dir.Write("app/kestrane_config.json.bak", user_copy); break;
        case kTwoCopies:
            dir.Write("app/kestrane_config.json.bak", user_copy);
            dir.Write("app/kestrane_config.json.bak.1", user_copy);
            break;
        case kFolder: fs::create_directory(bak); break;
        case kLinkToNothing: fs::create_symlink(elsewhere, bak); break;
        case kLinkToFile:
            dir.Write("elsewhere", user_copy);
            fs::create_symlink(elsewhere, bak);
            break;
        case kSameBytes: dir.Write("app/kestrane_config.json.bak", kBroken); break;
        case kEveryName:
            dir.Write("app/kestrane_config.json.bak", user_copy);
            // The plain .bak counts as the first name, so with the numbers 1 to kKeepCopyNames - 1
            // exactly kKeepCopyNames names are taken and none is free.
            for (int n = 1; n < ks::platform::kKeepCopyNames; ++n)
                dir.Write("app/kestrane_config.json.bak." + std::to_string(n), user_copy);
            break;
        // A relative link is resolved from the folder it is in, so this leads to the settings file
        // next to it. The check at the end compares this same text.
        case kLinkToSettings: fs::create_symlink("kestrane_config.json", bak); break;
        case kHardLinkToSettings: fs::create_hard_link(path, bak); break;
        // The file moves to the .bak name first, taking its 0640 mode along, and the settings path
        // then becomes a link to it. Both names lead to one file, so .bak is no separate copy.
        case kSettingsALinkToBak:
            fs::rename(path, bak);
            fs::create_symlink(bak, path);
            break;
        case kLinkToSameBytes:
            dir.Write("elsewhere", kBroken);
            fs::create_symlink(elsewhere, bak);
            break;
        }
        // Counted before the first load and used for both. With .bak and .bak.1 taken there are 3
        // names, and 4 are expected after the first load and still 4 after the second.
        const std::vector<std::string> names_before = Names(dir.path() / "app");
        FileReplaceCalls calls;
        if (c.full_disk) calls.write = &NoSpaceLeft;
        // Twice: a start that meets the same file again (a run that ended
        // before it saved) finds the copy the first kept, or none again.
        for (int load = 1; load <= 2; ++load) {
            SCOPED_TRACE("load " + std::to_string(load));
            std::string problem;
            bool unread = false;
            testing::internal::CaptureStderr();
            // The calls are passed to the load so that the full disk strikes while it writes the
            // copy.
            EXPECT_EQ(LauncherConfig::LoadFromFile(path, &problem, &unread, calls), LauncherConfig{});
            const std::string said = testing::internal::GetCapturedStderr();
            const std::string start = "kestrane_config.json could not be read (";
            EXPECT_EQ(problem.rfind(start, 0), 0u) << problem;
            if (*c.kept_as != '\0') {
                EXPECT_FALSE(unread);
                EXPECT_TRUE(problem.ends_with(std::string("; the default settings are in use and it was kept as ") +
                                              c.kept_as + "."))
                    << problem;
                EXPECT_EQ(ReadBytes(dir.path() / "app" / c.kept_as), kBroken);
                // In these two cases .bak already leads to a separate file with the same bytes, so
                // the load must report that name and add nothing.
                const bool already_kept = c.taken == kSameBytes || c.taken == kLinkToSameBytes;
                EXPECT_EQ(Names(dir.path() / "app").size(), names_before.size() + (already_kept ? 0 : 1))
                    << "one copy is kept, once";
                // Checked only for copies the load made; the ones placed by the test have modes of
                // their own.
                if (!already_kept)
                    EXPECT_EQ(fs::status(dir.path() / "app" / c.kept_as).permissions(), fs::perms(0640))
                        << "the copy has the settings file's permission bits";
            } else {
                EXPECT_TRUE(unread) << "no save may replace the only copy";
                EXPECT_TRUE(problem.ends_with(std::string("; the default settings are in use and no copy of it could be "
                                                          "kept as kestrane_config.json.bak (") +
                                              c.why + "), so it is left as it is and no change is saved over it."))
                    << problem;
                EXPECT_NE(said.find("Could not keep the unreadable settings file as"), std::string::npos) << said;
                EXPECT_EQ(Names(dir.path() / "app").size(), names_before.size()) << "nothing left behind";
            }
        }
        // What was there before stays as it was.
        EXPECT_EQ(ReadBytes(path), kBroken);
        if (c.taken == kLinkToSettings) EXPECT_EQ(fs::read_symlink(bak), "kestrane_config.json");
        if (c.taken == kSettingsALinkToBak) EXPECT_EQ(fs::read_symlink(path), bak);
        // Still one file under two names: had either been replaced by a new file, they would no
        // longer be equivalent.
        if (c.taken == kHardLinkToSettings) EXPECT_TRUE(fs::equivalent(path, bak));
        if (c.taken == kUserCopy || c.taken == kTwoCopies || c.taken == kEveryName)
            EXPECT_EQ(ReadBytes(bak), user_copy);
        if (c.taken == kTwoCopies) EXPECT_EQ(ReadBytes(bak.string() + ".1"), user_copy);
        if (c.taken == kFolder) EXPECT_TRUE(fs::is_empty(bak));
        if (c.taken == kLinkToNothing || c.taken == kLinkToFile) EXPECT_EQ(fs::read_symlink(bak), elsewhere);
        // symlink_status does not follow links, so this shows that nothing at all, not even
        // another link, was created where .bak points.
        if (c.taken == kLinkToNothing) EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
        if (c.taken == kLinkToFile) EXPECT_EQ(ReadBytes(elsewhere), user_copy);
        for (const std::string& name : Names(dir.path() / "app"))
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

// The copy cannot be made where the user may not create files: the load
// says so and the file is left to the user.
TEST(LauncherConfigSaveFailure, NoCopyInAFolderTheUserMayNotWriteLeavesTheFileAlone) {
    ks::testing::TempDir dir("ks_launcher_keep");
    // Valid JSON, but an array where settings are an object, so it is the shape that is refused
    // and not the syntax.
    const std::string kBroken = "[1, 2]";
    const fs::path folder = dir.path() / "app";
    const fs::path path = dir.Write("app/kestrane_config.json", kBroken);
    ks::testing::OpenToPlainUser(dir.path());
    // Mode 0555 allows listing and searching but not creating entries: the load can read the file
    // and find it unusable, yet has nowhere to put the copy.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    std::string problem;
    bool unread = false;
    {
        ks::testing::PlainUserFiles plain;
        if (!plain.Reaches(folder)) GTEST_SKIP() << plain.Why();
        testing::internal::CaptureStderr();
        // The returned settings are not needed here; the test is about the message and the unread
        // flag.
        LauncherConfig::LoadFromFile(path, &problem, &unread);
        testing::internal::GetCapturedStderr();
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(unread);
    EXPECT_TRUE(problem.ends_with("no copy of it could be kept as kestrane_config.json.bak (permission denied), so it "
                                  "is left as it is and no change is saved over it."))
        << problem;
    EXPECT_EQ(Names(folder), std::vector<std::string>{"kestrane_config.json"});
    EXPECT_EQ(ReadBytes(path), kBroken);
}
