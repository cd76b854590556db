// The shader store's folder: queued whole-file writes, reads, the walk by
// kind, names that are not plain file names, emptying a stale store, a store
// that cannot be written, and the writes a stop finds queued.
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "child_process/child_process.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/blob_store.h"
#include "runtime/registry/runtime_stop.h"
#include "temp_dir/temp_dir.h"

namespace {

using Vulkan::BlobKind;
using Vulkan::BlobStore;
namespace fs = std::filesystem;

std::vector<u8> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(BlobStore, SavesAreWrittenWholeAndReadBack) {
    ks::testing::TempDir temp{"blob_store"};
    const fs::path folder = temp.path() / "cache" / "CUSA00001";
    BlobStore store;
    EXPECT_FALSE(store.Save(BlobKind::Key, "g_1", Bytes("early")));   // closed
    ASSERT_TRUE(store.Open(folder));
    ASSERT_TRUE(store.Save(BlobKind::Key, "g_1", Bytes("first")));
    ASSERT_TRUE(store.Save(BlobKind::Key, "g_1", Bytes("second")));
    ASSERT_TRUE(store.Save(BlobKind::Meta, "1", Bytes("meta")));
    ASSERT_TRUE(store.Save(BlobKind::Spv, "0x1_0", Bytes("spv")));
    store.Flush();
    EXPECT_EQ(store.Load(BlobKind::Key, "g_1"), Bytes("second"));
    EXPECT_TRUE(store.Load(BlobKind::Key, "missing").empty());
    EXPECT_TRUE(fs::exists(folder / "0x1_0.spv"));

    std::vector<std::vector<u8>> keys;
    store.ForEachBlob(BlobKind::Key,
                      [&](std::string_view, std::vector<u8> b) { keys.push_back(std::move(b)); });
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], Bytes("second"));

    // Nothing but the blobs is in the folder: no temporary file is left.
    u32 files = 0;
    for (const auto& entry : fs::directory_iterator{folder}) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 3u);
    store.Close();
    EXPECT_FALSE(store.Save(BlobKind::Key, "g_2", Bytes("late")));
    EXPECT_TRUE(store.Load(BlobKind::Key, "g_1").empty());
}

// What the warm-up's reads give back: a regular file whole, and nothing for
// anything else, without waiting on a pipe put where a blob should be.
TEST(BlobStore, ReadsAWholeRegularFileOrNothing) {
    ks::testing::TempDir temp{"blob_read"};
    const fs::path file = temp.Write("file.key", "twelve bytes");
    temp.Write("empty.key", "");
    fs::create_directories(temp.path() / "folder.key");
    ASSERT_EQ(mkfifo((temp.path() / "pipe.key").c_str(), 0600), 0);
    fs::create_symlink(file, temp.path() / "link.key");
    struct Case {
        const char* name;
        u64 max_bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"file.key", 1 << 20, "twelve bytes"},
        {"file.key", 12, "twelve bytes"},
        {"file.key", 11, ""},
        {"link.key", 1 << 20, "twelve bytes"},
        {"empty.key", 1 << 20, ""},
        {"missing.key", 1 << 20, ""},
        {"folder.key", 1 << 20, ""},
        {"pipe.key", 1 << 20, ""},
    };
    // The same reads into one buffer reused from case to case (it starts
    // longer than any file): it holds exactly the latest file, or nothing.
    std::vector<u8> reused(64, 'x');
    for (const Case& c : cases) {
        const std::vector<u8> read = Vulkan::ReadWholeFile(temp.path() / c.name, c.max_bytes);
        EXPECT_EQ(std::string(read.begin(), read.end()), c.expected)
            << c.name << " at most " << c.max_bytes;
        EXPECT_EQ(Vulkan::ReadWholeFileInto(temp.path() / c.name, c.max_bytes, reused),
                  !c.expected.empty());
        EXPECT_EQ(std::string(reused.begin(), reused.end()), c.expected)
            << c.name << " at most " << c.max_bytes << " into a used buffer";
    }
}

TEST(BlobStore, NamesThatLeaveTheFolderAreRefused) {
    ks::testing::TempDir temp{"blob_store"};
    BlobStore store;
    ASSERT_TRUE(store.Open(temp.path() / "store"));
    for (const char* name : {"../escape", "a/b", "", "..", "."}) {
        EXPECT_FALSE(store.Save(BlobKind::Bin, name, Bytes("x"))) << name;
    }
    store.Close();
    EXPECT_FALSE(fs::exists(temp.path() / "escape.bin"));
}

TEST(BlobStore, AFolderThatIsAFileIsNotUsed) {
    ks::testing::TempDir temp{"blob_store"};
    const fs::path file = temp.Write("taken", "x");
    BlobStore store;
    EXPECT_FALSE(store.Open(file));
    EXPECT_FALSE(store.Save(BlobKind::Bin, "profile", Bytes("x")));
}

TEST(BlobStore, EmptyingAStaleStoreKeepsOtherFiles) {
    ks::testing::TempDir temp{"blob_store"};
    const fs::path folder = temp.path() / "store";
    BlobStore store;
    ASSERT_TRUE(store.Open(folder));
    store.Save(BlobKind::Bin, "profile", Bytes("p"));
    store.Save(BlobKind::Key, "c_1", Bytes("k"));
    temp.Write("store/notes.txt", "mine");
    store.RemoveAllBlobs();
    EXPECT_FALSE(fs::exists(folder / "profile.bin"));
    EXPECT_FALSE(fs::exists(folder / "c_1.key"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

// A folder that went away after the store opened fails every write: the
// store says so once, with the reason, and counts every failure.
TEST(BlobStore, AStoreThatCannotBeWrittenSaysSoOnce) {
    ks::testing::TempDir temp{"blob_store"};
    const fs::path folder = temp.path() / "store";
    BlobStore store;
    ASSERT_TRUE(store.Open(folder));
    fs::remove_all(folder);
    ::testing::internal::CaptureStderr();
    for (const char* name : {"c_1", "c_2", "c_3"}) {
        EXPECT_TRUE(store.Save(BlobKind::Key, name, Bytes("k")));
    }
    store.Flush();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.FailedWrites(), 3u);
    const auto lines = ks::test::Lines(err);
    const auto said = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("cannot be written") != std::string::npos;
    });
    EXPECT_EQ(said, 1) << err;
    EXPECT_THAT(err, ::testing::HasSubstr(folder.string()));
    store.Close();
}

constexpr int kStopChildWrites = 40;
constexpr int kStopChildCode = 7;

// Run by the test below in a child process: queues writes and stops the
// process at once through the runtime's stop, as a guest exit does.
TEST(BlobStoreStopChild, QueuesWritesThenStops) {
    if (!ks::test::IsChild()) GTEST_SKIP() << "runs in the child of StopWaitsForTheQueuedWrites";
    const char* folder = std::getenv("KS_TEST_STORE_FOLDER");
    ASSERT_NE(folder, nullptr);
    static BlobStore store;   // never destroyed: the stop ends the process
    ASSERT_TRUE(store.Open(folder));
    const std::vector<u8> bytes(16 << 10, 0x5A);
    for (int i = 0; i < kStopChildWrites; ++i) {
        store.Save(BlobKind::Spv, "0x" + std::to_string(i) + "_0", bytes);
    }
    runtime_stop(kStopChildCode);
}

TEST(BlobStore, StopWaitsForTheQueuedWrites) {
    if (ks::test::IsChild()) GTEST_SKIP();
    ks::testing::TempDir temp{"blob_store"};
    const fs::path folder = temp.path() / "store";
    const ks::test::ChildResult child = ks::test::RunSelf(
        "BlobStoreStopChild.QueuesWritesThenStops", {{"KS_TEST_STORE_FOLDER", folder.string()}});
    ASSERT_EQ(child.exit_code, kStopChildCode) << child.out << child.err;
    int written = 0;
    for (const auto& entry : fs::directory_iterator{folder}) {
        EXPECT_EQ(entry.path().extension(), ".spv") << entry.path();
        EXPECT_EQ(fs::file_size(entry.path()), 16u << 10) << entry.path();
        ++written;
    }
    EXPECT_EQ(written, kStopChildWrites);
}

} // namespace
