#include "platform/file_read_rule.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cerrno>

#include "platform/file_write_rule.h"

namespace ks::platform {
namespace {

std::error_code ReadError(int error) { return {error != 0 ? error : EIO, std::generic_category()}; }

// How often the name is looked at again when another file took its place
// between the look and the open.
constexpr int kMostOpens = 8;

std::string LimitWords(size_t limit) {
    if (limit >= (size_t{1} << 20) && limit % (size_t{1} << 20) == 0) return std::to_string(limit >> 20) + " MiB";
    if (limit >= 1024 && limit % 1024 == 0) return std::to_string(limit >> 10) + " KiB";
    return std::to_string(limit) + " bytes";
}

}  // namespace

int OpenFileToRead(const std::filesystem::path& path, std::error_code* error, struct stat* st,
                   const FileReadCalls& calls) {
    // Looked at before it is opened: opening a named pipe lets a writer
    // waiting on it go on, and opening a terminal can make it the
    // process's own. A save between the look and the open (a new file
    // renamed over the name) is met by looking again: the name holds a
    // whole file each time.
    for (int looks = 0; looks < kMostOpens; ++looks) {
        struct stat there {};
        if (::stat(path.c_str(), &there) != 0) {
            *error = ReadError(errno);
            return -1;
        }
        if (!S_ISREG(there.st_mode)) {
            *error = KindRefusal(there.st_mode);
            return -1;
        }
        const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        const int fd = calls.open != nullptr ? calls.open(path.c_str(), flags) : ::open(path.c_str(), flags);
        if (fd < 0) {
            *error = ReadError(errno);
            return -1;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            *error = ReadError(errno);
        } else if (opened.st_dev != there.st_dev || opened.st_ino != there.st_ino) {
            // Something else took the file's place between the look and the
            // open: looked at again.
            ::close(fd);
            continue;
        } else {
            if (st != nullptr) *st = opened;
            *error = {};
            return fd;
        }
        ::close(fd);
        return -1;
    }
    *error = WriteRefusal::kChangedWhileRead;
    return -1;
}

std::string LinkToNothingWords(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0) return {};
    std::error_code ec;
    const std::filesystem::path leads_to = std::filesystem::read_symlink(path, ec);
    return "the link " + path.string() + " leads to " + (ec ? std::string("a place") : leads_to.string()) +
           ", which is not there";
}

std::string LargerThanWords(size_t limit, uint64_t size) {
    return "larger than " + LimitWords(limit) + ": " + std::to_string(size) + " bytes";
}

std::string LargerThanWords(size_t limit) {
    return "larger than " + LimitWords(limit) + ": more than that was read from it";
}

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `after` is the file `before` was, unchanged as far as its stat
// tells (a rewrite in place within one tick of the kernel's clock shows
// only in the bytes, or to a watch).
bool Unchanged(const struct stat& before, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           SameTime(before.st_mtim, after.st_mtim) && SameTime(before.st_ctim, after.st_ctim);
}

// Writes to one open file, as the kernel reports each one that ends
// (inotify's IN_MODIFY follows every write, positioned or not, and every
// change of size). Without a watch (the user's limit on them reached) the
// two reads' bytes and the file's stat alone tell.
class WritesWatch {
public:
    explicit WritesWatch(int fd) {
        watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        if (watch_ >= 0 && ::inotify_add_watch(watch_, opened.c_str(), IN_MODIFY) < 0) {
            ::close(watch_);
            watch_ = -1;
        }
    }
    ~WritesWatch() {
        if (watch_ >= 0) ::close(watch_);
    }
    WritesWatch(const WritesWatch&) = delete;
    WritesWatch& operator=(const WritesWatch&) = delete;

    // Whether a write to the file ended since the watch began.
    bool SawAWrite() const {
        if (watch_ < 0) return false;
        alignas(struct inotify_event) char events[4096];
        const ssize_t got = ::read(watch_, events, sizeof events);
        // Events queued, or more than the queue holds.
        return got > 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int watch_ = -1;
};

// Where the file system reads a file opened for direct reading in one
// step that its writes wait for (ext4, XFS, Btrfs take the file's lock for
// both), one such read gives one version whole: a write in place is either
// all in it or not at all. Elsewhere (the flag refused, or a stand-in for
// the reads) the file is read piece by piece through the page cache.
constexpr size_t kDirectBlock = 4096;

bool ReadDirectly(int fd, const FileReadCalls& calls) {
    if (calls.read != nullptr) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

// One direct read of the file from its start, up to `limit` (and a byte
// more); `size_hint`, its size when it was opened, sizes the buffer.
bool ReadFromStartDirectly(int fd, size_t limit, uint64_t size_hint, FileRead* result) {
    const auto round_up = [](uint64_t n) { return (n + kDirectBlock - 1) / kDirectBlock * kDirectBlock; };
    const uint64_t most = round_up(uint64_t{limit} + 1);
    // A little room past the size it had: a file grown meanwhile shows.
    const size_t length = static_cast<size_t>(std::min(most, round_up(size_hint + 1) + kDirectBlock));
    void* buffer = std::aligned_alloc(kDirectBlock, length);
    if (buffer == nullptr) {
        result->error = ReadError(ENOMEM);
        return false;
    }
    ssize_t got;
    while ((got = ::pread(fd, buffer, length, 0)) < 0 && errno == EINTR) {
    }
    const int error = errno;
    if (got >= 0) result->bytes.assign(static_cast<const char*>(buffer), static_cast<size_t>(got));
    std::free(buffer);
    if (got < 0) {
        result->error = ReadError(error);
        return false;
    }
    if (result->bytes.size() > limit) {
        struct stat now {};
        const bool sized = ::fstat(fd, &now) == 0 && static_cast<uint64_t>(now.st_size) > limit;
        result->bytes.clear();
        result->error = std::make_error_code(std::errc::file_too_large);
        result->too_large = sized ? LargerThanWords(limit, now.st_size) : LargerThanWords(limit);
        return false;
    }
    // Filled to the end of the buffer: it grew past what this read holds.
    if (static_cast<size_t>(got) == length) {
        result->bytes.clear();
        result->error = WriteRefusal::kChangedWhileRead;
        return false;
    }
    return true;
}

// Every byte of the file open as `fd`, from its start, up to `limit` (one
// more shows a file past it), into `result`; its error, when it fails.
bool ReadFromStart(int fd, size_t limit, const FileReadCalls& calls, FileRead* result) {
    const std::error_code kTooLarge = std::make_error_code(std::errc::file_too_large);
    result->bytes.clear();
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        result->error = ReadError(errno);
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const size_t room = limit + 1 - result->bytes.size();
        if (room == 0) {
            // Its size now, when that tells how far past the limit it is.
            struct stat now {};
            const bool sized = ::fstat(fd, &now) == 0 && static_cast<uint64_t>(now.st_size) > limit;
            result->bytes.clear();
            result->error = kTooLarge;
            result->too_large = sized ? LargerThanWords(limit, now.st_size) : LargerThanWords(limit);
            return false;
        }
        const size_t want = std::min(sizeof buffer, room);
        const ssize_t got = calls.read != nullptr ? calls.read(fd, buffer, want) : ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Part of a file is not the file.
            result->bytes.clear();
            result->error = ReadError(errno);
            return false;
        }
        if (got == 0) return true;
        result->bytes.append(buffer, static_cast<size_t>(got));
    }
}

// The file opened as `fd` (fstat `st`) read twice: its bytes when the two
// reads agree byte for byte and nothing wrote to it meanwhile; else
// kChangedWhileRead (or the read's own error).
FileRead ReadOpenFileTwice(int fd, const struct stat& st, size_t limit, const FileReadCalls& calls) {
    FileRead first, second;
    // A write in place (no new size, no new time within one tick of the
    // kernel's clock) that a read meets gives bytes of two versions. A
    // direct read (above) meets none half-done. Through the page cache, one
    // that ended before the second read ended is seen by the watch; one
    // stalled half-way across both reads is not (the kernel tells of a
    // write when it ends): there the file system's own lock is what holds.
    const WritesWatch watch(fd);
    bool direct = ReadDirectly(fd, calls);
    const auto read = [&](FileRead* into) {
        if (direct) {
            if (ReadFromStartDirectly(fd, limit, static_cast<uint64_t>(st.st_size), into)) return true;
            if (into->error != std::errc::invalid_argument) return false;
            // The file system took the flag but not the read (a block
            // larger than the buffer's): through the page cache then.
            direct = false;
            into->error = {};
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
        }
        return ReadFromStart(fd, limit, calls, into);
    };
    if (!read(&first)) return first;
    if (!read(&second)) return second;
    struct stat after {};
    if (!direct || second.bytes.size() <= first.bytes.size() ||
        second.bytes.compare(0, first.bytes.size(), first.bytes) != 0) {
    } else if (::fstat(fd, &after) == 0 && after.st_dev == st.st_dev && after.st_ino == st.st_ino) {
        // Only more bytes after the same ones (an append): the second read,
        // one direct read, is the file at one moment.
        return second;
    }
    if (watch.SawAWrite() || first.bytes != second.bytes || ::fstat(fd, &after) != 0 || !Unchanged(st, after)) {
        second.bytes.clear();
        second.error = WriteRefusal::kChangedWhileRead;
    }
    return second;
}


// Whether a write to the file open as `fd` that is under way has ended by
// `until`. The seek for data takes the lock such a write holds (ext4,
// Btrfs, tmpfs), so once it returns, a write begun before it, one stalled
// or put off half-way among them, has ended; a write begun since shows in
// the reads, the watch or the file's stat. The seek runs apart, on a
// descriptor of its own, so a write stalled in the kernel (its memory held
// back, a disk or a network slow to give it) holds the reader no longer
// than `until`; the seek ends on its own once the write ends.
bool WriteUnderWayEndedBy(int fd, std::chrono::steady_clock::time_point until) {
    struct Shared {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        (void)::lseek(fd, 0, SEEK_DATA);
        return true;
    }
    const auto shared = std::make_shared<Shared>();
    const auto seek = [shared, own] {
        (void)::lseek(own, 0, SEEK_DATA);
        ::close(own);
        const std::lock_guard hold(shared->lock);
        shared->done = true;
        shared->ended.notify_all();
    };
    try {
        std::thread(seek).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the seek here, waited for as long as it takes.
        seek();
    }
    std::unique_lock hold(shared->lock);
    return shared->ended.wait_until(hold, until, [&] { return shared->done; });
}

// How long a file that changes at every read is opened and read again.
constexpr auto kMostReadTime = std::chrono::milliseconds(500);

}  // namespace

FileRead ReadWholeFile(const std::filesystem::path& path, size_t limit, const FileReadCalls& calls) {
    // Opened again each time: a save (a new file renamed over the name)
    // meanwhile is read whole at the next; a file written to at every read
    // is refused once the bound has passed.
    const auto until = std::chrono::steady_clock::now() + kMostReadTime;
    FileRead read;
    do {
        struct stat st {};
        const int fd = OpenFileToRead(path, &read.error, &st, calls);
        if (fd < 0) return read;
        if (static_cast<uint64_t>(st.st_size) > limit) {
            // Too large a file is refused by its size, before a byte of it is held.
            ::close(fd);
            read.error = std::make_error_code(std::errc::file_too_large);
            read.too_large = LargerThanWords(limit, st.st_size);
            return read;
        }
        // A write under way waited for half a second at most.
        if (!WriteUnderWayEndedBy(fd, until)) {
            ::close(fd);
            read = {};
            read.error = WriteRefusal::kChangedWhileRead;
            return read;
        }
        read = ReadOpenFileTwice(fd, st, limit, calls);
        ::close(fd);
        if (read.error != WriteRefusal::kChangedWhileRead) return read;
    } while (std::chrono::steady_clock::now() < until);
    return read;
}

}  // namespace ks::platform
