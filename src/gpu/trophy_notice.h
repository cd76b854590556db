// The trophy pop-up's icon search and language choice behind
// ksgpu_trophy_unlock (which queues the pop-up for the overlay).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "gpu/shim/types.h"

namespace Gpu {

/// Trophy numbers above this are ignored.
inline constexpr u32 kLastTrophyNumber = 46;

/// The folders searched for a trophy icon, in order; relative ones are taken
/// from base. user_dir and game_dir add theirs when not empty.
std::vector<std::filesystem::path> TrophyIconFolders(const std::filesystem::path& base,
                                                     const std::string& user_dir,
                                                     const std::string& game_dir);

/// The first folder's "TROP%03d.PNG" that exists and is no directory; empty
/// when none is. Only probes: nothing is created.
std::filesystem::path FindTrophyIcon(const std::vector<std::filesystem::path>& folders,
                                     u32 number);

/// The language number of a KS_LANGUAGE / DH_LANGUAGE text: the first that is
/// a whole decimal number, else 1.
s32 ParseTrophyLanguage(const char* ks_value, const char* dh_value);

} // namespace Gpu
