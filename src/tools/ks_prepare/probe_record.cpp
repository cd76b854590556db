#include "tools/ks_prepare/probe_record.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace ks {
namespace {

constexpr std::string_view kHead = ".ks-", kProbeTail = ".probe", kRecordTail = ".probes";
constexpr std::size_t kLetters = 6;
// What a record starts with; anything else of a record's name is no record.
constexpr std::string_view kRecordHeader{"ks_prepare probe record\0", 24};
constexpr off_t kRecordLimit = 1 << 20;

std::string random_probe_name() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[kLetters] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
    std::string name(kHead);
    for (unsigned char r : random) name += kAlphabet[r % (sizeof kAlphabet - 1)];
    return name += kProbeTail;
}

std::string whole_path(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return (ec ? path : whole).string();
}

bool write_record_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Locks the whole of `fd`'s file for as long as the open file lives
// (a lock of the open file, not of the process: another thread's or
// another run's open of the same file is held off all the same).
bool lock_record(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

bool is_probe_record_name(const std::string& name) {
    if (name.size() != kHead.size() + kLetters + kRecordTail.size() || !name.starts_with(kHead) ||
        !name.ends_with(kRecordTail))
        return false;
    const std::string_view letters = std::string_view(name).substr(kHead.size(), kLetters);
    return std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

ProbeRecord::ProbeRecord(const std::filesystem::path& record_folder) {
    // A run cleaning up may take a record it finds unlocked for a dead
    // run's and remove it: one removed before it was locked is made anew.
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        std::string path = whole_path(record_folder / ".ks-XXXXXX.probes");
        const int fd = ::mkostemps(path.data(), static_cast<int>(kRecordTail.size()), O_CLOEXEC | O_APPEND);
        if (fd < 0) return;
        struct stat st {};
        // Readable by all: a plain user's run removes what a dead superuser's
        // run made of that user's files.
        ::fchmod(fd, 0644);
        // Not locked: a run cleaning up holds it (and removes it, as it
        // names nothing); removed before it was locked: gone already.
        if (!lock_record(fd, F_WRLCK) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        if (!write_record_bytes(fd, kRecordHeader)) {
            ::unlink(path.c_str());
            ::close(fd);
            return;
        }
        fd_ = fd;
        path_ = std::move(path);
    }
}

ProbeRecord::~ProbeRecord() {
    remove_probes();
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
}

void ProbeRecord::write_down(const Made& made) {
    if (fd_ < 0) return;
    const char kind = made.kind == Kind::kEmpty ? 'e' : made.kind == Kind::kSecondName ? 's' : 'l';
    std::string entry(1, kind);
    entry.append(" ").append(std::to_string(made.device)).append(" ").append(std::to_string(made.inode));
    entry.append(" ").append(made.path).push_back('\0');
    (void)write_record_bytes(fd_, entry);
}

std::string ProbeRecord::make_empty(const std::filesystem::path& folder) {
    std::string probe = whole_path(folder / ".ks-XXXXXX.probe");
    const int fd = ::mkostemps(probe.data(), static_cast<int>(kProbeTail.size()), O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    made_.push_back({Kind::kEmpty, probe, st.st_dev, st.st_ino});
    write_down(made_.back());
    return probe;
}

std::string ProbeRecord::make_second_name(const std::filesystem::path& file, const std::filesystem::path& folder,
                                          int* error) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        *error = errno;
        return {};
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = random_probe_name();
        if (name.empty()) break;
        const std::string probe = whole_path(folder / name);
        // Written down before it is made, as the file it names: a run
        // killed as it makes it leaves it named in its record.
        Made made{Kind::kSecondName, probe, st.st_dev, st.st_ino};
        write_down(made);
        if (::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, probe.c_str(), 0) == 0) {
            // A file system that numbers the new name its own way: its numbers too.
            struct stat now {};
            if (::lstat(probe.c_str(), &now) == 0 && (now.st_dev != made.device || now.st_ino != made.inode)) {
                made.device = now.st_dev;
                made.inode = now.st_ino;
                write_down(made);
            }
            made_.push_back(made);
            return probe;
        }
        if (errno != EEXIST) {
            *error = errno;
            return {};
        }
    }
    *error = EEXIST;
    return {};
}

std::string ProbeRecord::make_link(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = random_probe_name();
        if (name.empty()) break;
        const std::string probe = whole_path(folder / name);
        if (::symlink(".", probe.c_str()) == 0) {
            struct stat st {};
            ::lstat(probe.c_str(), &st);
            made_.push_back({Kind::kLink, probe, st.st_dev, st.st_ino});
            write_down(made_.back());
            return probe;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

bool ProbeRecord::all_there() const {
    return std::all_of(made_.begin(), made_.end(), [](const Made& made) {
        struct stat st {};
        return ::lstat(made.path.c_str(), &st) == 0 && st.st_dev == made.device && st.st_ino == made.inode;
    });
}

void ProbeRecord::remove_probes() {
    for (const Made& made : made_) ::unlink(made.path.c_str());
    made_.clear();
}

namespace {

// Whether the entry at `path` is still what a record's entry of `kind`
// names: the empty file (of one name), another name of the file (it has
// more), the link; by its numbers either way.
bool still_as_made(char kind, const struct stat& st, dev_t device, ino_t inode) {
    if (st.st_dev != device || st.st_ino != inode) return false;
    switch (kind) {
    case 'e':
        return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1;
    case 's':
        return S_ISREG(st.st_mode) && st.st_nlink > 1;
    case 'l':
        return S_ISLNK(st.st_mode);
    default:
        return false;
    }
}

void remove_what_record_names(const std::filesystem::path& record) {
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const uid_t me = ::geteuid();
    // A live run holds its record locked; another user's record is that
    // user's to clear (it could name anything), the superuser's may be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kRecordLimit ||
        (st.st_uid != me && st.st_uid != 0) || !lock_record(fd, F_RDLCK)) {
        ::close(fd);
        return;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (got < 0 || !std::string_view(bytes).substr(0, static_cast<std::size_t>(got)).starts_with(kRecordHeader)) {
        ::close(fd);
        return;
    }
    bytes.resize(static_cast<std::size_t>(got));
    const bool mine = st.st_uid == me;
    for (std::size_t at = kRecordHeader.size(); at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        if (end == std::string::npos) break;  // cut while it was written
        const std::string entry = bytes.substr(at, end - at);
        at = end + 1;
        char kind = 0;
        unsigned long long device = 0, inode = 0;
        int path_at = 0;
        if (std::sscanf(entry.c_str(), "%c %llu %llu %n", &kind, &device, &inode, &path_at) != 3 || path_at == 0)
            continue;
        const std::string path = entry.substr(static_cast<std::size_t>(path_at));
        struct stat there {};
        if (::lstat(path.c_str(), &there) != 0 || !still_as_made(kind, there, device, inode)) continue;
        if (!mine && there.st_uid != me) continue;
        ::unlink(path.c_str());
    }
    struct stat named {};
    if (mine && ::lstat(record.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
        ::unlink(record.c_str());
    ::close(fd);
}

} // namespace

void remove_dead_runs_probes(const std::filesystem::path& record_folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> records;
    for (std::filesystem::directory_iterator it(record_folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_probe_record_name(it->path().filename().string())) records.push_back(it->path());
    for (const std::filesystem::path& record : records) remove_what_record_names(record);
}

} // namespace ks
