#include "platform/file_read_rule.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>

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

// Whether a direct read of the file open as `fd` is one step that every
// write to it waits for, or waited for: where the file system holds the
// file's lock (shared) for the whole of a direct read, and a write that
// is no direct overwrite holds it alone (ext4, XFS, Btrfs), and the file
// is read directly there (statx gives it an alignment for direct reads;
// ext4 gives none where it reads through the page cache whatever the flag
// asks: data kept in the journal, data inline). tmpfs takes the flag, but
// reads through the page cache, with no lock: two reads there may each
// hold bytes of no moment.
bool DirectReadHoldsTheFilesLock(int fd) {
    struct statfs where {};
    if (::fstatfs(fd, &where) != 0) return false;
    switch (where.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC: break;
    default: return false;
    }
    struct statx direct {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &direct) == 0 && (direct.stx_mask & STATX_DIOALIGN) != 0 &&
           direct.stx_dio_offset_align != 0;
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
    if (!direct || !DirectReadHoldsTheFilesLock(fd) || second.bytes.size() <= first.bytes.size() ||
        second.bytes.compare(0, first.bytes.size(), first.bytes) != 0) {
    } else if (::fstat(fd, &after) == 0 && after.st_dev == st.st_dev && after.st_ino == st.st_ino) {
        // Only more bytes after the same ones (an append): the second read,
        // one direct read that every write waited for or waits for, is the
        // file at one moment.
        return second;
    }
    if (watch.SawAWrite() || first.bytes != second.bytes || ::fstat(fd, &after) != 0 || !Unchanged(st, after)) {
        second.bytes.clear();
        second.error = WriteRefusal::kChangedWhileRead;
    }
    return second;
}


// The seek for data, run in a process of its own: one this process's end
// never waits for. It shares this process's memory (a copy of it costs
// milliseconds) but runs on a stack of its own, here, with nothing but
// system calls made straight (a library call could write to the calling
// thread's own data, errno, which that thread is using meanwhile), every
// signal blocked, and none of this process's descriptors but two: the
// file as its descriptor 0, and the pipe it tells on that the seek has
// returned as 1 (it holds no window, pipe or socket of this process, nor
// the handle of a program whose stalled write would wait for them). The
// kernel clears `running` once it is off its stack for good.
struct SeekApart {
    std::atomic<int> running{0};
    pid_t process = 0;  // to be reaped once `running` is clear
    int file = -1;
    int told = -1;
    alignas(64) char stack[16 * 1024];
};

// As many seeks as may wait at once for stalled writes; past them a read
// is refused as one that met a write.
constexpr int kMostSeeksApart = 16;
SeekApart g_seeks_apart[kMostSeeksApart];
std::mutex g_seeks_apart_lock;

// Reaps the seek in `seek` when it has ended (the caller holds the lock).
void ReapIfEnded(SeekApart& seek) {
    if (seek.process == 0 || seek.running.load() != 0) return;
    int status;
    if (::waitpid(seek.process, &status, WNOHANG | __WCLONE) != 0) seek.process = 0;
}

// A child made by fork() has none of these seeks (they are its parent's
// children, on its parent's memory): its slots are all free.
void ForgetSeeksApartInAChild() {
    for (SeekApart& seek : g_seeks_apart) {
        seek.process = 0;
        seek.running = 0;
    }
    new (&g_seeks_apart_lock) std::mutex;
}

#if defined(__x86_64__)
__attribute__((no_sanitize("address", "thread", "undefined"))) long Call(long number, long a = 0, long b = 0,
                                                                          long c = 0, long d = 0) {
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
}
#else
long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0) { return ::syscall(number, a, b, c, d); }
#endif

__attribute__((no_sanitize("address", "thread", "undefined"))) int SeekApartRun(void* argument) {
    const SeekApart& job = *static_cast<const SeekApart*>(argument);
    const unsigned long all = ~0ul;
    Call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, sizeof all);
    const long file = Call(SYS_fcntl, job.file, F_DUPFD, 3);
    const long told = Call(SYS_fcntl, job.told, F_DUPFD, 3);
    if (file < 0 || told < 0 || Call(SYS_dup2, file, 0) != 0 || Call(SYS_dup2, told, 1) != 1) return 1;
    if (Call(SYS_close_range, 2, ~0u, 0) != 0)
        for (int fd = 2; fd < 4096; ++fd) Call(SYS_close, fd);
    Call(SYS_lseek, 0, 0, SEEK_DATA);
    const char ended = 1;
    Call(SYS_write, 1, reinterpret_cast<long>(&ended), 1);
    return 0;
}

// A seek apart under way on `fd`, telling on `told`: its slot, or null when
// none is to be had (every slot waits on a stalled write) or the process
// cannot be made. Seeks that ended are reaped here.
SeekApart* StartSeekApart(int fd, int told) {
    static const bool forgotten_in_children = pthread_atfork(nullptr, nullptr, ForgetSeeksApartInAChild) == 0;
    (void)forgotten_in_children;
    const std::lock_guard hold(g_seeks_apart_lock);
    SeekApart* free = nullptr;
    for (SeekApart& seek : g_seeks_apart) {
        ReapIfEnded(seek);
        if (seek.process == 0 && free == nullptr) free = &seek;
    }
    if (free == nullptr) return nullptr;
    free->file = fd;
    free->told = told;
    free->running = 1;
    // Made with every signal blocked, so none reaches it before it blocks
    // them itself; its end sends no signal here (it is reaped above).
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t process = ::clone(SeekApartRun, free->stack + sizeof free->stack, CLONE_VM | CLONE_CHILD_CLEARTID,
                                  free, nullptr, nullptr, reinterpret_cast<pid_t*>(&free->running));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (process <= 0) {
        free->running = 0;
        return nullptr;
    }
    free->process = process;
    return free;
}

// Whether a write to the file open as `fd` that is under way has ended by
// `until`. The seek for data takes the lock such a write holds (ext4,
// Btrfs, tmpfs), so once it returns, a write begun before it, one stalled
// or put off half-way among them, has ended; a write begun since shows in
// the reads, the watch or the file's stat. A seek that waits for a stalled
// write (its memory held back, a disk or a network slow to give it) waits
// in the kernel, where no signal ends it, and a process ends only once its
// every thread has: so the seek runs in a process apart, and this one
// waits for its word no longer than `until`, then goes on (and may end)
// while that process waits on; it ends on its own once the write does.
bool WriteUnderWayEndedBy(int fd, std::chrono::steady_clock::time_point until) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) return false;
    SeekApart* seek = StartSeekApart(fd, told[1]);
    ::close(told[1]);
    if (seek == nullptr) {
        ::close(told[0]);
        return false;
    }
    int ready;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd word{told[0], POLLIN, 0};
        ready = ::poll(&word, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    } while (ready < 0 && errno == EINTR);
    char ended = 0;
    const bool said = ready > 0 && ::read(told[0], &ended, 1) == 1;
    ::close(told[0]);
    if (said) {
        // It ends right after its word: waited for (within the bound) and
        // reaped, so its slot is free for the next read.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
        if (left.count() > 0 && seek->running.load() != 0) {
            const struct timespec wait {
                static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)
            };
            ::syscall(SYS_futex, &seek->running, FUTEX_WAIT, 1, &wait, nullptr, 0);
        }
        const std::lock_guard hold(g_seeks_apart_lock);
        ReapIfEnded(*seek);
    }
    return said;
}

// A file nobody holds open for writing cannot change while this process
// holds a read lease on it: the kernel refuses the lease while any
// descriptor or mapping open for writing is there, and holds every open
// for writing (a truncate by name too) until the lease is let go (one that
// will not wait is refused, EWOULDBLOCK). So, leased, one read of the file
// through the page cache is the file at one moment, with no wait for a
// write under way and none to tell of. Only where every writer of the file
// goes through this kernel (ext4, XFS, Btrfs, tmpfs; not a file system
// served by a program or over a network, nor an overlay whose layers
// another path writes), and where the lease is given (the file is the
// user's own, or the superuser's may lease any). A writer's open tells the
// holder by a signal: made SIGURG, which nobody here handles and the
// system drops, then sent to nobody. The lease ends with the descriptor.
bool TakeReadLease(int fd) {
    struct statfs where {};
    if (::fstatfs(fd, &where) != 0) return false;
    switch (where.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: break;
    default: return false;
    }
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
    (void)::fcntl(fd, F_SETOWN, 0);
    return true;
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
        if (TakeReadLease(fd)) {
            // Nobody may write to it while it is read: one read is a moment of it.
            read = {};
            (void)ReadFromStart(fd, limit, calls, &read);
            ::close(fd);
            return read;
        }
        // Someone holds it open for writing (or no lease is to be had): a
        // write under way waited for half a second at most, then two reads.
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
