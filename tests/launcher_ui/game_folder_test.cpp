// Which folder is the game folder and what it holds, over temporary trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "launcher/ui/game_folder.h"
#include "launcher/ui/game_setup_text.h"
#include "launcher/ui/launcher_clock.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/play_text.h"
#include "launcher/ui/startup_text.h"
#include "launcher_fixture/launcher_fixture.h"
#include "launcher_fixture/path_failures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using testing::GameFolderFiles;
using testing::LauncherAppFolder;

LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

// Each app folder lives inside a parent of its own so the "../" candidates
// see only what the test puts there.
struct NestedApp {
    LauncherAppFolder root;
    fs::path app = root.path() / "app";
    NestedApp() { fs::create_directories(app); }
    void File(const std::string& relative, size_t bytes = 1) const {
        root.Write("app/" + relative, std::string(bytes, 'x'));
    }
};

TEST(GameFolder, DetectionKeepsTheCandidateOrderAndStartUpAdoptsTheFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the app folder
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"title folder and plain game folder",
         {"game/eboot.bin", "game/CUSA55501/eboot.bin"},
         {"game/CUSA55501", "game"}},
        {"a boot image alone counts", {"CUSA55502/gamecore.so"}, {"CUSA55502"}},
        {"every place above the app folder",
         {"../CUSA55502/eboot.bin", "../game/CUSA55501/eboot.bin", "../game/eboot.bin",
          "../CUSA55501/gamecore.so", "../game/CUSA55502/eboot.bin"},
         {"../game/CUSA55501", "../CUSA55501", "../game/CUSA55502", "../CUSA55502", "../game"}},
        {"other files do not count", {"game/CUSA55501/param.sfo", "CUSA55501/content.bin"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestedApp tree;
        for (const std::string& f : c.files) tree.File(f);
        EXPECT_EQ(DetectGameInstallations(tree.app), c.found);
        // The settings name a folder that is missing: the first candidate is
        // taken (the default game/CUSA55501 is kept when it exists).
        tree.root.Write("app/kestrane_config.json", R"({"game_path": "missing/CUSA55501"})");
        LauncherUI ui(tree.app, NoIntelHint());
        EXPECT_EQ(ui.Config().game_path, c.found.empty() ? "missing/CUSA55501" : c.found.front());
        // The folder given up is named in the console, as it is replaced in
        // the settings file at the next save.
        const std::vector<std::string> logs = ui.GetLogs();
        const std::string said = "[Launcher Warning] The configured game folder 'missing/CUSA55501' no longer exists; "
                                 "the detected folder '" + (c.found.empty() ? "" : c.found.front()) +
                                 "' is used instead and will be saved in its place.";
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                [&](const std::string& line) { return line.find(said) != std::string::npos; }),
                  c.found.empty() ? 0 : 1);
    }
}

TEST(GameFolder, PreparedFilesComeFromTheAppFolderThenTheBuildOutputThenTheGameFolder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, size_t>> files;
        uint64_t core_size;  // 0: none found
        uint64_t content_size;
    };
    const size_t mib = 1u << 20;
    const Case cases[] = {
        {"only in the game folder", {{"game/gamecore.so", 3 * mib}, {"game/content.bin", 28}},
         3 * mib, 28},
        {"the build output before the game folder",
         {{"game/gamecore.so", 3 * mib}, {"out/dovo4-build/gamecore.so", 2 * mib}}, 2 * mib, 0},
        {"the app folder first",
         {{"gamecore.so", 5 * mib}, {"out/dovo4-build/gamecore.so", 2 * mib},
          {"game/gamecore.so", 1}, {"out/dovo4-build/content.bin", 28}, {"game/content.bin", 3}},
         5 * mib, 28},
        {"nowhere", {{"game/notes.txt", 1}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestedApp tree;
        tree.File("game/eboot.bin", 7);
        for (const auto& [f, size] : c.files) tree.File(f, size);
        const GameIntegrityInfo info = CheckGameIntegrity(tree.app, "game", true);
        EXPECT_TRUE(info.folder_exists);
        EXPECT_EQ(info.resolved_path, tree.app / "game");
        EXPECT_TRUE(info.has_eboot);
        EXPECT_EQ(info.eboot_size, 7u);
        EXPECT_EQ(info.has_core, c.core_size != 0);
        EXPECT_EQ(info.core_size, c.core_size);
        EXPECT_EQ(info.has_content, c.content_size != 0);
        EXPECT_EQ(info.content_size, c.content_size);
        bool eboot = false, core = false, content = false;
        EXPECT_TRUE(ValidateGameDirectory(tree.app, tree.app / "game", eboot, core, content));
        EXPECT_EQ(std::tie(eboot, core, content),
                  std::make_tuple(true, c.core_size != 0, c.content_size != 0));
    }
}

TEST(GameFolder, ValidateAnswersForEbootOrBootImage) {
    struct Case {
        std::vector<std::string> files;
        bool eboot, core, content, result;
    };
    const Case cases[] = {
        {{}, false, false, false, false},
        {{"g/eboot.bin"}, true, false, false, true},
        {{"gamecore.so"}, false, true, false, true},
        {{"g/content.bin"}, false, false, true, false},
        {{"g/eboot.bin", "out/dovo4-build/gamecore.so", "content.bin"}, true, true, true, true},
    };
    for (const Case& c : cases) {
        NestedApp tree;
        fs::create_directories(tree.app / "g");
        for (const std::string& f : c.files) tree.File(f);
        bool eboot = true, core = true, content = true;
        EXPECT_EQ(ValidateGameDirectory(tree.app, tree.app / "g", eboot, core, content), c.result);
        EXPECT_EQ(std::tie(eboot, core, content), std::make_tuple(c.eboot, c.core, c.content));
    }
}

TEST(GameFolder, TrophyIconsCountOnlyPngFilesAndTheLargestFolderWins) {
    struct Case {
        const char* name;
        int app_icons, game_icons;
        std::vector<std::string> extra;  // in the game folder's icon folder
        int count;
        bool complete;
    };
    const Case cases[] = {
        {"none", 0, 0, {}, 0, false},
        {"46 is one short", 46, 0, {}, 46, false},
        {"47 in the game folder", 0, 47, {}, 47, true},
        {"the larger folder", 30, 12, {}, 30, false},
        {"other names are not icons", 0, 45,
         {"TROP100.Png", "notes.txt", "trop101.png", ".png", "sub.PNG/x", "PNG"}, 47, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestedApp tree;
        tree.File("game/eboot.bin");
        for (int i = 0; i < c.app_icons; ++i) tree.File("trophies/icons/TROP" + std::to_string(i) + ".PNG");
        for (int i = 0; i < c.game_icons; ++i)
            tree.File("game/trophies/icons/TROP" + std::to_string(i) + ".PNG");
        for (const std::string& f : c.extra) tree.File("game/trophies/icons/" + f);
        const GameIntegrityInfo info = CheckGameIntegrity(tree.app, "game", true);
        EXPECT_EQ(info.trophy_icons_count, c.count);
        EXPECT_EQ(info.has_trophies, c.complete);
    }
}

TEST(GameFolder, ResultsAreReusedWithinASecondAndForcingSkipsOnlyTheFolderCache) {
    FakeLauncherClock clock;
    NestedApp tree;
    tree.File("game/eboot.bin");
    const fs::path game = tree.app / "game";  // absolute: used as it is
    const GameIntegrityInfo first = CheckGameIntegrity(tree.app, game, false);
    EXPECT_FALSE(first.has_core);
    EXPECT_EQ(first.trophy_icons_count, 0);

    tree.File("gamecore.so");
    tree.root.Write("app/trophies/icons/TROP000.PNG", "");
    clock.Advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(CheckGameIntegrity(tree.app, game, false).has_core) << "still cached";

    const GameIntegrityInfo forced = CheckGameIntegrity(tree.app, game, true);
    EXPECT_TRUE(forced.has_core) << "forcing re-examines the folder";
    EXPECT_EQ(forced.trophy_icons_count, 0) << "but not the icon count";

    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(CheckGameIntegrity(tree.app, game, true).trophy_icons_count, 0)
        << "1000 ms after the count is not yet more than a second";
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(CheckGameIntegrity(tree.app, game, true).trophy_icons_count, 1);
    clock.Advance(std::chrono::milliseconds(1000));
    const GameIntegrityInfo later = CheckGameIntegrity(tree.app, game, false);
    EXPECT_TRUE(later.has_core);
    EXPECT_EQ(later.trophy_icons_count, 1);

    // Another folder is examined at once.
    tree.File("other/eboot.bin");
    EXPECT_EQ(CheckGameIntegrity(tree.app, "other", false).resolved_path, tree.app / "other");
}

TEST(GameFolder, DamagedTreesGiveACompleteRecord) {
    NestedApp tree;
    tree.File("file_game");                                  // the game folder is a file
    fs::create_directories(tree.app / "odd/eboot.bin");      // eboot.bin is a folder
    fs::create_directories(tree.app / "odd/content.bin");
    fs::create_symlink("loop", tree.app / "odd/loop");       // a link to itself
    fs::create_symlink("loop", tree.app / "odd/trophies");
    fs::create_directories(tree.app / "bad_names/trophies/icons");
    tree.File("bad_names/eboot.bin");
    tree.File(std::string("bad_names/trophies/icons/\xff\xfe") + ".PNG");
    fs::create_symlink("TROPLOOP.PNG", tree.app / "bad_names/trophies/icons/TROPLOOP.PNG");
    fs::create_symlink("../../eboot.bin", tree.app / "bad_names/trophies/icons/TROPLINK.PNG");

    const GameIntegrityInfo file = CheckGameIntegrity(tree.app, "file_game", true);
    EXPECT_FALSE(file.folder_exists);
    EXPECT_FALSE(file.has_eboot);

    const GameIntegrityInfo odd = CheckGameIntegrity(tree.app, "odd", true);
    EXPECT_TRUE(odd.folder_exists);
    EXPECT_TRUE(odd.has_eboot);
    EXPECT_EQ(odd.eboot_size, 0u);
    EXPECT_TRUE(odd.has_content);
    EXPECT_EQ(odd.content_size, 0u);

    const GameIntegrityInfo names = CheckGameIntegrity(tree.app, "bad_names", true);
    EXPECT_EQ(names.trophy_icons_count, 2) << "the odd name and the link to a file";

    EXPECT_FALSE(CheckGameIntegrity(tree.app, "odd/loop", true).folder_exists);
    EXPECT_TRUE(DetectGameInstallations(tree.root.path() / "missing").empty());
}

// A folder the launcher may not look into says so wherever the folder's
// state is shown, instead of "Found" beside "Game files not found".
TEST(GameFolder, AnUnreadableFolderSaysPermissionDenied) {
    NestedApp tree;
    tree.File("locked/eboot.bin");
    tree.File("locked/asset_archive/data.arc");
    const fs::path locked = tree.app / "locked";
    EXPECT_EQ(CheckGameIntegrity(tree.app, "locked", true).folder_error, "");
    testing::OpenToPlainUser(tree.root.path());
    testing::OpenToPlainUser(tree.app);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    GameIntegrityInfo info;
    {
        // As a plain user, whom the kernel holds back (the superuser it
        // does not).
        testing::PlainUserFiles plain;
        if (!plain.Reaches(tree.app)) {
            ::chmod(locked.c_str(), 0755);
            GTEST_SKIP() << plain.Why();
        }
        info = CheckGameIntegrity(tree.app, "locked", true);
        EXPECT_EQ(GameFilesLine("locked", FindGameFiles(tree.app, "locked")),
                  "Warning: The game folder locked cannot be read: permission denied. Use 'Game Setup' tab to "
                  "choose another.");
        LauncherUI ui(tree.app, NoIntelHint());
        ui.SetGamePath("locked");
        const std::string last = ui.GetLogs().back();
        EXPECT_NE(last.find("[Launcher Warning] The game folder '" + locked.string() +
                            "' cannot be read: permission denied."),
                  std::string::npos)
            << last;
    }
    ::chmod(locked.c_str(), 0755);

    EXPECT_TRUE(info.folder_exists);
    EXPECT_EQ(info.folder_error, "permission denied");
    EXPECT_EQ(DescribeGameState(info).text, "[Game folder cannot be read: permission denied]");
    const SetupStatus status = DescribeSetupStatus(info);
    EXPECT_EQ(status.headline, "Game folder cannot be read: permission denied");
    EXPECT_EQ(status.tone, SetupTone::Red);
    const IntegrityRow folder_row = DescribeIntegrityRows(info).front();
    EXPECT_EQ(folder_row.status, "Cannot Be Read");
    EXPECT_EQ(folder_row.details, "cannot be read: permission denied: " + locked.string());
    // What lies in it is never called missing.
    const IntegrityRow assets_row = DescribeIntegrityRows(info)[2];
    EXPECT_EQ(assets_row.status, "Cannot Be Read");
    EXPECT_EQ(assets_row.tone, SetupTone::Red);
    EXPECT_EQ(assets_row.details,
              "asset_archive/ Cannot Be Read (permission denied) | Config Cannot Be Read (permission denied)");
    // Readable again: no word about it.
    EXPECT_EQ(CheckGameIntegrity(tree.app, "locked", true).folder_error, "");
}

// A game folder or an eboot.bin that cannot be read is said so wherever the
// game's state is shown: never "missing", never "another eboot.bin" (a boot
// image beside it cannot be checked against a file nobody can read).
TEST(GameFolder, WhatCannotBeReadIsSaidSoNeverMissingOrAnother) {
    struct Case {
        const char* name;
        bool folder;  // the folder cannot be read; else its eboot.bin (a folder in its place)
        std::string error, state, headline, binaries_details;
    };
    const Case cases[] = {
        {"folder", true, "permission denied", "[Game folder cannot be read: permission denied]",
         "Game folder cannot be read: permission denied",
         "Cannot Be Read (permission denied) | Origin Not Checked: eboot.bin Cannot Be Read"},
        {"eboot.bin", false, "is a directory", "[eboot.bin cannot be read: is a directory]",
         "eboot.bin cannot be read: is a directory",
         "Cannot Be Read (is a directory) | Origin Not Checked: eboot.bin Cannot Be Read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestedApp tree;
        tree.File("locked/notes.txt");
        // A boot image in the app folder, prepared from some eboot.bin.
        tree.File("gamecore.so");
        tree.root.Write("app/dovo4-link.json", "[\n  {\n    \"prepared_from\": \"eboot.bin\",\n    \"eboot_size\": 1,\n"
                                               "    \"eboot_sha256\": \"" + std::string(64, '0') + "\"\n  }\n]\n");
        std::optional<testing::PathFailure> failure;
        // As a user finds a folder of mode 000 (the superuser reads it).
        if (c.folder) failure.emplace(tree.app / "locked", EACCES, testing::PathFailure::kInsideFolder);
        else fs::create_directory(tree.app / "locked" / "eboot.bin");
        const GameIntegrityInfo info = CheckGameIntegrity(tree.app, "locked", true);
        failure.reset();
        EXPECT_EQ(EbootReadError(info), c.error);
        EXPECT_FALSE(info.has_core);
        EXPECT_FALSE(info.core_from_other_game);
        EXPECT_TRUE(info.core_unchecked);
        const PrepareButton button = DescribePrepareButton(info, false);
        EXPECT_EQ(button.label, "eboot.bin Cannot Be Read");
        EXPECT_FALSE(button.clickable);
        const std::vector<IntegrityRow> rows = DescribeIntegrityRows(info);
        EXPECT_EQ(rows[1].status, "Cannot Be Read");
        EXPECT_EQ(rows[1].tone, SetupTone::Red);
        EXPECT_EQ(rows[1].details, c.binaries_details);
        EXPECT_EQ(DescribeGameState(info).text, c.state);
        EXPECT_EQ(DescribeSetupStatus(info).headline, c.headline);
        for (const std::string& said : {button.label, rows[1].status, rows[1].details, DescribeGameState(info).text,
                                         DescribeSetupStatus(info).headline, DescribeSetupStatus(info).sentence})
            for (const char* wrong : {"issing", "nother eboot"}) EXPECT_EQ(said.find(wrong), std::string::npos) << said;
    }
}

// The configured game folder at start-up, for each state it can be in. One
// that is gone is replaced by the first detected folder, in the settings
// file too. One that cannot be reached (a folder above it of mode 000, a
// drive that gives input/output errors, a link into a share that is away)
// may well be there: it is said so with why, a detected folder stands in
// for this run only, and the file keeps the user's path.
TEST(GameFolder, AConfiguredFolderThatIsGoneIsReplacedAndOneThatCannotBeReachedIsKept) {
    enum Way { kThere, kGone, kFileOnTheWay, kParentShut, kInputOutput, kLinkToNothing, kFolderShut };
    struct Case {
        const char* name;
        Way way;
        bool detected;            // game/CUSA55501 holds a game beside the launcher
        const char* used;         // the game path this run uses
        const char* saved;        // the game path in the file after closing
        std::string said;         // a start-up line (after its time)
        std::string folder_row;   // the configured folder's first Game Setup row ("" when not asked)
    };
    const std::string configured = "away/CUSA55501";
    const std::string stand_in = "; the detected folder 'game/CUSA55501' is used for this run only, and the "
                                 "settings keep 'away/CUSA55501'.";
    const std::string gone = "[Launcher Warning] The configured game folder 'away/CUSA55501' no longer exists; the "
                             "detected folder 'game/CUSA55501' is used instead and will be saved in its place.";
    const Case cases[] = {
        {"there", kThere, true, "away/CUSA55501", "away/CUSA55501",
         "Checking away/CUSA55501: eboot.bin detected. Preparation required in Game Setup.", "Found"},
        {"gone", kGone, true, "game/CUSA55501", "game/CUSA55501", gone, ""},
        {"gone, nothing detected", kGone, false, "away/CUSA55501", "away/CUSA55501",
         "Warning: Game files not found in away/CUSA55501. Use 'Game Setup' tab to locate game.", "Not Found"},
        {"a file on the way", kFileOnTheWay, true, "game/CUSA55501", "game/CUSA55501", gone, ""},
        {"behind a folder of mode 000", kParentShut, true, "game/CUSA55501", "away/CUSA55501",
         "[Launcher Warning] The configured game folder 'away/CUSA55501' cannot be reached (permission denied)" +
             stand_in,
         "Cannot Be Reached"},
        {"behind a folder of mode 000, nothing detected", kParentShut, false, "away/CUSA55501", "away/CUSA55501",
         "Warning: The game folder away/CUSA55501 cannot be reached: permission denied. Use 'Game Setup' tab to "
         "choose another.",
         "Cannot Be Reached"},
        {"on a drive that gives input/output errors", kInputOutput, true, "game/CUSA55501", "away/CUSA55501",
         "[Launcher Warning] The configured game folder 'away/CUSA55501' cannot be reached (input/output error)" +
             stand_in,
         "Cannot Be Reached"},
        {"on a drive that gives input/output errors, nothing detected", kInputOutput, false, "away/CUSA55501",
         "away/CUSA55501",
         "Warning: The game folder away/CUSA55501 cannot be reached: input/output error. Use 'Game Setup' tab to "
         "choose another.",
         "Cannot Be Reached"},
        {"through a link into a share that is away", kLinkToNothing, true, "game/CUSA55501", "away/CUSA55501",
         "[Launcher Warning] The configured game folder 'away/CUSA55501' cannot be reached (the link ",
         "Cannot Be Reached"},
        {"a folder of mode 000 itself", kFolderShut, true, "away/CUSA55501", "away/CUSA55501",
         "Warning: The game folder away/CUSA55501 cannot be read: permission denied. Use 'Game Setup' tab to "
         "choose another.",
         "Cannot Be Read"},
    };
    std::string skipped;  // rows a plain user could not be tried for
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestedApp tree;
        if (c.detected) tree.File("game/CUSA55501/eboot.bin");
        // A whole game where the settings point, whatever keeps the launcher from it.
        if (c.way != kGone && c.way != kFileOnTheWay && c.way != kLinkToNothing) {
            for (const char* f : {"eboot.bin", "asset_archive/data.arc", "pkg_settings.set"})
                tree.File(configured + "/" + f);
        }
        if (c.way == kFileOnTheWay) tree.File("away");
        if (c.way == kLinkToNothing) fs::create_symlink(tree.root.path() / "share_that_is_away", tree.app / "away");
        tree.root.Write("app/kestrane_config.json", R"({"game_path": "away/CUSA55501"})");
        const fs::path shut = c.way == kParentShut ? tree.app / "away" : tree.app / configured;
        std::optional<testing::PathFailure> failure;
        if (c.way == kInputOutput) failure.emplace(tree.app / "away", EIO);
        std::optional<testing::PlainUserFiles> plain;
        if (c.way == kParentShut || c.way == kFolderShut) {
            testing::OpenToPlainUser(tree.root.path());
            testing::OpenToPlainUser(tree.app);
            testing::GiveToPlainUser(tree.app / "kestrane_config.json");  // the settings of the user who runs it
            ASSERT_EQ(::chmod(shut.c_str(), 0), 0);
            plain.emplace();
            if (!plain->Reaches(tree.app)) {
                skipped = plain->Why();
                plain.reset();
                ::chmod(shut.c_str(), 0755);
                continue;
            }
        }
        {
            LauncherUI ui(tree.app, NoIntelHint());
            EXPECT_EQ(ui.Config().game_path, c.used);
            const std::vector<std::string> logs = ui.GetLogs();
            EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                    [&](const std::string& line) { return line.find(c.said) != std::string::npos; }),
                      1)
                << c.said;
            // What may be there is never called gone or not found.
            if (c.way != kGone && c.way != kFileOnTheWay)
                for (const std::string& line : logs)
                    for (const char* wrong : {"no longer exists", "not found"})
                        EXPECT_EQ(line.find(wrong), std::string::npos) << line;
            if (!c.folder_row.empty()) {
                const std::vector<IntegrityRow> rows =
                    DescribeIntegrityRows(CheckGameIntegrity(tree.app, configured, true));
                EXPECT_EQ(rows[0].status, c.folder_row);
                if (c.way != kThere && c.way != kGone) {
                    // What lies in it is never called missing.
                    EXPECT_NE(rows[3].details.find("(the game folder's cannot be read: "), std::string::npos)
                        << rows[3].details;
                    for (const IntegrityRow& row : {rows[1], rows[2], rows[3]}) {
                        EXPECT_EQ(row.status, "Cannot Be Read") << row.component;
                        EXPECT_EQ(row.tone, SetupTone::Red) << row.component;
                        EXPECT_EQ(row.details.find("issing"), std::string::npos) << row.details;
                        EXPECT_EQ(row.details.find("Ready"), std::string::npos) << row.details;
                    }
                }
            }
        }  // closing the launcher saves the settings
        plain.reset();
        failure.reset();
        if (c.way == kParentShut || c.way == kFolderShut) ::chmod(shut.c_str(), 0755);
        EXPECT_EQ(LauncherConfig::LoadFromFile(tree.app / "kestrane_config.json").game_path, c.saved);

        if (std::string(c.used) != c.saved) {
            // The user choosing the stand-in (or typing any path) saves it.
            if (c.way == kInputOutput) failure.emplace(tree.app / "away", EIO);
            if (c.way == kParentShut) ::chmod(shut.c_str(), 0);
            if (c.way == kParentShut) plain.emplace();
            {
                LauncherUI ui(tree.app, NoIntelHint());
                ui.SetGamePath(c.used);
            }
            plain.reset();
            failure.reset();
            if (c.way == kParentShut) ::chmod(shut.c_str(), 0755);
            EXPECT_EQ(LauncherConfig::LoadFromFile(tree.app / "kestrane_config.json").game_path, c.used);
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Dropping a folder that holds a title folder the launcher cannot look into
// chooses that title folder (whose examination then says why), not the
// dropped one.
TEST(GameFolder, ADroppedFolderWithATitleFolderThatCannotBeReadChoosesTheTitleFolder) {
    NestedApp tree;
    tree.File("drop/CUSA55502/eboot.bin");
    LauncherUI ui(tree.app, NoIntelHint());
    for (const int error : {EACCES, EIO}) {
        SCOPED_TRACE(error);
        testing::PathFailure failure(tree.app / "drop" / "CUSA55502", error, testing::PathFailure::kInsideFolder);
        ui.HandleFileDrop((tree.app / "drop").c_str());
        EXPECT_EQ(ui.PendingGamePath(), (tree.app / "drop" / "CUSA55502").string());
    }
}

TEST(GameFolder, HundredThousandFilesInAnIconFolderAreCounted) {
    NestedApp tree;
    const fs::path icons = tree.app / "game/trophies/icons";
    fs::create_directories(icons);
    // Names for one file (links are cheaper to make than files).
    // (a file takes at most some 65,000 names).
    for (int i = 0; i < 100000; ++i) {
        const std::string source = tree.app / ("game/one" + std::to_string(i / 50000));
        if (i % 50000 == 0) tree.File("game/one" + std::to_string(i / 50000));
        const std::string name = icons / ("f" + std::to_string(i) + (i % 2 ? ".png" : ".dat"));
        ASSERT_EQ(::link(source.c_str(), name.c_str()), 0) << name;
    }
    EXPECT_EQ(CountTrophyIcons(icons), 50000);
}

}  // namespace
}  // namespace ks
