#include "common/trophy/trophy_log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace ks::trophy {
namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The UTF-8 byte-order mark an editor may put before the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A signed decimal number after leading blanks; advances `text` past it.
std::optional<int64_t> ReadNumber(std::string_view& text) {
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at < text.size() && text[at] == '+') ++at;
    int64_t value = 0;
    const char* begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

}  // namespace

std::optional<TrophyLogEntry> ParseTrophyLogLine(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    const std::optional<int64_t> id = ReadNumber(line);
    if (!id) return std::nullopt;
    const std::optional<int64_t> time = ReadNumber(line);
    if (time && !line.empty() && IsBlank(line.front()) && ReadNumber(line)) {
        TrophyLogEntry glued{*id, 0, false};
        glued.glued = true;
        return glued;
    }
    return TrophyLogEntry{*id, time.value_or(0), time.has_value()};
}

bool ReadTrophyLogEntries(const std::string& path, const std::function<void(const TrophyLogEntry&)>& visit) {
    // Without waiting: a pipe in the log's place would hold the reader until
    // a writer comes. Only a regular file is a log.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool read = false;
    if (::fstat(fd, &st) != 0) {
    } else if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        read = ReadTrophyLogEntries(fd, visit);
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return read;
}

bool ReadTrophyLogEntries(int fd, const std::function<void(const TrophyLogEntry&)>& visit) {
    // A line longer than any real one holds no more numbers worth reading:
    // only its first kMaxLine bytes are kept.
    constexpr size_t kMaxLine = 256;
    std::string carried;  // the start of a line that continues in the next chunk
    char buffer[65536];
    auto parse = [&](std::string_view line) {
        const auto entry = ParseTrophyLogLine(line);
        if (entry && (entry->has_time || entry->glued)) visit(*entry);
    };
    // How much of a byte-order mark the file has begun with so far; only
    // one at the very start is passed over (elsewhere it makes its line no
    // record). Bytes that began one and then differ start the first line.
    size_t mark_seen = 0;
    bool at_start = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read that failed is no end of the file: what followed is unknown.
        if (n < 0) return false;
        if (n == 0) break;
        std::string_view chunk(buffer, static_cast<size_t>(n));
        if (at_start) {
            while (mark_seen < kByteOrderMark.size() && !chunk.empty() &&
                   chunk.front() == kByteOrderMark[mark_seen]) {
                ++mark_seen;
                chunk.remove_prefix(1);
            }
            if (mark_seen == kByteOrderMark.size() || !chunk.empty()) {
                if (mark_seen < kByteOrderMark.size()) carried.assign(kByteOrderMark.substr(0, mark_seen));
                at_start = false;
            }
        }
        for (size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
            const std::string_view piece = chunk.substr(0, end);
            if (carried.empty()) {
                parse(piece.substr(0, kMaxLine));
            } else {
                carried.append(piece.substr(0, kMaxLine - std::min(kMaxLine, carried.size())));
                parse(carried);
                carried.clear();
            }
        }
        carried.append(chunk.substr(0, kMaxLine - std::min(kMaxLine, carried.size())));
    }
    if (at_start) carried.assign(kByteOrderMark.substr(0, mark_seen));
    if (!carried.empty()) parse(carried);
    return true;
}

}  // namespace ks::trophy
