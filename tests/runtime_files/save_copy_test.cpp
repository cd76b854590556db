// Save files: written to a temporary copy, replacing the file in one step at
// close; interrupted copies are removed at the next save mount.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "child_process/child_process.h"
#include "file_fixture.h"

namespace ks::testing {
namespace {

namespace fs = std::filesystem;

class SaveCopy : public FileFixture {
protected:
    // The base constructor has already set up the game and user folders, so the save folder can be
    // mounted on top of them.
    SaveCopy() {
        fs::create_directories(save());
        EXPECT_EQ(runtime_file_mount("/savedata0", save().c_str()), 0);
    }
    // Runs before the base destroys its temporary folder, so the mount is gone before the folder
    // it points to.
    ~SaveCopy() override { runtime_file_unmount("/savedata0"); }
    fs::path save() const { return dir().path() / "save"; }

    // Walks all levels, hidden folders included, but does not enter symlinked folders, which is
    // the iterator's default.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(save()))
            if (e.path().string().ends_with(".dhtmp")) names.push_back(e.path().filename());
        return names;
    }
};

constexpr int kWriteTruncate = 0x401, kReadWrite = 0x2, kWriteCreate = 0x201;

TEST_F(SaveCopy, WritesAppearAtCloseAndReadersSeeThemFirst) {
    dir().Write("save/slot.bin", "old contents");
    const int writer = runtime_file_open("/savedata0/slot.bin", kWriteTruncate);
    ASSERT_GE(writer, 3);
    EXPECT_EQ(runtime_file_write(writer, "new", 3), 3);
    EXPECT_EQ(read_host(save() / "slot.bin"), "old contents");  // the file itself is untouched
    // Reading by guest path finds the writer's copy while the host file still holds the old bytes;
    // stat and access below go through the guest path as well.
    EXPECT_EQ(read_all("/savedata0/slot.bin"), "new");          // a reader sees the pending copy
    unsigned char record[120];
    ASSERT_EQ(runtime_file_stat("/savedata0/slot.bin", record), 0);
    // Byte 72 is the lowest byte of the 8-byte size, enough for a size of 3.
    EXPECT_EQ(record[72], 3);
    EXPECT_EQ(runtime_file_access("/savedata0/slot.bin", 4), 0);
    EXPECT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(runtime_file_close(writer), 0);
    EXPECT_EQ(read_host(save() / "slot.bin"), "new");
    EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(SaveCopy, ModesKeepOrDropTheOldContents) {
    // Read-write starts from a copy of the old bytes, so AB over "old contents" gives "ABd
    // contents". The last two rows show that a close without a write replaces nothing, even when
    // the open asked for truncation.
    const struct {
        const char* name;
        int flags;
        const char* written;
        const char* after;
    } cases[] = {
        {"read-write", kReadWrite, "AB", "ABd contents"},
        {"append", 0x9, "++", "old contents++"},
        {"truncate", kWriteTruncate, "t", "t"},
        {"unwritten", kReadWrite, "", "old contents"},
        {"unwritten truncate", kWriteTruncate, "", "old contents"},
    };
    for (const auto& c : cases) {
        dir().Write("save/f", "old contents");
        const int fd = runtime_file_open("/savedata0/f", c.flags);
        ASSERT_GE(fd, 3) << c.name;
        const size_t n = std::strlen(c.written);
        // Rows with an empty string make no write call at all, not a write of zero bytes.
        if (n) {
            EXPECT_EQ(runtime_file_write(fd, c.written, n), static_cast<ssize_t>(n)) << c.name;
        }
        EXPECT_EQ(runtime_file_close(fd), 0) << c.name;
        EXPECT_EQ(read_host(save() / "f"), c.after) << c.name;
        EXPECT_THAT(temporaries(), ::testing::IsEmpty()) << c.name;
    }
    EXPECT_EQ(runtime_file_open("/savedata0/absent", kReadWrite), -ENOENT);
    // Create plus exclusive fails because the loop left f in place.
    EXPECT_EQ(runtime_file_open("/savedata0/f", 0xA01), -EEXIST);
    const int fd = runtime_file_open("/savedata0/created", kWriteCreate);
    EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_FALSE(fs::exists(save() / "created"));  // created but never written: nothing
}

TEST_F(SaveCopy, TwoWritersTheLastClosedWins) {
    dir().Write("save/f", "base");
    // Its copy starts as "base" and becomes "1ase" after the write. The second writer then appends
    // to that and closes with "1ase2". When the first closes, its own "1ase" replaces the file and
    // the 2 is lost: copies are not merged.
    const int first = runtime_file_open("/savedata0/f", kReadWrite);
    EXPECT_EQ(runtime_file_write(first, "1", 1), 1);
    const int second = runtime_file_open("/savedata0/f", 0x9);  // starts from the pending copy
    EXPECT_EQ(runtime_file_write(second, "2", 1), 1);
    EXPECT_EQ(runtime_file_close(second), 0);
    EXPECT_EQ(read_host(save() / "f"), "1ase2");
    EXPECT_EQ(runtime_file_close(first), 0);
    EXPECT_EQ(read_host(save() / "f"), "1ase");
}

TEST_F(SaveCopy, AFailedReplacementKeepsTheOldFile) {
    dir().Write("save/f", "old");
    const int fd = runtime_file_open("/savedata0/f", kWriteTruncate);
    EXPECT_EQ(runtime_file_write(fd, "new", 3), 3);
    // The target becomes a folder with something in it: the rename must fail.
    fs::remove(save() / "f");
    // A rename cannot put a file over a folder, which makes the close fail after the write has
    // succeeded.
    dir().Write("save/f/keep", "kept");
    ::testing::internal::CaptureStderr();
    const int rc = runtime_file_close(fd);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(rc, 0);
    EXPECT_THAT(err, ::testing::MatchesRegex(
                         "Runtime: save file /savedata0/f not replaced \\(.+\\); the old one is kept\n"));
    EXPECT_EQ(read_host(save() / "f/keep"), "kept");
    // The copy is removed even when the replacement fails, so the new contents are dropped and
    // nothing is left for a later mount.
    EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(SaveCopy, MountRemovesInterruptedCopiesOnly) {
    const fs::path outside = dir().path() / "outside";
    for (const char* name : {"save/a.bin.3.dhtmp", "save/x/y/z/w.dhtmp", "save/.hidden/h.dhtmp",
                             "save/a/b/c/d/e/deep.dhtmp", "save/.dhtmp", "save/keep.bin",
                             "outside/o.dhtmp"})
        dir().Write(name, "x");
    // The link leads to a folder with a matching name in it, so following it would delete a file
    // outside the save.
    fs::create_directory_symlink(outside, save() / "link");
    dir().Write("save/open.bin", "open");
    // Opening for writing makes the temporary copy at once, before any write. It is in use, so the
    // cleanup must tell it from an interrupted one.
    const int open_fd = runtime_file_open("/savedata0/open.bin", kReadWrite);
    ASSERT_GE(open_fd, 3);
    // Five files written above plus the copy of open.bin; the one behind the link is not counted.
    ASSERT_EQ(temporaries().size(), 6u);

    ::testing::internal::CaptureStdout();
    // Mounting the same folder under a second name starts the cleanup while /savedata0 still has a
    // file open.
    ASSERT_EQ(runtime_file_mount("/savedata1", save().c_str()), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    runtime_file_unmount("/savedata1");
    const std::string line = " (a save interrupted earlier; the file it would have replaced is intact)";
    // Two of the six go: one at the top and one three folders down. The order is left open because
    // folder iteration has none.
    EXPECT_THAT(ks::test::Lines(out),
                ::testing::UnorderedElementsAre(
                    "Runtime: removed " + (save() / "a.bin.3.dhtmp").string() + line,
                    "Runtime: removed " + (save() / "x/y/z/w.dhtmp").string() + line));
    // Copies inside a hidden folder stay, and so does a file whose whole name is the suffix.
    EXPECT_TRUE(fs::exists(save() / ".hidden/h.dhtmp"));
    EXPECT_TRUE(fs::exists(save() / "a/b/c/d/e/deep.dhtmp"));  // deeper than four folders
    EXPECT_TRUE(fs::exists(save() / ".dhtmp"));
    EXPECT_TRUE(fs::exists(outside / "o.dhtmp"));               // never through a link
    EXPECT_TRUE(fs::exists(save() / "keep.bin"));
    EXPECT_EQ(runtime_file_write(open_fd, "!", 1), 1);          // the open copy survived
    EXPECT_EQ(runtime_file_close(open_fd), 0);
    // The surviving copy still replaces its file at close: "!" over the first byte of "open" gives
    // "!pen".
    EXPECT_EQ(read_host(save() / "open.bin"), "!pen");
}

} // namespace
} // namespace ks::testing
