// Reads and writes between a file and a game buffer whose last page faults:
// unmapped, without access, read-only (for a read into it), or unmapped and
// mapped again by another thread while the calls run. As on the console, a
// buffer that faults fails the whole call with EFAULT, never a partial count,
// and a source that faults before the call writes nothing. Copies out to the
// game (fstat, stat) into a page another thread keeps unmapping answer
// EFAULT or their record, never a crash.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "file_fixture.h"
#include "runtime/crash/crash_report.h"

namespace ks::testing {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kBytes = 3 * kPage;
// Low guest memory, where the fault handler recovers host accesses.
char* const kLow = reinterpret_cast<char*>(0x310000000);

class TransferFaults : public FileFixture {
protected:
    void SetUp() override {
        dovo4::runtime::crash::install_fault_handling();
        buffer_ = static_cast<char*>(mmap(kLow, kBytes, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
        if (buffer_ == MAP_FAILED) GTEST_SKIP() << "low memory is taken (sanitizer shadow)";
    }
    void TearDown() override {
        if (buffer_ != MAP_FAILED) munmap(buffer_, kBytes);
    }
    char* last_page() const { return buffer_ + 2 * kPage; }
    // The last page mapped read-write again, filled with `fill`.
    void map_last_page(char fill) const {
        ASSERT_EQ(mmap(last_page(), kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
                  last_page());
        std::memset(last_page(), fill, kPage);
    }
    // A fresh file of /data holding `bytes`, open for reading and writing.
    int fresh_file(const std::string& bytes) const {
        dir().Write("user/data/file", bytes);
        return runtime_file_open("/data/file", 0x2);
    }
    char* buffer_ = static_cast<char*>(MAP_FAILED);
};

enum class Op { kWrite, kPwrite, kRead, kPread };
const char* name_of(Op op) {
    return op == Op::kWrite ? "write" : op == Op::kPwrite ? "pwrite" : op == Op::kRead ? "read" : "pread";
}
bool into_buffer(Op op) { return op == Op::kRead || op == Op::kPread; }

ssize_t run(Op op, int fd, char* buffer) {
    switch (op) {
        case Op::kWrite: return runtime_file_write(fd, buffer, kBytes);
        case Op::kPwrite: return runtime_file_pwrite(fd, buffer, kBytes, 0);
        case Op::kRead: return runtime_file_read(fd, buffer, kBytes);
        case Op::kPread: return runtime_file_pread(fd, buffer, kBytes, 0);
    }
    return -1;
}

TEST_F(TransferFaults, ABufferWhoseLastPageFaultsFailsTheWholeCall) {
    enum class LastPage { kReadWrite, kReadOnly, kNoAccess, kUnmapped };
    const struct {
        const char* name;
        LastPage last;
    } pages[] = {{"read-write", LastPage::kReadWrite},
                 {"read-only", LastPage::kReadOnly},
                 {"without access", LastPage::kNoAccess},
                 {"unmapped", LastPage::kUnmapped}};
    const std::string file_bytes(kBytes, 'f');
    for (const Op op : {Op::kWrite, Op::kPwrite, Op::kRead, Op::kPread}) {
        for (const auto& page : pages) {
            SCOPED_TRACE(std::string(name_of(op)) + ", the last page " + page.name);
            std::memset(buffer_, 'a', 2 * kPage);
            map_last_page('c');
            if (page.last == LastPage::kReadOnly) ASSERT_EQ(mprotect(last_page(), kPage, PROT_READ), 0);
            if (page.last == LastPage::kNoAccess) ASSERT_EQ(mprotect(last_page(), kPage, PROT_NONE), 0);
            if (page.last == LastPage::kUnmapped) ASSERT_EQ(munmap(last_page(), kPage), 0);
            const int fd = fresh_file(into_buffer(op) ? file_bytes : "");
            ASSERT_GE(fd, 3);
            const bool works = page.last == LastPage::kReadWrite ||
                               (page.last == LastPage::kReadOnly && !into_buffer(op));
            EXPECT_EQ(run(op, fd, buffer_), works ? static_cast<ssize_t>(kBytes) : -EFAULT);
            // Nothing moved by a call that failed: the file and the buffer
            // as they were, the file position where it was.
            EXPECT_EQ(runtime_file_lseek(fd, 0, SEEK_CUR),
                      works && (op == Op::kWrite || op == Op::kRead) ? static_cast<int64_t>(kBytes) : 0);
            runtime_file_close(fd);
            const std::string in_file = read_host(user() / "data/file");
            if (into_buffer(op)) {
                EXPECT_EQ(in_file, file_bytes);
                EXPECT_EQ(std::string(buffer_, 2 * kPage), std::string(2 * kPage, works ? 'f' : 'a'));
            } else {
                EXPECT_EQ(in_file, works ? std::string(2 * kPage, 'a') + std::string(kPage, 'c') : "");
            }
        }
    }
}

// Another thread unmaps the last page and maps it again, over and over,
// while the calls run: each call moves all its bytes or fails with EFAULT.
TEST_F(TransferFaults, ABufferMadeBadMidCallNeverGivesAPartialCount) {
    constexpr int kRounds = 1500;
    std::atomic<bool> stop{false};
    std::atomic<long> toggles{0};
    std::memset(buffer_, 'a', 2 * kPage);
    std::thread toggler([&] {
        while (!stop.load()) {
            munmap(last_page(), kPage);
            std::this_thread::yield();
            mmap(last_page(), kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            toggles.fetch_add(1);
            std::this_thread::yield();
        }
    });
    const std::string file_bytes(kBytes, 'f');
    for (const Op op : {Op::kWrite, Op::kPwrite, Op::kRead, Op::kPread}) {
        SCOPED_TRACE(name_of(op));
        int whole = 0, faulted = 0;
        for (int round = 0; round < kRounds; ++round) {
            const int fd = fresh_file(into_buffer(op) ? file_bytes : "");
            ASSERT_GE(fd, 3);
            const ssize_t moved = run(op, fd, buffer_);
            runtime_file_close(fd);
            if (moved == static_cast<ssize_t>(kBytes)) {
                ++whole;
            } else {
                ASSERT_EQ(moved, -EFAULT) << "round " << round;
                ++faulted;
            }
        }
        std::printf("  %s: %d whole, %d failed with EFAULT, beside %ld unmaps\n", name_of(op), whole, faulted,
                    toggles.load());
    }
    // Copies out into the page: the record or EFAULT.
    dir().Write("user/data/file", "1234");
    const int fd = runtime_file_open("/data/file", 0);
    ASSERT_GE(fd, 3);
    int records = 0, faulted = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const int result : {runtime_file_fstat(fd, last_page() + 64), runtime_file_stat("/data/file", last_page())}) {
            if (result == 0) ++records;
            else if (result == -EFAULT) ++faulted;
            else ADD_FAILURE() << "round " << round << ": " << result;
        }
    }
    runtime_file_close(fd);
    stop.store(true);
    toggler.join();
    std::printf("  fstat and stat: %d records, %d failed with EFAULT\n", records, faulted);
}

} // namespace
} // namespace ks::testing
