#include "launcher/config/regular_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "launcher/config/path_state.h"
#include "platform/file_write_rule.h"

namespace ks {

namespace {

int Open(const std::filesystem::path& path, std::string* why_not, int* error) {
    std::string why;
    const int fd = PathOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        why = OpenFailureReason(path, *error);
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) why = ErrorWords(*error = errno);
        else why = platform::NotARegularFileWords(st.st_mode);
        if (why.empty()) return fd;
        ::close(fd);
    }
    if (why_not != nullptr) *why_not = std::move(why);
    return -1;
}

}  // namespace

int OpenRegularFile(const std::filesystem::path& path, std::string* why_not) {
    int error = 0;
    return Open(path, why_not, &error);
}

std::string LargerThanWords(size_t limit, uint64_t size) {
    std::string words = "larger than ";
    if (limit >= (size_t{1} << 20) && limit % (size_t{1} << 20) == 0) words += std::to_string(limit >> 20) + " MiB";
    else if (limit >= 1024 && limit % 1024 == 0) words += std::to_string(limit >> 10) + " KiB";
    else words += std::to_string(limit) + " bytes";
    return words + ": " + std::to_string(size) + " bytes";
}

RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t limit) {
    RegularFileRead result;
    const int fd = Open(path, &result.reason, &result.error);
    if (fd < 0) {
        if (result.reason.empty()) result.outcome = RegularFileRead::Outcome::Missing;
        return result;
    }
    // Too large a file is refused by its size, before a byte of it is held.
    const auto too_large = [&](uint64_t seen) {
        struct stat st {};
        const uint64_t size = ::fstat(fd, &st) == 0 ? std::max<uint64_t>(seen, st.st_size) : seen;
        result.reason = LargerThanWords(limit, size);
        result.bytes.clear();
        ::close(fd);
        return result;
    };
    if (struct stat st {}; ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit) return too_large(0);
    char buffer[64 * 1024];
    for (;;) {
        // One byte past the limit shows a file that grew past it.
        const size_t room = limit + 1 - result.bytes.size();
        if (room == 0) return too_large(result.bytes.size());
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Part of a file is not the file.
            result.error = errno;
            result.reason = ErrorWords(result.error);
            result.bytes.clear();
            ::close(fd);
            return result;
        }
        if (got == 0) break;
        result.bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    result.outcome = RegularFileRead::Outcome::Read;
    return result;
}

}  // namespace ks
