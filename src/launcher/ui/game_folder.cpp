#include "launcher/ui/game_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <string_view>
#include <utility>

#include "launcher/config/path_state.h"
#include "launcher/ui/image_origin.h"
#include "launcher/ui/launcher_clock.h"

namespace ks {
namespace fs = std::filesystem;
namespace {

bool IsIconName(std::string_view name) {
    if (name.size() < 4) return false;  // longer than three characters
    const std::string_view tail = name.substr(name.size() - 4);
    return tail == ".PNG" || tail == ".png";
}

// Whether something is there; why it cannot be looked for goes to `error`.
bool Holds(const fs::path& p, std::string* error) {
    const PathState state = QueryPath(p);
    if (state.Unreachable() && error->empty()) *error = state.reason;
    return state.Present();
}

}  // namespace

std::vector<std::string> DetectGameInstallations(const fs::path& app_dir) {
    std::vector<std::string> found;
    for (const char* candidate : kGameFolderCandidates) {
        const fs::path dir = app_dir / candidate;
        if (QueryPath(dir / "eboot.bin").Present() || QueryPath(dir / "gamecore.so").Present())
            found.emplace_back(candidate);
    }
    return found;
}

fs::path ResolveGamePath(const fs::path& app_dir, const fs::path& path) {
    return path.is_absolute() ? path : app_dir / path;
}

FoundFile FindPreparedFile(const fs::path& app_dir, const fs::path& game_dir, const char* name) {
    const fs::path places[] = {app_dir / name, app_dir / "out" / "dovo4-build" / name,
                               game_dir / name};
    for (const fs::path& p : places) {
        const PathState state = QueryPath(p);
        if (state.Present()) return {true, state.size, p, {}};
        if (state.Unreachable()) return {false, 0, p, state.reason};
    }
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
    has_eboot = QueryPath(dir / "eboot.bin").Present();
    has_core = FindBootImage(app_dir, dir).found;
    has_content = FindPreparedFile(app_dir, dir, "content.bin").found;
    return has_eboot || has_core;
}

int CountTrophyIcons(const fs::path& folder, std::string* error) {
    // Straight readdir: the listing is the costly part of an examination,
    // and the entry type usually comes with the name.
    const int fd = PathOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int why = errno;
        if (fd >= 0) ::close(fd);
        // Not there is no error (unless a link on the way leads to
        // nothing); anything else may hide icons.
        if (error != nullptr) *error = OpenFailureReason(folder, why);
        return 0;
    }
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
    const int fd = PathOpen(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    // A folder that can be listed but not searched gives its entries away
    // only by name.
    struct stat st {};
    if (PathStat((folder / "eboot.bin").c_str(), &st) != 0 && errno != ENOENT && errno != ENOTDIR) return errno;
    return 0;
}

std::string FolderReadError(const fs::path& folder) {
    const int error = CheckFolderReadable(folder);
    return error != 0 ? ErrorWords(error) : std::string();
}

std::string FileReadError(const fs::path& file) {
    int error = 0;
    // Without blocking: a pipe in the file's place would wait for a writer.
    const int fd = PathOpen(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    std::string trophy_error;
};

IntegrityCaches& Caches() {
    static IntegrityCaches caches;
    return caches;
}

// The largest icon count of the three folders, and the first one that could
// not be listed (with why) into `error`.
int CachedTrophyIconCount(const fs::path& app_dir, const fs::path& resolved,
                          LauncherClock::time_point now, std::string* error) {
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
        c.trophy_error.clear();
        int best = 0;
        const std::pair<fs::path, const char*> folders[] = {{app_dir / "trophies" / "icons", "the app folder's"},
                                                            {resolved / "trophies" / "icons", "the game folder's"},
                                                            {fs::path("trophies/icons"), "the working folder's"}};
        for (const auto& [folder, whose] : folders) {
            std::string why;
            best = std::max(best, CountTrophyIcons(folder, &why));
            if (!why.empty() && c.trophy_error.empty()) c.trophy_error = std::string(whose) + " cannot be read: " + why;
        }
        c.trophy_count = best;
    }
    *error = c.trophy_error;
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
    const PathState folder = QueryPath(resolved);
    if (folder.Unreachable()) {
        info.folder_unreachable = true;
        info.folder_error = folder.reason;
        info.folder_errno = folder.error;
    } else if (folder.IsDirectory()) {
        info.folder_exists = true;
        info.folder_errno = CheckFolderReadable(resolved);
        if (info.folder_errno != 0) info.folder_error = ErrorWords(info.folder_errno);
    }
    // What lies in a folder that cannot be reached cannot be looked for
    // either: it is said so, never missing.
    if (folder.IsDirectory() || folder.Unreachable()) {
        const PathState eboot = QueryPath(resolved / "eboot.bin");
        info.has_eboot = eboot.Present();
        info.eboot_size = eboot.size;
        if (eboot.Present()) info.eboot_error = FileReadError(resolved / "eboot.bin");
        // Within a folder that cannot be read the folder's error says it.
        else if (eboot.Unreachable() && info.folder_error.empty()) info.eboot_error = eboot.reason;
        const FoundFile core = FindBootImage(app_dir, resolved, &info.core_from_other_game);
        info.has_core = core.found;
        info.core_size = core.size;
        info.core_error = core.error;
        // An eboot.bin that cannot be read says nothing about the image.
        if (info.core_from_other_game && !EbootReadError(info).empty()) {
            info.core_from_other_game = false;
            info.core_unchecked = true;
        }
        const FoundFile content = FindPreparedFile(app_dir, resolved, "content.bin");
        info.has_content = content.found;
        info.content_size = content.size;
        info.has_asset_archive = Holds(resolved / "asset_archive", &info.asset_archive_error);
        info.has_pkg_settings = Holds(resolved / "pkg_settings.set", &info.config_error);
        info.has_commandline = Holds(resolved / "commandline.txt", &info.config_error);
    }
    info.trophy_icons_count = CachedTrophyIconCount(app_dir, resolved, now, &info.trophy_icons_error);
    info.has_trophies = info.trophy_icons_count >= kTrophyIconCount;

    c.integrity_key = key;
    c.last_integrity_scan = now;
    c.integrity = info;
    return info;
}

}  // namespace ks
