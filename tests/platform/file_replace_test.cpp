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
