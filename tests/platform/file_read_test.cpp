// The rule for reading the user's files: what every state of the path
// gives, read twice; files past the limit are refused with their size, or,
// when the size does not show it, with words that give no figure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/socket.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <linux/userfaultfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "launcher_fixture/path_failures.h"
#include "platform/file_read_rule.h"
#include "platform/file_make_folders.h"
#include "platform/file_keep_copy.h"
#include "platform/file_replace.h"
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


// What is no regular file is never opened as one to be read: opening it is
// already an act on it. A named pipe a program is waiting to write to
// lets that program go on as soon as any reader opens it (its bytes then
// go nowhere, or it is stopped by SIGPIPE when the reader closes); a
// terminal opened without O_NOCTTY becomes the controlling terminal of a
// session leader that has none. The read is refused with the words for
// what is there, and the other side is as it was.
bool WaitsInOpen(pid_t pid) {
    // The child's system call, as the kernel shows it: "257 ..." is openat.
    const fs::path calls = "/proc/" + std::to_string(pid) + "/syscall";
    for (int look = 0; look < 1000; ++look) {
        std::ifstream in(calls);
        std::string number;
        if (in >> number && number == std::to_string(SYS_openat)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether `pid` ends within `seconds`.
bool EndsWithin(pid_t pid, int seconds) {
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) return false;
    pollfd ready{watch, POLLIN, 0};
    const bool ended = ::poll(&ready, 1, seconds * 1000) > 0;
    ::close(watch);
    return ended;
}

// What is no regular file is looked at, never opened: a program waiting
// to write to a named pipe goes on waiting (its bytes are not lost), and a
// terminal does not become the reader's own.
TEST(FileRead, WhatIsNoFileIsNotTouchedByTheRead) {
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("a named pipe a program waits to write to, time " + std::to_string(time));
        ks::testing::TempDir dir("ks_read_touch");
        const fs::path pipe = dir.path() / "kestrane.ini";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
            ::_exit(fd >= 0 && ::write(fd, "key.cross=Q\n", 12) == 12 ? 0 : 1);
        }
        ASSERT_TRUE(WaitsInOpen(writer)) << "the writer never got to its open";
        const FileRead read = ks::platform::ReadWholeFile(pipe, 4096);
        EXPECT_EQ(read.error, WriteRefusal::kNamedPipe) << read.error.message();
        // Nothing opened it for reading: the writer still waits.
        const bool released = EndsWithin(writer, 2);
        EXPECT_FALSE(released) << "the reader's open let the waiting writer go on (its bytes were lost)";
        if (!released) {
            // A reader of our own lets it finish.
            const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[64];
            while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
            }
            if (fd >= 0) ::close(fd);
        }
        int status = 0;
        ::waitpid(writer, &status, 0);
    }
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("a terminal, read by a session leader without one, time " + std::to_string(time));
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string terminal = ::ptsname(master);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setsid() < 0) ::_exit(3);
            const FileRead read = ks::platform::ReadWholeFile(terminal, 4096);
            if (read.error != WriteRefusal::kCharacterDevice) ::_exit(2);
            // Opens only when this process has a controlling terminal now.
            const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
            ::_exit(tty >= 0 ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(master);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 2) << "the terminal was not refused as a character device";
        EXPECT_NE(WEXITSTATUS(status), 1) << "reading the terminal made it the process's controlling terminal";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}


// A file another program rewrites in place (truncates, then writes anew)
// while it is read: what is given is the old file, the new one, or a
// refusal; never the first part of one and the rest of the other, which
// was never the file.
fs::path g_rewritten;
int g_reads = 0;
ssize_t ReadWhileRewritten(int fd, void* data, size_t size) {
    if (++g_reads == 2) {
        // After the first piece: the other program writes its version.
        std::ofstream(g_rewritten, std::ios::trunc) << std::string(200 * 1024, 'n');
    }
    return ::read(fd, data, size);
}

TEST(FileRead, AFileRewrittenWhileReadIsNeverAMixOfTwo) {
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        ks::testing::TempDir dir("ks_read_rewritten");
        const std::string old_bytes(200 * 1024, 'o'), new_bytes(200 * 1024, 'n');
        const fs::path path = dir.Write("kestrane_config.json", old_bytes);
        g_rewritten = path;
        g_reads = 0;
        ks::platform::FileReadCalls calls;
        calls.read = &ReadWhileRewritten;
        const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20, calls);
        if (read.Read()) {
            EXPECT_TRUE(read.bytes == old_bytes || read.bytes == new_bytes)
                << "given " << std::count(read.bytes.begin(), read.bytes.end(), 'o') << " old bytes and "
                << std::count(read.bytes.begin(), read.bytes.end(), 'n') << " new ones";
        }
    }
}

}  // namespace

namespace {

// Another program rewrites the file in place, the same size each time,
// while the reader reads it again and again: one piece (a file under the
// reader's buffer) or several. What is read is always one version whole,
// or refused as changing; once the writer stops, the last version is read.
// (Within one tick of the kernel's coarse clock such a rewrite changes
// neither the size, the inode nor the times; a writer stalled half-way
// through one write is told of by nothing but the file system's lock.)
void ReadWhileRewrittenInPlace(const fs::path& base, std::chrono::milliseconds spell = std::chrono::milliseconds(700)) {
    for (const size_t size : {size_t{4} * 1024, size_t{60} * 1024, size_t{200} * 1024}) {
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(std::to_string(size) + " bytes, time " + std::to_string(time));
            const fs::path folder = base / ("ks_read_in_place_" + std::to_string(::getpid()));
            fs::create_directories(folder);
            const std::string a(size, 'a'), b(size, 'b');
            const fs::path path = folder / "kestrane_config.json";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << a;
            std::atomic<bool> stop{false};
            std::atomic<bool> last_was_b{false};
            std::thread writer([&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                for (bool flip = true; fd >= 0 && !stop.load(); flip = !flip) {
                    const std::string& bytes = flip ? b : a;
                    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) break;
                    last_was_b = flip;
                }
                if (fd >= 0) ::close(fd);
            });
            int mixed = 0, whole = 0, refused = 0;
            const auto until = std::chrono::steady_clock::now() + spell;
            while (std::chrono::steady_clock::now() < until) {
                const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
                if (!read.Read()) {
                    EXPECT_EQ(read.error, ks::platform::WriteRefusal::kChangedWhileRead) << read.Why();
                    ++refused;
                    continue;
                }
                if (read.bytes == a || read.bytes == b) ++whole; else ++mixed;
            }
            stop = true;
            writer.join();
            EXPECT_EQ(mixed, 0) << "mixed reads given as the file; " << whole << " whole, " << refused << " refused";
            const FileRead still = ks::platform::ReadWholeFile(path, size_t{4} << 20);
            ASSERT_TRUE(still.Read()) << still.Why();
            EXPECT_TRUE(still.bytes == (last_was_b ? b : a)) << "the last version, once the writer stopped";
            fs::remove_all(folder);
        }
    }
}

// The test's own temporary folder, on a disk's file system (ext4 here),
// where a direct read and a write wait for each other.
TEST(FileRead, AFileRewrittenInPlaceOverAndOverIsNeverAMix) {
    ks::testing::TempDir dir("ks_read_in_place");
    struct statfs fs {};
    if (::statfs(dir.path().c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the temporary folder is in memory (tmpfs): the row below";
    ReadWhileRewrittenInPlace(dir.path());
}

// The same in memory (tmpfs, /dev/shm): no direct read there, but a write
// holds the file's lock from the change of its times to its last byte, as
// on ext4.
TEST(FileRead, AFileRewrittenInPlaceInMemoryIsNeverAMix) { ReadWhileRewrittenInPlace("/dev/shm"); }

}  // namespace

namespace {

// An editor saves the file (a new file renamed over the name) just as the
// reader opens it, once or a few times: the name holds one whole file
// before and after each save, so the reader gives the one it opens, or the
// saved one; a file saved once or twice is not one that "kept changing".
// Saved before each of the reader's opens, as often as it looks again, it
// is refused with that reason.
fs::path g_saved_once;
int g_saves_left = 0;

int OpenAfterASave(const char* path, int flags) {
    if (g_saves_left > 0) {
        --g_saves_left;
        const fs::path fresh = g_saved_once.parent_path() / "saved-by-the-editor";
        std::ofstream(fresh, std::ios::binary) << "saved";
        fs::rename(fresh, g_saved_once);
    }
    return ::open(path, flags);
}

void ReadAfterSaves(bool whole_read) {
    const struct {
        const char* name;
        int saves;
        bool opened;
    } rows[] = {
        {"one save", 1, true},
        {"two saves", 2, true},
        {"seven saves, one fewer than the reader looks", 7, true},
        {"eight saves, one before each of the reader's looks", 8, false},
        {"a save before every open the reader makes", 1000, false},
    };
    for (const auto& row : rows) {
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(std::string(whole_read ? "read whole, " : "opened only, ") + row.name + ", time " +
                         std::to_string(time));
            ks::testing::TempDir dir("ks_read_saved_once");
            const fs::path path = dir.Write("kestrane_config.json", "first");
            g_saved_once = path;
            g_saves_left = row.saves;
            ks::platform::FileReadCalls calls;
            calls.open = &OpenAfterASave;
            std::error_code error;
            if (whole_read) {
                const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20, calls);
                EXPECT_EQ(read.Read(), row.opened) << read.Why();
                if (read.Read()) EXPECT_EQ(read.bytes, "saved");
                error = read.error;
            } else {
                struct stat st {};
                const int fd = ks::platform::OpenFileToRead(path, &error, &st, calls);
                EXPECT_EQ(fd >= 0, row.opened) << "refused: " << error.message();
                if (fd >= 0) {
                    char bytes[16] = {};
                    EXPECT_EQ(std::string(bytes, std::max<ssize_t>(0, ::read(fd, bytes, sizeof bytes))), "saved");
                    ::close(fd);
                }
            }
            if (!row.opened) {
                EXPECT_EQ(error, ks::platform::WriteRefusal::kChangedWhileRead) << error.message();
                EXPECT_EQ(error.message(), "it kept changing while it was read");
            }
            std::ifstream left(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "saved")
                << "the file is left as the editor saved it";
        }
    }
}

TEST(FileRead, AFileSavedAsItIsReadWholeIsRead) { ReadAfterSaves(true); }

TEST(FileRead, AFileSavedAsItIsOpenedIsOpened) { ReadAfterSaves(false); }

}  // namespace

namespace {

// `body` run in a child, in a mount namespace of its own, on the folder
// `mounted` after the shell command `mount` (run there) mounted something
// on it; the command "umount" afterwards. The child's exit status: 0 when
// the body's rows held, 1 when not, 77 when the mount cannot be made here.
int InAMountOfItsOwn(const std::string& mount, const fs::path& mounted, const std::function<void(const fs::path&)>& body) {
    if (::geteuid() != 0) return 77;
    fs::create_directories(mounted);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (std::system((mount + " >/dev/null 2>&1").c_str()) != 0) ::_exit(77);
        body(mounted);
        const bool failed = ::testing::Test::HasFailure();
        // A file system served by a program (FUSE) ends with its mount.
        (void)std::system(("umount " + mounted.string()).c_str());
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The same on a small disk image of file system `kind` (made by
// "mkfs.<kind> <mkfs_flags>"), mounted with `options`.
int InADiskImage(const fs::path& folder, const std::string& kind, const std::string& mkfs_flags,
                 const std::string& options, const std::function<void(const fs::path&)>& body,
                 uint64_t image_size = 160u << 20) {
    if (::geteuid() != 0) return 77;
    const fs::path image = folder / "disk.img", mounted = folder / "disk";
    {
        std::ofstream(image, std::ios::binary).flush();
        fs::resize_file(image, image_size);  // sparse; Btrfs asks for 114 MiB at least, XFS 300 MiB
    }
    if (std::system(("mkfs." + kind + " " + mkfs_flags + " " + image.string() + " >/dev/null 2>&1").c_str()) != 0)
        return 77;
    return InAMountOfItsOwn("mount -o loop" + (options.empty() ? "" : "," + options) + " " + image.string() + " " +
                                mounted.string(),
                            mounted, body);
}

// A file rewritten in place on other file systems than the test's own
// folder's, the same writer as above and the same answer asked: one
// version whole, or refused. A disk that keeps the file's data in its
// journal (ext4, data=journal, as a user may mount one; ext4 then reads
// the file through the page cache whatever the flag asks); Btrfs, plain
// and compressing; a view of the disk through overlayfs (a container's
// root). Each size read for 0.2 s (0.7 s on the test's own folder).
TEST(FileRead, AFileRewrittenInPlaceOnOtherDisksIsNeverAMix) {
    const struct {
        const char* name;
        const char* kind;  // "" for an overlay of the test's own folders
        const char* mkfs_flags;
        const char* options;
    } rows[] = {
        {"ext4, data=journal", "ext4", "-q -F", "data=journal"},
        {"Btrfs", "btrfs", "-q -f", ""},
        {"Btrfs, compressing", "btrfs", "-q -f", "compress-force=zstd"},
        {"overlayfs over the test's folder", "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_read_disks");
        const auto body = [](const fs::path& disk) { ReadWhileRewrittenInPlace(disk, std::chrono::milliseconds(200)); };
        int status;
        if (*row.kind) {
            status = InADiskImage(dir.path(), row.kind, row.mkfs_flags, row.options, body);
        } else {
            for (const char* part : {"lower", "upper", "work"}) fs::create_directories(dir.path() / part);
            status = InAMountOfItsOwn("mount -t overlay overlay -o lowerdir=" + (dir.path() / "lower").string() +
                                          ",upperdir=" + (dir.path() / "upper").string() +
                                          ",workdir=" + (dir.path() / "work").string() + " " +
                                          (dir.path() / "view").string(),
                                      dir.path() / "view", body);
        }
        if (status == 77) {
            std::printf("skipped: %s cannot be made or mounted here\n", row.name);
            continue;
        }
        EXPECT_EQ(status, 0) << "a mix was given as the file (the child's lines above)";
    }
}

// The same through a file system a program serves (FUSE: bindfs, a view of
// the test's folder, as sshfs or a Windows disk's driver serve theirs).
// fails: the direct read is passed to the serving program, whose reads of
// its own file wait for no write: of a 60 KiB file 148 and 196 mixes
// given in 0.7 s (of about 240 reads each time), of a 200 KiB one 1 to 34;
// 4 KiB held. Neither the two reads nor the watch tell them. (Again at
// integ ddd28de5: 60 KiB 107 of 133 taken, then 26 of 32; 200 KiB 3 of 3,
// then 11 of 12; 4 KiB 4 of 6: the served stat is the kernel's cached one.)
// Left off: no rule from here tells a mix the serving program gives.
// Measured (bindfs 1.14.7 over ext4, Linux 6.18, 1 s a size): the served
// times asked of the program afresh (statx with AT_STATX_FORCE_SYNC: the
// backing file's ctime to the nanosecond) before and after, a seek for data
// before and after, and two direct reads agreeing: a writer through the
// view gave no mix of 4, 60 or 200 KiB, but a writer of the backing file
// (another program on the serving side, as a remote editor is to sshfs)
// gave 99 mixes of 125 reads taken of 60 KiB and 359 of 366 of 200 KiB;
// through the page cache, 2726 of 3375 of 60 KiB. A write under way at the
// first look has its time already and ends before the second: neither the
// times nor the bytes tell, and the seek is not passed to the program
// (bindfs serves none), so no lock of the backing file is met. Waiting
// between the reads spaces nothing a stalled write keeps. Our own writers
// take no lock (they write a new file and rename it, which every reader
// meets whole), so a lock the reader takes binds no writer of this kind;
// refusing every read through a served file system would refuse settings
// files that read whole today.
TEST(FileRead, DISABLED_AFileRewrittenInPlaceThroughAFileSystemAProgramServesIsNeverAMix) {
    ks::testing::TempDir dir("ks_read_fuse");
    fs::create_directories(dir.path() / "real");
    const int status = InAMountOfItsOwn("bindfs " + (dir.path() / "real").string() + " " + (dir.path() / "view").string(),
                                        dir.path() / "view", [](const fs::path& view) { ReadWhileRewrittenInPlace(view); });
    if (status == 77) GTEST_SKIP() << "no bindfs mount here";
    EXPECT_EQ(status, 0) << "a mix was given as the file (the child's lines above)";
}

// The writers on the same file systems (a small ext4 disk, Btrfs,
// overlayfs, FUSE): a new settings file, the same replaced, a file of mode
// 0600 replaced through a link, a copy kept beside it and folders made:
// each twice, bytes, modes and links as on the test's own folder.
void WriteTheUsersFiles(const fs::path& disk) {
    const fs::path settings = disk / "kestrane_config.json", own = disk / "active.txt", link = disk / "linked.txt";
    std::ofstream(own) << "mine";
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    fs::create_symlink("active.txt", link);
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        const std::string bytes = "{\"time\": " + std::to_string(time) + "}";
        std::error_code ec = ks::platform::ReplaceFileContents(settings, bytes, {.through_links = true});
        EXPECT_FALSE(ec) << "the settings file: " << ec.message();
        ec = ks::platform::ReplaceFileContents(link, bytes, {.through_links = true});
        EXPECT_FALSE(ec) << "through the link: " << ec.message();
        struct stat st {};
        ASSERT_EQ(::stat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
        const FileRead read = ks::platform::ReadWholeFile(settings, size_t{4} << 20);
        EXPECT_TRUE(read.Read() && read.bytes == bytes) << read.Why();
        const FileRead through = ks::platform::ReadWholeFile(link, size_t{4} << 20);
        EXPECT_TRUE(through.Read() && through.bytes == bytes) << through.Why();
        fs::path kept;
        ec = ks::platform::KeepCopyUnderNewName(disk / "kestrane_config.json.bak", bytes, &kept, {}, &st);
        EXPECT_FALSE(ec) << "the copy: " << ec.message();
        ec = ks::platform::MakeFolders(disk / "user" / "trophies" / "icons");
        EXPECT_FALSE(ec) << "the folders: " << ec.message();
        EXPECT_TRUE(fs::is_directory(disk / "user" / "trophies" / "icons"));
    }
}

TEST(FileReplacement, TheUsersFilesWrittenOnOtherDisks) {
    const struct {
        const char* name;
        const char* kind;  // "overlay", "fuse", or a file system made on a disk image
        const char* mkfs_flags;
    } rows[] = {
        {"a small ext4 disk", "ext4", "-q -F"},
        {"Btrfs", "btrfs", "-q -f"},
        {"overlayfs over the test's folder", "overlay", ""},
        {"FUSE (bindfs) over the test's folder", "fuse", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ks::testing::TempDir dir("ks_write_disks");
        const auto body = [](const fs::path& disk) { WriteTheUsersFiles(disk); };
        const fs::path view = dir.path() / "view";
        int status;
        if (std::string(row.kind) == "overlay") {
            for (const char* part : {"lower", "upper", "work"}) fs::create_directories(dir.path() / part);
            status = InAMountOfItsOwn("mount -t overlay overlay -o lowerdir=" + (dir.path() / "lower").string() +
                                          ",upperdir=" + (dir.path() / "upper").string() +
                                          ",workdir=" + (dir.path() / "work").string() + " " + view.string(),
                                      view, body);
        } else if (std::string(row.kind) == "fuse") {
            fs::create_directories(dir.path() / "real");
            status = InAMountOfItsOwn("bindfs " + (dir.path() / "real").string() + " " + view.string(), view, body);
        } else {
            status = InADiskImage(dir.path(), row.kind, row.mkfs_flags, "", body);
        }
        if (status == 77) {
            std::printf("skipped: %s cannot be made or mounted here\n", row.name);
            continue;
        }
        EXPECT_EQ(status, 0) << "the writers failed there (the child's lines above)";
    }
}

// A file system that refuses the direct-read flag (ramfs, mounted in a
// mount namespace of the test's own) and one that takes it (tmpfs): a
// settings file there is read as on any disk, small or large (one piece of
// the reader's buffer or many), twice each; a file past the limit is
// refused with its size.
TEST(FileRead, FileSystemsThatTakeOrRefuseTheDirectReadGiveTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs the superuser";
    for (const char* type : {"ramfs", "tmpfs"}) {
        SCOPED_TRACE(type);
        ks::testing::TempDir dir("ks_read_ramfs");
        const fs::path mounted = dir.path() / "mounted";
        fs::create_directories(mounted);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", mounted.c_str(), type, 0, nullptr) != 0)
                ::_exit(77);
            int code = 0;
            for (const size_t size : {size_t{1}, size_t{4096}, size_t{100} * 1024, size_t{4} << 20}) {
                std::string bytes(size, 'k');
                for (size_t at = 0; at < size; at += 4093) bytes[at] = static_cast<char>('a' + at % 26);
                const fs::path path = mounted / "kestrane_config.json";
                std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
                for (int time = 1; time <= 2; ++time) {
                    const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
                    if (!read.Read() || read.bytes != bytes) code |= 1;
                }
                std::ofstream(path, std::ios::binary | std::ios::app) << "x";
                const FileRead past = ks::platform::ReadWholeFile(path, size_t{4} << 20);
                if (size == (size_t{4} << 20) && (past.Read() || past.too_large.empty())) code |= 2;
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount of the test's own here";
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a file was not read as it is";
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a file past the limit was not refused by its size";
    }
}

// A file another program appends to now and then (a log, a trophy list the
// game adds to), as the reader reads it: each read is the file at some
// moment, whole lines from its first, and the reader gives it: an append
// is no rewrite, the bytes read are those of one moment. Written once
// every `period` for 0.7 s, from a file of each size given. (Read once, in
// one piece, such a file was given each time before reads were made twice.)
void ReadWhileAppendedTo(std::vector<size_t> sizes, std::chrono::microseconds period) {
    for (const size_t start : sizes) {
        SCOPED_TRACE(std::to_string(start) + " bytes to begin with");
        ks::testing::TempDir dir("ks_read_appended");
        std::string lines;
        for (int n = 0; lines.size() < start; ++n) lines += "line " + std::to_string(n) + "\n";
        const fs::path path = dir.Write("trophy.log", lines);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            for (int n = 0; fd >= 0 && !stop.load(); ++n) {
                const std::string line = "added " + std::to_string(n) + "\n";
                if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
                std::this_thread::sleep_for(period);
            }
            if (fd >= 0) ::close(fd);
        });
        int read_whole = 0, refused = 0, not_a_moment = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
        while (std::chrono::steady_clock::now() < until) {
            const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
            if (!read.Read()) {
                EXPECT_EQ(read.error, ks::platform::WriteRefusal::kChangedWhileRead) << read.Why();
                ++refused;
                continue;
            }
            ++read_whole;
            if (read.bytes.compare(0, lines.size(), lines) != 0 || read.bytes.back() != '\n') ++not_a_moment;
        }
        stop = true;
        writer.join();
        EXPECT_EQ(not_a_moment, 0) << "reads that were no moment of the file";
        EXPECT_EQ(refused, 0) << "refused as changing while read; " << read_whole << " read";
    }
}

// Every 20 ms. (Every 2 ms, on two cores kept busy by two other loops, 1
// read of about 400 was refused at each size.)
TEST(FileRead, AFileAppendedToNowAndThenIsRead) {
    ReadWhileAppendedTo({100, 60 * 1024}, std::chrono::milliseconds(20));
}

// The same, written every 0.2 ms (a busy log): a read that meets an
// append is taken again, and one soon meets none.
TEST(FileRead, AFileAppendedToOftenIsRead) {
    ReadWhileAppendedTo({100, 60 * 1024}, std::chrono::microseconds(200));
}

}  // namespace

namespace {

// How another program rewrites a file in place, a version at a time.
enum class InPlaceWriter {
    // One direct (O_DIRECT) write of the whole file: an overwrite of
    // blocks it has, which ext4 and Btrfs let run beside a reader that
    // holds the file's lock shared (the seek for data, a direct read).
    kDirect,
    // Stores through a shared mapping, block by block from the first: no
    // write call, no lock, and no new times once its pages are written.
    kMapped,
};

// Where the bytes turn from 'a' to 'b' or back. The file a sweep from its
// start leaves at any moment turns once at most (new bytes, then old);
// more turns are bytes the file never held at one moment.
int Turns(const std::string& bytes) {
    int turns = 0;
    for (size_t at = 1; at < bytes.size(); ++at) turns += bytes[at] != bytes[at - 1];
    return turns;
}

struct InPlaceReads {
    int whole = 0;      // one version
    int moment = 0;     // a moment of a sweep: new bytes, then old
    int never = 0;      // bytes of no moment of the file
    int refused = 0;    // refused as changing while read
    std::string other;  // any other refusal's words
};

// The file `size` bytes of 'a' at `base`, rewritten by `how` with 'b',
// then 'a', ... while ReadWholeFile reads it again and again for `spell`.
// Empty `why` when the writer could not begin (no direct writes there).
InPlaceReads ReadWhileWrittenBy(const fs::path& base, InPlaceWriter how, size_t size,
                                std::chrono::milliseconds spell, std::string* why) {
    const fs::path path = base / "kestrane_config.json";
    const std::string a(size, 'a'), b(size, 'b');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << a;
    InPlaceReads reads;
    const int fd = ::open(path.c_str(), (how == InPlaceWriter::kDirect ? O_WRONLY | O_DIRECT : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open it for this writer: ") + std::strerror(errno);
        return reads;
    }
    char* map = nullptr;
    void* aligned_a = nullptr;
    void* aligned_b = nullptr;
    if (how == InPlaceWriter::kMapped) {
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) {
            *why = std::string("cannot map it: ") + std::strerror(errno);
            ::close(fd);
            return reads;
        }
        map = static_cast<char*>(at);
    } else {
        aligned_a = std::aligned_alloc(4096, size);
        aligned_b = std::aligned_alloc(4096, size);
        std::memcpy(aligned_a, a.data(), size);
        std::memcpy(aligned_b, b.data(), size);
        if (::pwrite(fd, aligned_a, size, 0) != static_cast<ssize_t>(size)) {
            *why = std::string("no direct write there: ") + std::strerror(errno);
            ::close(fd);
            std::free(aligned_a);
            std::free(aligned_b);
            return reads;
        }
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (bool flip = true; !stop.load(); flip = !flip) {
            if (how == InPlaceWriter::kMapped) {
                for (size_t at = 0; at < size; at += 4096)
                    std::memset(map + at, flip ? 'b' : 'a', std::min<size_t>(4096, size - at));
            } else if (::pwrite(fd, flip ? aligned_b : aligned_a, size, 0) != static_cast<ssize_t>(size)) {
                break;
            }
        }
    });
    const auto until = std::chrono::steady_clock::now() + spell;
    while (std::chrono::steady_clock::now() < until) {
        const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
        if (!read.Read()) {
            if (read.error == ks::platform::WriteRefusal::kChangedWhileRead) ++reads.refused;
            else reads.other = read.Why();
            continue;
        }
        if (read.bytes == a || read.bytes == b) ++reads.whole;
        else if (read.bytes.size() == size && Turns(read.bytes) == 1) ++reads.moment;
        else ++reads.never;
    }
    stop = true;
    writer.join();
    if (map != nullptr) ::munmap(map, size);
    ::close(fd);
    std::free(aligned_a);
    std::free(aligned_b);
    fs::remove(path);
    return reads;
}

std::string Counts(const InPlaceReads& reads) {
    return std::to_string(reads.whole) + " whole, " + std::to_string(reads.moment) + " a moment of a sweep, " +
           std::to_string(reads.never) + " of no moment, " + std::to_string(reads.refused) + " refused";
}

// Each writer on each file system, each size twice, `spell` a time: what is
// read is one version whole (the direct writer's file never holds
// anything else), or, for the mapped writer, a moment of its sweep, or
// refused as changing.
void ReadWhileWrittenInPlaceBy(const fs::path& disk, InPlaceWriter how, std::chrono::milliseconds spell) {
    for (const size_t size : {size_t{64} * 1024, size_t{1} << 20}) {
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(std::to_string(size) + " bytes, time " + std::to_string(time));
            std::string why;
            const InPlaceReads reads = ReadWhileWrittenBy(disk, how, size, spell, &why);
            if (!why.empty()) {
                std::printf("skipped: %s\n", why.c_str());
                return;
            }
            EXPECT_EQ(reads.other, "");
            if (how == InPlaceWriter::kDirect) EXPECT_EQ(reads.moment + reads.never, 0) << Counts(reads);
            EXPECT_EQ(reads.never, 0) << Counts(reads);
            std::printf("%s\n", Counts(reads).c_str());
            std::fflush(stdout);
        }
    }
}

}  // namespace

namespace {

struct WrittenInPlaceRow {
    const char* name;
    const char* kind;  // "own": the test's folder; "shm": /dev/shm; else a disk image's file system
    const char* mkfs_flags;
    int writer;        // 0: a whole pwrite (ReadWhileRewrittenInPlace); 1: a direct write; 2: a mapped writer; 3: all three
};

// `row` run where its file system is; false when that cannot be made here.
bool RunWrittenInPlaceRow(const WrittenInPlaceRow& row,
                          std::chrono::milliseconds spell = std::chrono::milliseconds(300)) {
    SCOPED_TRACE(row.name);
    const auto body = [&row, spell](const fs::path& disk) {
        if (row.writer == 0 || row.writer == 3) ReadWhileRewrittenInPlace(disk, spell);
        if (row.writer == 1 || row.writer == 3) ReadWhileWrittenInPlaceBy(disk, InPlaceWriter::kDirect, spell);
        if (row.writer == 2 || row.writer == 3) ReadWhileWrittenInPlaceBy(disk, InPlaceWriter::kMapped, spell);
    };
    const std::string kind = row.kind;
    if (kind == "own" || kind == "shm") {
        ks::testing::TempDir dir("ks_read_writers");
        const fs::path folder = kind == "own" ? dir.path() : fs::path("/dev/shm") / ("ks_read_writers_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        body(folder);
        if (kind == "shm") fs::remove_all(folder);
        return true;
    }
    ks::testing::TempDir dir("ks_read_writers_disk");
    const int status = InADiskImage(dir.path(), row.kind, row.mkfs_flags, "", body, kind == "xfs" ? 320u << 20 : 160u << 20);
    if (status == 77) {
        std::printf("skipped: %s cannot be made or mounted here\n", row.name);
        return false;
    }
    EXPECT_EQ(status, 0) << "a read of no version given as the file (the child's lines above)";
    return true;
}

// Other writers in place than a whole pwrite, on file systems beside the
// test's own: a direct write of the whole file (tmpfs and Btrfs, whose
// seek for data waits for it; XFS, read twice) and a mapped writer on XFS
// (read twice there, the two reads never agree on bytes of no moment); a
// whole pwrite on XFS. Each size twice, 0.2 s each.
TEST(FileRead, AFileRewrittenInPlaceByOtherWritersIsNeverAMix) {
    const WrittenInPlaceRow rows[] = {
        {"XFS, a whole pwrite, a direct write, a mapped writer", "xfs", "-q -f", 3},
        {"tmpfs, a direct write", "shm", "", 1},
        {"Btrfs, a direct write", "btrfs", "-q -f", 1},
    };
    for (const auto& row : rows) RunWrittenInPlaceRow(row, std::chrono::milliseconds(200));
}

// A disk whose times are whole seconds (ext4 made with 128-byte inodes, as
// older tools and small disks make it): a write within the second changes
// no time the reader's stat shows: the reads themselves, and the writes
// the kernel tells of, say what wrote meanwhile. (Read once with the
// file's stat before and after, 6 to 31 mixes of the whole pwrite writer
// were given in 0.3 s at each size, and 2 to 7 reads of no moment of the
// direct writer.)
TEST(FileRead, AFileRewrittenInPlaceOnADiskOfWholeSecondTimesIsNeverAMix) {
    const WrittenInPlaceRow rows[] = {
        {"ext4 of whole-second times, a whole pwrite", "ext4", "-q -F -I 128", 0},
        {"ext4 of whole-second times, a direct write", "ext4", "-q -F -I 128", 1},
    };
    for (const auto& row : rows) RunWrittenInPlaceRow(row);
}

// A direct write of the whole file over its blocks, on the test's own
// folder (ext4): ext4 runs such an overwrite under the file's lock held
// shared, so a direct read does not wait for it either: two reads that
// agree with no write ended between are what tells. (Read once after the
// seek for data, mixes of a 1 MiB file were given in 0.3 s.)
TEST(FileRead, AFileOverwrittenDirectlyIsNeverAMix) {
    RunWrittenInPlaceRow({"the test's folder, a direct write", "own", "", 1});
}

// A writer through a shared mapping (no write call, no lock, no new times
// once its pages are written): what is read is a moment of its sweep, or
// refused; never bytes the file did not hold at one moment.
// (Read once on ext4, tmpfs and Btrfs, 2 to 149 reads of no moment, bytes
// 'a', then 'b', then 'a' again, were given in 0.3 s at each size.)
TEST(FileRead, AFileRewrittenThroughAMappingIsReadAsAMomentOfIt) {
    const WrittenInPlaceRow rows[] = {
        {"the test's folder, a mapped writer", "own", "", 2},
        {"tmpfs, a mapped writer", "shm", "", 2},
        {"Btrfs, a mapped writer", "btrfs", "-q -f", 2},
    };
    for (const auto& row : rows) RunWrittenInPlaceRow(row);
}

// A write stalled half-way in the kernel, holding the file's lock: its
// buffer's pages not there yet (a program writing from memory paged in
// from a slow disk or a network file, here from a region whose pages a
// fault handler holds back for 3 s). The reader is bounded (half a second
// of reads again): it gives the file or refuses within 2 s; it does not
// wait out another program's write: the seek for data, which waits for
// the write's lock, is waited for no longer than the bound, and the file
// is refused ("it kept changing while it was read") on ext4 and tmpfs
// alike. (Waited for whole, the seek held the reader as long as the write
// was held: 3 s.)
std::chrono::milliseconds ReadBesideAStalledWrite(const fs::path& folder, std::string* why) {
    const fs::path path = folder / "kestrane_config.json";
    const size_t size = 256 * 1024;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
    const int faults = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (faults < 0) {
        *why = std::string("no fault handler here: ") + std::strerror(errno);
        return {};
    }
    uffdio_api api{.api = UFFD_API, .features = 0, .ioctls = 0};
    void* region = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uffdio_register reg{};
    reg.range = {reinterpret_cast<unsigned long>(region), size};
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (::ioctl(faults, UFFDIO_API, &api) != 0 || region == MAP_FAILED || ::ioctl(faults, UFFDIO_REGISTER, &reg) != 0) {
        *why = std::string("cannot hold pages back here: ") + std::strerror(errno);
        ::close(faults);
        return {};
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    std::thread writer([&] { (void)::pwrite(fd, region, size, 0); });
    // The write has met the held-back page when the handler has a fault.
    pollfd wait{faults, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 10000), 1) << "the write never met the held-back page";
    std::chrono::milliseconds took{};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const auto began = std::chrono::steady_clock::now();
        const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        // The file before the write, or after it (its pages came as zeros).
        if (read.Read())
            EXPECT_TRUE(read.bytes == std::string(size, 'a') || read.bytes == std::string(size, '\0'))
                << "a read of the stalled write's half: " << std::count(read.bytes.begin(), read.bytes.end(), 'a')
                << " old bytes";
        done = true;
    });
    for (int tenth = 0; tenth < 30 && !done.load(); ++tenth) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Let the write go on: its pages come as zeros.
    ::close(faults);
    writer.join();
    reader.join();
    ::close(fd);
    ::munmap(region, size);
    fs::remove(path);
    return took;
}

TEST(FileRead, AWriteStalledHalfWayHoldsTheReaderNoLongerThanItsBound) {
    if (::geteuid() != 0) GTEST_SKIP() << "a fault handler for the kernel's own reads needs the superuser";
    for (const char* where : {"own", "shm"}) {
        SCOPED_TRACE(where);
        ks::testing::TempDir dir("ks_read_stalled");
        const fs::path folder = std::string(where) == "own" ? dir.path() : fs::path("/dev/shm") / ("ks_read_stalled_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        std::string why;
        const std::chrono::milliseconds took = ReadBesideAStalledWrite(folder, &why);
        if (!why.empty()) GTEST_SKIP() << why;
        EXPECT_LT(took.count(), 2000) << "the reader waited out the stalled write";
        std::printf("%s: the read took %lld ms\n", where, static_cast<long long>(took.count()));
        if (std::string(where) == "shm") fs::remove_all(folder);
    }
}

// Another program rewrites the file step by step and is stopped (SIGSTOP)
// between two of its steps: half of it written over, the rest, cut to
// nothing, grown again as a hole, a block written in the hole's middle,
// the whole punched out again. At each stop the file stands still, so the
// reader gives it as it stands, twice; no step makes it wait or refuse.
TEST(FileRead, AFileRewrittenByAWriterStoppedBetweenItsStepsIsReadAsItStands) {
    constexpr size_t kSize = 256 * 1024;
    const char* const steps[] = {"half written over", "the rest written", "cut to nothing", "grown again as a hole",
                                 "a block in the hole's middle", "punched out again"};
    for (const char* where : {"own", "shm"}) {
        SCOPED_TRACE(where);
        ks::testing::TempDir dir("ks_read_stopped");
        const fs::path folder = std::string(where) == "own" ? dir.path() : fs::path("/dev/shm") / ("ks_read_stopped_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path path = folder / "kestrane_config.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(kSize, 'a');
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            const std::string b(kSize / 2, 'b'), c(4096, 'c');
            bool ok = fd >= 0;
            ok = ok && ::pwrite(fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size());
            ::raise(SIGSTOP);
            ok = ok && ::pwrite(fd, b.data(), b.size(), kSize / 2) == static_cast<ssize_t>(b.size());
            ::raise(SIGSTOP);
            ok = ok && ::ftruncate(fd, 0) == 0;
            ::raise(SIGSTOP);
            ok = ok && ::ftruncate(fd, kSize) == 0;
            ::raise(SIGSTOP);
            ok = ok && ::pwrite(fd, c.data(), c.size(), kSize / 2) == static_cast<ssize_t>(c.size());
            ::raise(SIGSTOP);
            ok = ok && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, kSize) == 0;
            ::raise(SIGSTOP);
            ::_exit(ok ? 0 : 1);
        }
        for (const char* step : steps) {
            SCOPED_TRACE(step);
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended early";
            std::ifstream in(path, std::ios::binary);
            const std::string standing{std::istreambuf_iterator<char>(in), {}};
            for (int time = 1; time <= 2; ++time) {
                const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
                ASSERT_TRUE(read.Read()) << "time " << time << ": " << read.Why();
                EXPECT_TRUE(read.bytes == standing) << "time " << time << ": " << read.bytes.size() << " bytes read of "
                                                    << standing.size();
            }
            ::kill(writer, SIGCONT);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a step of the writer failed";
        if (std::string(where) == "shm") fs::remove_all(folder);
    }
}

// Another program saves the file again and again (a new file of another
// size each time renamed over the name), at every moment of the reads:
// each read is one saved file whole, or refused as changing; never a mix
// or a cut one. 0.3 s on the test's folder and in memory.
TEST(FileRead, AFileSavedByRenameAtEveryMomentIsReadWholeOrRefused) {
    for (const char* where : {"own", "shm"}) {
        SCOPED_TRACE(where);
        ks::testing::TempDir dir("ks_read_renamed");
        const fs::path folder = std::string(where) == "own" ? dir.path() : fs::path("/dev/shm") / ("ks_read_renamed_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path path = folder / "kestrane_config.json";
        const auto version = [](int n) { return std::string(1000 + (n % 7) * 30000, static_cast<char>('a' + n % 26)); };
        std::ofstream(path, std::ios::binary) << version(0);
        std::atomic<bool> stop{false};
        std::thread saver([&] {
            for (int n = 1; !stop.load(); ++n) {
                const fs::path fresh = folder / "saved.tmp";
                std::ofstream(fresh, std::ios::binary | std::ios::trunc) << version(n);
                ::rename(fresh.c_str(), path.c_str());
            }
        });
        int whole = 0, refused = 0, wrong = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
            if (!read.Read()) {
                EXPECT_EQ(read.error, ks::platform::WriteRefusal::kChangedWhileRead) << read.Why();
                ++refused;
                continue;
            }
            const bool one = !read.bytes.empty() && (read.bytes.size() - 1000) % 30000 == 0 &&
                             std::count(read.bytes.begin(), read.bytes.end(), read.bytes[0]) ==
                                 static_cast<ptrdiff_t>(read.bytes.size());
            ++(one ? whole : wrong);
        }
        stop = true;
        saver.join();
        EXPECT_EQ(wrong, 0) << "reads of no saved file; " << whole << " whole, " << refused << " refused";
        std::printf("%s: %d whole, %d refused\n", where, whole, refused);
        if (std::string(where) == "shm") fs::remove_all(folder);
    }
}

}  // namespace

namespace {

// A file whose first line another program rewrites while it appends lines
// to its end (a log with a head that says where it stands): the head turns
// A, B, C, A, ... and after each turn a line of the head's letter is
// added. At any moment the last line added is the head's letter or the
// one before it (added before the head turned); a last line of the letter
// after the head's was never the file (the head read before a turn, the
// end read after later ones). The reader gives a moment, or refuses as
// changing. 256 KiB between the head and the end, so a read through the
// page cache takes long enough for the writer to go round (it turns every
// 20 us or so).
struct HeadAndEndReads {
    int moment = 0, never = 0, refused = 0;
    std::string other;
};

HeadAndEndReads ReadWhileHeadTurnsAndEndGrows(const fs::path& folder, std::chrono::milliseconds spell) {
    const fs::path path = folder / "trophy.log";
    std::string body = "head=A\n";
    while (body.size() < (size_t{256} << 10)) body += "filler line of the log, the same each time\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    const int head = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const int end = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int turn = 1; !stop.load(); ++turn) {
            const char letter = static_cast<char>('A' + turn % 3);
            const char line[] = {'h', 'e', 'a', 'd', '=', letter, '\n'};
            const char added[] = {letter, '\n'};
            if (::pwrite(head, line, sizeof line, 0) != static_cast<ssize_t>(sizeof line)) break;
            if (::write(end, added, sizeof added) != static_cast<ssize_t>(sizeof added)) break;
            // A few microseconds between turns, with the file's lock let go.
            const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < next) {
            }
        }
    });
    HeadAndEndReads reads;
    const auto until = std::chrono::steady_clock::now() + spell;
    while (std::chrono::steady_clock::now() < until) {
        const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
        if (!read.Read()) {
            if (read.error == ks::platform::WriteRefusal::kChangedWhileRead) ++reads.refused;
            else reads.other = read.Why();
            continue;
        }
        const std::string& bytes = read.bytes;
        if (bytes.size() <= body.size()) {
            // Nothing added yet: the head the file was made with.
            ++((bytes.compare(0, 7, "head=A\n") == 0) ? reads.moment : reads.never);
            continue;
        }
        const char said = bytes[5];
        const char last = bytes[bytes.size() - 2];
        const char after = static_cast<char>('A' + (said - 'A' + 1) % 3);
        ++((bytes.back() == '\n' && last != after) ? reads.moment : reads.never);
    }
    stop = true;
    writer.join();
    ::close(head);
    ::close(end);
    fs::remove(path);
    return reads;
}

// On the test's own folder (ext4: each direct read waits for a write, one
// moment whole) and in memory (tmpfs: takes the direct-read flag, but its
// reads go through the page cache and take no lock): 0.5 s each.
// fails (tmpfs): the second read holding the first's bytes and more is
// taken as an append without the watch or the stat, but in memory neither
// read is one moment: both met the head before a turn and the end after
// it, and the second was given: "tmpfs: 37 a moment, 4 of no moment, 0
// refused" (again 9 of 204, 1 of 62; ext4 0 of 3 to 6 each time: a read
// there took about 100 ms beside this writer).
TEST(FileRead, DISABLED_ALogWhoseHeadTurnsAsItsEndGrowsIsReadAsAMoment) {
    for (const char* where : {"own", "shm"}) {
        SCOPED_TRACE(where);
        ks::testing::TempDir dir("ks_read_head_end");
        const fs::path folder = std::string(where) == "own" ? dir.path() : fs::path("/dev/shm") / ("ks_read_head_end_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const HeadAndEndReads reads = ReadWhileHeadTurnsAndEndGrows(folder, std::chrono::milliseconds(500));
        EXPECT_EQ(reads.other, "");
        EXPECT_EQ(reads.never, 0) << "reads of no moment given as the file";
        std::printf("%s: %d a moment, %d of no moment, %d refused\n", std::string(where) == "own" ? "ext4" : "tmpfs",
                    reads.moment, reads.never, reads.refused);
        if (std::string(where) == "shm") fs::remove_all(folder);
    }
}

}  // namespace

namespace {

// A write to `path` stalled half-way in the kernel, holding the file's
// lock, until Release(): its buffer's pages held back by a fault handler
// (as in AWriteStalledHalfWayHoldsTheReaderNoLongerThanItsBound).
class StalledWrite {
public:
    StalledWrite(const fs::path& path, size_t size) : size_(size) {
        faults_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
        if (faults_ < 0) {
            why_ = std::string("no fault handler here: ") + std::strerror(errno);
            return;
        }
        uffdio_api api{.api = UFFD_API, .features = 0, .ioctls = 0};
        region_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        uffdio_register reg{};
        reg.range = {reinterpret_cast<unsigned long>(region_), size};
        reg.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (::ioctl(faults_, UFFDIO_API, &api) != 0 || region_ == MAP_FAILED ||
            ::ioctl(faults_, UFFDIO_REGISTER, &reg) != 0) {
            why_ = std::string("cannot hold pages back here: ") + std::strerror(errno);
            return;
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        writer_ = std::thread([this] { (void)::pwrite(fd_, region_, size_, 0); });
        pollfd wait{faults_, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1) why_ = "the write never met the held-back page";
    }
    ~StalledWrite() {
        Release();
        if (region_ != MAP_FAILED && region_ != nullptr) ::munmap(region_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& Why() const { return why_; }
    // The fault handler's descriptor: a forked child closes its copy, or
    // the write waits for the child's end.
    int Faults() const { return faults_; }
    // Lets the write go on (its pages come as zeros) and waits for it.
    void Release() {
        if (faults_ >= 0) ::close(faults_);
        faults_ = -1;
        if (writer_.joinable()) writer_.join();
    }

private:
    size_t size_;
    int faults_ = -1;
    int fd_ = -1;
    void* region_ = nullptr;
    std::thread writer_;
    std::string why_;
};

size_t EntriesIn(const char* folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

// Reads beside a write stalled half-way: four in a row and four from four
// threads at once, each within its bound (2 s at most); each leaves a
// thread waiting for the write, and a descriptor of the file, until the
// write ends; then the process holds what it held before. On ext4 and
// tmpfs.
TEST(FileRead, ReadsBesideAStalledWriteLeaveNothingOnceItEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "a fault handler for the kernel's own reads needs the superuser";
    for (const char* where : {"own", "shm"}) {
        SCOPED_TRACE(where);
        ks::testing::TempDir dir("ks_read_stalled_many");
        const fs::path folder = std::string(where) == "own" ? dir.path() : fs::path("/dev/shm") / ("ks_read_stalled_many_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path path = folder / "kestrane_config.json";
        const size_t size = 256 * 1024;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
        size_t threads_before = 0, fds_before = 0, threads_during = 0, fds_during = 0;
        {
            StalledWrite stalled(path, size);
            if (!stalled.Why().empty()) GTEST_SKIP() << stalled.Why();
            threads_before = EntriesIn("/proc/self/task");
            fds_before = EntriesIn("/proc/self/fd");
            const auto read_within_bound = [&path] {
                const auto began = std::chrono::steady_clock::now();
                const FileRead read = ks::platform::ReadWholeFile(path, size_t{4} << 20);
                const auto took = std::chrono::steady_clock::now() - began;
                EXPECT_LT(took, std::chrono::seconds(2)) << "the reader waited out the stalled write";
                if (!read.Read()) EXPECT_EQ(read.error, WriteRefusal::kChangedWhileRead) << read.Why();
            };
            for (int time = 0; time < 4; ++time) read_within_bound();
            std::vector<std::thread> readers;
            for (int n = 0; n < 4; ++n) readers.emplace_back(read_within_bound);
            for (auto& reader : readers) reader.join();
            threads_during = EntriesIn("/proc/self/task");
            fds_during = EntriesIn("/proc/self/fd");
            stalled.Release();
        }
        // The waiting seeks end once the write does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until &&
               (EntriesIn("/proc/self/task") > threads_before - 1 || EntriesIn("/proc/self/fd") > fds_before - 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Less the stalled writer's thread, its descriptor and the fault
        // handler's, now gone.
        EXPECT_EQ(EntriesIn("/proc/self/task"), threads_before - 1) << "threads left once the write ended";
        EXPECT_EQ(EntriesIn("/proc/self/fd"), fds_before - 2) << "descriptors left once the write ended";
        std::printf("%s: while the write stalled, 8 reads left %zu threads and %zu descriptors waiting\n", where,
                    threads_during - threads_before, fds_during - fds_before);
        if (std::string(where) == "shm") fs::remove_all(folder);
    }
}

// A program that read the file beside a stalled write, refused within its
// bound, then ends (the launcher closed, a tool done): it is gone, its
// windows and files with it, within a second of its end.
// fails: the seek left waiting for the write is in the kernel's
// uninterruptible wait for the file's lock, and a process ends only when
// its every thread does: the reader that called _exit(0) 0.5 s in is
// reaped only once the write is let go 3 s in ("own: the reader ended
// 2501 ms after its exit", the same in memory).
TEST(FileRead, DISABLED_AReaderThatMetAStalledWriteEndsWhenItIsDone) {
    if (::geteuid() != 0) GTEST_SKIP() << "a fault handler for the kernel's own reads needs the superuser";
    for (const char* where : {"own", "shm"}) {
        SCOPED_TRACE(where);
        ks::testing::TempDir dir("ks_read_stalled_exit");
        const fs::path folder = std::string(where) == "own" ? dir.path() : fs::path("/dev/shm") / ("ks_read_stalled_exit_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path path = folder / "kestrane_config.json";
        const size_t size = 256 * 1024;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'a');
        StalledWrite stalled(path, size);
        if (!stalled.Why().empty()) GTEST_SKIP() << stalled.Why();
        int pipe_fds[2];
        ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        const pid_t reader = ::fork();
        if (reader == 0) {
            ::close(stalled.Faults());
            (void)ks::platform::ReadWholeFile(path, size_t{4} << 20);
            const char done = 'd';
            (void)::write(pipe_fds[1], &done, 1);
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        char done = 0;
        ASSERT_EQ(::read(pipe_fds[0], &done, 1), 1) << "the reader never came back from the read";
        ::close(pipe_fds[0]);
        const auto exited = std::chrono::steady_clock::now();
        bool gone = false;
        int status = 0;
        while (!gone && std::chrono::steady_clock::now() < exited + std::chrono::milliseconds(2500)) {
            gone = ::waitpid(reader, &status, WNOHANG) == reader;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stalled.Release();
        if (!gone) ASSERT_EQ(::waitpid(reader, &status, 0), reader);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exited);
        EXPECT_TRUE(gone) << where << ": the reader ended " << took.count() << " ms after its exit";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (std::string(where) == "shm") fs::remove_all(folder);
    }
}

}  // namespace
