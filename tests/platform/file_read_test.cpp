// The rule for reading the user's files: what every state of the path
// gives, read twice; files past the limit are refused with their size, or,
// when the size does not show it, with words that give no figure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "launcher_fixture/path_failures.h"
#include "platform/file_read_rule.h"
#include "platform/file_write_rule.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::platform::FileRead;
using ks::platform::WriteRefusal;

enum class Place {
    kNothing,
    kSmallFile,
    kAtTheLimit,
    kPastTheLimit,
    kFiveGiB,
    kGrowsWhileRead,
    kProcFile,
    kNamedPipe,
    kLinkToZero,
    kFolder,
    kSocket,
    kUnreadable,
};

// The file that the stand-in read makes grow, once, before its first read.
fs::path g_growing;
bool g_grown = false;
ssize_t ReadAfterGrowing(int fd, void* data, size_t size) {
    if (!g_grown) {
        g_grown = true;
        std::ofstream(g_growing, std::ios::app) << std::string(100, 'g');
    }
    return ::read(fd, data, size);
}

TEST(FileRead, EveryStateOfThePathTwice) {
    constexpr size_t kSmall = 64;
    constexpr size_t kLarge = size_t{4} << 20;
    const std::error_code too_large = std::make_error_code(std::errc::file_too_large);
    const struct {
        const char* name;
        Place place;
        size_t limit;
        std::error_code error;  // none: read
        std::string words;      // the size limit's words; "" for none
    } rows[] = {
        {"nothing there", Place::kNothing, kSmall, {ENOENT, std::generic_category()}, ""},
        {"a file under the limit", Place::kSmallFile, kSmall, {}, ""},
        {"a file at the limit", Place::kAtTheLimit, kSmall, {}, ""},
        {"a file one byte past the limit", Place::kPastTheLimit, kSmall, too_large, "larger than 64 bytes: 65 bytes"},
        {"a file of 5 GiB", Place::kFiveGiB, kLarge, too_large, "larger than 4 MiB: 5368709120 bytes"},
        {"a file that grows past the limit while it is read", Place::kGrowsWhileRead, kSmall, too_large,
         "larger than 64 bytes: 160 bytes"},
        {"a /proc file, which tells no size", Place::kProcFile, kSmall, too_large,
         "larger than 64 bytes: more than that was read from it"},
        {"a named pipe nobody writes to", Place::kNamedPipe, kSmall, WriteRefusal::kNamedPipe, ""},
        {"a link to /dev/zero", Place::kLinkToZero, kSmall, WriteRefusal::kCharacterDevice, ""},
        {"a folder", Place::kFolder, kSmall, WriteRefusal::kFolder, ""},
        {"a socket", Place::kSocket, kSmall, WriteRefusal::kSocket, ""},
        {"a file the user may write but not read", Place::kUnreadable, kSmall, {EACCES, std::generic_category()}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_read_rule");
        ks::testing::OpenToPlainUser(dir.path());
        fs::path path = dir.path() / "kestrane.ini";
        std::string text;
        int socket_fd = -1;
        switch (row.place) {
        case Place::kNothing: break;
        case Place::kSmallFile: text = "key.cross=Q\n"; break;
        case Place::kAtTheLimit: text = std::string(kSmall, 'a'); break;
        case Place::kPastTheLimit: text = std::string(kSmall + 1, 'a'); break;
        case Place::kGrowsWhileRead: text = std::string(60, 'a'); break;
        case Place::kFiveGiB:
            dir.Write("kestrane.ini", "key.cross=Q\n");
            fs::resize_file(path, uint64_t{5} << 30);
            break;
        case Place::kProcFile: path = "/proc/self/status"; break;
        case Place::kNamedPipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Place::kLinkToZero: fs::create_symlink("/dev/zero", path); break;
        case Place::kFolder: fs::create_directory(path); break;
        case Place::kSocket: {
            socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            break;
        }
        case Place::kUnreadable:
            dir.Write("kestrane.ini", "key.cross=Q\n");
            ks::testing::MakeWriteOnlyToPlainUser(path);
            break;
        }
        if (!text.empty()) dir.Write("kestrane.ini", text);
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE("time " + std::to_string(time));
            ks::platform::FileReadCalls calls;
            if (row.place == Place::kGrowsWhileRead) {
                // The second time it is past the limit already, by its size.
                g_growing = path;
                g_grown = false;
                calls.read = &ReadAfterGrowing;
            }
            FileRead read;
            {
                std::optional<ks::testing::PlainUserFiles> plain;
                if (row.place == Place::kUnreadable) {
                    plain.emplace();
                    if (!plain->Reaches(dir.path())) GTEST_SKIP() << plain->Why();
                }
                read = ks::platform::ReadWholeFile(path, row.limit, calls);
            }
            EXPECT_EQ(read.error, row.error) << read.error.message();
            EXPECT_EQ(read.too_large, row.words);
            EXPECT_EQ(read.Missing(), row.place == Place::kNothing);
            if (!row.error) EXPECT_EQ(read.bytes, text);
            else EXPECT_EQ(read.bytes, "") << "no part of a file is given";
        }
        if (row.place == Place::kNamedPipe) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
        if (socket_fd >= 0) ::close(socket_fd);
    }
}

}  // namespace
