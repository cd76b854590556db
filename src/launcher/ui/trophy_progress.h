#pragma once
// The player's trophy progress as the launcher sees it: every trophies.log
// it knows of merged into one state per trophy, without the runtime.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/trophy/trophy_table.h"
#include "launcher/config/launcher_config.h"
#include "platform/file_replace.h"

namespace ks {

struct TrophyState {
    bool unlocked = false;
    int64_t timestamp = 0;  // seconds since 1970 UTC; 0: no time known
};

struct TrophyProgress {
    std::array<TrophyState, trophy::TOTAL_TROPHIES> states{};
    int unlocked = 0;  // platinum included
    int platinum = 0, gold = 0, silver = 0, bronze = 0;
    // One sentence per log that is there, or may be, but could not be read:
    // its trophies are not counted above, which the window must say.
    std::vector<std::string> unreadable;
};

// Where the logs are looked for. A configured folder (user_dir, game_path)
// is taken as it is when absolute, else under the app folder; "the working
// folder" is the relative path trophies/trophies.log.
struct TrophyLogPlaces {
    // The first of the primary places that is there (or cannot be reached,
    // so may be), else app/trophies/trophies.log.
    static std::filesystem::path Primary(const std::filesystem::path& app_dir, const LauncherConfig& config);
    // Read besides the primary one (each that differs from it).
    static std::vector<std::filesystem::path> Extra(const std::filesystem::path& app_dir,
                                                    const LauncherConfig& config);
    // What a reset deletes, in order.
    static std::vector<std::filesystem::path> ResetTargets(const std::filesystem::path& app_dir,
                                                           const LauncherConfig& config);
};

// Merges one log into `states`: an id in 0..46 becomes unlocked; its time
// is the line's when none is known yet, or when the line's is positive and
// earlier. Missing files (and folders in a log's place) change nothing;
// one that is there, or may be, but cannot be read to its end gives why
// ("permission denied", "input/output error"), else "".
std::string MergeTrophyLog(const std::filesystem::path& path, std::array<TrophyState, trophy::TOTAL_TROPHIES>& states);

// What a reset did to one log.
struct TrophyLogReset {
    enum class Outcome {
        Removed,   // a file at the path, removed
        Emptied,   // a link to a file: the file it leads to is emptied, the link stays
        NotThere,  // nothing at the path
        NotALog,   // a folder, a pipe or a device: no progress, left as it is
        Kept,      // there, or may be, but could not be removed or emptied: `reason` says why
    };
    Outcome outcome = Outcome::NotThere;
    std::filesystem::path target;  // Emptied: the file the link leads to
    std::string reason;            // Kept, NotALog: why, in words
};
// Removes the log at `path` (a link to one: empties the file it leads to
// through `calls`, so the user's link stays, under the rule every writer of
// the user's files keeps: a read-only log, another user's, is Kept with
// the rule's words). A path that cannot be reached
// (a link on the way or at the end that leads nowhere, a loop, an
// input/output error, a folder above it that may not be searched) is Kept:
// the progress it may hold is not counted as deleted.
TrophyLogReset ResetTrophyLog(const std::filesystem::path& path, const platform::FileReplaceCalls& calls);

// Reads the primary and the extra logs, derives the platinum (when all the
// others are unlocked, with the latest of their times when it has none) and
// counts by grade in the configured language.
TrophyProgress ScanTrophyProgress(const std::filesystem::path& app_dir, const LauncherConfig& config);

}  // namespace ks
