/*
 * Turns the result of a folder examination into the words, tones and button state that the setup
 * page draws. The functions share no state and query no files: the same GameIntegrityInfo gives
 * the same text. Each picks the first case that applies, so the order of the tests decides which
 * of several problems the user is told about. Read errors are kept apart from missing files
 * throughout.
 */
#include "launcher/ui/game_setup_text.h"

namespace ks {
namespace {

// Whole mebibytes, rounded down: 5242879 bytes, one short of five, gives "4", and anything below
// one mebibyte gives "0".
std::string Mib(uint64_t bytes) { return std::to_string(bytes >> 20); }

}  // namespace

// A usable image comes first: with one present the headline is green even if eboot.bin or the
// folder cannot be read. The table rows still show such errors.
SetupStatus DescribeSetupStatus(const GameIntegrityInfo& info) {
    if (info.has_core)
        return {"gamecore.so detected (Native ELF linked)", SetupTone::Green,
                "Native executable image is present and ready for launch."};
    if (!info.eboot_error.empty())
        return {"eboot.bin cannot be read: " + info.eboot_error, SetupTone::Red,
                "Allow your user to read eboot.bin, or choose another game folder."};
    // Asked only when no eboot.bin was found, since the folder's error then explains why.
    if (!info.has_eboot && !info.folder_error.empty())
        return {"Game folder " + FolderProblem(info), SetupTone::Red,
                std::string(FolderAdvice(info)) + ", or choose another one."};
    // Stands before the eboot.bin case, so a place that failed to answer is named instead of being
    // passed off as an image not yet prepared.
    if (!info.core_error.empty())
        return {"gamecore.so cannot be read: " + info.core_error, SetupTone::Red,
                "Check the drive that holds it, or prepare the game again (PREPARE GAME NOW)."};
    // An image prepared from another eboot.bin does not set has_core, so that case is also told to
    // prepare.
    if (info.has_eboot)
        return {"Preparation required! eboot.bin is detected", SetupTone::Orange,
                "Native image preparation required before launch (click PREPARE GAME NOW)."};
    return {"Game files not found in selected directory", SetupTone::Red,
            "Please select or drag & drop a valid game folder (CUSA55501 or CUSA55502) containing "
            "eboot.bin."};
}

// A running preparation overrides everything else, so no second one can be started from the
// button. Only the last two cases are clickable, and both need an eboot.bin that can be read.
PrepareButton DescribePrepareButton(const GameIntegrityInfo& info, bool preparing) {
    const float width = info.has_core ? 180.0f : 230.0f;
    if (preparing) return {"PREPARING...", PrepareButtonLook::Busy, width, false};
    if (!EbootReadError(info).empty())
        return {"eboot.bin Cannot Be Read", PrepareButtonLook::Missing, 250.0f, false};
    // Comes before the has_core test: even with an image present, there is nothing to prepare
    // again from without eboot.bin.
    if (!info.has_eboot) return {"eboot.bin Missing", PrepareButtonLook::Missing, width, false};
    if (info.has_core) return {"Re-Prepare Game", PrepareButtonLook::Reprepare, width, true};
    return {"PREPARE GAME NOW", PrepareButtonLook::PrepareNow, width, true};
}

// Gives four rows in a fixed order, whatever was found.
std::vector<IntegrityRow> DescribeIntegrityRows(const GameIntegrityInfo& info) {
    std::vector<IntegrityRow> rows;
    if (!info.folder_error.empty())
        rows.push_back({"Resolved Folder Path", info.folder_unreachable ? "Cannot Be Reached" : "Cannot Be Read",
                        SetupTone::Red, FolderProblem(info) + ": " + info.resolved_path.string()});
    else
        rows.push_back({"Resolved Folder Path", info.folder_exists ? "Found" : "Not Found",
                        info.folder_exists ? SetupTone::Green : SetupTone::Red,
                        info.resolved_path.string()});

    // Also holds the folder's error when that hides whether eboot.bin is there, so such a folder
    // reads "Cannot Be Read" and not "Missing". A readable file of 94371840 bytes gives "Found (90
    // MB)".
    const std::string eboot_error = EbootReadError(info);
    const std::string eboot = !eboot_error.empty() ? "Cannot Be Read (" + eboot_error + ")"
                              : info.has_eboot     ? "Found (" + Mib(info.eboot_size) + " MB)"
                                                   : "Missing";
    const std::string core = info.has_core               ? "Ready (" + Mib(info.core_size) + " MB)"
                             : info.core_from_other_game ? "Prepared From Another eboot.bin"
                             : info.core_unchecked       ? "Origin Not Checked: eboot.bin Cannot Be Read"
                             : !info.core_error.empty()  ? "gamecore.so Cannot Be Read (" + info.core_error + ")"
                                                         : "Not Prepared";
    // The details keep both findings, e.g. "Found (90 MB) | Not Prepared"; the branches below
    // settle the status and, without an image, the tone.
    IntegrityRow binaries{"Executable Binaries", "", SetupTone::Green, eboot + " | " + core};
    if (info.has_core)
        binaries.status = !eboot_error.empty() ? "eboot.bin Cannot Be Read" : info.has_eboot ? "Ready" : "Missing";
    else if (!eboot_error.empty())
        binaries = {binaries.component, "Cannot Be Read", SetupTone::Red, binaries.details};
    else if (info.has_eboot)
        binaries = {binaries.component, "eboot.bin Found", SetupTone::Orange, binaries.details};
    else
        binaries = {binaries.component, "Missing", SetupTone::Red, binaries.details};
    rows.push_back(binaries);

    // What cannot be looked for is never called missing or ready.
    const std::string assets = info.has_asset_archive                ? "asset_archive/ OK"
                               : !info.asset_archive_error.empty() ? "asset_archive/ Cannot Be Read (" +
                                                                         info.asset_archive_error + ")"
                                                                   : "asset_archive/ Missing";
    // One file found is enough for "Active", even if the other could not be looked for. "Config
    // Ready" means neither is there and nothing prevented looking.
    const std::string config = info.has_pkg_settings || info.has_commandline ? "Config Overrides Active"
                               : !info.config_error.empty() ? "Config Cannot Be Read (" + info.config_error + ")"
                                                            : "Config Ready";
    IntegrityRow assets_row{"Game Assets & Config", "Valid", SetupTone::Green, assets + " | " + config};
    // The comma joins both assignments into one statement, so the branch needs no braces.
    if (!info.asset_archive_error.empty() && !info.has_asset_archive)
        assets_row.status = "Cannot Be Read", assets_row.tone = SetupTone::Red;
    else if (!info.has_asset_archive)
        assets_row.status = "Incomplete", assets_row.tone = SetupTone::Orange;
    rows.push_back(assets_row);

    // The starting values stand when no icon was counted and no error was met.
    IntegrityRow icons{"Trophy Icons", "Not Prepared", SetupTone::Warn,
                       std::to_string(info.trophy_icons_count) + " / " +
                           std::to_string(kTrophyIconCount) + " icons in trophies/icons/"};
    if (!info.has_trophies && !info.trophy_icons_error.empty()) icons.details += " (" + info.trophy_icons_error + ")";
    // An error outranks a partial count: 12 icons with a folder that cannot be listed reads
    // "Cannot Be Read", because 12 may not be all.
    if (info.has_trophies)
        icons.status = "Ready", icons.tone = SetupTone::Green;
    else if (!info.trophy_icons_error.empty())
        icons.status = "Cannot Be Read", icons.tone = SetupTone::Red;
    else if (info.trophy_icons_count > 0)
        icons.status = "Partial", icons.tone = SetupTone::Orange;
    rows.push_back(icons);
    return rows;
}

}  // namespace ks
