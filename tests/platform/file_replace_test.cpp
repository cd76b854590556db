#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_replace.h"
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
// to nothing is replaced either way (its callers decide before).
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
        const bool through = c.through_links && !c.to_nothing;
        EXPECT_EQ(Read(path), "new");
        if (c.hops > 0) EXPECT_EQ(fs::is_symlink(path), through) << "the link stays";
        if (through) {
            EXPECT_EQ(Read(target), "new");
            EXPECT_EQ(Mode(target), 0640u);
        } else if (c.hops > 0 && !c.to_nothing) {
            EXPECT_EQ(Read(target), "old");
        }
        if (c.to_nothing) EXPECT_FALSE(fs::exists(target));
        for (const char* folder : {"here", "synced"})
            for (const std::string& name : Names(dir.path() / folder))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
    }
}

}  // namespace
