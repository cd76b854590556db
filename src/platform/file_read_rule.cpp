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
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    const int fd = calls.open != nullptr ? calls.open(path.c_str(), flags) : ::open(path.c_str(), flags);
    if (fd < 0) {
        *error = ReadError(errno);
        // A socket is not opened at all: named as what it is.
        struct stat there {};
        if (errno == ENXIO && ::stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
            *error = KindRefusal(there.st_mode);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        *error = ReadError(errno);
    } else if (!S_ISREG(opened.st_mode)) {
        *error = KindRefusal(opened.st_mode);
    } else {
        if (st != nullptr) *st = opened;
        *error = {};
        return fd;
    }
    ::close(fd);
    return -1;
}

std::string LargerThanWords(size_t limit, uint64_t size) {
    return "larger than " + LimitWords(limit) + ": " + std::to_string(size) + " bytes";
}

std::string LargerThanWords(size_t limit) {
    return "larger than " + LimitWords(limit) + ": more than that was read from it";
}

FileRead ReadWholeFile(const std::filesystem::path& path, size_t limit, const FileReadCalls& calls) {
    FileRead result;
    struct stat st {};
    const int fd = OpenFileToRead(path, &result.error, &st, calls);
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
    if (static_cast<uint64_t>(st.st_size) > limit) return refuse(kTooLarge, LargerThanWords(limit, st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        // One byte past the limit shows a file that gives more than it.
        const size_t room = limit + 1 - result.bytes.size();
        if (room == 0) {
            // Its size now, when that tells how far past the limit it is.
            const bool sized = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit;
            return refuse(kTooLarge, sized ? LargerThanWords(limit, st.st_size) : LargerThanWords(limit));
        }
        const size_t want = std::min(sizeof buffer, room);
        const ssize_t got = calls.read != nullptr ? calls.read(fd, buffer, want) : ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        // Part of a file is not the file.
        if (got < 0) return refuse(ReadError(errno));
        if (got == 0) break;
        result.bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return result;
}

}  // namespace ks::platform
