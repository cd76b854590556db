#include "launcher/config/path_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace ks {
namespace fs = std::filesystem;
namespace {

using StatCall = int (*)(const char*, struct stat*);
using OpenCall = int (*)(const char*, int);

int SystemStat(const char* path, struct stat* st) { return ::stat(path, st); }
int SystemLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int SystemOpen(const char* path, int flags) { return ::open(path, flags); }

std::atomic<StatCall> g_stat{&SystemStat};
std::atomic<StatCall> g_lstat{&SystemLstat};
std::atomic<OpenCall> g_open{&SystemOpen};

// The first link on the way to `path` (the path itself too when `follow`)
// that leads to nothing, as words; "" when there is none. Looked for only
// when the path is not there: a link into a share or a drive that is away
// looks just like that.
std::string LinkToNothingOnTheWay(const fs::path& path, bool follow) {
    for (fs::path p = follow ? path : path.parent_path(); p.has_relative_path(); p = p.parent_path()) {
        struct stat st {};
        if (PathLstat(p.c_str(), &st) != 0) continue;  // not there either: look further up
        if (!S_ISLNK(st.st_mode)) return {};           // the deepest entry on the way is no link
        struct stat target {};
        if (PathStat(p.c_str(), &target) == 0) return {};  // it leads somewhere: what follows is absent
        std::error_code ec;
        const fs::path leads_to = fs::read_symlink(p, ec);
        return "the link " + p.string() + " leads to " + (ec ? std::string("a place") : leads_to.string()) +
               ", which is not there";
    }
    return {};
}

PathState Query(const fs::path& path, bool follow) {
    PathState state;
    struct stat st {};
    if ((follow ? PathStat(path.c_str(), &st) : PathLstat(path.c_str(), &st)) == 0) {
        state.presence = PathPresence::Present;
        state.type = st.st_mode & S_IFMT;
        state.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        return state;
    }
    state.error = errno;
    if (state.error != ENOENT && state.error != ENOTDIR) {
        state.presence = PathPresence::Unreachable;
        state.reason = ErrorWords(state.error);
        return state;
    }
    if (std::string link = LinkToNothingOnTheWay(path, follow); !link.empty()) {
        state.presence = PathPresence::Unreachable;
        state.reason = std::move(link);
    }
    return state;
}

}  // namespace

PathState QueryPath(const fs::path& path) { return Query(path, true); }

PathState QueryEntry(const fs::path& path) { return Query(path, false); }

std::string ErrorWords(int error) {
    std::string words = std::strerror(error);
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

std::string ErrorWords(const std::error_code& error) {
    return error.category() == std::generic_category() ? ErrorWords(error.value()) : error.message();
}

std::string OpenFailureReason(const fs::path& path, int error) {
    if (error != ENOENT && error != ENOTDIR) return ErrorWords(error);
    const PathState state = QueryPath(path);
    return state.Unreachable() ? state.reason : std::string{};
}

std::string OpenFailureReason(const fs::path& path, const std::error_code& error) {
    if (error.category() != std::generic_category()) return error.message();
    return OpenFailureReason(path, error.value());
}

void SetPathCalls(const PathCalls& calls) {
    g_stat.store(calls.stat != nullptr ? calls.stat : &SystemStat);
    g_lstat.store(calls.lstat != nullptr ? calls.lstat : &SystemLstat);
    g_open.store(calls.open != nullptr ? calls.open : &SystemOpen);
}

int PathStat(const char* path, struct stat* st) { return g_stat.load()(path, st); }

int PathLstat(const char* path, struct stat* st) { return g_lstat.load()(path, st); }

int PathOpen(const char* path, int flags) { return g_open.load()(path, flags); }

}  // namespace ks
