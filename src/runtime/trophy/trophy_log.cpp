#include "runtime/trophy/trophy_log.h"

#include "common/trophy/trophy_log_reader.h"

#include <sys/stat.h>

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
    }, ks::trophy::BadLine::Stop);
}

bool append_trophy_line(const std::string& path, int id, int64_t unix_time) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "a"), &std::fclose);
    bool written = false;
    if (file) {
        written = std::fprintf(file.get(), "%d %lld\n", id, static_cast<long long>(unix_time)) > 0;
        written = std::fclose(file.release()) == 0 && written;
    }
    return written;
}

void warn_unwritable_log(const std::string& path) {
    std::fprintf(stderr, "Runtime: WARNING - cannot write trophy log %s\n", path.c_str());
}

void set_trophy_clock(TrophyClock clock) {
    trophy_clock.store(clock ? clock : &system_seconds, std::memory_order_release);
}

int64_t trophy_time_now() { return trophy_clock.load(std::memory_order_acquire)(); }

}  // namespace dovo4::runtime::trophy
