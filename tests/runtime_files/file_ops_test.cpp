// Opening, reading, seeking, listing and stat through guest descriptors, and
// what the game sees of each failure.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/mman.h>
#include <vector>

#include "file_fixture.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/crash/crash_report.h"
#include "runtime/files/guest_calls.h"

namespace ks::testing {
namespace {

namespace fs = std::filesystem;
using namespace dovo4::runtime::files;

class FileOps : public FileFixture {};

TEST_F(FileOps, GamePathsAreReadOnly) {
    write_game("data/x.bin", "x");
    // The rows reach one file by a relative path, /app0 and /hostapp, and try the write, append,
    // create, truncate and exclusive bits one at a time. Each of them alone is enough for -EROFS.
    // The /temp0 row shows that the same kind of flags work on a writable mount.
    const struct {
        const char* path;
        int flags;
        int result;  // 0: opens
    } cases[] = {
        {"data/x.bin", 0, 0},          {"/app0/data/x.bin", 0, 0},     {"/hostapp/data/x.bin", 0, 0},
        {"data/x.bin", 0x1, -EROFS},   {"data/x.bin", 0x2, -EROFS},    {"/app0/data/x.bin", 0x8, -EROFS},
        {"/app0/new.bin", 0x200, -EROFS}, {"/hostapp/data/x.bin", 0x400, -EROFS},
        {"/app0/data/x.bin", 0x800, -EROFS}, {"/temp0/x.bin", 0x601, 0},
    };
    for (const auto& c : cases) {
        const int fd = runtime_file_open(c.path, c.flags);
        // Here 0 marks a row that must open and is not the expected descriptor: guest descriptors
        // for opened files start at 3.
        if (c.result == 0) {
            EXPECT_GE(fd, 3) << c.path;
            EXPECT_EQ(runtime_file_close(fd), 0);
        } else {
            EXPECT_EQ(fd, c.result) << c.path << " flags " << c.flags;
        }
    }
    // The refused create must not have left an empty file behind.
    EXPECT_FALSE(fs::exists(game() / "new.bin"));
    EXPECT_EQ(runtime_file_mkdir("/app0/d"), -EROFS);
    EXPECT_EQ(runtime_file_unlink("data/x.bin"), -EROFS);
    EXPECT_EQ(runtime_file_rmdir("/app0/data"), -EROFS);
    EXPECT_EQ(runtime_file_truncate("/app0/data/x.bin", 0), -EROFS);
    // The target folder is writable, so the refusal comes from the read-only source.
    EXPECT_EQ(runtime_file_rename("/app0/data/x.bin", "/data/x.bin"), -EROFS);
    EXPECT_EQ(read_host(game() / "data/x.bin"), "x");
}

TEST_F(FileOps, OpenFlagsAndFolders) {
    dir().Write("user/data/file", "12345");
    fs::create_directories(user() / "data/folder");
    // The folder exists, but asking for write access to it fails. The next two rows set the bit
    // that demands a folder: a plain file gives -ENOTDIR, while a missing path still gives
    // -ENOENT.
    EXPECT_EQ(runtime_file_open("/data/folder", 0x2), -EISDIR);
    EXPECT_EQ(runtime_file_open("/data/file", 0x20000), -ENOTDIR);
    EXPECT_EQ(runtime_file_open("/data/missing", 0x20000), -ENOENT);
    EXPECT_EQ(runtime_file_open("/data/missing", 0), -ENOENT);
    EXPECT_EQ(runtime_file_open("/data/file", 0xA00), -EEXIST);  // create + exclusive
    // Append, truncate and create behave as their host counterparts.
    int fd = runtime_file_open("/data/file", 0x9);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(runtime_file_write(fd, "67", 2), 2);
    EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_EQ(read_host(user() / "data/file"), "1234567");
    fd = runtime_file_open("/data/file", 0x401);
    EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_EQ(read_host(user() / "data/file"), "");
    fd = runtime_file_open("/data/new", 0x201);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(runtime_file_close(fd), 0);
    // The mask covers all permission bits, so a new file must be exactly 0600, with nothing for
    // group or others.
    EXPECT_EQ(fs::status(user() / "data/new").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Closing twice, or a descriptor never opened.
    EXPECT_EQ(runtime_file_close(fd), -EBADF);
    // 1023 is the last slot of the descriptor table and was not opened here; 5000 lies beyond the
    // table. Both must give the same error.
    EXPECT_EQ(runtime_file_close(1023), -EBADF);
    EXPECT_EQ(runtime_file_close(5000), -EBADF);
    EXPECT_EQ(runtime_file_close(1), 0);  // the host's standard descriptors stay
}

TEST_F(FileOps, FolderListingRecords) {
    dir().Write("user/data/list/file.txt", "abc");
    fs::create_directories(user() / "data/list/sub");
    const int fd = runtime_file_open("/data/list", 0);
    ASSERT_GE(fd, 3);
    std::vector<unsigned char> small(256), buffer(512);
    // 256 bytes are refused even though the first records would fit, while 512 are accepted below.
    // A null buffer of an accepted size is a bad address instead.
    EXPECT_EQ(runtime_file_getdents(fd, small.data(), small.size(), nullptr), -EINVAL);
    EXPECT_EQ(runtime_file_getdents(fd, nullptr, 512, nullptr), -EFAULT);
    int64_t base = -1;
    const ssize_t used = runtime_file_getdents(fd, buffer.data(), buffer.size(), &base);
    // The base is the listing position before the call: 0 here, and 4 at the end, after four
    // entries.
    EXPECT_EQ(base, 0);
    std::map<std::string, int> types;
    std::vector<uint16_t> lengths;
    uint32_t expected_number = 1;
    for (ssize_t at = 0; at < used;) {
        uint32_t number;
        uint16_t length;
        // Each record holds a 4-byte number, a 2-byte record length, a type byte, a name length
        // byte, then the name and its terminator.
        std::memcpy(&number, &buffer[at], 4);
        std::memcpy(&length, &buffer[at + 4], 2);
        const std::string name(reinterpret_cast<char*>(&buffer[at + 8]), buffer[at + 7]);
        EXPECT_EQ(number, expected_number++);
        // The 8-byte header, the name and one zero byte are rounded up to a multiple of 8. For
        // file.txt that is 8 + 8 + 1 = 17, so 24; for sub it is 12, so 16.
        EXPECT_EQ(length, (name.size() + 16) & ~size_t{7}) << name;
        EXPECT_EQ(buffer[at + 8 + name.size()], 0) << name;
        types[name] = buffer[at + 6];
        lengths.push_back(length);
        at += length;
    }
    // Type 4 is a folder and 8 a regular file. The map makes the check independent of the order in
    // which the host lists the names.
    EXPECT_EQ(types, (std::map<std::string, int>{{".", 4}, {"..", 4}, {"file.txt", 8}, {"sub", 4}}));
    EXPECT_EQ(runtime_file_getdents(fd, buffer.data(), buffer.size(), &base), 0);  // the end
    EXPECT_EQ(base, 4);
    // Only absolute, non-negative positions move through a listing.
    EXPECT_EQ(runtime_file_lseek(fd, 0, SEEK_CUR), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, -1, SEEK_SET), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, 2, SEEK_SET), 2);
    ASSERT_EQ(lengths.size(), 4u);
    // Positions count entries, not bytes: after seeking to 2, the first two records are missing
    // and the rest come back with the same sizes.
    EXPECT_EQ(runtime_file_getdents(fd, buffer.data(), buffer.size(), nullptr),
              used - lengths[0] - lengths[1]);
    // The low bits 0x16 are 22, the number of EINVAL.
    EXPECT_EQ(sce_lseek(fd, 0, SEEK_CUR), static_cast<int32_t>(0x80020016));
    runtime_file_close(fd);
}

TEST_F(FileOps, Seeking) {
    dir().Write("user/data/hundred", std::string(100, 'h'));
    const int fd = runtime_file_open("/data/hundred", 0);
    ASSERT_GE(fd, 3);
    // The rows share one descriptor and depend on their order: 10, then 5 further is 15, then 10
    // before the end of 100 bytes is 90. From there -200 would land at -110 and is refused, while
    // 1000, past the end, is allowed.
    const struct {
        int64_t offset;
        int whence;
        int64_t result;
    } cases[] = {{10, SEEK_SET, 10}, {5, SEEK_CUR, 15}, {-10, SEEK_END, 90},
                 {0, 3, -EINVAL},    {-200, SEEK_CUR, -EINVAL}, {1000, SEEK_SET, 1000}};
    for (const auto& c : cases) EXPECT_EQ(runtime_file_lseek(fd, c.offset, c.whence), c.result) << c.offset;
    // A standard descriptor cannot be sought, and fd + 1 is a number that nothing has opened.
    EXPECT_EQ(runtime_file_lseek(2, 0, SEEK_SET), -EBADF);
    EXPECT_EQ(runtime_file_lseek(fd + 1, 0, SEEK_SET), -EBADF);
    runtime_file_close(fd);
}

TEST_F(FileOps, StatRecord) {
    dir().Write("user/data/thousand", std::string(1000, 't'));
    unsigned char record[120];
    // The fill makes untouched bytes visible: fields expected to be 0 must have been written by
    // the call.
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(runtime_file_stat("/data/thousand", record), 0);
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, record + at, 2); return v; };
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, record + at, 4); return v; };
    auto i64 = [&](size_t at) { int64_t v; std::memcpy(&v, record + at, 8); return v; };
    struct stat host;
    ASSERT_EQ(stat((user() / "data/thousand").c_str(), &host), 0);
    EXPECT_EQ(u32(0), static_cast<uint32_t>(host.st_dev));
    EXPECT_EQ(u32(4), static_cast<uint32_t>(host.st_ino));
    // 0x81A4 is octal 100644, a regular file with rw-r--r--. The folder value 0x41ED below is
    // octal 040755.
    EXPECT_EQ(u16(8), 0x81A4);
    EXPECT_EQ(u16(10), 1);
    for (size_t at = 12; at < 24; ++at) EXPECT_EQ(record[at], 0) << at;
    EXPECT_EQ(i64(40), host.st_mtim.tv_sec);
    // The host's modification time is passed on in whole seconds, with the nanoseconds set to 0.
    EXPECT_EQ(i64(48), 0);
    EXPECT_EQ(i64(72), 1000);
    // 1000 bytes take two 512-byte blocks, rounded up from the size.
    EXPECT_EQ(i64(80), 2);
    EXPECT_EQ(u32(88), 4096u);
    for (size_t at = 92; at < 104; ++at) EXPECT_EQ(record[at], 0) << at;
    EXPECT_EQ(i64(104), i64(56));  // birth = change
    ASSERT_EQ(runtime_file_stat("/data", record), 0);
    EXPECT_EQ(u16(8), 0x41ED);
    const int fd = runtime_file_open("/data", 0);
    ASSERT_EQ(runtime_file_fstat(fd, record), 0);  // a listing stats its path
    EXPECT_EQ(u16(8), 0x41ED);
    runtime_file_close(fd);
    EXPECT_EQ(runtime_file_stat("/data/thousand", nullptr), -EFAULT);
    // The descriptor was closed above, so it no longer names the listing.
    EXPECT_EQ(runtime_file_fstat(fd, record), -EBADF);
}

TEST_F(FileOps, ErrorsInBothForms) {
    const char* missing = "/data/missing";
    struct Case {
        const char* name;
        int64_t sce, posix;
        int errno_value;
    };
    const std::string too_long = "/data/" + std::string(1100, 'n');
    // Both forms are called while this table is built; the loop compares the stored results. In
    // the row that reads a bad descriptor the buffer is null too, so error 9 shows that the
    // descriptor is checked first.
    const Case cases[] = {
        {"missing", sce_open(missing, 0, 0), posix_open(missing, 0, 0), 2},
        {"read-only", sce_open("x", 1, 0), posix_open("x", 1, 0), 30},
        {"too long", sce_open(too_long.c_str(), 0, 0), posix_open(too_long.c_str(), 0, 0), 63},
        {"null path", sce_open(nullptr, 0, 0), posix_open(nullptr, 0, 0), 14},
        {"bad fd", sce_close(900), posix_close(900), 9},
        {"read bad fd", sce_read(900, nullptr, 1), posix_read(900, nullptr, 1), 9},
        {"dot dot", sce_rmdir("/temp0/.."), posix_rmdir("/temp0/.."), 13},
    };
    for (const Case& c : cases) {
        // The sce form carries the error number in its low bits, so 2 becomes 0x80020002, a
        // negative int32_t. The posix form returns -1 and leaves the number in the guest errno.
        EXPECT_EQ(c.sce, static_cast<int32_t>(0x80020000u | c.errno_value)) << c.name;
        EXPECT_EQ(c.posix, -1) << c.name;
    }
    // Cleared first, so that 63 can come from no earlier call. The guest number differs from
    // Linux, where a name that is too long is 36.
    dovo4::runtime::set_guest_errno(0);
    EXPECT_EQ(posix_open(too_long.c_str(), 0, 0), -1);
    EXPECT_EQ(dovo4::runtime::guest_errno_value(), 63);
    // A host "directory not empty" reaches the game in its own numbering.
    dir().Write("user/data/full/f", "f");
    // 0x42 is 66, the guest's number; Linux uses 39 for the same error.
    EXPECT_EQ(sce_rmdir("/data/full"), static_cast<int32_t>(0x80020042));
    EXPECT_EQ(posix_rmdir("/data/full"), -1);
    EXPECT_EQ(dovo4::runtime::guest_errno_value(), 66);
}

TEST_F(FileOps, GuestStringsAreReadWithABound) {
    // A path that runs into unmapped memory is a bad address, not a crash.
    const long page = sysconf(_SC_PAGESIZE);
    auto* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    // With the second page gone, the string placed at the end of the first page borders on
    // unmapped memory.
    ASSERT_EQ(munmap(area + page, page), 0);
    char* edge = area + page - 6;
    std::memcpy(edge, "/data/", 6);  // no terminator before the unmapped page
    EXPECT_EQ(sce_open(edge, 0, 0), static_cast<int32_t>(0x8002000E));
    // Five characters and the terminator fill the last 6 mapped bytes exactly. This must open, so
    // a check that demands readable memory beyond the terminator would be too strict.
    std::memcpy(edge, "/data", 6);
    const int fd = sce_open(edge, 0, 0);
    EXPECT_GE(fd, 3);
    runtime_file_close(fd);
    munmap(area, page);
}

TEST_F(FileOps, HostMemoryThatIsReadOnlyIsABadAddress) {
    dir().Write("user/data/bytes", std::string(64, 'b'));
    const int fd = runtime_file_open("/data/bytes", 0);
    // The page is readable but not writable, so each call that fills guest memory must report a
    // bad address instead of success.
    auto* page = static_cast<char*>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(runtime_file_read(fd, page, 16), -EFAULT);
    EXPECT_EQ(runtime_file_fstat(fd, page), -EFAULT);
    EXPECT_EQ(runtime_file_stat("/data/bytes", page), -EFAULT);
    munmap(page, 4096);
    runtime_file_close(fd);
}

TEST_F(FileOps, ReadsIntoBadBuffersFailWithoutFaulting) {
    dovo4::runtime::crash::install_fault_handling();
    dir().Write("user/data/bytes", std::string(3 * 4096, 'b'));
    const int fd = runtime_file_open("/data/bytes", 0);
    ASSERT_GE(fd, 3);
    // Low guest memory, where the fault handler recovers host accesses.
    auto* low = static_cast<char*>(mmap(reinterpret_cast<void*>(0x300000000), 4 * 4096, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    // MAP_FIXED_NOREPLACE fails when something already occupies the range, so the test is skipped
    // rather than overwriting a live mapping.
    if (low == MAP_FAILED) {
        runtime_file_close(fd);
        GTEST_SKIP() << "low memory is taken (sanitizer shadow)";
    }
    // From here pages 0 and 1 are writable, page 2 is read-only and page 3 is unmapped.
    ASSERT_EQ(mprotect(low + 2 * 4096, 4096, PROT_READ), 0);
    ASSERT_EQ(munmap(low + 3 * 4096, 4096), 0);
    // A buffer that starts in writable memory and runs into a bad page fails as a whole with
    // -EFAULT, not with a short count. A null buffer is fine when no bytes are asked for.
    const struct {
        const char* name;
        void* buffer;
        size_t bytes;
        int64_t result;
    } cases[] = {
        {"null", nullptr, 16, -EFAULT},
        {"unmapped", low + 3 * 4096, 16, -EFAULT},
        {"runs into unmapped", low + 4096, 3 * 4096, -EFAULT},
        {"read-only", low + 2 * 4096 + 8, 16, -EFAULT},
        {"runs into read-only", low + 4096, 2 * 4096, -EFAULT},
        {"writable", low, 2 * 4096, 2 * 4096},
        {"nothing", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runtime_file_pread(fd, c.buffer, c.bytes, 0), c.result) << c.name;
        EXPECT_EQ(runtime_file_read(fd, c.buffer, c.bytes), c.result) << c.name;
        // A successful read moves the position, so it goes back to 0. Otherwise a later row could
        // meet the end of the file and return 0 for the wrong reason.
        runtime_file_lseek(fd, 0, SEEK_SET);
    }
    EXPECT_EQ(sce_read(fd, nullptr, 16), static_cast<int32_t>(0x8002000E));
    EXPECT_EQ(low[0], 'b');
    // Three pages are enough, since the fourth was unmapped above.
    munmap(low, 3 * 4096);
    runtime_file_close(fd);
}

TEST_F(FileOps, DescriptorsRunOutAtTheTableSize) {
    dir().Write("user/data/one", "1");
    std::vector<int> open;
    int fd;
    while ((fd = runtime_file_open("/data/one", 0)) >= 0) open.push_back(fd);
    // The loop ends on the first failure, and fd then holds the error rather than a descriptor.
    EXPECT_EQ(fd, -EMFILE);
    EXPECT_EQ(open.size(), 1021u);  // guest descriptors 3 to 1023
    EXPECT_EQ(open.front(), 3);
    EXPECT_EQ(open.back(), 1023);
    // 0x18 is 24, the number of EMFILE.
    EXPECT_EQ(sce_open("/data/one", 0, 0), static_cast<int32_t>(0x80020018));
    runtime_file_close(500);
    EXPECT_EQ(runtime_file_open("/data/one", 0), 500);  // the lowest free slot
    // The list still contains 500, which now names the reopened file, so this closes that one too.
    for (int d : open) runtime_file_close(d);
}

TEST_F(FileOps, PathChanges) {
    EXPECT_EQ(runtime_file_mkdir("/data/d"), 0);
    EXPECT_EQ(runtime_file_mkdir("/data/d"), -EEXIST);
    dir().Write("user/data/d/f", "contents");
    // The two guest paths lie on different mounts, and the contents must move with the name. It
    // also empties /data/d, which the rmdir below needs.
    EXPECT_EQ(runtime_file_rename("/data/d/f", "/temp0/g"), 0);
    EXPECT_EQ(read_host(user() / "temp0/g"), "contents");
    EXPECT_EQ(runtime_file_truncate("/temp0/g", 3), 0);
    EXPECT_EQ(read_host(user() / "temp0/g"), "con");
    // Mode 6 asks for read and write, mode 4 for read.
    EXPECT_EQ(runtime_file_access("/temp0/g", 6), 0);
    EXPECT_EQ(runtime_file_access("/temp0/none", 4), -ENOENT);
    EXPECT_EQ(runtime_file_unlink("/temp0/g"), 0);
    EXPECT_EQ(runtime_file_rmdir("/data/d"), 0);
    EXPECT_FALSE(fs::exists(user() / "data/d"));
    EXPECT_EQ(runtime_file_rmdir("/data"), -EBUSY);  // never the mount folder itself
}

} // namespace
} // namespace ks::testing
