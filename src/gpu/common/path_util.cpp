/*
 * Chooses the user folder root, creates the tree below it and answers path queries from one
 * process-wide table. The first use of the table passes the root from ChooseUserRoot to
 * BuildUserTree; later calls read or replace entries under a shared mutex. The size and game
 * searches do not use the table and walk the disk with error codes rather than exceptions.
 */
#include "gpu/common/path_util.h"

#include <mutex>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <system_error>

#include "gpu/common/io_file.h"
#include "gpu/shim/file_sys_stubs.h"
#include "gpu/shim/log.h"

namespace Common::FS {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotice =
    "Custom trophy pictures and sound\n"
    "\n"
    "Put any of these optional files in this folder to replace the pictures of the\n"
    "trophy notification:\n"
    "  bronze.png, silver.png, gold.png, platinum.png\n"
    "\n"
    "and this optional file to replace its sound:\n"
    "  trophy.mp3\n"
    "\n"
    "A missing file keeps the built-in picture or sound.\n";

// The set of keys is fixed once the table is built; afterwards only the paths change, under the
// exclusive lock.
struct UserPathTable {
    std::shared_mutex mutex;
    std::unordered_map<PathType, fs::path> paths;
};

// The static's initialiser runs once even when threads race for it. The table is never deleted, so
// paths stay usable while other statics are destroyed at exit. Nothing called from the initialiser
// may come back through GetUserPath, since re-entering it is undefined behaviour.
UserPathTable& Table() {
    static UserPathTable* table = [] {
        auto* result = new UserPathTable;
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec) {
            LOG_ERROR(Common_Filesystem, "Cannot read the working folder: {}", ec.message());
            cwd = ".";
        }
        result->paths = BuildUserTree(ChooseUserRoot(cwd, std::getenv("XDG_DATA_HOME"),
                                                     std::getenv("HOME")));
        return result;
    }();
    return *table;
}

} // namespace

std::string_view NoticeText() {
    return kNotice;
}

// The first match wins, and only the local folder has to exist already. Environment values count
// only when absolute: with XDG_DATA_HOME set to data and HOME to /home/u, the result lies under
// /home/u/.local/share.
fs::path ChooseUserRoot(const fs::path& working_dir, const char* xdg_data_home, const char* home) {
    std::error_code ec;
    const fs::path local = working_dir / "user";
    if (fs::is_directory(local, ec)) {
        return local;
    }
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
        return fs::path{xdg_data_home} / "Mirrowen";
    }
    if (home != nullptr && home[0] == '/') {
        return fs::path{home} / ".local" / "share" / "Mirrowen";
    }
    // No usable data folder: keep the files beside the program's working folder.
    return working_dir / "Mirrowen";
}

std::unordered_map<PathType, fs::path> BuildUserTree(const fs::path& root) {
    std::unordered_map<PathType, fs::path> paths;
#define KS_PATH_TYPE_ADD(name, key, folder)                                                        \
    paths.emplace(PathType::name, std::string_view{folder}.empty() ? root : root / folder);
    KS_USER_PATHS(KS_PATH_TYPE_ADD)
#undef KS_PATH_TYPE_ADD
    for (const auto& [type, path] : paths) {
        std::error_code ec;
        fs::create_directories(path, ec);
        // The short circuit keeps an error from create_directories; otherwise is_directory
        // overwrites ec, and a clear ec with a false answer selects the fallback text.
        if (ec || !fs::is_directory(path, ec)) {
            LOG_ERROR(Common_Filesystem, "Failed to create the folder {}: {}", PathToUTF8String(path),
                      ec ? ec.message() : std::string{"a file of that name is in the way"});
        }
    }
    const fs::path notice = paths.at(PathType::CustomTrophy) / kNoticeFileName;
    const auto* bytes = reinterpret_cast<const u8*>(kNotice.data());
    if (!WriteFileReplacing(notice, std::span<const u8>{bytes, kNotice.size()})) {
        LOG_WARNING(Common_Filesystem, "Could not write {}", PathToUTF8String(notice));
    }
    return paths;
}

// Returns a copy made under the lock, so a later SetUserPath does not alter a path already handed
// out.
fs::path GetUserPath(PathType type) {
    auto& table = Table();
    std::shared_lock lock{table.mutex};
    return table.paths.at(type);
}

std::string GetUserPathString(PathType type) {
    return PathToUTF8String(GetUserPath(type));
}

// Checks the folder before locking, so readers do not wait for that disk access. Other keys keep
// their paths: replacing UserDir does not move the sub-folders.
void SetUserPath(PathType type, const fs::path& new_path) {
    std::error_code ec;
    if (!fs::is_directory(new_path, ec)) {
        LOG_ERROR(Common_Filesystem, "Filesystem object at new_path={} is not a directory",
                  PathToUTF8String(new_path));
        return;
    }
    auto& table = Table();
    std::unique_lock lock{table.mutex};
    table.paths.at(type) = new_path;
}

bool ValidatePath(const fs::path& path) {
    if (path.empty()) {
        LOG_ERROR(Common_Filesystem, "Input path is empty, path={}", PathToUTF8String(path));
        return false;
    }
    // Counts bytes, not letters, so a non-ASCII name reaches the limit sooner; 259 bytes still
    // pass.
    if (path.native().size() >= 260) {
        LOG_ERROR(Common_Filesystem, "Input path is too long, path={}", PathToUTF8String(path));
        return false;
    }
    return true;
}

std::string PathToUTF8String(const fs::path& path) {
    return path.native();
}

u64 GetDirectorySize(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return 0;
    }
    u64 total = 0;
    // An error from the walk itself ends the loop and the sum so far is returned, while entry_ec
    // confines a failure to one entry.
    for (fs::recursive_directory_iterator it{path, fs::directory_options::skip_permission_denied, ec},
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) {
                total += size;
            }
        }
    }
    return total;
}

namespace {

bool IsGameEntry(const fs::path& entry) {
    std::error_code ec;
    if (fs::is_directory(entry, ec)) {
        return fs::exists(entry / "sce_sys" / "param.sfo", ec) && fs::exists(entry / "eboot.bin", ec);
    }
    return fs::is_regular_file(entry, ec) && Core::FileSys::IsZArchiveFile(entry);
}

} // namespace

// Tries both direct candidates before descending, so a match directly in dir beats a deeper one.
// With max_depth 0 only those two are tested; with 1, a search for ID in /games also tries
// /games/a/ID. Sub-folders come in unspecified order, which decides between several deeper
// matches.
std::optional<fs::path> FindGameByID(const fs::path& dir, const std::string& game_id, int max_depth) {
    for (const fs::path& candidate : {dir / game_id, dir / (game_id + ".zar")}) {
        if (IsGameEntry(candidate)) {
            return candidate;
        }
    }
    if (max_depth < 1) {
        return std::nullopt;
    }
    std::error_code ec;
    for (fs::directory_iterator it{dir, fs::directory_options::skip_permission_denied, ec}, end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // Symbolic links to folders are not followed: a link loop must not recurse forever.
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
            if (auto found = FindGameByID(it->path(), game_id, max_depth - 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace Common::FS
