// The GPU side's user folder tree and path helpers.
//
// The root is "user" in the working folder when that is a folder, else
// "Mirrowen" under $XDG_DATA_HOME (default ~/.local/share). The tree is built
// on first use: the root and its nineteen sub-folders are created and
// custom_trophy/Notice.txt is (re)written. A failure is logged and the paths
// stay usable (files opened there then fail and log); nothing ends the process.
//
//   auto dumps = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gpu/common/path_table.h"
#include "gpu/shim/types.h"

namespace Common::FS {

enum class PathType : u32 {
#define KS_PATH_TYPE_ENUM(name, key, folder) name = key,
    KS_USER_PATHS(KS_PATH_TYPE_ENUM)
#undef KS_PATH_TYPE_ENUM
};

inline constexpr u32 kPathTypeCount = 20;

/// Name of the notice file in the custom_trophy folder, and its text.
inline constexpr std::string_view kNoticeFileName = "Notice.txt";
std::string_view NoticeText();

/// Absolute path of a key (builds the tree on first use). A key outside the
/// table raises std::out_of_range.
std::filesystem::path GetUserPath(PathType type);
std::string GetUserPathString(PathType type);

/// Replaces a key's path when new_path is an existing folder; else logs and keeps it.
void SetUserPath(PathType type, const std::filesystem::path& new_path);

/// The root choice, from the working folder and the environment's data folders.
std::filesystem::path ChooseUserRoot(const std::filesystem::path& working_dir,
                                     const char* xdg_data_home, const char* home);

/// Creates the tree below root and writes the notice; returns the key table.
/// Failures are logged; the table is always complete.
std::unordered_map<PathType, std::filesystem::path> BuildUserTree(const std::filesystem::path& root);

/// False (and logged) for an empty path or one of 260 or more characters.
bool ValidatePath(const std::filesystem::path& path);

std::string PathToUTF8String(const std::filesystem::path& path);

/// Sum of the sizes of all regular files below path; 0 when it does not exist.
u64 GetDirectorySize(const std::filesystem::path& path);

/// Looks for a game folder named game_id (or game_id + ".zar") holding
/// sce_sys/param.sfo and eboot.bin, searching sub-folders up to max_depth.
std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& dir,
                                                  const std::string& game_id, int max_depth);

} // namespace Common::FS
