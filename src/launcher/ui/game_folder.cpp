#include "launcher/ui/game_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <system_error>

#include "launcher/ui/image_origin.h"
#include "launcher/ui/launcher_clock.h"

namespace ks {
namespace fs = std::filesystem;
namespace {

// One status query: whether the entry exists (a broken link does not) and
// its size when it is a regular file (0 otherwise).
FoundFile Probe(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return {true, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0, p};
}

bool IsIconName(std::string_view name) {
    if (name.size() < 4) return false;  // longer than three characters
    const std::string_view tail = name.substr(name.size() - 4);
    return tail == ".PNG" || tail == ".png";
}

}  // namespace

bool PathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::vector<std::string> DetectGameInstallations(const fs::path& app_dir) {
    std::vector<std::string> found;
    for (const char* candidate : kGameFolderCandidates) {
        const fs::path dir = app_dir / candidate;
        if (PathExists(dir / "eboot.bin") || PathExists(dir / "gamecore.so")) found.emplace_back(candidate);
    }
    return found;
}

fs::path ResolveGamePath(const fs::path& app_dir, const fs::path& path) {
    return path.is_absolute() ? path : app_dir / path;
}

FoundFile FindPreparedFile(const fs::path& app_dir, const fs::path& game_dir, const char* name) {
    const fs::path places[] = {app_dir / name, app_dir / "out" / "dovo4-build" / name,
                               game_dir / name};
    for (const fs::path& p : places)
        if (const FoundFile f = Probe(p); f.found) return f;
    return {};
}

FoundFile FindBootImage(const fs::path& app_dir, const fs::path& game_dir, bool* from_other_game) {
    const FoundFile core = FindPreparedFile(app_dir, game_dir, "gamecore.so");
    const bool other = core.found && !ImageBelongsToGame(core.path.parent_path(), game_dir);
    if (from_other_game) *from_other_game = other;
    return other ? FoundFile{} : core;
}

bool ValidateGameDirectory(const fs::path& app_dir, const fs::path& dir, bool& has_eboot,
                           bool& has_core, bool& has_content) {
    has_eboot = PathExists(dir / "eboot.bin");
    has_core = FindBootImage(app_dir, dir).found;
    has_content = FindPreparedFile(app_dir, dir, "content.bin").found;
    return has_eboot || has_core;
}

int CountTrophyIcons(const fs::path& folder) {
    // Straight readdir: the listing is the costly part of an examination,
    // and the entry type usually comes with the name.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsIconName(entry->d_name)) continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        count += regular;
    }
    ::closedir(dir);
    return count;
}

int CheckFolderReadable(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // A folder that can be listed but not searched gives its entries away
    // only by name.
    struct stat st {};
    int error = 0;
    if (::fstatat(fd, "eboot.bin", &st, 0) != 0 && errno != ENOENT && errno != ENOTDIR) error = errno;
    ::close(fd);
    return error;
}

namespace {

std::atomic<FolderReadCheck> g_folder_read_check{nullptr};

// "permission denied" for EACCES: the system's words, in a sentence's case.
std::string ErrorWords(int error) {
    std::string words = std::strerror(error);
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace

void SetFolderReadCheck(FolderReadCheck check) { g_folder_read_check.store(check); }

std::string FolderReadError(const fs::path& folder) {
    const FolderReadCheck check = g_folder_read_check.load();
    const int error = check != nullptr ? check(folder) : CheckFolderReadable(folder);
    return error != 0 ? ErrorWords(error) : std::string();
}

std::string FileReadError(const fs::path& file) {
    int error = 0;
    // Without blocking: a pipe in the file's place would wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) error = errno;
        else if (S_ISDIR(st.st_mode)) error = EISDIR;
        ::close(fd);
    }
    return error != 0 ? ErrorWords(error) : std::string();
}

namespace {

struct IntegrityCaches {
    std::string integrity_key;
    LauncherClock::time_point last_integrity_scan = LauncherClock::time_point::min();
    GameIntegrityInfo integrity;
    std::string trophy_key;
    LauncherClock::time_point last_trophy_scan = LauncherClock::time_point::min();
    int trophy_count = 0;
};

IntegrityCaches& Caches() {
    static IntegrityCaches caches;
    return caches;
}

int CachedTrophyIconCount(const fs::path& app_dir, const fs::path& resolved,
                          LauncherClock::time_point now) {
    IntegrityCaches& c = Caches();
    const std::string key = resolved.string();
    // Measured in whole milliseconds; a count never taken (the earliest time
    // point would overflow a subtraction) or taken "later" than now is stale.
    const bool never = c.last_trophy_scan == LauncherClock::time_point::min();
    const auto age = never ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(
                                     now - c.last_trophy_scan).count();
    if (c.trophy_key != key || never || age > 1000 || age < 0) {
        c.trophy_key = key;
        c.last_trophy_scan = now;
        int best = 0;
        for (const fs::path& folder : {app_dir / "trophies" / "icons",
                                       resolved / "trophies" / "icons", fs::path("trophies/icons")})
            best = std::max(best, CountTrophyIcons(folder));
        c.trophy_count = best;
    }
    return c.trophy_count;
}

}  // namespace

GameIntegrityInfo CheckGameIntegrity(const fs::path& app_dir, const fs::path& path,
                                     bool force_refresh) {
    const fs::path resolved = ResolveGamePath(app_dir, path);
    const LauncherClock::time_point now = LauncherNow();
    IntegrityCaches& c = Caches();
    const std::string key = resolved.string();
    if (!force_refresh && c.integrity_key == key &&
        c.last_integrity_scan != LauncherClock::time_point::min() &&
        now >= c.last_integrity_scan && now - c.last_integrity_scan < std::chrono::seconds(1))
        return c.integrity;

    GameIntegrityInfo info;
    info.resolved_path = resolved;
    std::error_code ec;
    if (fs::is_directory(resolved, ec)) {
        info.folder_exists = true;
        info.folder_error = FolderReadError(resolved);
        const FoundFile eboot = Probe(resolved / "eboot.bin");
        info.has_eboot = eboot.found;
        info.eboot_size = eboot.size;
        if (eboot.found) info.eboot_error = FileReadError(eboot.path);
        const FoundFile core = FindBootImage(app_dir, resolved, &info.core_from_other_game);
        info.has_core = core.found;
        info.core_size = core.size;
        // An eboot.bin that cannot be read says nothing about the image.
        if (info.core_from_other_game && !EbootReadError(info).empty()) {
            info.core_from_other_game = false;
            info.core_unchecked = true;
        }
        const FoundFile content = FindPreparedFile(app_dir, resolved, "content.bin");
        info.has_content = content.found;
        info.content_size = content.size;
        info.has_asset_archive = PathExists(resolved / "asset_archive");
        info.has_pkg_settings = PathExists(resolved / "pkg_settings.set");
        info.has_commandline = PathExists(resolved / "commandline.txt");
    }
    info.trophy_icons_count = CachedTrophyIconCount(app_dir, resolved, now);
    info.has_trophies = info.trophy_icons_count >= kTrophyIconCount;

    c.integrity_key = key;
    c.last_integrity_scan = now;
    c.integrity = info;
    return info;
}

}  // namespace ks
