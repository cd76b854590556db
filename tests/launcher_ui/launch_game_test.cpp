// The launch flow with a fixture app folder and the fake runtime, which
// prints the game's two files as it starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "fake_runtime/fake_runtime_files.h"
#include "launcher/file_patcher/file_patcher.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/launcher_fixture.h"
#include "launcher_fixture/path_failures.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::LauncherAppFolder;

// Runs the launcher's start of a game end to end on a fixture folder and judges it by the log it
// leaves. Each test builds an app folder, makes a LauncherUI on it, calls LaunchGame and compares
// the log lines added since. Lines with a time prefix are taken as the launcher's own and lines
// without one as what the runtime printed, so the order in which the two mix does not matter. The
// game's files, the saved settings and the runtime's report then show what was touched and whether
// the runtime ran. The folder has to be complete before the LauncherUI is made and LaunchGame is
// called.
LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

// An app folder with a prepared game and the fake runtime in the runtime's place.
struct PreparedApp {
    // The script replays both game files through the child's output, so a test sees them as they
    // stood when the runtime ran, after the launcher's edits. The paths in it are relative to the
    // app folder.
    PreparedApp() {
        game = app.GameFolder("game/CUSA55501", {.core = true, .config = true});
        fs::create_symlink(KS_FAKE_RUNTIME, app.path() / "dovo4-probe");
        test::WriteFakeRuntimeScript(app.path(), {"cat game/CUSA55501/pkg_settings.set",
                                                  "cat game/CUSA55501/commandline.txt", "exit 0"});
    }
    LauncherAppFolder app;
    fs::path game;
};

// The timed lines after `from`, without their time prefix; and the others.
void SplitLines(const Lines& log, size_t from, Lines* timed, Lines* untimed) {
    // "[12:34:56] Process spawned successfully." matches and gives "Process spawned
    // successfully."; the pattern has to fit the whole line, so a time in the middle of a line
    // does not count.
    const std::regex prefix(R"(\[\d\d:\d\d:\d\d\] (.*))");
    for (size_t i = from; i < log.size(); ++i) {
        std::smatch m;
        if (std::regex_match(log[i], m, prefix)) timed->push_back(m[1]);
        else if (untimed) untimed->push_back(log[i]);
    }
}

// Waits until the child has ended and its output is in.
void WaitForExit(LauncherUI& ui) {
    // The limit keeps a hanging child from blocking the test run. Running into it reports nothing
    // here; the caller's comparison of the log has to notice the lacking lines.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ui.IsProcessRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Starts the game and waits for its end; the log lines the start added as
// SplitLines gives them. False when the start was refused.
bool LaunchAndWait(LauncherUI& ui, Lines* timed, Lines* untimed) {
    // Taken before the start, because LaunchGame itself already logs; taken later, the first lines
    // would be lost.
    const size_t before = ui.GetLogs().size();
    // On a refusal both lists stay as they were, and the refusal's own lines are left in the log.
    if (!ui.LaunchGame()) return false;
    WaitForExit(ui);
    SplitLines(ui.GetLogs(), before, timed, untimed);
    return true;
}

// Compares whole lines, indentation included: "MotionBlurEnable = true" without its four leading
// spaces would not be found.
bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(LaunchGame, ReportsTheSettingsEditsTheFilesBeforeTheStartAndStarts) {
    const std::string kStart = "--- INITIATING GAME LAUNCH ---";
    const std::string kBlurOn = "[pkg_settings.set] Render block: MotionBlurEnable = true";
    const std::string kDmem5 = "[Environment] KS_DMEM_MB=5120 (5 GiB Direct Memory)";
    const Lines kStarted = {"Process spawned successfully.", "Game core running in background."};
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(LauncherConfig&);
        Lines report;               // between the first line and the start lines
        Lines runtime_prints;       // lines the runtime saw in the game's files
    };
    // The reports follow one order: edits of pkg_settings.set, then commandline.txt, then the
    // environment. The memory figure is GiB times 1024, so 5 gives 5120. A resolution is logged as
    // "-framebuffer 720p" but stands in the file as two lines, "-framebuffer" and "720", which is
    // why they are looked for separately. With the manual override the files are still edited,
    // while the KS_DMEM_MB line is gone.
    const Case cases[] = {
        {"defaults", [](LauncherConfig&) {}, {kBlurOn, kDmem5}, {"Render {", "    MotionBlurEnable = true"}},
        {"60 FPS", [](LauncherConfig& c) { c.graphics.force_60fps = true; },
         {"[pkg_settings.set] Appending: Game.Force60FPS = true", kBlurOn, kDmem5}, {"Game.Force60FPS = true"}},
        {"motion blur off", [](LauncherConfig& c) { c.graphics.motion_blur = false; },
         {"[pkg_settings.set] Render block: MotionBlurEnable = false", kDmem5}, {"    MotionBlurEnable = false"}},
        {"unlocked limits", [](LauncherConfig& c) { c.graphics.unlock_alloc_limits = true; },
         {kBlurOn,
          "[pkg_settings.set] Allocation limits unlocked: XMemGpu=3072MB, SystemMemorySize=8192MB, "
          "EnforceLimits=false",
          kDmem5},
         {"    SystemMemorySize = 8192 MB"}},
        {"720p", [](LauncherConfig& c) { c.graphics.resolution_mode = "720p"; },
         {kBlurOn, "[commandline.txt] Adding flag: -framebuffer 720p", kDmem5}, {"-framebuffer", "720"}},
        {"900p", [](LauncherConfig& c) { c.graphics.resolution_mode = "900p"; },
         {kBlurOn, "[commandline.txt] Adding flag: -framebuffer 900p", kDmem5}, {"900"}},
        {"480p", [](LauncherConfig& c) { c.graphics.resolution_mode = "480p"; },
         {kBlurOn, "[commandline.txt] Adding flag: -framebuffer 480p", kDmem5}, {"480"}},
        {"240p", [](LauncherConfig& c) { c.graphics.resolution_mode = "240p"; },
         {kBlurOn, "[commandline.txt] Adding flag: -framebuffer 240p", kDmem5}, {"240"}},
        {"Neo", [](LauncherConfig& c) { c.graphics.resolution_mode = "1440p_neo"; },
         {kBlurOn, "[Environment] KS_NEO_MODE=1 (PS4 Pro / Neo)", kDmem5}, {}},
        {"bloom off and texture streaming capped",
         [](LauncherConfig& c) {
             c.graphics.disable_bloom = true;
             c.graphics.cap_texture_streaming = true;
         },
         {kBlurOn, "[commandline.txt] Adding flag: -no_bloom",
          "[commandline.txt] Adding flag: -disable_texture_streaming", kDmem5},
         {"-no_bloom", "-disable_texture_streaming"}},
        {"6 GiB and the experimental switches",
         [](LauncherConfig& c) {
             // 6 * 1024 = 6144, the number expected in KS_DMEM_MB.
             c.graphics.direct_memory_gb = 6;
             // All three values are true, yet the readback line ends in 0: that variable names the
             // asynchronous way, which the switch turns off.
             c.experimental = {true, true, true};
         },
         {kBlurOn, "[Environment] KS_DMEM_MB=6144 (6 GiB Direct Memory)",
          "[Environment] KS_OCCLUDE_ALL=1 (Freeze occlusion counter / no flare wall-bleed)",
          "[Environment] KS_RED_ZONE=1 (AOT Red Zone trampolines enabled for Intel 11th+ Gen)",
          "[Environment] KS_READBACK_LINEAR_ASYNC=0 (Synchronous linear readbacks enabled)"},
         {}},
        {"override on with a command",
         [](LauncherConfig& c) { c.manual_override = {true, "./dovo4-probe"}; },
         {kBlurOn, "[Manual Override] Custom command line active; launcher environment overrides bypassed."},
         {"Render {"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, since a start edits the game's files and saves the settings,
        // which would leak into the next row.
        PreparedApp app;
        LauncherUI ui(app.app.path(), NoIntelHint());
        c.change(ui.MutableConfig());
        ui.UpdateManualCommandFromConfig();  // as every page does after a change
        Lines timed, untimed;
        // A refused start ends the whole test here, so the rows after it are not tried.
        ASSERT_TRUE(LaunchAndWait(ui, &timed, &untimed));
        Lines expected = {kStart};
        expected.insert(expected.end(), c.report.begin(), c.report.end());
        expected.insert(expected.end(), kStarted.begin(), kStarted.end());
        // The lists must be equal, so an extra line or another order fails too. The defaults row
        // expects five lines: the first one, two of report and two of the start.
        EXPECT_EQ(timed, expected);
        // These lines come from the running child, so finding them proves the edits were on disk
        // before the start.
        for (const std::string& line : c.runtime_prints) EXPECT_TRUE(Has(untimed, line)) << line;
        // The settings were saved (reading normalises some of them).
        EXPECT_EQ(LauncherConfig::LoadFromFile(app.app.path() / "kestrane_config.json").graphics.resolution_mode,
                  ui.Config().graphics.resolution_mode);
    }
}

TEST(LaunchGame, UnpreparedOrMissingGameSwitchesToGameSetupAndTouchesNothing) {
    enum Unreadable {
        kNone,
        kFolder,       // the game folder cannot be read (mode 000)
        kEboot,        // its eboot.bin cannot be read (a folder in its place)
        kParentShut,   // the folder cannot be reached: the folder above it is of mode 000
        kInputOutput,  // the folder cannot be reached: its drive gives input/output errors
    };
    struct Case {
        const char* name;
        // Whether the fixture puts an eboot.bin into the game folder.
        bool eboot;
        bool image_of_another_game;  // gamecore.so in the app folder, prepared from another eboot.bin
        Lines lines;
        // Rows about missing files leave this out and get kNone.
        Unreadable unreadable = kNone;
    };
    // An image in the app folder never stands in for the game's own files: beside an empty folder
    // the message is the same as with no image at all. Beside an eboot.bin it is recognised as
    // prepared from another one, and the advice is to prepare again.
    const Case cases[] = {
        {"eboot.bin only", true, false,
         {"[WARNING] gamecore.so not found! Game must be prepared from eboot.bin first.",
          "Switching to 'Game Setup' tab. Click 'PREPARE GAME NOW' to build native image."}},
        {"empty folder", false, false,
         {"[ERROR] Game files not found in 'game/CUSA55501'.",
          "Please select your game directory (CUSA55501 / CUSA55502) in the 'Game Setup' tab."}},
        {"another game's image beside an empty folder", false, true,
         {"[ERROR] Game files not found in 'game/CUSA55501'.",
          "Please select your game directory (CUSA55501 / CUSA55502) in the 'Game Setup' tab."}},
        {"another game's image beside this eboot.bin", true, true,
         {"[WARNING] gamecore.so was prepared from another eboot.bin! Game must be prepared from this "
          "folder's eboot.bin first.",
          "Switching to 'Game Setup' tab. Click 'PREPARE GAME NOW' to build native image."}},
        // What cannot be read is said so, never taken for missing.
        {"a game folder that cannot be read", false, true,
         {"[ERROR] The game folder 'game/CUSA55501' cannot be read: permission denied.",
          "Allow your user to read the folder, or choose another one in the 'Game Setup' tab."},
         kFolder},
        {"an eboot.bin that cannot be read", false, true,
         {"[ERROR] eboot.bin in 'game/CUSA55501' cannot be read: is a directory.",
          "Allow your user to read it, or choose another game directory in the 'Game Setup' tab."},
         kEboot},
        {"a game folder behind a folder of mode 000", true, false,
         {"[ERROR] The game folder 'game/CUSA55501' cannot be reached: permission denied.",
          "Allow your user to reach the folder (and every folder above it), or choose another one in the "
          "'Game Setup' tab."},
         kParentShut},
        {"a game folder on a drive that gives input/output errors", true, false,
         {"[ERROR] The game folder 'game/CUSA55501' cannot be reached: input/output error.",
          "Check that the drive or share that holds the folder is connected and working, or choose another "
          "one in the 'Game Setup' tab."},
         kInputOutput},
    };
    // Kept until the loop is over, because GTEST_SKIP returns from the test and would drop the
    // rows still to come.
    std::string skipped;  // a row a plain user could not be tried for
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherAppFolder app;
        const fs::path game = app.GameFolder("game/CUSA55501", {.eboot = c.eboot});
        std::optional<testing::PathFailure> failure;
        // The superuser reads every folder: the launcher is told what a user
        // would be told.
        if (c.unreadable == kFolder) failure.emplace(game, EACCES, testing::PathFailure::kInsideFolder);
        if (c.unreadable == kInputOutput) failure.emplace(game.parent_path(), EIO);
        // Reading a folder as a file fails for the superuser as well, so this row needs no
        // simulated failure. The row has `eboot` false, which leaves the name free.
        if (c.unreadable == kEboot) fs::create_directory(game / "eboot.bin");
        // The link file records which eboot.bin the image was made from, by size and SHA-256; 64
        // is the length of such a hash in hex digits.
        if (c.image_of_another_game) {
            app.Write("gamecore.so", "image");
            app.Write("dovo4-link.json", "[\n  {\n    \"prepared_from\": \"eboot.bin\",\n    \"eboot_size\": 1,\n"
                                         "    \"eboot_sha256\": \"" + std::string(64, '0') + "\"\n  }\n]\n");
        }
        // With a runtime in place, a refusal cannot come from its absence, and a launch by mistake
        // would leave a report.
        fs::create_symlink(KS_FAKE_RUNTIME, app.path() / "dovo4-probe");
        // As a plain user, for real: the kernel holds it back.
        std::optional<testing::PlainUserFiles> plain;
        // The folders are opened and the mode is set first, while the test still has its own
        // rights; only then does it go on as a plain user.
        if (c.unreadable == kParentShut) {
            testing::OpenToPlainUser(app.path());
            ASSERT_EQ(::chmod(game.parent_path().c_str(), 0), 0);
            plain.emplace();
            // If the app folder itself is out of reach for that user, the launcher would fail at
            // the wrong folder and the row would prove nothing.
            if (!plain->Reaches(app.path())) {
                skipped = plain->Why();
                plain.reset();
                ::chmod(game.parent_path().c_str(), 0755);
                continue;
            }
        }
        // Held in an optional so that the window can be destroyed before the conditions it was
        // tested under are lifted. It is also made under them, so its constructor meets the same
        // unreadable folder.
        std::optional<LauncherUI> ui_object(std::in_place, app.path(), NoIntelHint());
        LauncherUI& ui = *ui_object;
        // Taken after construction, which keeps lines logged by the constructor out of the
        // comparison.
        const size_t before = ui.GetLogs().size();
        EXPECT_FALSE(ui.LaunchGame());
        Lines timed;
        SplitLines(ui.GetLogs(), before, &timed, nullptr);
        Lines expected = {"--- INITIATING GAME LAUNCH ---"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(timed, expected);
        EXPECT_EQ(ui.GetTab(), LauncherTab::GameSetup);
        EXPECT_FALSE(ui.IsProcessRunning());
        // A start that goes through saves this file, so its absence shows the refusal came before
        // the saving.
        EXPECT_FALSE(fs::exists(app.path() / "kestrane_config.json"));
        EXPECT_FALSE(fs::exists(app.path() / "kestrane.ini"));
        EXPECT_FALSE(fs::exists(app.path() / test::kFakeRuntimeReport));
        // Taken down in the reverse order of the setup. The checks below look into the game
        // folder, which only works once the failure is lifted and the mode is back.
        ui_object.reset();
        plain.reset();
        failure.reset();
        ::chmod(game.parent_path().c_str(), 0755);
        EXPECT_FALSE(fs::exists(game / "pkg_settings.set"));
        EXPECT_FALSE(fs::exists(game / "commandline.txt"));
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(LaunchGame, AFailingFilePatcherWarnsAndTheGameStillStarts) {
    PreparedApp app;
    fs::remove(app.game / "pkg_settings.set");
    // A folder under the file's name makes the patcher's read fail whoever runs the test.
    fs::create_directories(app.game / "pkg_settings.set");
    LauncherUI ui(app.app.path(), NoIntelHint());
    Lines timed;
    ASSERT_TRUE(LaunchAndWait(ui, &timed, nullptr));
    // Guards the fixed indexes below; a shorter log would be read past its end.
    ASSERT_GE(timed.size(), 4u);
    // rfind with position 0 tests for a prefix, so the reason that follows the path is left open.
    EXPECT_EQ(timed[1].rfind("[Launcher Warning] File patcher: Failed to read " +
                                 (app.game / "pkg_settings.set").string(), 0),
              0u)
        << timed[1];
    // Directly after the warning comes the environment: no edit of either file is reported in
    // between.
    EXPECT_EQ(timed[2], "[Environment] KS_DMEM_MB=5120 (5 GiB Direct Memory)");
    EXPECT_EQ(timed.back(), "Game core running in background.");
    EXPECT_FALSE(test::WaitForReport(app.app.path()).is_null());
    // Nothing was written: commandline.txt is as the fixture made it.
    std::ifstream cmd(app.game / "commandline.txt");
    std::string first;
    std::getline(cmd, first);
    EXPECT_EQ(first, "-framebuffer 720");
}

// An edit that would take pkg_settings.set past the 1 MiB the next start
// reads (the motion blur line is inserted) is not written, and the window
// says so; the game starts with the files as they were.
TEST(LaunchGame, AnEditTheNextStartWouldRefuseIsNotWrittenAndSaid) {
    PreparedApp app;
    const std::string block = "Render {\n    WindowTitle = \"DOVO4\"\n}\n#";
    // The file ends up 9 bytes under the limit: the block, the padding that fills up to 10 bytes
    // below it, and one newline. It can still be read, but the line "    MotionBlurEnable = true"
    // with its newline takes 28 bytes, 19 too many.
    const std::string pkg = block + std::string(FilePatcher::kMaxFileBytes - block.size() - 10, 'a') + "\n";
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the launcher reads it.
    std::ofstream(app.game / "pkg_settings.set", std::ios::binary) << pkg;
    LauncherUI ui(app.app.path(), NoIntelHint());
    Lines timed;
    ASSERT_TRUE(LaunchAndWait(ui, &timed, nullptr));
    ASSERT_GE(timed.size(), 2u);
    EXPECT_EQ(timed[1].rfind("[Launcher Warning] File patcher: Not writing " +
                                 (app.game / "pkg_settings.set").string() + " (",
                             0),
              0u)
        << timed[1];
    EXPECT_NE(timed[1].find("larger than 1 MiB"), std::string::npos) << timed[1];
    std::ifstream in(app.game / "pkg_settings.set", std::ios::binary);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts of about 1 MiB on a
    // failure.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == pkg) << "pkg_settings.set was rewritten";
}

TEST(LaunchGame, AStartWhileTheGameRunsIsRefusedAndLogged) {
    PreparedApp app;
    // Replaces the script that ends at once, so the child is still running when the second start
    // is tried.
    test::WriteFakeRuntimeScript(app.app.path(), {"hang"});
    LauncherUI ui(app.app.path(), NoIntelHint());
    ASSERT_TRUE(ui.LaunchGame());
    EXPECT_FALSE(ui.LaunchGame());
    // The time prefix "[12:34:56] " is 11 characters long, and substr drops it.
    EXPECT_EQ(ui.GetLogs().back().substr(11), "[Launcher Launch Error] Process is already running.");
}

}  // namespace
}  // namespace ks
