#include "runtime/trophy/trophy_log.h"

#include "common/trophy/trophy_log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

namespace dovo4::runtime::trophy {
namespace {

constexpr size_t kMaxPathLength = 599;

// Creates the folder with its parents; true when it exists as a folder after.
bool make_folder(const std::string& path) {
    if (path.size() > kMaxPathLength) return false;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

// Whether the file open at `fd` ends inside a line: it is not empty and its
// last byte is no line break (or, not readable, its end cannot be seen).
bool starts_mid_line(int fd, bool readable) {
    struct stat st;
    if (fstat(fd, &st) != 0) return true;
    if (st.st_size == 0) return false;
    char last = 0;
    return !readable || pread(fd, &last, 1, st.st_size - 1) != 1 || last != '\n';
}

int64_t system_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::atomic<TrophyClock> trophy_clock{&system_seconds};

}  // namespace

std::string trophy_log_path(const std::string& user_dir) {
    if (make_folder("trophies")) return "trophies/trophies.log";
    const std::string user_trophies = user_dir + "/trophies";
    if (make_folder(user_trophies)) return user_trophies + "/trophies.log";
    return legacy_trophy_log_path(user_dir);
}

std::string legacy_trophy_log_path(const std::string& user_dir) {
    return user_dir + "/trophies.log";
}

bool read_trophy_log(const std::string& path, bool unlocked[ks::trophy::TOTAL_TROPHIES]) {
    return ks::trophy::ReadTrophyLogEntries(path, [&](const ks::trophy::TrophyLogEntry& entry) {
        if (entry.id >= 0 && entry.id < ks::trophy::TOTAL_TROPHIES) unlocked[entry.id] = true;
    });
}

bool append_trophy_line(const std::string& path, int id, int64_t unix_time) {
    // Opened for reading too, to see how the file ends; a file that only
    // lets itself be appended to is appended to all the same.
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool readable = fd >= 0;
    if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char line[64];
    size_t length = 0;
    // A last line without its end (an append cut short, a full disk, a hand
    // edit) is ended first, so that the record does not run on from it. A
    // file whose end cannot be read gets the line break all the same: a
    // blank line is read as nothing.
    if (starts_mid_line(fd, readable)) line[length++] = '\n';
    length += static_cast<size_t>(
        std::snprintf(line + length, sizeof line - length, "%d %lld\n", id, static_cast<long long>(unix_time)));
    // One write, so that no other append lands inside the line.
    const ssize_t put = write(fd, line, length);
    const bool closed = close(fd) == 0;
    return put == static_cast<ssize_t>(length) && closed;
}

void warn_unwritable_log(const std::string& path) {
    std::fprintf(stderr, "Runtime: WARNING - cannot write trophy log %s\n", path.c_str());
}

void set_trophy_clock(TrophyClock clock) {
    trophy_clock.store(clock ? clock : &system_seconds, std::memory_order_release);
}

int64_t trophy_time_now() { return trophy_clock.load(std::memory_order_acquire)(); }

}  // namespace dovo4::runtime::trophy
