/*
 * Builds the texts shown at start-up and in the footer from the settings and from what is on disk.
 * FindGameFiles probes the folder and records what it found or why it could not look, and
 * GameFilesLine turns that record into one log line without touching the disk again. The other
 * functions translate stored ids into readable names through small tables, each with a fallback
 * for an id the table lacks.
 */
#include "launcher/ui/startup_text.h"

#include <ctime>

#include "launcher/config/launcher_config.h"
#include "launcher/config/path_state.h"
#include "launcher/ui/game_folder.h"
#include "launcher/ui/languages.h"

namespace ks {
namespace {

struct NamedValue {
    const char* value;
    const char* name;
};

constexpr NamedValue kProfileNames[] = {
    {"neo_60", "Neo 60 fps (1440p -> 4K Reconstructed, KS_NEO_MODE=1)"},
    {"1080p_60", "1080p 60 FPS (Native 1080p, Forced 60 FPS)"},
    {"1080p_30", "Original 1080p 30 FPS (PS4 Base experience)"},
    {"deck_720", "Steam Deck 720p (30 FPS, Blur=off, Bloom=off)"},
};

constexpr NamedValue kResolutionModeNames[] = {
    {"1440p_neo", "PS4 Pro (Neo) - 1440p Native"},
    {"1080p", "1080p Direct"},
    {"900p", "900p (-framebuffer 900)"},
    {"720p", "720p (-framebuffer 720)"},
    {"480p", "480p (-framebuffer 480)"},
    {"240p", "240p (-framebuffer 240)"},
};

}  // namespace

// An unknown id gives the first language, the same fallback LanguageIndex uses, so the dropdown
// and the footer agree.
const LanguageEntry& LanguageById(int id) {
    for (const LanguageEntry& e : kLanguages)
        if (e.id == id) return e;
    return kLanguages.front();
}

std::string GetCurrentTimeString() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string TimedLine(const std::string& time, const std::string& text) {
    return "[" + time + "] " + text;
}

// The result is a string literal in both cases, so the caller may keep the pointer and must not
// free it.
const char* ActiveProfileName(const std::string& preset_id) {
    for (const NamedValue& p : kProfileNames)
        if (preset_id == p.value) return p.name;
    return "Custom configuration";
}

GameFilesFound FindGameFiles(const std::filesystem::path& app_dir, const std::string& game_path) {
    const std::filesystem::path game = ResolveGamePath(app_dir, game_path);
    GameFilesFound found;
    found.has_eboot = QueryPath(game / "eboot.bin").Present();
    found.has_core = FindBootImage(app_dir, game).found;
    // The folder itself is examined only when neither file turned up, so folder_error stays empty
    // whenever one was found.
    if (found.has_eboot || found.has_core) return found;
    if (const PathState folder = QueryPath(game); folder.Unreachable()) {
        found.folder_error = folder.reason;
        // A path that is reachable but no directory passes both branches with an empty error and
        // ends up as "not found" in GameFilesLine.
        found.folder_unreachable = true;
    } else if (folder.IsDirectory()) {
        found.folder_error = FolderReadError(game);
    }
    return found;
}

std::string GameFilesLine(const std::string& game_path, const GameFilesFound& found) {
    // The order of the tests decides the line: a boot image wins even without eboot.bin, then a
    // folder error, then missing files. The last return is reached only with eboot.bin present and
    // no boot image.
    if (found.has_core) return "Checking " + game_path + ": gamecore.so detected (ELF linked).";
    if (!found.has_eboot && !found.folder_error.empty())
        return "Warning: The game folder " + game_path +
               (found.folder_unreachable ? " cannot be reached: " : " cannot be read: ") + found.folder_error +
               ". Use 'Game Setup' tab to choose another.";
    if (!found.has_eboot)
        return "Warning: Game files not found in " + game_path +
               ". Use 'Game Setup' tab to locate game.";
    return "Checking " + game_path + ": eboot.bin detected. Preparation required in Game Setup.";
}

std::vector<SummaryItem> FooterSummary(const LauncherConfig& config) {
    // Starts as the stored value, so a mode missing from the table is shown as it is.
    std::string mode = config.graphics.resolution_mode;
    for (const NamedValue& m : kResolutionModeNames)
        if (mode == m.value) {
            mode = m.name;
            break;
        }
    return {
        {"Mode: ", mode},
        {" | FPS: ", config.graphics.force_60fps ? "60 FPS (pkg_settings)" : "30 FPS (PS4 Base)"},
        {" | Patches: ",
         config.graphics.use_binary_patches ? "Active (patches/)" : "None (--no-patches)"},
        {" | Lang: ", LanguageById(config.language).short_name},
        {" | Vol: ", std::to_string(config.audio.volume) + "%"},
    };
}

}  // namespace ks
