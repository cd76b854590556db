#include "launcher/config/regular_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "launcher/config/path_state.h"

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
        else if (S_ISDIR(st.st_mode)) why = "it is a folder";
        else if (!S_ISREG(st.st_mode)) why = "it is not a regular file";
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

RegularFileRead ReadRegularFile(const std::filesystem::path& path, size_t limit) {
    RegularFileRead result;
    const int fd = Open(path, &result.reason, &result.error);
    if (fd < 0) {
        if (result.reason.empty()) result.outcome = RegularFileRead::Outcome::Missing;
        return result;
    }
    char buffer[64 * 1024];
    for (;;) {
        const size_t room = limit + 1 - result.bytes.size();
        if (room == 0) break;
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
