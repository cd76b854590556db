#include "platform/file_read_rule.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_write_rule.h"

namespace ks::platform {
namespace {

std::error_code ReadError(int error) { return {error != 0 ? error : EIO, std::generic_category()}; }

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
    // process's own.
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
    } else if (!S_ISREG(opened.st_mode)) {
        *error = KindRefusal(opened.st_mode);
    } else if (opened.st_dev != there.st_dev || opened.st_ino != there.st_ino) {
        // Something else took the file's place between the look and the open.
        *error = WriteRefusal::kChangedWhileRead;
    } else {
        if (st != nullptr) *st = opened;
        *error = {};
        return fd;
    }
    ::close(fd);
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

// Whether `after` is the file `before` was, unchanged as far as the kernel
// tells (a rewrite in place within one tick of its clock shows only in the
// bytes).
bool Unchanged(const struct stat& before, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           SameTime(before.st_mtim, after.st_mtim) && SameTime(before.st_ctim, after.st_ctim);
}

// One read of the file at `path`, as ReadWholeFile; `pieces` counts the
// reads that gave bytes, `st` what fstat said when it was opened.
FileRead ReadOnce(const std::filesystem::path& path, size_t limit, const FileReadCalls& calls, struct stat* st,
                  int* pieces) {
    FileRead result;
    *pieces = 0;
    const int fd = OpenFileToRead(path, &result.error, st, calls);
    if (fd < 0) return result;
    const auto refuse = [&](std::error_code error, std::string too_large = {}) {
        result.error = error;
        result.too_large = std::move(too_large);
        result.bytes.clear();
        ::close(fd);
        return result;
    };
    const std::error_code kTooLarge = std::make_error_code(std::errc::file_too_large);
    // Too large a file is refused by its size, before a byte of it is held.
    if (static_cast<uint64_t>(st->st_size) > limit) return refuse(kTooLarge, LargerThanWords(limit, st->st_size));
    char buffer[64 * 1024];
    for (;;) {
        // One byte past the limit shows a file that gives more than it.
        const size_t room = limit + 1 - result.bytes.size();
        if (room == 0) {
            // Its size now, when that tells how far past the limit it is.
            struct stat now {};
            const bool sized = ::fstat(fd, &now) == 0 && static_cast<uint64_t>(now.st_size) > limit;
            return refuse(kTooLarge, sized ? LargerThanWords(limit, now.st_size) : LargerThanWords(limit));
        }
        const size_t want = std::min(sizeof buffer, room);
        const ssize_t got = calls.read != nullptr ? calls.read(fd, buffer, want) : ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        // Part of a file is not the file.
        if (got < 0) return refuse(ReadError(errno));
        if (got == 0) break;
        ++*pieces;
        result.bytes.append(buffer, static_cast<size_t>(got));
    }
    // Changed while it was read: the bytes may be of two versions.
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !Unchanged(*st, after)) return refuse(WriteRefusal::kChangedWhileRead);
    ::close(fd);
    return result;
}

// How often a file that changes while it is read is read again.
constexpr int kMostReads = 4;

}  // namespace

FileRead ReadWholeFile(const std::filesystem::path& path, size_t limit, const FileReadCalls& calls) {
    // A file read in one piece is what it was at that read. One that takes
    // more is read until two reads in a row agree, with the file unchanged
    // by what the kernel tells between them.
    FileRead last;
    struct stat last_st {};
    for (int reads = 0; reads < kMostReads; ++reads) {
        struct stat st {};
        int pieces = 0;
        FileRead read = ReadOnce(path, limit, calls, &st, &pieces);
        if (read.error != WriteRefusal::kChangedWhileRead) {
            if (!read.Read() || pieces <= 1) return read;
            if (reads > 0 && last.Read() && Unchanged(last_st, st) && last.bytes == read.bytes) return read;
        }
        last = std::move(read);
        last_st = st;
    }
    FileRead refused;
    refused.error = WriteRefusal::kChangedWhileRead;
    return refused;
}

}  // namespace ks::platform
