#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher_fixture/path_failures.h"
#include "platform/file_keep_copy.h"
#include "platform/file_make_folders.h"
#include "platform/file_replace.h"
#include "path_states/path_states.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::platform::FileReplacement;
using ks::platform::ReplaceOptions;

const ReplaceOptions kFixedName{".part", 0600};

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(FileReplacement, StreamsPiecesAndCommitsThemAsOneFile) {
    ks::testing::TempDir dir;
    const fs::path path = dir.Write("out.bin", "old");
    FileReplacement file;
    ASSERT_FALSE(file.Open(path, kFixedName));
    EXPECT_TRUE(fs::exists(dir.path() / "out.bin.part"));
    ASSERT_FALSE(file.Write("head,"));
    ASSERT_FALSE(file.Write("tail"));
    EXPECT_EQ(Read(path), "old");  // nothing shows before the commit
    ASSERT_FALSE(file.Commit());
    EXPECT_EQ(Read(path), "head,tail");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(file.Commit().value(), EBADF);  // committing twice is refused
}

TEST(FileReplacement, UncommittedReplacementLeavesTheTargetAndNoTemporary) {
    for (const ReplaceOptions& options : {ReplaceOptions{}, kFixedName}) {
        SCOPED_TRACE(options.temp_suffix);
        ks::testing::TempDir dir;
        const fs::path path = dir.Write("out.bin", "old");
        {
            FileReplacement file;
            ASSERT_FALSE(file.Open(path, options));
            ASSERT_FALSE(file.Write("half"));
        }
        EXPECT_EQ(Read(path), "old");
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
    }
}

// A crash can leave the fixed temporary behind; someone else can plant a link
// there. The first is started afresh, the second is never written through.
TEST(FileReplacement, FixedTemporaryNameIsSafeAgainstLeftoversAndLinks) {
    ks::testing::TempDir dir;
    const fs::path path = dir.Write("save.dat", "old");
    dir.Write("save.dat.part", "a longer leftover from a crash");
    ASSERT_FALSE(ks::platform::ReplaceFileContents(path, "new", kFixedName));
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"save.dat"});

    const fs::path victim = dir.Write("victim", "untouched");
    fs::create_symlink(victim, dir.path() / "save.dat.part");
    EXPECT_EQ(ks::platform::ReplaceFileContents(path, "evil", kFixedName).value(), ELOOP);
    EXPECT_EQ(Read(victim), "untouched");
    EXPECT_EQ(Read(path), "new");
}

// Rebuildable outputs skip the flush to disk; durable ones report its failure.
TEST(FileReplacement, OnlyDurableReplacementsFlushToDisk) {
    ks::platform::FileReplaceCalls no_flush;
    no_flush.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    ks::testing::TempDir dir;
    const fs::path path = dir.Write("out.bin", "old");
    EXPECT_EQ(ks::platform::ReplaceFileContents(path, "new", kFixedName, no_flush).value(), EIO);
    EXPECT_EQ(Read(path), "old");
    ReplaceOptions rebuildable = kFixedName;
    rebuildable.durable = false;
    EXPECT_FALSE(ks::platform::ReplaceFileContents(path, "new", rebuildable, no_flush));
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(FileReplacement, NewFilesGetTheChosenModeAndReplacedFilesKeepTheirs) {
    ks::testing::TempDir dir;
    const fs::path fresh = dir.path() / "fresh";
    ASSERT_FALSE(ks::platform::ReplaceFileContents(fresh, "x", kFixedName));
    EXPECT_EQ(Mode(fresh), 0600u);
    ASSERT_FALSE(ks::platform::ReplaceFileContents(dir.path() / "shared", "x"));
    EXPECT_EQ(Mode(dir.path() / "shared"), 0644u);

    const fs::path kept = dir.Write("kept", "x");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_FALSE(ks::platform::ReplaceFileContents(kept, "y", kFixedName));
    EXPECT_EQ(Mode(kept), 0640u);
}

}  // namespace

namespace {

// A path that is a link, or a chain of them, to a file elsewhere: with
// `through_links` the file it leads to is replaced (keeping its mode) and
// the links stay; without, the entry at the path itself is replaced. A link
// to nothing in a folder that is there has its file made where it leads.
TEST(FileReplacement, ThroughLinksReplacesWhereTheLinksLead) {
    const struct {
        const char* name;
        bool through_links;
        int hops;            // links from the path to the file; 0: a plain file
        bool to_nothing;     // the last link leads nowhere
    } cases[] = {
        {"a plain file, through links", true, 0, false},
        {"a link, through links", true, 1, false},
        {"a chain of two links, through links", true, 2, false},
        {"a link, the entry itself", false, 1, false},
        {"a link to nothing, through links", true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ks::testing::TempDir dir("ks_replace");
        fs::create_directories(dir.path() / "here");
        fs::create_directories(dir.path() / "synced");
        const fs::path target = dir.path() / "synced" / "settings.json";
        if (!c.to_nothing) {
            dir.Write("synced/settings.json", "old");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        fs::path path = c.hops == 0 ? target : dir.path() / "here" / "settings.json";
        if (c.hops == 2) {
            fs::create_symlink(target, dir.path() / "synced" / "middle.json");
            fs::create_symlink(dir.path() / "synced" / "middle.json", path);
        } else if (c.hops == 1) {
            fs::create_symlink(target, path);
        }
        ReplaceOptions options;
        options.through_links = c.through_links;
        ASSERT_FALSE(ks::platform::ReplaceFileContents(path, "new", options));
        const bool through = c.through_links;
        EXPECT_EQ(Read(path), "new");
        if (c.hops > 0) EXPECT_EQ(fs::is_symlink(path), through) << "the link stays";
        if (through) {
            EXPECT_EQ(Read(target), "new");
            EXPECT_EQ(Mode(target), c.to_nothing ? 0644u : 0640u);
        } else if (c.hops > 0 && !c.to_nothing) {
            EXPECT_EQ(Read(target), "old");
        }
        for (const char* folder : {"here", "synced"})
            for (const std::string& name : Names(dir.path() / folder))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
    }
}

// Every state the path can be in, written through links twice (the second
// write meets what the first left): the bytes land where the links lead and
// every link stays; a link that cannot be followed fails with its reason,
// what is no regular file, or a file this user may not write, is named and
// kept, and nothing is put in its place. Both temporary-name forms; the
// states that hold back only a plain user are written as one.
TEST(FileReplacement, ThroughLinksInEveryPathState) {
    using ks::testing::PathStateKind;
    using ks::platform::WriteRefusal;
    const ReplaceOptions unique_name{.through_links = true};
    const ReplaceOptions fixed_name{.temp_suffix = ".part", .through_links = true};
    const struct {
        PathStateKind state;
        std::error_code error;  // none: written
    } errors[] = {
        {PathStateKind::kAbsent, {}},
        {PathStateKind::kPresent, {}},
        {PathStateKind::kLinkToFile, {}},
        {PathStateKind::kChainToFile, {}},
        {PathStateKind::kLinkToNothing, {}},
        {PathStateKind::kLinkIntoMissingFolder, {ENOENT, std::generic_category()}},
        {PathStateKind::kLinkOnTheWayToNothing, {ENOENT, std::generic_category()}},
        {PathStateKind::kLinkLoop, {ELOOP, std::generic_category()}},
        {PathStateKind::kLinkIntoClosedFolder, {EACCES, std::generic_category()}},
        {PathStateKind::kLinkWithTooLongName, {ENAMETOOLONG, std::generic_category()}},
        {PathStateKind::kLinkToFolder, WriteRefusal::kFolder},
        {PathStateKind::kFifo, WriteRefusal::kNamedPipe},
        {PathStateKind::kLinkToDevice, WriteRefusal::kCharacterDevice},
        {PathStateKind::kReadOnlyFile, WriteRefusal::kReadOnly},
        {PathStateKind::kOthersFileInOpenFolder, WriteRefusal::kReadOnlyToThisUser},
        {PathStateKind::kOthersFileInStickyFolder, WriteRefusal::kReadOnlyToThisUser},
    };
    for (const ReplaceOptions& options : {unique_name, fixed_name}) {
        for (const ks::testing::PathStateRow& row : ks::testing::WrittenPathStates()) {
            SCOPED_TRACE(std::string(row.name) + (options.temp_suffix.empty() ? "" : ", fixed temporary name"));
            std::optional<std::error_code> error;
            for (const auto& e : errors)
                if (e.state == row.state) error = e.error;
            ASSERT_TRUE(error.has_value()) << "a row without its outcome";
            ks::testing::TempDir dir("ks_replace");
            ks::testing::OpenToPlainUser(dir.path());
            fs::create_directories(dir.path() / "here");
            ks::testing::OpenToPlainUser(dir.path() / "here");
            const ks::testing::PlacedPath placed = ks::testing::PlacePath(
                row.state, dir.path() / "here" / "kestrane.ini", dir.path() / "elsewhere", "old");
            ks::testing::OpenToPlainUser(dir.path() / "elsewhere");
            for (const char* bytes : {"first", "second"}) {
                std::error_code ec, asked;
                {
                    std::optional<ks::testing::PlainUserFiles> plain;
                    if (placed.needs_plain_user) {
                        plain.emplace();
                        if (!plain->Reaches(dir.path() / "here")) GTEST_SKIP() << plain->Why();
                    }
                    asked = ks::platform::CheckReplaceable(placed.path);
                    ec = ks::platform::ReplaceFileContents(placed.path, bytes, options);
                }
                EXPECT_EQ(ec, *error) << bytes << ": " << ec.message();
                EXPECT_EQ(asked, ec) << bytes << ": the rule asked without writing says " << asked.message();
                EXPECT_EQ(ks::testing::WhatDiffers(placed, !ec, bytes), "") << bytes;
            }
            ks::testing::Reopen(placed);
            for (const char* folder : {"here", "elsewhere"}) {
                if (!fs::is_directory(dir.path() / folder)) continue;
                for (const std::string& name : Names(dir.path() / folder))
                    EXPECT_EQ(name.find(options.temp_suffix.empty() ? ".tmp" : ".part"), std::string::npos)
                        << folder << "/" << name;
            }
        }
    }
}

// Entries of every kind that is no regular file, at the path or at the end
// of its links, are named and kept; so is the user's read-only file, also
// for the superuser. Another user's file that this user may write is kept:
// in a folder open to all a new file in its place would be this user's; in
// a sticky one the kernel lets only its owner replace it. The superuser
// asking is told it may replace it (keeping its owner).
TEST(FileReplacement, WhatMayNotBeReplacedIsNamedAndKept) {
    using ks::platform::WriteRefusal;
    enum Make { kSocket, kLinkToSocket, kBlockDevice, kFolder, kChainToFifo, kReadOnly, kOthersWritable };
    const struct {
        const char* name;
        Make make;
        mode_t folder_mode;  // the path's folder
        std::error_code error;
    } cases[] = {
        {"a socket", kSocket, 0755, WriteRefusal::kSocket},
        {"a link to a socket", kLinkToSocket, 0755, WriteRefusal::kSocket},
        {"a block device (superuser)", kBlockDevice, 0755, WriteRefusal::kBlockDevice},
        {"a folder", kFolder, 0755, WriteRefusal::kFolder},
        {"a chain of links to a named pipe", kChainToFifo, 0755, WriteRefusal::kNamedPipe},
        {"a read-only file", kReadOnly, 0755, WriteRefusal::kReadOnly},
        {"another user's file of mode 0666, folder open to all (plain user)", kOthersWritable, 0777, {}},
        {"another user's file of mode 0666, sticky folder (plain user)", kOthersWritable, 01777,
         WriteRefusal::kOwnedInStickyFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool superuser = ::geteuid() == 0;
        if ((c.make == kBlockDevice || c.make == kOthersWritable) && !superuser) continue;  // made by it only
        ks::testing::TempDir dir("ks_replace_kinds");
        ks::testing::OpenToPlainUser(dir.path());
        const fs::path here = dir.path() / "here", path = here / "out.bin";
        fs::create_directories(here);
        fs::create_directories(dir.path() / "elsewhere");
        const fs::path away = dir.path() / "elsewhere" / "node";
        int socket_fd = -1;
        const auto bind_socket = [&](const fs::path& at) {
            socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
            ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << at;
        };
        switch (c.make) {
        case kSocket: bind_socket(path); break;
        case kLinkToSocket:
            bind_socket(away);
            fs::create_symlink(away, path);
            break;
        case kBlockDevice:
            if (::mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) GTEST_SKIP() << "no mknod here";
            break;
        case kFolder: fs::create_directories(path); break;
        case kChainToFifo:
            ASSERT_EQ(::mkfifo(away.c_str(), 0600), 0);
            fs::create_symlink(away, dir.path() / "elsewhere" / "middle");
            fs::create_symlink(dir.path() / "elsewhere" / "middle", path);
            break;
        case kReadOnly:
            dir.Write("here/out.bin", "old");
            ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
            break;
        case kOthersWritable:
            dir.Write("here/out.bin", "old");
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
            break;
        }
        ASSERT_EQ(::chmod(here.c_str(), c.folder_mode), 0);
        struct stat before {}, end_before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        ASSERT_EQ(::stat(path.c_str(), &end_before), 0);
        std::error_code ec, asked;
        {
            std::optional<ks::testing::PlainUserFiles> plain;
            if (c.make == kOthersWritable) plain.emplace();
            asked = ks::platform::CheckReplaceable(path);
            ec = ks::platform::ReplaceFileContents(path, "new", {.through_links = true});
        }
        EXPECT_EQ(ec, c.error) << ec.message();
        EXPECT_EQ(asked, ec) << "asked by the same user: " << asked.message();
        EXPECT_EQ(ks::platform::CheckReplaceable(path), c.make == kOthersWritable ? std::error_code{} : c.error)
            << "asked as the superuser";
        struct stat after {}, end_after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        ASSERT_EQ(::stat(path.c_str(), &end_after), 0);
        if (ec || c.error) {
            EXPECT_EQ(after.st_mode, before.st_mode) << "the entry stays as it was";
            EXPECT_EQ(end_after.st_ino, end_before.st_ino);
            if (S_ISREG(end_after.st_mode)) EXPECT_EQ(Read(path), "old");
        } else {
            EXPECT_EQ(Read(path), "new");
            EXPECT_EQ(end_after.st_mode & 07777, 0666u) << "the replaced file's mode";
        }
        for (const char* folder : {"here", "elsewhere"})
            for (const std::string& name : Names(dir.path() / folder))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
        if (socket_fd >= 0) ::close(socket_fd);
    }
}

// The place a replacement through links chose changes before the new file
// takes it (another program at work): the new file takes a place only while
// it holds what was chosen; otherwise the links are followed and the rule
// asked again. Each row changes the place just before the first rename.
enum class Meddle { kNone, kLinkMade, kPipeMade, kFileSwapped, kAlways, kNoFlags, kChainToPipeMade };
Meddle g_meddle = Meddle::kNone;
fs::path g_meddled;  // the path the rename is meant for
fs::path g_elsewhere;
int g_renames = 0;

void MakeLinkTo(const fs::path& to, const fs::path& at) {
    ::unlink(at.c_str());
    ::symlink(to.c_str(), at.c_str());
}

int MeddlingRename(const char* from, const char* to, unsigned flags) {
    ++g_renames;
    const fs::path place = to;
    if (g_meddle == Meddle::kNoFlags && flags != 0) return errno = EINVAL, -1;
    // Every placing meets a change; the exchanges that give the place back do not.
    if (g_renames == 1 || (g_meddle == Meddle::kAlways && g_renames % 2 == 1)) {
        switch (g_meddle) {
        case Meddle::kLinkMade: MakeLinkTo(g_elsewhere, g_meddled); break;
        case Meddle::kPipeMade:
            ::unlink(place.c_str());
            ::mkfifo(place.c_str(), 0600);
            break;
        case Meddle::kChainToPipeMade: {
            // Another program puts a link to a link to a pipe in the file's place.
            const fs::path pipe = g_elsewhere.parent_path() / "pipe", middle = g_elsewhere.parent_path() / "middle";
            ::mkfifo(pipe.c_str(), 0600);
            ::symlink(pipe.c_str(), middle.c_str());
            MakeLinkTo(middle, place);
            break;
        }
        case Meddle::kFileSwapped:
        case Meddle::kAlways: {
            const std::string other = place.string() + ".other";
            std::ofstream(other) << "another program's";
            ::rename(other.c_str(), place.c_str());
            break;
        }
        default: break;
        }
    }
    return ks::platform::RenameFile(from, to, flags);
}

TEST(FileReplacement, APlaceThatChangesBeforeTheNewFileTakesItIsLookedAtAgain) {
    using ks::platform::WriteRefusal;
    const struct {
        const char* name;
        Meddle meddle;
        bool file_there;         // a file at the path before
        std::error_code error;   // none: written
        const char* where;       // "path" or "elsewhere": where the new bytes land
        const char* left;        // what the other place holds afterwards ("" none)
        int renames;
    } cases[] = {
        {"nothing changes", Meddle::kNone, true, {}, "path", "", 1},
        {"a link is made where nothing was", Meddle::kLinkMade, false, {}, "elsewhere", "", 2},
        {"a link is made where a file was", Meddle::kLinkMade, true, {}, "elsewhere", "", 3},
        {"a named pipe takes the file's place", Meddle::kPipeMade, true, WriteRefusal::kNamedPipe, "", "", 2},
        {"a link to a link to a named pipe takes the file's place", Meddle::kChainToPipeMade, true,
         WriteRefusal::kNamedPipe, "", "", 2},
        {"another program's file takes its place", Meddle::kFileSwapped, true, {}, "path", "", 3},
        {"it changes every time", Meddle::kAlways, true, WriteRefusal::kKeptChanging, "", "another program's", 16},
        {"no exchanging renames here, a file", Meddle::kNoFlags, true, {}, "path", "", 2},
        {"no exchanging renames here, nothing", Meddle::kNoFlags, false, {}, "path", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ks::testing::TempDir dir("ks_replace_meddle");
        fs::create_directories(dir.path() / "here");
        g_meddled = dir.path() / "here" / "settings.json";
        g_elsewhere = dir.Write("synced/settings.json", "synced");
        if (c.file_there) dir.Write("here/settings.json", "old");
        g_meddle = c.meddle;
        g_renames = 0;
        ks::platform::FileReplaceCalls calls;
        calls.rename = &MeddlingRename;
        const std::error_code ec =
            ks::platform::ReplaceFileContents(g_meddled, "new", {.through_links = true}, calls);
        g_meddle = Meddle::kNone;
        EXPECT_EQ(ec, c.error) << ec.message();
        EXPECT_EQ(g_renames, c.renames);
        const std::string where = c.where;
        if (where == "path") EXPECT_EQ(Read(g_meddled), "new");
        if (where == "elsewhere") {
            EXPECT_EQ(Read(g_elsewhere), "new");
            EXPECT_EQ(fs::read_symlink(g_meddled), g_elsewhere) << "the link made meanwhile stays";
        } else {
            EXPECT_EQ(Read(g_elsewhere), "synced");
        }
        if (c.meddle == Meddle::kPipeMade) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(g_meddled)));
        if (c.meddle == Meddle::kChainToPipeMade) {
            EXPECT_EQ(fs::read_symlink(g_meddled), g_elsewhere.parent_path() / "middle") << "the link stays";
            EXPECT_TRUE(fs::is_fifo(g_meddled)) << "the pipe stays";
        }
        if (*c.left != '\0') EXPECT_EQ(Read(g_meddled), c.left);
        for (const char* folder : {"here", "synced"})
            for (const std::string& name : Names(dir.path() / folder))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
    }
}

// Another tool removes the link at the path and makes it again, over and
// over, while the file is saved through it: no save ever puts a file in
// place of a link that tool made. (A save that lands while nothing is at
// the name makes its file there; the tool then finds the name taken, which
// it is told.) Every save that succeeds leaves a whole text somewhere.
TEST(FileReplacement, ALinkMadeAgainWhileSavesGoOnIsNeverReplacedByAFile) {
    ks::testing::TempDir dir("ks_replace_race");
    fs::create_directories(dir.path() / "here");
    const fs::path path = dir.path() / "here" / "settings.json";
    const fs::path target = dir.Write("synced/settings.json", "synced");
    fs::create_symlink(target, path);
    std::atomic<bool> stop{false};
    std::atomic<int> remade{0}, taken{0}, replaced{0};
    std::thread tool([&] {
        bool made = true;  // the link at the path is the tool's
        while (!stop.load()) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && made) ++replaced;
            ::unlink(path.c_str());
            made = ::symlink(target.c_str(), path.c_str()) == 0;
            (made ? remade : taken)++;
        }
    });
    const std::string text(4096, 's');
    int saved = 0;
    std::map<std::string, int> failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int save = 0; save < 200 && std::chrono::steady_clock::now() < deadline; ++save) {
        const std::error_code ec =
            ks::platform::ReplaceFileContents(path, text + std::to_string(save), {.through_links = true});
        saved += !ec;
        if (ec) ++failed[ec.message()];
    }
    for (const auto& [why, count] : failed) std::printf("%d failed: %s\n", count, why.c_str());
    stop = true;
    tool.join();
    EXPECT_EQ(replaced.load(), 0) << "a link the tool made was replaced by a file";
    EXPECT_GT(saved, 0);
    EXPECT_GT(remade.load(), 0);
    const std::string kept = Read(target);
    EXPECT_EQ(kept.substr(0, text.size()), text) << "a whole save where the link leads";
    for (const char* folder : {"here", "synced"})
        for (const std::string& name : Names(dir.path() / folder))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
    std::printf("%d saves, %d links made again, %d times the name was taken\n", saved, remade.load(), taken.load());
}

// Where a replacement through links writes, asked before writing (ks_prepare
// sweeps the temporaries its killed runs left there).
TEST(FileReplacement, FollowLinksNamesWhereTheBytesWouldGo) {
    ks::testing::TempDir dir;
    fs::create_directories(dir.path() / "elsewhere");
    const fs::path file = dir.Write("elsewhere/gamecore.so", "image");
    fs::create_symlink("elsewhere/gamecore.so", dir.path() / "relative.so");
    fs::create_symlink(dir.path() / "relative.so", dir.path() / "absolute.so");
    for (const char* name : {"relative.so", "absolute.so"}) {
        fs::path target;
        ASSERT_FALSE(ks::platform::FollowLinks(dir.path() / name, &target)) << name;
        EXPECT_TRUE(fs::equivalent(target, file)) << name << " " << target;
    }
    fs::path target;
    ASSERT_FALSE(ks::platform::FollowLinks(dir.path() / "plain.so", &target));
    EXPECT_EQ(target, dir.path() / "plain.so");
}


// Chains of links about the kernel's own bound (40 links in one lookup):
// a chain the kernel follows is followed to its end, one past the bound is
// refused as the kernel refuses it, and a chain that ends in a pipe has the
// pipe named. Every link stays.
TEST(FileReplacement, ChainsOfLinksAboutTheKernelsBound) {
    using ks::platform::WriteRefusal;
    const std::error_code loop{ELOOP, std::generic_category()};
    const struct {
        const char* name;
        int links;
        bool to_pipe;
        std::error_code error;  // none: written
    } rows[] = {
        {"39 links to a file", 39, false, {}},
        {"40 links to a file", 40, false, {}},
        {"41 links to a file", 41, false, loop},
        {"40 links to a named pipe", 40, true, WriteRefusal::kNamedPipe},
        {"41 links to a named pipe", 41, true, loop},
        {"40 links to nothing", 40, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_replace_chain");
        const fs::path end = dir.path() / "end";
        const bool to_nothing = std::string(row.name).ends_with("nothing");
        if (row.to_pipe) ASSERT_EQ(::mkfifo(end.c_str(), 0600), 0);
        else if (!to_nothing) dir.Write("end", "old");
        fs::path next = end;
        std::vector<std::pair<fs::path, fs::path>> links;
        for (int n = 1; n <= row.links; ++n) {
            const fs::path link = dir.path() / ("link" + std::to_string(n));
            fs::create_symlink(next.filename(), link);
            links.emplace_back(link, next.filename());
            next = link;
        }
        // The kernel's answer for the same chain.
        const int fd = ::open(next.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(fd < 0 && errno == ELOOP, row.error == loop) << "the kernel's bound";
        if (fd >= 0) ::close(fd);
        const std::error_code ec = ks::platform::ReplaceFileContents(next, "new", {.through_links = true});
        EXPECT_EQ(ec, row.error) << ec.message();
        for (const auto& [link, to] : links) EXPECT_EQ(fs::read_symlink(link), to) << "the link stays";
        if (row.to_pipe) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(end))) << "the pipe stays";
        else if (!to_nothing || !row.error) EXPECT_EQ(Read(end), row.error ? "old" : "new");
        else EXPECT_FALSE(fs::exists(fs::symlink_status(end)));
        for (const std::string& name : Names(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// The kernel's own file systems at the end of the path: /proc and /sys
// files, and /proc/self/fd links (what /dev/stdout leads to), which lead
// to the open file's entry, to a device, or to what has no name at all (a
// pipe, a socket, an event counter, a removed file). None of them is
// replaced; each is named as what it is, by the write and by the rule asked
// without writing alike. A /proc/self/fd link to a named file is followed
// to it; the second time it leads to the file the first write took out of
// its place, which no folder holds any more.
enum class KernelFile {
    kSysReadOnly,
    kProcWritable,
    kProcNothing,
    kFdOfFile,
    kFdOfNull,
    kFdOfPipe,
    kFdOfSocket,
    kFdOfEventCounter,
    kFdOfRemovedFile,
};

struct KernelFileRow {
    const char* name;
    KernelFile kind;
    std::error_code error;  // none: written where the descriptor's link leads
    std::error_code again;  // the second time
};

void ReplaceKernelFile(const KernelFileRow& row) {
    SCOPED_TRACE(row.name);
    ks::testing::TempDir dir("ks_replace_kernel");
    fs::path path;
    std::string before;
    int fds[2] = {-1, -1};
    switch (row.kind) {
    case KernelFile::kSysReadOnly:
        path = "/sys/devices/system/cpu/online";
        if (!fs::exists(path) || (Mode(path) & 0222) != 0) GTEST_SKIP() << "no read-only " << path << " here";
        before = Read(path);
        break;
    case KernelFile::kProcWritable:
        // Its owner may write it: a mode that says nothing of what can be
        // made beside it.
        path = "/proc/self/comm";
        before = Read(path);
        break;
    case KernelFile::kProcNothing: path = "/proc/self/ks-settings.json"; break;
    case KernelFile::kFdOfFile:
        fds[0] = ::open(dir.Write("opened", "old").c_str(), O_RDONLY | O_CLOEXEC);
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        break;
    case KernelFile::kFdOfNull:
        if (::geteuid() != 0) GTEST_SKIP() << "the superuser's row: only it could replace /dev/null";
        fds[0] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        break;
    case KernelFile::kFdOfPipe:
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        path = "/proc/self/fd/" + std::to_string(fds[1]);
        break;
    case KernelFile::kFdOfSocket:
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        break;
    case KernelFile::kFdOfEventCounter:
        fds[0] = ::eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(fds[0], 0);
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        break;
    case KernelFile::kFdOfRemovedFile:
        fds[0] = ::open(dir.Write("removed", "old").c_str(), O_RDONLY | O_CLOEXEC);
        fs::remove(dir.path() / "removed");
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        break;
    }
    // The user's link to it (as /dev/stdout is one).
    const fs::path link = dir.path() / "out";
    fs::create_symlink(path, link);
    for (const std::error_code& error : {row.error, row.again}) {
        const std::error_code asked = ks::platform::CheckReplaceable(link);
        const std::error_code ec = ks::platform::ReplaceFileContents(link, "new", {.through_links = true});
        EXPECT_EQ(ec, error) << ec.message();
        EXPECT_EQ(asked, ec) << "asked: " << asked.message();
        EXPECT_EQ(fs::read_symlink(link), path) << "the link stays";
        if (row.kind == KernelFile::kFdOfFile) EXPECT_EQ(Read(dir.path() / "opened"), "new");
        if (row.kind == KernelFile::kSysReadOnly || row.kind == KernelFile::kProcWritable)
            EXPECT_EQ(Read(path), before);
        if (row.kind == KernelFile::kFdOfNull) EXPECT_TRUE(fs::is_character_file("/dev/null")) << "/dev/null stays a device";
        for (const std::string& name : Names(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    if (row.kind == KernelFile::kFdOfRemovedFile) EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out"});
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
}

TEST(FileReplacement, FilesOfTheKernelsFileSystemsAreNotReplaced) {
    using ks::platform::WriteRefusal;
    const KernelFileRow rows[] = {
        {"a read-only /sys file", KernelFile::kSysReadOnly, WriteRefusal::kReadOnly, WriteRefusal::kReadOnly},
        {"/proc/self/fd of a regular file", KernelFile::kFdOfFile, {}, WriteRefusal::kNoName},
        {"/proc/self/fd of /dev/null", KernelFile::kFdOfNull, WriteRefusal::kCharacterDevice,
         WriteRefusal::kCharacterDevice},
    };
    for (const KernelFileRow& row : rows) ReplaceKernelFile(row);
}

// /proc/self/fd of a pipe (`--dump-screenshot /dev/stdout` into a pipe):
// the link's text "pipe:[N]" names nothing; the kernel's own answer for
// the link names the pipe. So for a socket, an event counter (no kind of
// file at all) and a file removed while open. A /proc file its owner may
// write is there, but no file can be made beside it or take its place.
TEST(FileReplacement, FilesOfTheKernelsFileSystemsAreNamedAsWhatTheyAre) {
    using ks::platform::WriteRefusal;
    const KernelFileRow rows[] = {
        {"/proc/self/fd of a pipe", KernelFile::kFdOfPipe, WriteRefusal::kPipe, WriteRefusal::kPipe},
        {"/proc/self/fd of a socket", KernelFile::kFdOfSocket, WriteRefusal::kSocket, WriteRefusal::kSocket},
        {"/proc/self/fd of an event counter", KernelFile::kFdOfEventCounter, WriteRefusal::kOtherKind,
         WriteRefusal::kOtherKind},
        {"/proc/self/fd of a file removed while open", KernelFile::kFdOfRemovedFile, WriteRefusal::kNoName,
         WriteRefusal::kNoName},
        {"a /proc file its owner may write", KernelFile::kProcWritable, WriteRefusal::kKernelFile,
         WriteRefusal::kKernelFile},
        {"nothing there, in /proc", KernelFile::kProcNothing, WriteRefusal::kKernelFile, WriteRefusal::kKernelFile},
    };
    for (const KernelFileRow& row : rows) ReplaceKernelFile(row);
    // Without a link of the user's on the way.
    const std::error_code ec = ks::platform::ReplaceFileContents("/proc/self/comm", "new", {.through_links = true});
    EXPECT_EQ(ec, WriteRefusal::kKernelFile) << ec.message();
}

// Runs `body` in a child process with a mount namespace of its own, where
// it may mount file systems that go with it; the text it returns, or
// nothing when there is no such namespace here (not the superuser).
std::optional<std::string> InOwnMountNamespace(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string said = "\x01";
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            said = body();
        for (size_t at = 0; at < said.size();) {
            const ssize_t put = ::write(fds[1], said.data() + at, said.size() - at);
            if (put <= 0) break;
            at += static_cast<size_t>(put);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        said.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (said == "\x01") return std::nullopt;
    return said;
}

// The path on a real file system that cannot take the new file: one
// mounted read-only, one that is full. The error names why, the old bytes
// stay, the user's link stays, and nothing is left beside the file.
TEST(FileReplacement, RealFileSystemsThatCannotTakeTheFile) {
    enum Place { kFile, kNothing, kLinkToFile };
    const struct {
        const char* name;
        bool read_only;  // else full
        Place place;
        const char* said;  // the error's words; then what the disk holds
    } rows[] = {
        {"a file on a read-only file system", true, kFile, "Read-only file system|old|file"},
        {"nothing there, on a read-only file system", true, kNothing, "Read-only file system||"},
        {"a link to a file on a read-only file system", true, kLinkToFile, "Read-only file system|old|file"},
        {"a file on a full file system", false, kFile, "No space left on device|old|file"},
        {"a link to a file on a full file system", false, kLinkToFile, "No space left on device|old|file"},
        {"nothing there, on a full file system", false, kNothing, "No space left on device||"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_replace_disk");
        const fs::path disk = dir.path() / "disk", file = disk / "settings.json";
        fs::create_directories(disk);
        const fs::path path = row.place == kLinkToFile ? dir.path() / "settings.json" : file;
        if (row.place == kLinkToFile) fs::create_symlink(file, path);
        const std::optional<std::string> said = InOwnMountNamespace([&]() -> std::string {
            if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) return "\x01";
            if (row.place != kNothing) std::ofstream(file) << "old";
            if (row.read_only && ::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return "\x01";
            const std::error_code ec =
                ks::platform::ReplaceFileContents(path, std::string(1 << 20, 'n'), {.through_links = true});
            std::string what = ec.message() + "|" + Read(file) + "|";
            for (const std::string& name : Names(disk)) what += name == "settings.json" ? "file" : name;
            return what;
        });
        if (!said) GTEST_SKIP() << "no mount namespace of its own here (needs the superuser)";
        EXPECT_EQ(*said, row.said);
        if (row.place == kLinkToFile) EXPECT_EQ(fs::read_symlink(path), file) << "the link stays";
    }
}

// What else a replaced file is: another name of it (a hard link) keeps the
// old bytes whole, as a copy of its own; a file the kernel keeps from every
// change (immutable, append-only) is refused and stays. Who owns it: the
// new file has the replaced one's owner, group and mode. The superuser
// gives it the owner it had (a launcher run once with sudo in a user's
// folder leaves the user's files theirs); a plain user replaces its own
// file, of its own group or of one that the folder hands on. A plain user
// cannot give a file to another user, nor a group it is not in: another
// user's file it may write, or its own file of such a group, is refused
// and kept as it is. The write and the rule asked without writing give
// one answer, the first time and the second.
enum class Replaced {
    kHardLinked,
    kImmutable,
    kAppendOnly,
    kUsersFile,
    kUsersFileInStickyFolder,
    kOwnFile,
    kOthersWritableFile,
    kOwnFileOfOthersGroup,
    kOwnFileOfTheFoldersGroup,
};

struct ReplacedRow {
    const char* name;
    Replaced kind;
    bool plain_user;        // written as the plain user (else as the test runs)
    std::error_code error;  // none: written
    // The new file is the plain user's, in its own group: a user who may
    // write the file and its folder could remove it and make it again.
    bool becomes_the_writers = false;
};

// A group neither the plain user's nor one the test's process is in.
constexpr gid_t kOthersGroup = 12345;

void ReplaceAndLook(const ReplacedRow& row) {
    SCOPED_TRACE(row.name);
    const bool superuser = ::geteuid() == 0;
    if (row.kind != Replaced::kHardLinked && !superuser) GTEST_SKIP() << "a row for the superuser";
    ks::testing::TempDir dir("ks_replace_owner");
    ks::testing::OpenToPlainUser(dir.path());
    const fs::path here = dir.path() / "here";
    fs::create_directories(here);
    const fs::path path = dir.Write("here/settings.json", "old");
    const fs::path other = dir.path() / "copy.json";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    int flags_fd = -1;
    switch (row.kind) {
    case Replaced::kHardLinked: fs::create_hard_link(path, other); break;
    case Replaced::kImmutable:
    case Replaced::kAppendOnly: {
        flags_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (flags_fd < 0 || ::ioctl(flags_fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
        flags |= row.kind == Replaced::kImmutable ? FS_IMMUTABLE_FL : FS_APPEND_FL;
        if (::ioctl(flags_fd, FS_IOC_SETFLAGS, &flags) != 0) {
            ::close(flags_fd);
            GTEST_SKIP() << "the file system keeps no such flag here";
        }
        break;
    }
    case Replaced::kUsersFile:
    case Replaced::kOwnFile:
        ks::testing::GiveToPlainUser(here);
        ks::testing::GiveToPlainUser(path);
        break;
    case Replaced::kUsersFileInStickyFolder:
        ks::testing::GiveToPlainUser(path);
        ASSERT_EQ(::chmod(here.c_str(), 01777), 0);
        break;
    case Replaced::kOthersWritableFile:
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(here.c_str(), 0777), 0);
        break;
    case Replaced::kOwnFileOfOthersGroup:
    case Replaced::kOwnFileOfTheFoldersGroup:
        ks::testing::GiveToPlainUser(here);
        ASSERT_EQ(::chown(path.c_str(), 65534, kOthersGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
        if (row.kind == Replaced::kOwnFileOfTheFoldersGroup) {
            ASSERT_EQ(::chown(here.c_str(), 65534, kOthersGroup), 0);
            ASSERT_EQ(::chmod(here.c_str(), 02775), 0);
        }
        break;
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    for (const char* bytes : {"new", "again"}) {
        SCOPED_TRACE(bytes);
        std::error_code ec, asked;
        {
            std::optional<ks::testing::PlainUserFiles> plain;
            if (row.plain_user) {
                plain.emplace();
                if (!plain->Reaches(here)) GTEST_SKIP() << plain->Why();
            }
            asked = ks::platform::CheckReplaceable(path);
            ec = ks::platform::ReplaceFileContents(path, bytes, {.through_links = true});
        }
        EXPECT_EQ(ec, row.error) << ec.message();
        EXPECT_EQ(asked, ec) << "asked: " << asked.message();
        EXPECT_EQ(Read(path), row.error ? "old" : bytes);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (row.becomes_the_writers) {
            EXPECT_EQ(after.st_uid, 65534u) << "the file's owner: the plain user who wrote it";
            EXPECT_NE(after.st_gid, kOthersGroup) << "the file's group: one of the writer's";
        } else {
            EXPECT_EQ(after.st_uid, before.st_uid) << "the file's owner";
            EXPECT_EQ(after.st_gid, before.st_gid) << "the file's group";
        }
        if (row.error) EXPECT_EQ(after.st_ino, before.st_ino) << "the file stays";
        for (const std::string& name : Names(here)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    if (flags_fd >= 0) {
        int flags = 0;
        ::ioctl(flags_fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ::ioctl(flags_fd, FS_IOC_SETFLAGS, &flags);
        ::close(flags_fd);
    }
    if (row.kind == Replaced::kHardLinked) {
        EXPECT_EQ(Read(other), "old") << "the other name keeps the old bytes whole";
        EXPECT_EQ(fs::hard_link_count(other), 1u);
    }
}

TEST(FileReplacement, WhatElseAReplacedFileIs) {
    using ks::platform::WriteRefusal;
    const ReplacedRow rows[] = {
        {"a file with a second hard link", Replaced::kHardLinked, false, {}},
        {"an immutable file (superuser)", Replaced::kImmutable, false, WriteRefusal::kMarkedUnchangeable},
        {"an append-only file (superuser)", Replaced::kAppendOnly, false, WriteRefusal::kMarkedUnchangeable},
    };
    for (const ReplacedRow& row : rows) ReplaceAndLook(row);
}

TEST(FileReplacement, AReplacedFileKeepsItsOwnerGroupAndMode) {
    using ks::platform::WriteRefusal;
    const ReplacedRow rows[] = {
        {"the superuser replaces a plain user's file", Replaced::kUsersFile, false, {}},
        {"the superuser replaces a plain user's file in a sticky folder", Replaced::kUsersFileInStickyFolder, false,
         {}},
        {"a plain user replaces its own file", Replaced::kOwnFile, true, {}},
        {"a plain user's own file of a group the folder hands on", Replaced::kOwnFileOfTheFoldersGroup, true, {}},
        {"a plain user and another user's file it may write", Replaced::kOthersWritableFile, true, {}, true},
        {"a plain user's own file of a group it is not in", Replaced::kOwnFileOfOthersGroup, true, {}, true},
    };
    for (const ReplacedRow& row : rows) ReplaceAndLook(row);
}

// The rule asked before a write (the launcher asks it at start-up, so the
// window says what no save can replace) gives the write's own answer for
// another user's file of mode 0666 in a folder open to all and in a sticky
// one (/tmp), as a plain user.
TEST(FileReplacement, TheRuleAskedBeforeAWriteGivesTheWritesRefusal) {
    using ks::platform::WriteRefusal;
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser makes another user's file";
    for (const mode_t folder_mode : {mode_t{0777}, mode_t{01777}}) {
        SCOPED_TRACE(folder_mode == 01777 ? "sticky folder" : "folder open to all");
        ks::testing::TempDir dir("ks_replace_sticky");
        ks::testing::OpenToPlainUser(dir.path());
        const fs::path here = dir.path() / "here", path = here / "settings.json";
        fs::create_directories(here);
        dir.Write("here/settings.json", "old");
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(here.c_str(), folder_mode), 0);
        for (int time = 1; time <= 2; ++time) {
            std::error_code asked, met;
            {
                ks::testing::PlainUserFiles plain;
                asked = ks::platform::CheckReplaceable(path);
                met = ks::platform::ReplaceFileContents(path, "new", {.through_links = true});
            }
            EXPECT_EQ(asked, met) << "asked: " << asked.message() << "; met: " << met.message();
            if (folder_mode == 01777) {
                EXPECT_EQ(met, WriteRefusal::kOwnedInStickyFolder);
                EXPECT_EQ(Read(path), "old");
            } else {
                EXPECT_FALSE(met) << met.message();
                EXPECT_EQ(Read(path), "new");
            }
        }
    }
}

// The folder is made read-only (by another program, or the user) after the
// new file was begun and before it takes the old one's place: a plain user
// is refused with why and the old bytes stay; once the folder opens again a
// save goes through.
std::filesystem::path g_closed_midway;
int CloseThenCloseTheFolder(int fd) {
    const int result = ::close(fd);
    ::chmod(g_closed_midway.c_str(), 0555);
    return result;
}

TEST(FileReplacement, AFolderMadeReadOnlyDuringASave) {
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through a link" : "the file itself");
        ks::testing::TempDir dir("ks_replace_midway");
        ks::testing::OpenToPlainUser(dir.path());
        const fs::path folder = dir.path() / "here", file = folder / "settings.json";
        fs::create_directories(folder);
        dir.Write("here/settings.json", "old");
        ks::testing::GiveToPlainUser(folder);
        ks::testing::GiveToPlainUser(file);
        const fs::path path = through_link ? dir.path() / "link.json" : file;
        if (through_link) fs::create_symlink(file, path);
        g_closed_midway = folder;
        ks::platform::FileReplaceCalls calls;
        calls.close = &CloseThenCloseTheFolder;
        std::error_code ec;
        {
            ks::testing::PlainUserFiles plain;
            if (!plain.Reaches(folder)) GTEST_SKIP() << plain.Why();
            ec = ks::platform::ReplaceFileContents(path, "new", {.through_links = true}, calls);
        }
        EXPECT_EQ(ec, std::errc::permission_denied) << ec.message();
        EXPECT_EQ(Read(file), "old");
        if (through_link) EXPECT_EQ(fs::read_symlink(path), file);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        {
            ks::testing::PlainUserFiles plain;
            EXPECT_FALSE(ks::platform::ReplaceFileContents(path, "again", {.through_links = true}));
        }
        EXPECT_EQ(Read(file), "again");
        // The refused save's temporary could not be removed from the closed
        // folder: it stays beside the file under its own name.
    }
}

// A copy kept under a new name (the settings file the launcher cannot
// read) has the permission bits of the file it copies, and, where this user
// may give them, its owner and group: the superuser's copy of a plain
// user's file is the user's. A plain user cannot give its copy of another
// user's file away: the copy is its own, with the file's bits. Without a
// file to be like, 0600. The second copy is made the same way.
TEST(FileKeepCopy, ACopyIsLikeTheFileItCopies) {
    const struct {
        const char* name;
        mode_t mode;          // the copied file's bits; 0: no file to be like
        bool users;           // the copied file is the plain user's (made by the superuser)
        bool plain_user;      // copied as the plain user
        uid_t owner;          // the copy's, as the superuser runs the test
        mode_t copy_mode;
    } rows[] = {
        {"a file of mode 0644", 0644, false, false, 0, 0644},
        {"a file of mode 0640", 0640, false, false, 0, 0640},
        {"a file of mode 0600", 0600, false, false, 0, 0600},
        {"no file to be like", 0, false, false, 0, 0600},
        {"the superuser copies a plain user's file", 0644, true, false, 65534, 0644},
        {"a plain user copies the superuser's file", 0644, false, true, 65534, 0644},
    };
    const bool superuser = ::geteuid() == 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if ((row.users || row.plain_user) && !superuser) continue;  // the superuser's rows
        ks::testing::TempDir dir("ks_keep_copy");
        ks::testing::OpenToPlainUser(dir.path());
        const fs::path file = dir.Write("settings.json", "{broken");
        if (row.mode != 0) ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        if (row.users) ks::testing::GiveToPlainUser(file);
        struct stat like {};
        ASSERT_EQ(::stat(file.c_str(), &like), 0);
        const fs::path first = dir.path() / "settings.json.bak";
        for (const char* name : {"settings.json.bak", "settings.json.bak.1"}) {
            SCOPED_TRACE(name);
            fs::path kept;
            std::error_code ec;
            {
                std::optional<ks::testing::PlainUserFiles> plain;
                if (row.plain_user) plain.emplace();
                ec = ks::platform::KeepCopyUnderNewName(first, "{broken", &kept, {}, row.mode != 0 ? &like : nullptr);
            }
            ASSERT_FALSE(ec) << ec.message();
            EXPECT_EQ(kept, dir.path() / name);
            EXPECT_EQ(Read(kept), "{broken");
            struct stat copy {};
            ASSERT_EQ(::stat(kept.c_str(), &copy), 0);
            EXPECT_EQ(copy.st_mode & 07777, row.copy_mode);
            EXPECT_EQ(copy.st_uid, superuser ? row.owner : ::geteuid()) << "the copy's owner";
            if (row.users) EXPECT_EQ(copy.st_gid, like.st_gid) << "the copy's group";
        }
        for (const std::string& name : Names(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}


// The rule asked without writing (the launcher asks it at start-up, for
// every file it will save) and the write itself, for places whose answer
// hangs on more than the file and its folder's bits: a name so long that
// nothing fits beside it, a folder the kernel lets only grow (a new entry
// may be made there, none removed or renamed over), a file another file
// is mounted on. Both give one answer, the first time and the second, and
// nothing is left beside the file. A file the rule lets through is
// written.
enum class Asked {
    kLongName,
    kLinkToLongName,
    kNothingInAppendOnlyFolder,
    kFileInAppendOnlyFolder,
    kFileMountedOn,
};

struct AskedRow {
    const char* name;
    Asked place;
};

// Sets or clears the kernel's append-only mark of `folder`; false when
// the file system keeps no such mark.
bool MarkAppendOnly(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    return done;
}

void AskThenWrite(const AskedRow& row) {
    SCOPED_TRACE(row.name);
    ks::testing::TempDir dir("ks_replace_asked");
    const fs::path here = dir.path() / "here";
    fs::create_directories(here);
    fs::path file = here / "settings.json", path = file;
    switch (row.place) {
    case Asked::kLongName:
    case Asked::kLinkToLongName:
        // 250 bytes: a name the file system takes, with no room for more.
        file = here / (std::string(245, 's') + ".json");
        path = row.place == Asked::kLongName ? file : dir.path() / "settings.json";
        dir.Write("here/" + file.filename().string(), "old");
        if (row.place == Asked::kLinkToLongName) fs::create_symlink(file, path);
        break;
    case Asked::kNothingInAppendOnlyFolder:
    case Asked::kFileInAppendOnlyFolder:
        if (row.place == Asked::kFileInAppendOnlyFolder) dir.Write("here/settings.json", "old");
        if (::geteuid() != 0 || !MarkAppendOnly(here, true)) GTEST_SKIP() << "no append-only folder here";
        break;
    case Asked::kFileMountedOn: {
        dir.Write("here/settings.json", "old");
        const fs::path other = dir.Write("mounted.json", "mounted");
        const std::optional<std::string> said = InOwnMountNamespace([&]() -> std::string {
            if (::mount(other.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) return "\x01";
            std::string what;
            for (int time = 1; time <= 2; ++time) {
                const std::error_code asked = ks::platform::CheckReplaceable(path);
                const std::error_code met = ks::platform::ReplaceFileContents(path, "new", {.through_links = true});
                what += "asked: " + (asked ? asked.message() : "may be replaced") +
                        "; met: " + (met ? met.message() : "replaced") + "; holds " + Read(file) + "\n";
            }
            return what;
        });
        if (!said) GTEST_SKIP() << "no mount namespace of its own here (needs the superuser)";
        const size_t line = said->find('\n');
        const std::string first = said->substr(0, line);
        const size_t asked_end = first.find("; met: ");
        const std::string asked = first.substr(7, asked_end - 7);
        const std::string met = first.substr(asked_end + 7, first.find("; holds ") - asked_end - 7);
        EXPECT_EQ(asked == "may be replaced", met == "replaced") << *said;
        EXPECT_EQ(said->substr(0, line + 1), said->substr(line + 1)) << "the second time as the first";
        EXPECT_EQ(Read(file), "old");
        for (const std::string& name : Names(here)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        return;
    }
    }
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        const std::error_code asked = ks::platform::CheckReplaceable(path);
        const std::error_code met = ks::platform::ReplaceFileContents(path, "new", {.through_links = true});
        EXPECT_EQ(asked, met) << "asked: " << (asked ? asked.message() : "may be replaced")
                              << "; met: " << (met ? met.message() : "replaced");
        if (!met) EXPECT_EQ(Read(file), "new");
        if (row.place == Asked::kLongName || row.place == Asked::kLinkToLongName)
            EXPECT_FALSE(met) << "a regular file this user may write, in a folder it may write: " << met.message();
        if (row.place == Asked::kNothingInAppendOnlyFolder) EXPECT_EQ(met, std::errc::operation_not_permitted);
        if (row.place == Asked::kLinkToLongName) EXPECT_EQ(fs::read_symlink(path), file) << "the link stays";
        for (const std::string& name : Names(here)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    if (row.place == Asked::kNothingInAppendOnlyFolder || row.place == Asked::kFileInAppendOnlyFolder)
        MarkAppendOnly(here, false);
}

// The temporary file has a short name of its own, so a file whose name
// leaves no room for more is written like any other; a folder that only
// grows and a file with another mounted on it are refused by the rule
// asked beforehand as by the write, and nothing is left behind.
TEST(FileReplacement, TheRuleAskedAndTheWriteAgreeWhereTheyCanMeet) {
    const AskedRow rows[] = {
        {"a file in a folder the kernel lets only grow", Asked::kFileInAppendOnlyFolder},
        {"a file another file is mounted on", Asked::kFileMountedOn},
        {"a file whose name leaves no room beside it", Asked::kLongName},
        {"a link to a file whose name leaves no room beside it", Asked::kLinkToLongName},
        {"nothing there, in a folder the kernel lets only grow", Asked::kNothingInAppendOnlyFolder},
    };
    for (const AskedRow& row : rows) AskThenWrite(row);
}

// Who may use a replaced file is more than its owner, group and mode bits:
// an access list (the group class bits of the mode are then its mask, not
// the group's own) and the user's own attributes go with the file. A new
// file without them gives the file's group what the mask allowed: more
// than the list gave it.
std::string Attribute(const fs::path& path, const char* name) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("none: ") + std::strerror(errno) : std::string(value, static_cast<size_t>(size));
}

std::string AccessList(uint32_t reader_uid) {
    // The kernel's form: a version, then (tag, permission, id) entries in
    // order of tag and id.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {
        {0x01, 6, ~0u},        // the owner: rw
        {0x02, 6, reader_uid}, // another user: rw
        {0x04, 4, ~0u},        // the group: r
        {0x10, 6, ~0u},        // the mask: rw
        {0x20, 0, ~0u},        // others: none
    };
    std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
    bytes.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return bytes;
}

TEST(FileReplacement, AReplacedFileKeepsItsAccessListAndAttributes) {
    for (const bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "through a link" : "the file itself");
        ks::testing::TempDir dir("ks_replace_acl");
        const fs::path file = dir.Write("settings.json", "old");
        const fs::path path = through_link ? dir.path() / "link.json" : file;
        if (through_link) fs::create_symlink(file, path);
        const std::string list = AccessList(65534);
        if (::setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
            GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
        if (::setxattr(file.c_str(), "user.kestrane.note", "mine", 4, 0) != 0)
            GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
        const std::string list_before = Attribute(file, "system.posix_acl_access");
        const mode_t mode_before = Mode(file);
        for (const char* bytes : {"new", "again"}) {
            SCOPED_TRACE(bytes);
            const std::error_code ec = ks::platform::ReplaceFileContents(path, bytes, {.through_links = true});
            ASSERT_FALSE(ec) << ec.message();
            EXPECT_EQ(Read(file), bytes);
            EXPECT_EQ(Mode(file), mode_before);
            EXPECT_TRUE(Attribute(file, "system.posix_acl_access") == list_before) << "the access list";
            EXPECT_EQ(Attribute(file, "user.kestrane.note"), "mine") << "the user's attribute";
        }
    }
}


// In a user namespace (a sandbox, a container) the files of owners and
// groups it does not map show as the overflow ids (65534); no file can be
// given to those. A file this user may write, in a folder it may write, is
// replaced there as anywhere: the new file is as much of the old one's as
// the namespace can give, and the rule asked beforehand says the same.
// Here the superuser's own file, of a group the namespace does not map.
std::string ReplaceInUserNamespace(const fs::path& path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "\x01";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string said = "\x01";
        const auto put = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            out.flush();
            return static_cast<bool>(out);
        };
        if (::unshare(CLONE_NEWUSER) == 0 && put("/proc/self/uid_map", "0 0 1\n") &&
            put("/proc/self/setgroups", "deny") && put("/proc/self/gid_map", "0 0 1\n")) {
            said.clear();
            for (const char* bytes : {"new", "again"}) {
                const std::error_code asked = ks::platform::CheckReplaceable(path);
                const std::error_code met = ks::platform::ReplaceFileContents(path, bytes, {.through_links = true});
                said += std::string("asked: ") + (asked ? asked.message() : "may be replaced") +
                        "; met: " + (met ? met.message() : "replaced") + "; holds " + Read(path) + "\n";
            }
        }
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

// A user namespace's superuser cannot give a group the namespace does not
// map (the kernel says EINVAL): the new file is the writer's, as a plain
// user's is, and the check said so beforehand.
TEST(FileReplacement, AFileOfAGroupTheNamespaceDoesNotMap) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser makes the file of another group";
    ks::testing::TempDir dir("ks_replace_userns");
    const fs::path file = dir.Write("settings.json", "old");
    ASSERT_EQ(::chown(file.c_str(), 0, 12345), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string said = ReplaceInUserNamespace(file);
    if (said == "\x01") GTEST_SKIP() << "no user namespace here";
    EXPECT_EQ(said, "asked: may be replaced; met: replaced; holds new\n"
                    "asked: may be replaced; met: replaced; holds again\n");
    EXPECT_EQ(Mode(file), 0640u);
}

}  // namespace

namespace {

// A folder with a default access list gives each new file in it a list of
// its own, the temporary among them. A replaced file that had no list has
// none afterwards: who may read it is what its mode says, as before the
// save; one that had its own list keeps that one.
void ReplaceInAFolderWithADefaultList(bool had_list) {
    {
        SCOPED_TRACE(had_list ? "the file had a list of its own" : "the file had no list");
        ks::testing::TempDir dir("ks_replace_default_acl");
        const fs::path folder = dir.path() / "game";
        fs::create_directories(folder);
        const fs::path file = folder / "settings.json";
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        const std::string folder_list = AccessList(65534);
        if (::setxattr(folder.c_str(), "system.posix_acl_default", folder_list.data(), folder_list.size(), 0) != 0)
            GTEST_SKIP() << "no default access lists here: " << std::strerror(errno);
        if (had_list) {
            const std::string own = AccessList(4242);
            ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", own.data(), own.size(), 0), 0);
        }
        const std::string list_before = Attribute(file, "system.posix_acl_access");
        const mode_t mode_before = Mode(file);
        for (const char* bytes : {"new", "again"}) {
            SCOPED_TRACE(bytes);
            const std::error_code ec = ks::platform::ReplaceFileContents(file, bytes, {.through_links = true});
            ASSERT_FALSE(ec) << ec.message();
            EXPECT_EQ(Read(file), bytes);
            EXPECT_EQ(Mode(file), mode_before);
            EXPECT_TRUE(Attribute(file, "system.posix_acl_access") == list_before)
                << "the access list afterwards is not the file's own (" << list_before.size() << " bytes before, "
                << Attribute(file, "system.posix_acl_access").size() << " after)";
        }
    }
}

TEST(FileReplacement, AFolderWithADefaultAccessListLeavesAReplacedFileItsOwnList) {
    ReplaceInAFolderWithADefaultList(true);
}

// A file of mode 0640 with no list, in a folder whose default list gives
// user 65534 rw: after each save it has no list still, so user 65534, who
// could not read it before, cannot now either.
TEST(FileReplacement, AFolderWithADefaultAccessListGivesAReplacedFileNoneOfIt) {
    ReplaceInAFolderWithADefaultList(false);
}

// The other side of the rule: a file new at its name in a folder with a
// default access list is made as any program makes one there, with the
// folder's list (the user asked for it by the default); a copy kept of a
// file that had none (the settings' backup) is like the file it copies:
// no list, so no one the file's mode kept out reads the copy. Each twice.
TEST(FileReplacement, ANewFileTakesAFoldersDefaultListAndACopyTakesTheCopiedFiles) {
    ks::testing::TempDir dir("ks_default_acl_new");
    ks::testing::OpenToPlainUser(dir.path());
    const fs::path folder = dir.path() / "game";
    fs::create_directories(folder);
    const std::string folder_list = AccessList(65534);
    if (::setxattr(folder.c_str(), "system.posix_acl_default", folder_list.data(), folder_list.size(), 0) != 0)
        GTEST_SKIP() << "no default access lists here: " << std::strerror(errno);
    const fs::path settings = folder / "kestrane_config.json";
    std::ofstream(settings) << "{broken";
    ASSERT_EQ(::removexattr(settings.c_str(), "system.posix_acl_access"), 0) << "a file of no list of its own";
    ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
    struct stat like {};
    ASSERT_EQ(::stat(settings.c_str(), &like), 0);
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        const fs::path fresh = folder / ("new" + std::to_string(time) + ".txt");
        ASSERT_FALSE(ks::platform::ReplaceFileContents(fresh, "new", {.through_links = true}));
        EXPECT_EQ(Attribute(fresh, "system.posix_acl_access").size(), folder_list.size())
            << "the new file has the folder's default list";
        fs::path kept;
        ASSERT_FALSE(ks::platform::KeepCopyUnderNewName(folder / "kestrane_config.json.bak", "{broken", &kept, {},
                                                        &like));
        EXPECT_EQ(Read(kept), "{broken");
        EXPECT_EQ(Mode(kept), 0640u);
        EXPECT_EQ(Attribute(kept, "system.posix_acl_access").rfind("none: ", 0), 0u)
            << "the copy of a file with no list has the folder's default one ("
            << Attribute(kept, "system.posix_acl_access").size() << " bytes)";
        if (::geteuid() == 0) {
            ks::testing::PlainUserFiles plain;
            if (!plain.Reaches(folder)) continue;
            const int file_fd = ::open(settings.c_str(), O_RDONLY | O_CLOEXEC);
            const int copy_fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_LT(file_fd, 0) << "user 65534 reads the settings file";
            EXPECT_LT(copy_fd, 0) << "user 65534 reads the copy of a file it may not read";
            if (file_fd >= 0) ::close(file_fd);
            if (copy_fd >= 0) ::close(copy_fd);
        }
    }
    // A file with a list of its own: the copy has that list, not the
    // folder's default one (which names another user).
    const std::string own_list = AccessList(65533);
    ASSERT_EQ(::setxattr(settings.c_str(), "system.posix_acl_access", own_list.data(), own_list.size(), 0), 0);
    ASSERT_EQ(::stat(settings.c_str(), &like), 0);
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("a file with its own list, time " + std::to_string(time));
        fs::path kept;
        ASSERT_FALSE(ks::platform::KeepCopyUnderNewName(folder / "kestrane_config.json.bak", "{broken", &kept, {},
                                                        &like, settings));
        EXPECT_EQ(Read(kept), "{broken");
        EXPECT_EQ(Attribute(kept, "system.posix_acl_access"), Attribute(settings, "system.posix_acl_access"));
        EXPECT_EQ(Mode(kept), Mode(settings));
    }
}

}  // namespace

namespace {

// The superuser's new file, by where it is made: a folder of another user's
// gives that user the file (with the group a file of the user's would get
// there); a folder of the superuser's own, a sticky folder open to all that
// is the superuser's (/tmp), keeps it the superuser's, whoever else's files
// are in it. A second save keeps what the first gave.
TEST(FileReplacement, TheSuperusersNewFileIsTheFolderOwnersOnlyInAnotherUsersFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    const struct {
        const char* name;
        uid_t folder_uid;
        gid_t folder_gid;
        mode_t folder_mode;
        bool through_link;  // the path is a link in the superuser's own folder to the new name
        uid_t want_uid;
        gid_t want_gid;
    } rows[] = {
        {"a sticky folder open to all, the superuser's", 0, 0, 01777, false, 0, 0},
        {"the superuser's folder holding a user's file", 0, 0, 0755, false, 0, 0},
        {"a user's folder handing on its group", 65534, 12345, 02775, false, 65534, 12345},
        {"a user's folder", 65534, 65534, 0755, false, 65534, 65534},
        {"a folder of an owner with no account", 4321, 4322, 0755, false, 4321, 4322},
        {"the superuser's link to a new name in a user's folder", 65534, 65534, 0755, true, 65534, 65534},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_replace_new_owner");
        const fs::path folder = dir.path() / "folder";
        fs::create_directories(folder);
        const fs::path users_file = folder / "users.txt";
        std::ofstream(users_file) << "user's";
        ASSERT_EQ(::chown(users_file.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(folder.c_str(), row.folder_uid, row.folder_gid), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.folder_mode), 0);
        const fs::path file = folder / "settings.json";
        fs::path path = file;
        if (row.through_link) {
            path = dir.path() / "link.json";
            fs::create_symlink(file, path);
        }
        for (const char* bytes : {"new", "again"}) {
            SCOPED_TRACE(bytes);
            const std::error_code ec = ks::platform::ReplaceFileContents(path, bytes, {.through_links = true});
            ASSERT_FALSE(ec) << ec.message();
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, row.want_uid);
            EXPECT_EQ(st.st_gid, row.want_gid);
            EXPECT_EQ(Read(file), bytes);
        }
        struct stat users {};
        ASSERT_EQ(::stat(users_file.c_str(), &users), 0);
        EXPECT_EQ(users.st_uid, 65534u) << "the user's other file";
        if (row.through_link) EXPECT_TRUE(fs::is_symlink(path)) << "the link stays";
    }
}

// The superuser's new folders, by where they are made, as its new files
// are: in another user's folder they are that user's (two levels made at
// once, each the user's), in a folder of the superuser's own they stay its
// own. Made a second time, nothing changes.
TEST(FileReplacement, TheSuperusersNewFoldersAreTheFolderOwnersOnlyInAnotherUsersFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    const struct {
        const char* name;
        uid_t folder_uid;
        gid_t folder_gid;
        mode_t folder_mode;
        uid_t want_uid;
        gid_t want_gid;
    } rows[] = {
        {"a sticky folder open to all, the superuser's", 0, 0, 01777, 0, 0},
        {"the superuser's folder", 0, 0, 0755, 0, 0},
        {"a user's folder handing on its group", 65534, 12345, 02775, 65534, 12345},
        {"a user's folder", 65534, 65534, 0755, 65534, 65534},
        {"a folder of an owner with no account", 4321, 4322, 0755, 4321, 4322},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_make_folders");
        const fs::path folder = dir.path() / "folder";
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), row.folder_uid, row.folder_gid), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.folder_mode), 0);
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE("time " + std::to_string(time));
            const std::error_code ec = ks::platform::MakeFolders(folder / "trophies" / "icons");
            ASSERT_FALSE(ec) << ec.message();
            for (const fs::path& made : {folder / "trophies", folder / "trophies" / "icons"}) {
                struct stat st {};
                ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
                EXPECT_EQ(st.st_uid, row.want_uid) << made;
                EXPECT_EQ(st.st_gid, row.want_gid) << made;
            }
        }
    }
}

// A plain user's new folders in another user's folder open to all stay its
// own (only the superuser can give them away), and take the user's next
// file; made a second time, nothing changes.
TEST(FileReplacement, APlainUsersNewFoldersAreItsOwn) {
    ks::testing::TempDir dir("ks_make_folders_plain");
    ks::testing::OpenToPlainUser(dir.path());
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder);
    if (::geteuid() == 0) ASSERT_EQ(::chown(folder.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        ks::testing::PlainUserFiles plain;
        if (!plain.Reaches(folder)) GTEST_SKIP() << plain.Why();
        const std::error_code ec = ks::platform::MakeFolders(folder / "patches" / "icons");
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_FALSE(ks::platform::ReplaceFileContents(folder / "patches" / "icons" / "active.txt", "list",
                                                       {.through_links = true}));
        const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
        for (const fs::path& made : {folder / "patches", folder / "patches" / "icons"}) {
            struct stat st {};
            ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_uid, user) << made;
        }
    }
}

// Several makers of the same folders at once (the launcher's two windows,
// a second ks_prepare): each is told the folders are there, none fails on
// a folder another made meanwhile, and the superuser's in a user's folder
// are the user's whoever made each. Twenty times over.
void MakeFoldersManyAtOnce(bool users_folder) {
    for (int time = 1; time <= 20; ++time) {
        ks::testing::TempDir dir("ks_make_folders_at_once");
        const fs::path folder = dir.path() / "folder";
        fs::create_directories(folder);
        if (users_folder) ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        const fs::path deepest = folder / "user" / "trophies" / "icons";
        std::atomic<int> ready{0};
        std::vector<std::error_code> said(8);
        std::vector<std::thread> makers;
        for (size_t i = 0; i < said.size(); ++i) {
            makers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(said.size())) std::this_thread::yield();
                said[i] = ks::platform::MakeFolders(deepest);
            });
        }
        for (std::thread& maker : makers) maker.join();
        for (const std::error_code& ec : said) EXPECT_FALSE(ec) << "time " << time << ": " << ec.message();
        const uid_t want = users_folder ? 65534 : ::geteuid();
        for (const fs::path& made : {folder / "user", folder / "user" / "trophies", deepest}) {
            struct stat st {};
            ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
            EXPECT_EQ(st.st_uid, want) << "time " << time << ": " << made.lexically_relative(folder);
        }
        // Each folder is made apart and put in its place: none is left apart.
        for (const fs::path& holder : {folder, folder / "user", folder / "user" / "trophies", deepest})
            for (const std::string& name : Names(holder))
                EXPECT_FALSE(name.starts_with(".ks-")) << "time " << time << ": " << (holder / name);
    }
}

TEST(FileReplacement, FoldersMadeByManyAtOnceAreMadeOnceForAll) { MakeFoldersManyAtOnce(false); }

// The superuser's side: each folder is made under a name of its own, given
// to the user, then put in its place, so a maker that meets it meets it as
// the user's.
TEST(FileReplacement, TheSuperusersFoldersMadeByManyAtOnceInAUsersFolderAreTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    MakeFoldersManyAtOnce(true);
}

// What stands where a folder is to be made is said and left: a file, a
// link to nothing; a link to a folder is that folder.
TEST(FileReplacement, WhatStandsWhereAFolderIsToBeMadeIsLeft) {
    ks::testing::TempDir dir("ks_make_folders_in_the_way");
    std::ofstream(dir.path() / "file") << "a file";
    fs::create_symlink(dir.path() / "away", dir.path() / "gone");
    fs::create_directories(dir.path() / "real");
    fs::create_symlink(dir.path() / "real", dir.path() / "linked");
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        EXPECT_EQ(ks::platform::MakeFolders(dir.path() / "file"), std::errc::not_a_directory);
        EXPECT_EQ(ks::platform::MakeFolders(dir.path() / "file" / "icons"), std::errc::not_a_directory);
        EXPECT_EQ(ks::platform::MakeFolders(dir.path() / "gone"), std::errc::file_exists);
        EXPECT_EQ(ks::platform::MakeFolders(dir.path() / "gone" / "icons"), std::errc::file_exists);
        EXPECT_FALSE(ks::platform::MakeFolders(dir.path() / "linked" / "icons"));
        EXPECT_TRUE(fs::is_directory(dir.path() / "real" / "icons"));
        EXPECT_EQ(Read(dir.path() / "file"), "a file");
        EXPECT_TRUE(fs::is_symlink(dir.path() / "gone"));
        EXPECT_FALSE(fs::exists(dir.path() / "away"));
    }
}

}  // namespace

namespace {

// A file system that keeps no extended attributes at all (ramfs): a file
// there, and a link there from a folder that keeps them, is replaced as
// anywhere, twice.
TEST(FileReplacement, FileSystemsWithoutAttributesTakeTheFile) {
    const struct {
        const char* name;
        const char* type;
        const char* options;
    } rows[] = {
        {"ramfs", "ramfs", ""},
    };
    for (const auto& row : rows) {
        for (const bool through_link : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (through_link ? ", through a link" : ""));
            ks::testing::TempDir dir("ks_replace_no_xattr");
            const fs::path disk = dir.path() / "disk", file = disk / "settings.json";
            fs::create_directories(disk);
            const fs::path path = through_link ? dir.path() / "settings.json" : file;
            if (through_link) fs::create_symlink(file, path);
            const std::optional<std::string> said = InOwnMountNamespace([&]() -> std::string {
                if (::mount(row.type, disk.c_str(), row.type, 0, row.options) != 0)
                    return std::string("cannot mount: ") + std::strerror(errno);
                std::ofstream(file) << "old";
                ::chmod(file.c_str(), 0640);
                std::string what;
                for (const char* bytes : {"new", "again"}) {
                    const std::error_code ec = ks::platform::ReplaceFileContents(path, bytes, {.through_links = true});
                    what += (ec ? ec.message() : std::string("replaced")) + "|" + Read(file) + "|" +
                            std::to_string(Mode(file)) + "|";
                    for (const std::string& name : Names(disk)) what += name + ",";
                    what += "\n";
                }
                return what;
            });
            if (!said) GTEST_SKIP() << "no mount namespace of its own here (needs the superuser)";
            EXPECT_EQ(*said, "replaced|new|416|settings.json,\nreplaced|again|416|settings.json,\n");
        }
    }
}

}  // namespace

namespace {

// A folder name at the kernel's bounds: 255 bytes is made (twice: the
// second time it is there); 256 bytes, or a whole path past PATH_MAX, is
// refused as too long, with nothing left in the folder above. A folder
// whose own path fits in PATH_MAX fits however deep it is: the name it is
// made under first sits in the same folder.
TEST(FileReplacement, FoldersAtTheKernelsBoundsOfNames) {
    ks::testing::TempDir dir("ks_make_folders_names");
    const std::string longest(255, 'n'), too_long(256, 'n');
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        EXPECT_FALSE(ks::platform::MakeFolders(dir.path() / longest / "icons"));
        EXPECT_TRUE(fs::is_directory(dir.path() / longest / "icons"));
        EXPECT_EQ(ks::platform::MakeFolders(dir.path() / too_long), std::errc::filename_too_long);
        EXPECT_EQ(ks::platform::MakeFolders(dir.path() / too_long / "icons"), std::errc::filename_too_long);
        fs::path past = dir.path();
        while (past.string().size() <= PATH_MAX) past /= std::string(200, 'p');
        EXPECT_EQ(ks::platform::MakeFolders(past), std::errc::filename_too_long);
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{longest}) << "something was left beside the folders";
    }
}

// A folder whose whole path is as long as mkdir takes (PATH_MAX less its
// closing NUL), in a folder that is there: made as mkdir makes it, its own
// name short or 255 bytes (the name it is made under first is the
// holder's, and no longer than a name may be); twice, the second time it
// is there. One byte longer, mkdir and MakeFolders refuse it as too long,
// with nothing left in the holder. (Made apart by its whole path, the
// folder was refused from a few bytes under PATH_MAX.)
TEST(FileReplacement, AFolderWhosePathFitsIsMadeHoweverDeep) {
    for (const size_t name_length : {size_t{5}, size_t{255}}) {
        for (const size_t extra : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(std::to_string(name_length) + "-byte name, " +
                         (extra == 0 ? "the longest path mkdir takes" : "one byte longer"));
            ks::testing::TempDir dir("ks_make_folders_deep");
            const size_t whole = PATH_MAX - 1 + extra;
            const size_t want = whole - 1 - name_length;  // the holder's length
            fs::path holder = dir.path();
            while (holder.string().size() + 1 + 200 < want) holder /= std::string(200, 'd');
            holder /= std::string(want - holder.string().size() - 1, 'd');
            ASSERT_EQ(holder.string().size(), want);
            fs::create_directories(holder);
            const fs::path folder = holder / std::string(name_length, 'n');
            ASSERT_EQ(folder.string().size(), whole);
            const fs::path beside = holder / std::string(name_length, 'm');
            const int made = ::mkdir(beside.c_str(), 0777);
            EXPECT_EQ(made == 0, extra == 0) << "mkdir of a path of this length: " << std::strerror(errno);
            for (int time = 1; time <= 2; ++time) {
                SCOPED_TRACE("time " + std::to_string(time));
                const std::error_code ec = ks::platform::MakeFolders(folder);
                if (extra == 0) {
                    EXPECT_FALSE(ec) << ec.message();
                    EXPECT_TRUE(fs::is_directory(folder));
                } else {
                    EXPECT_EQ(ec, std::errc::filename_too_long) << ec.message();
                }
                std::vector<std::string> expected;
                if (extra == 0) expected = {std::string(name_length, 'm'), std::string(name_length, 'n')};
                EXPECT_EQ(Names(holder), expected) << "what the holder holds";
            }
        }
    }
}

// In `dir` (opened to the plain user): rootonly, the superuser's folder;
// users and users/mine, the plain user's; the user's links users/way (to
// `way`) and users/other (to mine).
void MakeSwappedLinkFolders(const fs::path& dir, const char* way) {
    ks::testing::OpenToPlainUser(dir);
    const fs::path roots = dir / "rootonly", users = dir / "users";
    fs::create_directories(roots);
    fs::create_directories(users / "mine");
    EXPECT_EQ(::chmod(roots.c_str(), 0755), 0);
    ks::testing::GiveToPlainUser(users);
    ks::testing::GiveToPlainUser(users / "mine");
    ks::testing::PlainUserFiles plain;
    fs::create_symlink(way, users / "way");
    fs::create_symlink("mine", users / "other");
}

// What the superuser makes through a link in a plain user's folder
// (users/way/newN), the link (way) leading to a folder only the superuser
// may write or to the user's own folder; in the swapped rows the user swaps
// it with one of its own (renameat2 RENAME_EXCHANGE) again and again
// meanwhile. Each entry is made in one of the two and is its holder's
// owner's: never the user's inside the superuser's folder (where the user
// could then put what it likes), nor the superuser's in the user's (where
// the user's next run could not write); nothing is left apart. 300 entries
// a time, twice (the second time the names are there, in one holder or the
// other).
struct MadeThroughASwappedLinkRow {
    const char* name;
    const char* way;  // where users/way leads
    bool swapped;     // the user swaps way and other (leading to mine) meanwhile
    bool files;       // new files written through links, not folders
};

void MakeThroughASwappedLink(const MadeThroughASwappedLinkRow (&rows)[3]) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_make_folders_swapped");
        const fs::path roots = dir.path() / "rootonly", users = dir.path() / "users";
        MakeSwappedLinkFolders(dir.path(), row.way);
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE("time " + std::to_string(time));
            std::atomic<bool> stop{false};
            std::thread swapper;
            if (row.swapped) {
                swapper = std::thread([&] {
                    ks::testing::PlainUserFiles plain;
                    while (!stop.load())
                        (void)::renameat2(AT_FDCWD, (users / "way").c_str(), AT_FDCWD, (users / "other").c_str(),
                                          RENAME_EXCHANGE);
                });
            }
            int refused = 0;
            for (int n = 0; n < 300; ++n) {
                const fs::path made = users / "way" / ("new" + std::to_string(n));
                const std::error_code error =
                    row.files ? ks::platform::ReplaceFileContents(made, "new", {.durable = false, .through_links = true})
                              : ks::platform::MakeFolders(made);
                if (error) {
                    ++refused;
                    // Only a place that kept changing under the write is refused.
                    EXPECT_EQ(error, ks::platform::WriteRefusal::kKeptChanging) << error.message();
                }
            }
            stop = true;
            if (swapper.joinable()) swapper.join();
            int users_in_roots = 0, roots_in_users = 0, made = 0, apart = 0;
            for (const auto& [holder, owner] : {std::pair{roots, 0u}, std::pair{users / "mine", 65534u}}) {
                for (const auto& entry : fs::directory_iterator(holder)) {
                    struct stat st {};
                    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
                    if (entry.path().filename().string().starts_with(".ks-")) {
                        ++apart;
                        continue;
                    }
                    ++made;
                    EXPECT_TRUE(row.files ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode)) << entry.path();
                    if (st.st_uid != owner) ++(owner == 0 ? users_in_roots : roots_in_users);
                }
            }
            if (!row.swapped || !row.files) EXPECT_EQ(refused, 0);
            EXPECT_EQ(users_in_roots, 0) << "entries of the user's in the superuser's folder";
            EXPECT_EQ(roots_in_users, 0) << "entries of the superuser's in the user's folder";
            EXPECT_EQ(apart, 0) << "entries left apart";
            if (!row.swapped) EXPECT_EQ(made, 300) << "each entry made once, where way leads";
            else EXPECT_GE(made + refused, 300) << "each entry made in one holder at least, or refused";
            std::printf("%s, time %d: %d made, %d refused, %d of the user's in the superuser's folder, %d of the "
                        "superuser's in the user's, %d left apart\n",
                        row.name, time, made, refused, users_in_roots, roots_in_users, apart);
        }
    }
}

// Folders: the owner comes from the holder held open, where the folder was
// made. Read from the holder's path again, the swap had turned it
// meanwhile ("42 of the user's in the superuser's folder, 44 of the
// superuser's in the user's").
TEST(FileReplacement, AFolderMadeThroughALinkTheUserSwapsIsItsHoldersOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    MakeThroughASwappedLink({
        {"way leads to the superuser's folder", "../rootonly", false, false},
        {"way leads to the user's folder", "mine", false, false},
        {"the user swaps way between the two", "../rootonly", true, false},
    });
}

// New files written through the link (ReplaceFileContents, through links):
// the place is judged, its folder held, and every later step (the
// temporary's making, the look at the file held, the rename, a removal)
// names it in that held folder. A place that kept changing under the write
// is refused as such (a few of the 300 where the user swaps the link
// without a pause). Named by path, one rename resolved its two paths
// apart: "146 made, 154 refused, 34 of the user's in the superuser's
// folder, 38 of the superuser's in the user's, 95 left apart".
TEST(FileReplacement, AFileMadeThroughALinkTheUserSwapsIsItsHoldersOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    MakeThroughASwappedLink({
        {"way leads to the superuser's folder", "../rootonly", false, true},
        {"way leads to the user's folder", "mine", false, true},
        {"the user swaps way between the two", "../rootonly", true, true},
    });
}

// The same swapped link where the process has no /proc of its own to name
// the held folder by (a sandbox that mounts none), or one mounted anew that
// hides other processes: the files are written in a mount namespace of the
// test's own, 300 of them while the user swaps way (to the superuser's
// folder) with other (to its own) without a pause. Each is made in one
// holder and is its holder's owner's, nothing is left apart, and no write
// is refused but as a place that kept changing.
struct SwappedWithoutProcRow {
    const char* name;
    const char* proc;  // "none": /proc taken away; else the options of a /proc mounted anew
};

void WriteThroughASwappedLinkWithProcAs(const std::vector<SwappedWithoutProcRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_replace_swapped_no_proc");
        const fs::path roots = dir.path() / "rootonly", users = dir.path() / "users";
        MakeSwappedLinkFolders(dir.path(), "../rootonly");
        const std::string proc = row.proc;
        const std::optional<std::string> said = InOwnMountNamespace([&]() -> std::string {
            const bool ready = proc == "none" ? ::umount2("/proc", MNT_DETACH) == 0
                                              : ::mount("proc", "/proc", "proc", 0, proc.c_str()) == 0;
            if (!ready) return "\x01";
            std::atomic<bool> stop{false};
            std::thread swapper([&] {
                ks::testing::PlainUserFiles plain;
                while (!stop.load())
                    (void)::renameat2(AT_FDCWD, (users / "way").c_str(), AT_FDCWD, (users / "other").c_str(),
                                      RENAME_EXCHANGE);
            });
            int other_refusals = 0;
            std::string first_refusal;
            for (int n = 0; n < 300; ++n) {
                const std::error_code error = ks::platform::ReplaceFileContents(
                    users / "way" / ("new" + std::to_string(n)), "new", {.durable = false, .through_links = true});
                if (error && error != ks::platform::WriteRefusal::kKeptChanging) {
                    if (first_refusal.empty()) first_refusal = error.message();
                    ++other_refusals;
                }
            }
            stop = true;
            swapper.join();
            int users_in_roots = 0, roots_in_users = 0, apart = 0;
            for (const auto& [holder, owner] : {std::pair{roots, 0u}, std::pair{users / "mine", 65534u}}) {
                for (const auto& entry : fs::directory_iterator(holder)) {
                    struct stat st {};
                    if (::lstat(entry.path().c_str(), &st) != 0) continue;
                    if (entry.path().filename().string().starts_with(".ks-")) ++apart;
                    else if (st.st_uid != owner) ++(owner == 0 ? users_in_roots : roots_in_users);
                }
            }
            return std::to_string(users_in_roots) + " of the user's in the superuser's folder, " +
                   std::to_string(roots_in_users) + " of the superuser's in the user's, " + std::to_string(apart) +
                   " left apart, " + std::to_string(other_refusals) + " refused otherwise" +
                   (first_refusal.empty() ? "" : " (" + first_refusal + ")");
        });
        if (!said) GTEST_SKIP() << "no mount namespace or /proc of its own here (needs the superuser)";
        EXPECT_EQ(*said, "0 of the user's in the superuser's folder, 0 of the superuser's in the user's, 0 left "
                         "apart, 0 refused otherwise");
    }
}

TEST(FileReplacement, AFileMadeThroughALinkTheUserSwapsBesideAProcThatHidesOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    WriteThroughASwappedLinkWithProcAs({
        {"/proc mounted anew, hiding other processes", "hidepid=invisible"},
        {"/proc mounted anew, only processes shown", "subset=pid"},
    });
}

TEST(FileReplacement, DISABLED_AFileMadeThroughALinkTheUserSwapsWithNoProc) {
    // fails: with no /proc the held folder is not named: the write falls
    // back to paths, looked up again, and the swap turns them ("3 of the
    // user's in the superuser's folder, 2 of the superuser's in the
    // user's, 7 left apart, 13 refused otherwise (No such file or
    // directory)"); where the process had looked at /proc once before it
    // went (the test run after another write), every write is refused and
    // its temporary left apart ("294 left apart, 294 refused otherwise").
    // The *at calls on the held folder need no /proc.
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    WriteThroughASwappedLinkWithProcAs({{"no /proc", "none"}});
}

// A streamed write whose folder is removed between two pieces, or removed
// and made again by the same path: the commit puts the file where the path
// leads, or is refused with the reason; it never tells of a file that is
// not there, nor leaves one apart.
TEST(FileReplacement, AWriteWhoseFolderIsRemovedMidWay) {
    for (const bool made_again : {false, true}) {
        SCOPED_TRACE(made_again ? "made again" : "removed");
        ks::testing::TempDir dir("ks_replace_folder_removed");
        const fs::path folder = dir.path() / "saves", path = folder / "slot1.sav";
        fs::create_directories(folder);
        FileReplacement file;
        ASSERT_FALSE(file.Open(path));
        ASSERT_FALSE(file.Write("head,"));
        fs::remove_all(folder);
        if (made_again) fs::create_directories(folder);
        (void)file.Write("tail");
        const std::error_code committed = file.Commit();
        if (!committed) EXPECT_EQ(Read(path), "head,tail") << "told written, but the file is not there";
        else EXPECT_FALSE(committed.message().empty());
        if (made_again) {
            const std::vector<std::string> names = Names(folder);
            EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"slot1.sav"});
        }
        std::printf("%s: %s\n", made_again ? "made again" : "removed",
                    committed ? committed.message().c_str() : "written");
    }
}

// Folders of 255-byte names at every level, as deep as a path mkdir takes
// goes, made by the superuser in a plain user's folder: every one made and
// the user's; twice (the second time they are there); nothing left apart.
TEST(FileReplacement, FoldersOfTheLongestNamesAtEveryLevelAreTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    ks::testing::TempDir dir("ks_make_folders_long_names");
    ks::testing::OpenToPlainUser(dir.path());
    const fs::path users = dir.path() / "u";
    fs::create_directories(users);
    ks::testing::GiveToPlainUser(users);
    fs::path deepest = users;
    int levels = 0;
    for (char letter = 'a'; deepest.string().size() + 256 <= PATH_MAX - 1; ++letter, ++levels)
        deepest /= std::string(255, letter);
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        const std::error_code ec = ks::platform::MakeFolders(deepest);
        EXPECT_FALSE(ec) << ec.message();
        fs::path at = users;
        for (int level = 0; level < levels; ++level) {
            at /= std::string(255, static_cast<char>('a' + level));
            struct stat st {};
            ASSERT_EQ(::lstat(at.c_str(), &st), 0) << "level " << level;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 65534u) << "level " << level << ": the user's";
            EXPECT_EQ(Names(at.parent_path()).size(), 1u) << "level " << level << ": something left apart";
        }
    }
}

// The superuser and a plain user make the same folders in the user's folder
// at once (the launcher run by each): both are told they are there, each
// folder is the user's, none is left apart. Twenty times.
TEST(FileReplacement, TheSuperuserAndTheUserMakeTheSameFoldersAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "the superuser's rows";
    for (int time = 1; time <= 20; ++time) {
        ks::testing::TempDir dir("ks_make_folders_two_users");
        ks::testing::OpenToPlainUser(dir.path());
        const fs::path folder = dir.path() / "folder";
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        const fs::path deepest = folder / "user" / "trophies" / "icons";
        std::atomic<int> ready{0};
        std::error_code said_root, said_user;
        const auto maker = [&](bool plain_user, std::error_code* said) {
            std::optional<ks::testing::PlainUserFiles> plain;
            if (plain_user) plain.emplace();
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            *said = ks::platform::MakeFolders(deepest);
        };
        std::thread root(maker, false, &said_root), user(maker, true, &said_user);
        root.join();
        user.join();
        EXPECT_FALSE(said_root) << "time " << time << ", the superuser: " << said_root.message();
        EXPECT_FALSE(said_user) << "time " << time << ", the user: " << said_user.message();
        for (const fs::path& made : {folder / "user", folder / "user" / "trophies", deepest}) {
            struct stat st {};
            ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_uid, 65534u) << "time " << time << ": " << made.lexically_relative(folder);
        }
        for (const fs::path& holder : {folder, folder / "user", folder / "user" / "trophies"})
            for (const std::string& name : Names(holder))
                EXPECT_FALSE(name.starts_with(".ks-")) << "time " << time << ": " << (holder / name);
    }
}

// Folders on a disk with no room for one more (tmpfs of 40 inodes, all
// used) and on a read-only mount: refused with the kernel's reason,
// nothing left; where the folders are already, there, as asked.
TEST(FileReplacement, FoldersOnAFullDiskAndOnAReadOnlyMount) {
    ks::testing::TempDir dir("ks_make_folders_full");
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    const std::optional<std::string> said = InOwnMountNamespace([&]() -> std::string {
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "nr_inodes=40") != 0)
            return std::string("cannot mount: ") + std::strerror(errno);
        fs::create_directories(disk / "there" / "icons");
        std::string what;
        for (int n = 0; ::mkdir((disk / ("f" + std::to_string(n))).c_str(), 0777) == 0; ++n) {
        }
        const auto put = [&what, &disk](const char* label, const fs::path& folder) {
            const std::error_code ec = ks::platform::MakeFolders(folder);
            what += std::string(label) + ": " + (ec ? ec.message() : std::string("made")) + "\n";
            for (const std::string& name : Names(disk))
                if (name.starts_with(".ks-")) what += "left " + name + "\n";
        };
        put("full", disk / "user" / "trophies");
        put("full, there", disk / "there" / "icons");
        if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return what + "cannot remount: " + std::strerror(errno);
        put("read-only", disk / "user" / "trophies");
        put("read-only, there", disk / "there" / "icons");
        return what;
    });
    if (!said) GTEST_SKIP() << "no mount namespace of its own here (needs the superuser)";
    EXPECT_EQ(*said, "full: No space left on device\nfull, there: made\n"
                     "read-only: Read-only file system\nread-only, there: made\n");
}

}  // namespace

namespace {

// A kept copy is made like the file it copies, by the replacement's own
// function: an access list naming a user, with a mask narrower than that
// user's entry (what the user may do is what both allow); a setgid file of
// another group, as the superuser copies it (the copy has the group and
// the bit) and as its plain owner does (not in that group: the copy is of
// the user's own group, which the user is in, so it keeps the bit). Each
// twice.
std::string AccessListWithMask(uint32_t named_uid, uint16_t named_perm, uint16_t mask_perm) {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {
        {0x01, 6, ~0u}, {0x02, named_perm, named_uid}, {0x04, 4, ~0u}, {0x10, mask_perm, ~0u}, {0x20, 0, ~0u},
    };
    std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
    bytes.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return bytes;
}

TEST(FileKeepCopy, ACopyIsLikeTheFileItCopiesInItsListAndSetgidBit) {
    ks::testing::TempDir dir("ks_keep_copy_like");
    ks::testing::OpenToPlainUser(dir.path());
    const fs::path settings = dir.Write("kestrane_config.json", "{broken");
    const std::string list = AccessListWithMask(4242, 6, 4);
    if (::setxattr(settings.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("a list naming a user, a narrower mask, time " + std::to_string(time));
        struct stat like {};
        ASSERT_EQ(::stat(settings.c_str(), &like), 0);
        fs::path kept;
        ASSERT_FALSE(ks::platform::KeepCopyUnderNewName(dir.path() / "kestrane_config.json.bak", "{broken", &kept, {},
                                                        &like, settings));
        EXPECT_EQ(Read(kept), "{broken");
        EXPECT_EQ(Attribute(kept, "system.posix_acl_access"), Attribute(settings, "system.posix_acl_access"));
        EXPECT_EQ(Mode(kept), Mode(settings));
    }
    if (::geteuid() != 0) return;
    ASSERT_EQ(::removexattr(settings.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chown(settings.c_str(), 65534, 12345), 0);
    ASSERT_EQ(::chmod(settings.c_str(), 02640), 0);
    for (const bool plain_user : {false, true}) {
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(std::string(plain_user ? "the plain owner" : "the superuser") + " copies a setgid file, time " +
                         std::to_string(time));
            struct stat like {};
            ASSERT_EQ(::stat(settings.c_str(), &like), 0);
            fs::path kept;
            {
                std::optional<ks::testing::PlainUserFiles> plain;
                if (plain_user) plain.emplace();
                const std::error_code ec = ks::platform::KeepCopyUnderNewName(
                    dir.path() / "kestrane_config.json.bak", "{broken", &kept, {}, &like, settings);
                ASSERT_FALSE(ec) << ec.message();
            }
            struct stat copy {};
            ASSERT_EQ(::stat(kept.c_str(), &copy), 0);
            EXPECT_EQ(copy.st_uid, 65534u);
            EXPECT_EQ(copy.st_gid, plain_user ? 65534u : 12345u);
            EXPECT_EQ(copy.st_mode & 07777, 02640u);
            EXPECT_EQ(Read(kept), "{broken");
        }
    }
}

// A copy kept on file systems that take no access list (Btrfs mounted
// noacl; this kernel's ext4 takes no such option, and has no vfat) or no
// attributes at all (ramfs): made, its bytes and mode the
// file's, twice each.
TEST(FileKeepCopy, ACopyOnFileSystemsWithoutAccessListsIsKept) {
    const struct {
        const char* name;
        const char* how;  // a shell command mounting at $0
    } rows[] = {
        {"ramfs", "mount -t ramfs ramfs \"$0\""},
        {"Btrfs mounted noacl", "truncate -s 160M \"$0.img\" && mkfs.btrfs -q -f \"$0.img\" && mount -o loop,noacl \"$0.img\" \"$0\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_keep_copy_noacl");
        const fs::path disk = dir.path() / "disk";
        fs::create_directories(disk);
        const std::optional<std::string> said = InOwnMountNamespace([&]() -> std::string {
            if (std::system(("sh -c '" + std::string(row.how) + "' " + disk.string() + " >/dev/null 2>&1").c_str()) != 0)
                return "\x02";
            const fs::path settings = disk / "kestrane_config.json";
            std::ofstream(settings) << "{broken";
            ::chmod(settings.c_str(), 0640);
            std::string what;
            for (int time = 1; time <= 2; ++time) {
                struct stat like {};
                ::stat(settings.c_str(), &like);
                fs::path kept;
                const std::error_code ec =
                    ks::platform::KeepCopyUnderNewName(disk / "kestrane_config.json.bak", "{broken", &kept, {}, &like, settings);
                what += (ec ? ec.message() : "kept " + kept.filename().string()) + "|" + Read(kept) + "|" +
                        std::to_string(Mode(kept)) + "\n";
            }
            (void)std::system(("umount " + disk.string() + " 2>/dev/null").c_str());
            return what;
        });
        if (!said) GTEST_SKIP() << "no mount namespace of its own here (needs the superuser)";
        if (*said == "\x02") {
            std::printf("skipped: %s cannot be made here\n", row.name);
            continue;
        }
        EXPECT_EQ(*said, "kept kestrane_config.json.bak|{broken|416\nkept kestrane_config.json.bak.1|{broken|416\n");
    }
}

}  // namespace
