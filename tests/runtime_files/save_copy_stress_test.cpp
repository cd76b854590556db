// Many threads writing, reading and mounting at once: every read sees a
// prefix of one writer's version, the file ends as one whole version, and
// no temporary copy is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "file_fixture.h"

namespace ks::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWriters = 4, kReaders = 4, kRounds = 150;
constexpr size_t kPayload = 6000;

uint8_t byte_of(uint32_t version, size_t i) { return static_cast<uint8_t>(version * 31 + i); }

// True when the bytes are a prefix of some version: a 4-byte version number,
// then that version's payload.
bool prefix_of_a_version(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return true;
    uint32_t version;
    std::memcpy(&version, bytes.data(), 4);
    if (bytes.size() > 4 + kPayload) return false;
    for (size_t i = 4; i < bytes.size(); ++i)
        if (bytes[i] != byte_of(version, i - 4)) return false;
    return true;
}

class SaveCopyStress : public FileFixture {};

TEST_F(SaveCopyStress, WritersReadersAndMountsAtOnce) {
    const fs::path save = dir().path() / "save";
    fs::create_directories(save);
    ASSERT_EQ(runtime_file_mount("/savedata0", save.c_str()), 0);
    std::atomic<bool> failed{false};
    std::atomic<int> writers_left{kWriters};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (uint32_t round = 0; round < kRounds; ++round) {
                const uint32_t version = (round << 4) | static_cast<uint32_t>(w);
                std::vector<uint8_t> bytes(4 + kPayload);
                std::memcpy(bytes.data(), &version, 4);
                for (size_t i = 0; i < kPayload; ++i) bytes[4 + i] = byte_of(version, i);
                const int fd = runtime_file_open("/savedata0/shared", 0x601);
                if (fd < 0 || runtime_file_write(fd, bytes.data(), 100) != 100 ||
                    runtime_file_write(fd, bytes.data() + 100, bytes.size() - 100) !=
                        static_cast<ssize_t>(bytes.size() - 100) ||
                    runtime_file_close(fd) != 0)
                    failed = true;
            }
            --writers_left;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            while (writers_left > 0) {
                const int fd = runtime_file_open("/savedata0/shared", 0);
                if (fd == -ENOENT) continue;
                if (fd < 0) {
                    failed = true;
                    continue;
                }
                std::vector<uint8_t> bytes(8 + kPayload);
                const ssize_t n = runtime_file_read(fd, bytes.data(), bytes.size());
                runtime_file_close(fd);
                bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
                if (n < 0 || !prefix_of_a_version(bytes)) failed = true;
            }
        });
    }
    threads.emplace_back([&] {
        while (writers_left > 0) {
            runtime_file_mount("/savedata1", save.c_str());
            runtime_file_unmount("/savedata1");
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed);
    const std::string final_bytes = read_host(save / "shared");
    EXPECT_EQ(final_bytes.size(), 4 + kPayload);
    EXPECT_TRUE(prefix_of_a_version(std::vector<uint8_t>(final_bytes.begin(), final_bytes.end())));
    for (const auto& e : fs::directory_iterator(save)) EXPECT_EQ(e.path().filename(), "shared");
    runtime_file_unmount("/savedata0");
}

// Writes racing the close of their descriptor never land in the file the
// next open is handed (the host reuses the lowest free descriptor number at
// once): every file written afterwards holds exactly what its own writer
// wrote, a save copy that replaces its target at close among them.
TEST_F(SaveCopyStress, WritesRacingACloseStayOutOfTheNextOpenedFile) {
    const fs::path save = dir().path() / "save";
    fs::create_directories(save);
    ASSERT_EQ(runtime_file_mount("/savedata0", save.c_str()), 0);
    constexpr int kCloseRounds = 500, kScribblers = 2, kSaveEvery = 50;
    const std::string good(64, 'g');
    std::atomic<int> victim{-1};
    std::atomic<bool> done{false};
    std::vector<std::thread> scribblers;
    for (int i = 0; i < kScribblers; ++i)
        scribblers.emplace_back([&] {
            const char junk[8] = {'j', 'j', 'j', 'j', 'j', 'j', 'j', 'j'};
            while (!done) {
                const int fd = victim.load();
                if (fd >= 0) runtime_file_write(fd, junk, sizeof junk);
            }
        });
    int torn = 0;
    for (int round = 0; round < kCloseRounds; ++round) {
        const bool to_save = round % kSaveEvery == 0;
        const int fd = runtime_file_open("/data/victim", 0x601);
        ASSERT_GE(fd, 0);
        victim = fd;
        std::this_thread::yield();
        ASSERT_EQ(runtime_file_close(fd), 0);
        // A listing (no host descriptor) takes the guest number back, so the
        // next file gets a new guest number but the freed host one.
        const int listing = runtime_file_open("/data", 0);
        ASSERT_EQ(listing, fd);
        const char* next = to_save ? "/savedata0/slot" : "/data/next";
        const int written = runtime_file_open(next, 0x601);
        ASSERT_GE(written, 0);
        ASSERT_EQ(runtime_file_write(written, good.data(), good.size()), static_cast<ssize_t>(good.size()));
        victim = -1;
        ASSERT_EQ(runtime_file_close(written), 0);
        ASSERT_EQ(runtime_file_close(listing), 0);
        if (read_host(to_save ? save / "slot" : user() / "data" / "next") != good) ++torn;
    }
    done = true;
    for (auto& t : scribblers) t.join();
    EXPECT_EQ(torn, 0) << "files that received another descriptor's writes";
    runtime_file_unmount("/savedata0");
}

} // namespace
} // namespace ks::testing
