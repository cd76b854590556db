#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
// and nothing is put in its place. Both temporary-name forms.
TEST(FileReplacement, ThroughLinksInEveryPathState) {
    using ks::testing::PathStateKind;
    const ReplaceOptions unique_name{.through_links = true};
    const ReplaceOptions fixed_name{.temp_suffix = ".part", .through_links = true};
    const struct {
        PathStateKind state;
        int error;  // 0: written
    } errors[] = {
        {PathStateKind::kAbsent, 0},
        {PathStateKind::kPresent, 0},
        {PathStateKind::kLinkToFile, 0},
        {PathStateKind::kChainToFile, 0},
        {PathStateKind::kLinkToNothing, 0},
        {PathStateKind::kLinkIntoMissingFolder, ENOENT},
        {PathStateKind::kLinkOnTheWayToNothing, ENOENT},
        {PathStateKind::kLinkLoop, ELOOP},
        {PathStateKind::kLinkIntoClosedFolder, EACCES},
        {PathStateKind::kLinkWithTooLongName, ENAMETOOLONG},
        {PathStateKind::kLinkToFolder, EISDIR},
    };
    for (const ReplaceOptions& options : {unique_name, fixed_name}) {
        for (const ks::testing::PathStateRow& row : ks::testing::WrittenPathStates()) {
            SCOPED_TRACE(std::string(row.name) + (options.temp_suffix.empty() ? "" : ", fixed temporary name"));
            if (row.state == PathStateKind::kLinkIntoClosedFolder && ::geteuid() == 0)
                continue;  // a closed folder holds back only a plain user (the launcher's tables drop to one)
            int error = -1;
            for (const auto& e : errors)
                if (e.state == row.state) error = e.error;
            ks::testing::TempDir dir("ks_replace");
            fs::create_directories(dir.path() / "here");
            const ks::testing::PlacedPath placed = ks::testing::PlacePath(
                row.state, dir.path() / "here" / "kestrane.ini", dir.path() / "elsewhere", "old");
            for (const char* bytes : {"first", "second"}) {
                const std::error_code ec = ks::platform::ReplaceFileContents(placed.path, bytes, options);
                EXPECT_EQ(ec.value(), error) << bytes << ": " << ec.message();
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

}  // namespace
