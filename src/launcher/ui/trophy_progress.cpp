/*
 * Finds the trophy logs, folds them into one state per trophy, and clears them one path at a time.
 * A scan asks TrophyLogPlaces for the primary log and the extra ones, merges each into the same
 * states array, derives the platinum from the result and only then counts. Clearing takes its own
 * list from ResetTargets, and the caller hands each path to ResetTrophyLog. Failures travel as
 * words: an empty string from a merge means nothing to report, while a reset gives an outcome with
 * its reason.
 */
#include "launcher/ui/trophy_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/trophy/trophy_log_reader.h"
#include "launcher/config/path_state.h"
#include "launcher/config/regular_file_read.h"
#include "platform/file_replace.h"
#include "platform/file_write_rule.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogName = "trophies.log";
constexpr const char* kLogInFolder = "trophies/trophies.log";
constexpr const char* kLogInUserFolder = "user/trophies.log";
// The working folder's log: a relative path.
const fs::path kWorkingFolderLog = kLogInFolder;

// Callers test for an empty folder first, since an empty one would come out here as the app folder
// itself.
fs::path Configured(const fs::path& app_dir, const std::string& folder) {
    const fs::path p(folder);
    return p.is_absolute() ? p : app_dir / p;
}

// A log that cannot be reached may be there: it keeps its place (reading
// it then changes nothing, and a reset tries it).
bool LogExists(const fs::path& p) { return !QueryPath(p).Absent(); }

}  // namespace

fs::path TrophyLogPlaces::Primary(const fs::path& app_dir, const LauncherConfig& config) {
    // Tested in order, each built only when the ones before are absent.
    fs::path place = app_dir / kLogInFolder;
    if (LogExists(place)) return place;
    if (LogExists(kWorkingFolderLog)) return kWorkingFolderLog;
    if (!config.user_dir.empty()) {
        const fs::path user = Configured(app_dir, config.user_dir);
        // The assignment inside the condition leaves `place` at the path that matched, because ||
        // stops at the first hit.
        if (LogExists(place = user / kLogInFolder) || LogExists(place = user / kLogName)) return place;
    }
    if (!config.game_path.empty()) {
        const fs::path game = Configured(app_dir, config.game_path);
        // For "/games/x" the second try is "/games/trophies/trophies.log". With a trailing slash,
        // "/games/x/", the parent is "/games/x" and both tries name the same file.
        if (LogExists(place = game / kLogInFolder) || LogExists(place = game.parent_path() / kLogInFolder)) return place;
    }
    if (LogExists(place = app_dir / kLogInUserFolder)) return place;
    // Built anew because the tests above have overwritten `place` with the last path they tried.
    return app_dir / kLogInFolder;
}

// The order carries no priority for positive times, as the merge keeps the earliest. The game
// folder is not listed, so a log there is read only when Primary picks it.
std::vector<fs::path> TrophyLogPlaces::Extra(const fs::path& app_dir, const LauncherConfig& config) {
    std::vector<fs::path> extra;
    // Four fixed places and two in the user folder.
    extra.reserve(6);
    extra.push_back(app_dir / kLogInUserFolder);
    extra.push_back(app_dir / kLogName);
    extra.push_back(kWorkingFolderLog);
    extra.push_back(app_dir / kLogInFolder);
    if (!config.user_dir.empty()) {
        const fs::path user = Configured(app_dir, config.user_dir);
        extra.push_back(user / kLogName);
        extra.push_back(user / kLogInFolder);
    }
    return extra;
}

std::vector<fs::path> TrophyLogPlaces::ResetTargets(const fs::path& app_dir, const LauncherConfig& config) {
    // Primary is worked out before the caller removes a log, so a removal cannot shift it to
    // another place. It usually repeats a later entry, so the list may name one file more than
    // once and the caller has to skip repeats.
    std::vector<fs::path> targets = {Primary(app_dir, config), app_dir / kLogInFolder, kWorkingFolderLog,
                                     app_dir / kLogInUserFolder, app_dir / kLogName};
    if (!config.user_dir.empty()) {
        const fs::path user = Configured(app_dir, config.user_dir);
        targets.push_back(user / kLogInFolder);
        targets.push_back(user / kLogName);
    }
    if (!config.game_path.empty()) {
        const fs::path game = Configured(app_dir, config.game_path);
        targets.push_back(game / kLogInFolder);
        targets.push_back(game.parent_path() / kLogInFolder);
    }
    return targets;
}

std::string MergeTrophyLog(const fs::path& path, std::array<TrophyState, trophy::TOTAL_TROPHIES>& states) {
    const PathState there = QueryPath(path);
    if (there.Absent() || there.IsDirectory()) return {};
    if (there.Unreachable()) return there.reason;
    std::string why;
    const int fd = OpenRegularFile(path, &why);
    if (fd < 0) return why;
    // Cleared so that an old error is not taken for this read's. A read that fails without setting
    // errno is then reported as EIO.
    errno = 0;
    const bool read = trophy::ReadTrophyLogEntries(fd, [&](const trophy::TrophyLogEntry& entry) {
        // Ids index the array directly, so one outside the table is dropped here.
        if (entry.id < 0 || entry.id >= trophy::TOTAL_TROPHIES) return;
        TrophyState& state = states[static_cast<size_t>(entry.id)];
        state.unlocked = true;
        // With no time known, a line at 500 gives 500. A later line at 300 lowers it to 300, and
        // one at 0 leaves it there.
        if (state.timestamp == 0 || (entry.time > 0 && entry.time < state.timestamp)) state.timestamp = entry.time;
    });
    // Saved before close, which may set errno itself.
    const int error = errno != 0 ? errno : EIO;
    ::close(fd);
    return read ? std::string() : ErrorWords(error);
}

// Looks first at the entry itself, then at what it leads to, and changes something only once that
// is known to be a regular file. The outcome starts as NotThere, so an early plain return means
// there was nothing to do.
TrophyLogReset ResetTrophyLog(const fs::path& path, const platform::FileReplaceCalls& calls) {
    TrophyLogReset reset;
    const auto kept = [&](std::string why) {
        reset.outcome = TrophyLogReset::Outcome::Kept;
        reset.reason = std::move(why);
        return reset;
    };
    const PathState entry = QueryEntry(path);
    if (entry.Absent()) return reset;
    if (entry.Unreachable()) return kept(entry.reason);
    // What the entry leads to (the entry itself when it is no link).
    const PathState there = S_ISLNK(entry.type) ? QueryPath(path) : entry;
    if (there.Unreachable()) return kept(there.reason);
    if (there.Absent()) return kept(ErrorWords(ENOENT));  // went between the two looks
    // Tested before either way of clearing, so a folder, pipe or device is never written to or
    // unlinked.
    if (!there.IsRegularFile()) {
        reset.outcome = TrophyLogReset::Outcome::NotALog;
        reset.reason = platform::NotARegularFileWords(there.type);
        return reset;
    }
    if (S_ISLNK(entry.type)) {
        // The log a link leads to is emptied as the user's files are
        // written: under the host layer's rule (a read-only log is kept),
        // the links staying as they are.
        fs::path target;
        // Resolved only so that the caller can name the emptied file. The write below is given the
        // link's own path, and a failure here returns before anything is written.
        if (const std::error_code error = platform::FollowLinks(path, &target)) return kept(ErrorWords(error));
        if (const std::error_code error = platform::ReplaceFileContents(path, "", {.through_links = true}, calls))
            return kept(ErrorWords(error));
        reset.outcome = TrophyLogReset::Outcome::Emptied;
        reset.target = std::move(target);
        return reset;
    }
    // Only a regular file that is no link gets here, so removing the entry removes the log at this
    // path.
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return reset;  // removed meanwhile by someone else
        return kept(ErrorWords(errno));
    }
    reset.outcome = TrophyLogReset::Outcome::Removed;
    return reset;
}

TrophyProgress ScanTrophyProgress(const fs::path& app_dir, const LauncherConfig& config) {
    TrophyProgress progress;
    const fs::path primary = TrophyLogPlaces::Primary(app_dir, config);
    std::vector<fs::path> said;  // one sentence a file, however many places name it
    const auto merge = [&](const fs::path& log) {
        const std::string why = MergeTrophyLog(log, progress.states);
        if (why.empty()) return;
        std::error_code ec;
        // Makes a relative and an absolute spelling comparable: with "/app" as the working folder,
        // "trophies/trophies.log" equals "/app/trophies/trophies.log". This works on the text
        // alone, so a file reached through a link counts as another one.
        const fs::path same = fs::absolute(log, ec).lexically_normal();
        if (std::find(said.begin(), said.end(), same) != said.end()) return;
        said.push_back(same);
        progress.unreadable.push_back("The trophy log " + log.string() + " cannot be read (" + why +
                                      "); the trophies it holds are not counted.");
    };
    merge(primary);
    // Paths are compared as spelled, so one file may be merged twice under two names. That is
    // harmless, since a second merge of the same lines changes nothing.
    for (const fs::path& candidate : TrophyLogPlaces::Extra(app_dir, config))
        if (candidate != primary) merge(candidate);

    bool unlocked[trophy::TOTAL_TROPHIES];
    int64_t latest = 0;
    for (int id = 0; id < trophy::TOTAL_TROPHIES; ++id) {
        unlocked[id] = progress.states[static_cast<size_t>(id)].unlocked;
        // The platinum's own time is left out, as `latest` stands in for it below. It stays 0 when
        // no other trophy has a positive time.
        if (id != trophy::PLATINUM_ID) latest = std::max(latest, progress.states[static_cast<size_t>(id)].timestamp);
    }
    // Has to come before the count, or a derived platinum would be missing from the totals. A time
    // read from a log is kept.
    if (trophy::IsPlatinumDue(unlocked)) {
        TrophyState& platinum = progress.states[trophy::PLATINUM_ID];
        platinum.unlocked = true;
        if (platinum.timestamp == 0) platinum.timestamp = latest;
    }

    for (int id = 0; id < trophy::TOTAL_TROPHIES; ++id) {
        if (!progress.states[static_cast<size_t>(id)].unlocked) continue;
        ++progress.unlocked;
        const trophy::TrophyDef* def = trophy::GetTrophy(config.language, id);
        // A trophy without a definition still counts as unlocked but adds to no grade, so the four
        // grades can sum to less than the total.
        switch (def != nullptr ? def->grade : '?') {
        case 'P': ++progress.platinum; break;
        case 'G': ++progress.gold; break;
        case 'S': ++progress.silver; break;
        case 'B': ++progress.bronze; break;
        default: break;
        }
    }
    return progress;
}

}  // namespace ks
