#pragma once
// What a game folder holds: the candidates the launcher looks for around its
// own folder, the quick three-answer check and the full examination with its
// one-second caches. Every file-system query goes through the launcher's
// path states (launcher/config/path_state.h): what is not there is absent,
// what cannot be reached is said so with its reason. Interface thread only
// (the caches are not locked).

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ks {

// Trophy icons a prepared game has.
inline constexpr int kTrophyIconCount = 47;

struct GameIntegrityInfo {
    std::filesystem::path resolved_path;
    bool folder_exists = false;
    // Why the launcher cannot look into the folder ("permission denied"),
    // "" when it can (or there is no folder).
    std::string folder_error;
    // The folder itself cannot be reached (a folder above it the user may
    // not search, a drive or share that gives input/output errors): whether
    // it is there is not known; `folder_error` says why.
    bool folder_unreachable = false;
    int folder_errno = 0;  // the system's error behind `folder_error`
    bool has_eboot = false;
    uint64_t eboot_size = 0;
    // Why the eboot.bin that is there cannot be read ("is a directory"), ""
    // when it can (or there is none).
    std::string eboot_error;
    bool has_core = false;  // found and prepared from this folder's game
    uint64_t core_size = 0;
    bool core_from_other_game = false;  // found, but prepared from another eboot.bin
    // Found, but whether it was prepared from this folder's game cannot be
    // told: the folder or its eboot.bin cannot be read.
    bool core_unchecked = false;
    // Why the first place that may hold gamecore.so cannot be reached; ""
    // when each place could be looked at.
    std::string core_error;
    bool has_content = false;
    uint64_t content_size = 0;
    bool has_asset_archive = false;
    std::string asset_archive_error;  // why it cannot be looked for, "" when it can
    bool has_pkg_settings = false;
    bool has_commandline = false;
    // Why pkg_settings.set or commandline.txt cannot be looked for; "" when
    // both can.
    std::string config_error;
    bool has_trophies = false;
    int trophy_icons_count = 0;
    // An icon folder that cannot be listed, with why ("the game folder's
    // cannot be read: permission denied"); "" when every one that is there
    // could be.
    std::string trophy_icons_error;
};

// What keeps the launcher from the folder, in words: "cannot be reached:
// <why>" or "cannot be read: <why>"; "" when nothing does.
inline std::string FolderProblem(const GameIntegrityInfo& info) {
    if (info.folder_error.empty()) return {};
    return (info.folder_unreachable ? "cannot be reached: " : "cannot be read: ") + info.folder_error;
}

// What the user can do about FolderProblem, without the alternative of
// choosing another folder: "Allow your user to read the folder" (or "to
// reach it", through the folders above it) when it is a matter of
// permissions, else "Check that the drive or share that holds the folder is
// connected and working".
inline const char* FolderAdvice(const GameIntegrityInfo& info) {
    if (info.folder_errno == EACCES || info.folder_errno == EPERM)
        return info.folder_unreachable ? "Allow your user to reach the folder (and every folder above it)"
                                       : "Allow your user to read the folder";
    return "Check that the drive or share that holds the folder is connected and working";
}

// Why the folder's eboot.bin cannot be read: its own read error, or the
// folder's when the folder hides whether there is one; "" when it can be
// read or is not there.
inline std::string EbootReadError(const GameIntegrityInfo& info) {
    if (!info.eboot_error.empty()) return info.eboot_error;
    return info.has_eboot ? std::string() : info.folder_error;
}

// The folders searched around app_dir, in order.
inline constexpr const char* kGameFolderCandidates[] = {
    "game/CUSA55501", "CUSA55501", "../game/CUSA55501", "../CUSA55501",
    "game/CUSA55502", "CUSA55502", "../game/CUSA55502", "../CUSA55502",
    "game",           "../game",
};

// The candidates (as written above) holding an eboot.bin or a gamecore.so
// (one that cannot be reached is of no use, and is not offered).
std::vector<std::string> DetectGameInstallations(const std::filesystem::path& app_dir);

// An absolute path as it is; any other joined to app_dir.
std::filesystem::path ResolveGamePath(const std::filesystem::path& app_dir,
                                      const std::filesystem::path& path);

// A prepared file (gamecore.so, content.bin) is taken from the first of
// app_dir, app_dir/out/dovo4-build and the game folder that holds it. A place
// that cannot be reached ends the search: whether it holds the file, which
// would come first, is not known.
struct FoundFile {
    bool found = false;
    uint64_t size = 0;  // 0 when the size cannot be read (e.g. a folder)
    std::filesystem::path path;  // where it is, or the place that cannot be reached
    std::string error;           // why that place cannot be reached
};
FoundFile FindPreparedFile(const std::filesystem::path& app_dir,
                           const std::filesystem::path& game_dir, const char* name);

// The boot image gamecore.so for game_dir, found as above and counted only
// when it was prepared from that folder's game (ImageBelongsToGame); one made
// from another eboot.bin is not found and sets `from_other_game`.
FoundFile FindBootImage(const std::filesystem::path& app_dir, const std::filesystem::path& game_dir,
                        bool* from_other_game = nullptr);

// Fills the three answers; true when the folder has an eboot.bin or a boot
// image was found.
bool ValidateGameDirectory(const std::filesystem::path& app_dir, const std::filesystem::path& dir,
                           bool& has_eboot, bool& has_core, bool& has_content);

// Regular files (links by their target) named *.PNG or *.png directly in
// `folder`; a listing error ends the count with what was counted. A folder
// that is there (or may be) but cannot be listed puts why into `error`.
int CountTrophyIcons(const std::filesystem::path& folder, std::string* error = nullptr);

// Whether the launcher can look into `folder`: 0, or the errno of opening it
// or of looking up an entry in it.
int CheckFolderReadable(const std::filesystem::path& folder);
// The same in the system's words, in a sentence's case ("permission
// denied"); "" when it can.
std::string FolderReadError(const std::filesystem::path& folder);

// Why `file` cannot be read in the system's words, in a sentence's case
// ("is a directory" for a folder in its place); "" when it can.
std::string FileReadError(const std::filesystem::path& file);

// The full examination of `path` (resolved against app_dir). The result is
// reused for the same folder within one second unless forced; the icon count
// (the largest of app_dir/trophies/icons, <folder>/trophies/icons and
// ./trophies/icons) is reused for up to a second even when forced.
GameIntegrityInfo CheckGameIntegrity(const std::filesystem::path& app_dir,
                                     const std::filesystem::path& path, bool force_refresh);

}  // namespace ks
