// Choosing the game folder (drops, dialogs, the mailbox, SetGamePath) and
// the Game Setup page with a real preparation, in headless frames.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <SDL3/SDL_error.h>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/game_setup_text.h"
#include "launcher/ui/launcher_clock.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui_theme/ui_theme.h"
#include "launcher_fixture/launcher_fixture.h"
#include "launcher_fixture/screen_rect_centre.h"
#include "tools/ks_prepare/prepare_game.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using test::ImGuiFrameDriver;
using testing::GameFolderFiles;
using testing::LauncherAppFolder;

// Every LauncherUI in these tests is built with these deps. The hook always answers false, so what
// the pages draw and log does not depend on the machine's processor; the other deps keep their
// defaults.
LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

// Console lines without the time prefix; lines without one are kept whole.
std::vector<std::string> Texts(const LauncherUI& ui) {
    std::vector<std::string> texts;
    // regex_match has to cover the whole line, so only a leading clock time such as "[12:34:56] "
    // is cut and brackets further in survive: "[12:34:56] [Launcher] x" becomes "[Launcher] x".
    const std::regex timed(R"(\[\d\d:\d\d:\d\d\] (.*))");
    for (const std::string& line : ui.GetLogs()) {
        std::smatch m;
        texts.push_back(std::regex_match(line, m, timed) ? std::string(m[1]) : line);
    }
    return texts;
}

// Compares whole lines, prefix such as "[Launcher Warning] " included; a line that merely contains
// the text does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(GameFolderChoice, DropsSelectTheTitleFolderOrTheFolderThatHoldsTheFile) {
    LauncherAppFolder app;
    const fs::path root = app.path();
    // "both" holds two title folders and the first by name is expected. "second" holds only the
    // other title, so that one is taken. The title folder inside "no_eboot" has no eboot.bin, so
    // the drop stays at "no_eboot" itself.
    app.GameFolder("both/CUSA55501", {});
    app.GameFolder("both/CUSA55502", {});
    app.GameFolder("second/CUSA55502", {});
    app.GameFolder("no_eboot/CUSA55501", {.eboot = false, .core = true});
    app.GameFolder("plain", {});
    struct Case {
        fs::path dropped;
        fs::path queued;
    };
    // A dropped path that is not an existing folder gives its parent, whether or not the file
    // exists. "relative.bin" has no parent, so nothing is left to queue. The 5000-letter name is
    // longer than file systems accept, so asking about it is an error instead of a plain "not
    // found"; the drop must still yield the parent without throwing.
    const Case cases[] = {
        {root / "both", root / "both/CUSA55501"},
        {root / "second", root / "second/CUSA55502"},
        {root / "no_eboot", root / "no_eboot"},
        {root / "plain", root / "plain"},
        {root / "plain/eboot.bin", root / "plain"},
        {root / "missing/thing", root / "missing"},
        {"relative.bin", ""},
        {std::string(5000, 'a') + "/x", std::string(5000, 'a')},
    };
    // One UI serves all the cases and no frame is drawn, so nothing applies a queued folder in
    // between. Each expectation therefore also shows that a new drop replaces what the previous
    // case queued.
    LauncherUI ui(root, NoIntelHint());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped.string());
        ui.HandleFileDrop(c.dropped.c_str());
        EXPECT_EQ(ui.PendingGamePath(), c.queued.string());
    }
    ui.QueueNewGamePath("kept");
    // A null drop must leave the earlier choice alone, which is why something is queued first.
    ui.HandleFileDrop(nullptr);
    EXPECT_EQ(ui.PendingGamePath(), "kept");
}

TEST(GameFolderChoice, DialogCallbacksQueueTheChosenFolder) {
    LauncherAppFolder app;
    const fs::path game = app.GameFolder("game/CUSA55501", {.config = true});
    const std::string folder = game.string();
    struct Case {
        const char* name;
        // Picks the callback: the file dialog's when true, the folder dialog's when false. The
        // file callback has to turn a chosen file into its folder, the folder callback takes the
        // path as it is.
        bool files_dialog;
        std::vector<std::string> chosen;  // empty: a failed dialog (null list)
        bool cancelled;
        std::string queued;               // "-": nothing queued
    };
    // Where several paths are chosen only the first counts, as in "a folder", whose second entry
    // must not show up. The name of 5000 letters makes the file system query fail, and the parent
    // is still expected.
    const Case cases[] = {
        {"folder chosen", false, {folder}, false, folder},
        {"folder dialog failed", false, {}, false, "-"},
        {"folder dialog cancelled", false, {}, true, "-"},
        {"eboot.bin", true, {folder + "/eboot.bin"}, false, folder},
        {"pkg_settings.set", true, {folder + "/pkg_settings.set"}, false, folder},
        {"commandline.txt", true, {folder + "/commandline.txt"}, false, folder},
        {"a folder named gamecore.so is still its parent", true, {folder + "/gamecore.so"}, false,
         folder},
        {"any other file", true, {folder + "/sce_sys.txt"}, false, folder},
        {"a folder", true, {folder, folder + "/other"}, false, folder},
        {"a path that cannot be examined", true, {folder + "/" + std::string(5000, 'n')}, false,
         folder},
        {"file dialog failed", true, {}, false, "-"},
        {"file dialog cancelled", true, {}, true, "-"},
    };
    // Makes gamecore.so a directory, so the case of that name shows that this name is resolved to
    // its parent even when a folder carries it.
    fs::create_directories(game / "gamecore.so");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh UI for each case, so a folder or notice left by an earlier case cannot satisfy
        // the checks below.
        LauncherUI ui(app.path(), NoIntelHint());
        // The pointers refer to the strings in c.chosen, which outlive the calls. SDL ends the
        // list with a null entry.
        std::vector<const char*> list;
        for (const std::string& s : c.chosen) list.push_back(s.c_str());
        list.push_back(nullptr);
        // SDL tells two outcomes apart here: a null list means the dialog failed, while a list
        // whose first entry is null means the user cancelled. An empty c.chosen with cancelled set
        // gives the second form, because list then holds just the terminator.
        const char* const* files = (c.chosen.empty() && !c.cancelled) ? nullptr : list.data();
        auto callback = c.files_dialog ? &OnFileDialogCallback : &OnFolderDialogCallback;
        callback(nullptr, files, 0);  // no window object: ignored
        EXPECT_EQ(ui.PendingGamePath(), "");
        // SDL may answer on a thread of its own.
        // SDL's error text belongs to the thread that answers.
        std::thread([&] {
            // The error is set in every case, also the successful and cancelled ones, so leftover
            // SDL error text alone must not raise a notice; only the null list may.
            SDL_SetError("no dialog service for the test");
            callback(&ui, files, 0);
        }).join();
        // The join above has ended the answering thread, so its writes are visible here and the UI
        // could not go away beneath it.
        EXPECT_EQ(ui.PendingGamePath(), c.queued == "-" ? "" : c.queued);
        // A dialog that could not be shown says so, on the page and in the
        // console; a cancelled one says nothing.
        const std::string notice = "No file dialog could be opened (no dialog service for the test): type the "
                                   "game folder's path into the field, or drop the folder onto this window.";
        const bool failed = files == nullptr;
        EXPECT_EQ(ui.DialogNotice(), failed ? notice : "");
        EXPECT_EQ(HasLine(Texts(ui), "[Launcher Warning] " + notice), failed);
        if (failed) {
            // Only the failed cases draw, as the notice is the one thing here that has to be
            // looked for on the page.
            ImGuiFrameDriver frames({1280.0f, 800.0f});
            ui.SetTab(LauncherTab::GameSetup);
            frames.Frames(2, [&] { ui.Render(); });
            EXPECT_TRUE(ui.ControlRect("##DialogNotice").has_value()) << "shown on the page";
            ui.SetGamePath(folder);
            EXPECT_EQ(ui.DialogNotice(), "") << "a chosen folder ends it";
        }
    }
}

TEST(GameFolderChoice, TheNewestQueuedFolderIsAppliedInTheNextFrameWithItsLines) {
    LauncherAppFolder app;
    // Sizes are reported in whole MB, rounded down: 3 * 1048576 + 5 bytes must read "3 MB". The 7
    // MB of folder c are exact.
    app.GameFolder("a", {.eboot_bytes = (3u << 20) + 5});
    app.GameFolder("b", {.eboot_bytes = 1});
    app.GameFolder("c", {.core = true, .core_bytes = 7u << 20});
    ImGuiFrameDriver frames;
    LauncherUI ui(app.path(), NoIntelHint());
    // Building the UI may log lines of its own. Their number is kept so that they can be cut off
    // before the exact comparison below.
    const size_t start_lines = ui.GetLogs().size();
    auto draw = [&] { ui.Render(); };

    ui.QueueNewGamePath("b");
    // Replaces "b" before any frame has run. The expected lines therefore never mention b: a
    // folder that was overtaken is neither selected nor logged.
    ui.QueueNewGamePath("a");
    EXPECT_EQ(ui.Config().game_path, "game/CUSA55501") << "nothing before the frame";
    frames.Frame(draw);
    EXPECT_EQ(ui.Config().game_path, "a");
    EXPECT_EQ(ui.PendingGamePath(), "");

    ui.QueueNewGamePath("");
    frames.Frame(draw);
    EXPECT_EQ(ui.Config().game_path, "a") << "an empty choice is dropped";

    ui.QueueNewGamePath("c");
    frames.Frame(draw);
    // Called directly, the path is applied at once; no frame is drawn between this call and the
    // checks of the log and the saved file.
    ui.SetGamePath((app.path() / "none").string());
    std::vector<std::string> lines = Texts(ui);
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(start_lines));
    const std::vector<std::string> expected = {
        "[Launcher] Selected game folder: a",
        "[Launcher] Detected eboot.bin (3 MB). Native image preparation required.",
        "[Launcher] Selected game folder: c",
        "[Launcher] Verified: gamecore.so is present (7 MB) - ready to play!",
        "[Launcher] Selected game folder: " + (app.path() / "none").string(),
        "[Launcher Warning] Neither gamecore.so nor eboot.bin found in '" +
            (app.path() / "none").string() + "'.",
    };
    // The whole list is compared, so order matters and an extra line fails, for instance one from
    // the superseded folder or from the empty choice.
    EXPECT_EQ(lines, expected);
    // Saved at once.
    EXPECT_EQ(LauncherConfig::LoadFromFile(app.path() / "kestrane_config.json").game_path,
              (app.path() / "none").string());
}

// The expected texts come from pure descriptions of a GameIntegrityInfo, so the table needs no
// files, frames or UI. Each case fills in the info by hand and checks headline, button and rows
// together.
TEST(GameSetupPage, StatusButtonAndRowsFollowTheFolder) {
    struct Case {
        const char* name;
        GameIntegrityInfo info;
        bool preparing;
        std::string headline;
        SetupTone tone;
        std::string button;
        float width;
        bool clickable;
        std::vector<std::string> statuses;
        // May be left empty, and then no details are checked; the "preparing" case does so because
        // its info is the same as that of "eboot alone".
        std::vector<std::string> details;  // of rows 2 to 4
    };
    GameIntegrityInfo eboot_only;
    eboot_only.folder_exists = true, eboot_only.has_eboot = true, eboot_only.eboot_size = 5u << 20;
    eboot_only.has_pkg_settings = true, eboot_only.trophy_icons_count = 30;
    // Starts as a copy of eboot_only, so whatever is not assigned below, such as the 5 MB
    // eboot.bin, carries over. core_only is copied from this one in turn, so a change here reaches
    // both.
    GameIntegrityInfo ready = eboot_only;
    // One byte over 9 MB, which must still be shown as "9 MB".
    ready.has_core = true, ready.core_size = (9u << 20) + 1, ready.has_asset_archive = true;
    ready.has_trophies = true, ready.trophy_icons_count = 47, ready.has_pkg_settings = false;
    GameIntegrityInfo core_only = ready;
    // has_pkg_settings is already false here, so the "Config Overrides Active" expected for this
    // case comes from the command line flag alone.
    core_only.has_eboot = false, core_only.has_commandline = true;
    const GameIntegrityInfo nothing;
    // The width follows the boot image and not the label: "eboot.bin Missing" is 230 wide without
    // gamecore.so and 180 with it. A click needs an eboot.bin and no run in progress. A running
    // preparation changes the button only; headline and rows stay as they were.
    const Case cases[] = {
        {"eboot alone", eboot_only, false, "Preparation required! eboot.bin is detected",
         SetupTone::Orange, "PREPARE GAME NOW", 230, true,
         {"Found", "eboot.bin Found", "Incomplete", "Partial"},
         {"Found (5 MB) | Not Prepared", "asset_archive/ Missing | Config Overrides Active",
          "30 / 47 icons in trophies/icons/"}},
        {"preparing", eboot_only, true, "Preparation required! eboot.bin is detected",
         SetupTone::Orange, "PREPARING...", 230, false,
         {"Found", "eboot.bin Found", "Incomplete", "Partial"}, {}},
        {"prepared", ready, false, "gamecore.so detected (Native ELF linked)", SetupTone::Green,
         "Re-Prepare Game", 180, true, {"Found", "Ready", "Valid", "Ready"},
         {"Found (5 MB) | Ready (9 MB)", "asset_archive/ OK | Config Ready",
          "47 / 47 icons in trophies/icons/"}},
        {"boot image without eboot", core_only, false, "gamecore.so detected (Native ELF linked)",
         SetupTone::Green, "eboot.bin Missing", 180, false, {"Found", "Missing", "Valid", "Ready"},
         {"Missing | Ready (9 MB)", "asset_archive/ OK | Config Overrides Active",
          "47 / 47 icons in trophies/icons/"}},
        {"nothing", nothing, false, "Game files not found in selected directory", SetupTone::Red,
         "eboot.bin Missing", 230, false, {"Not Found", "Missing", "Incomplete", "Not Prepared"},
         {"Missing | Not Prepared", "asset_archive/ Missing | Config Ready",
          "0 / 47 icons in trophies/icons/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SetupStatus status = DescribeSetupStatus(c.info);
        EXPECT_EQ(status.headline, c.headline);
        EXPECT_EQ(status.tone, c.tone);
        EXPECT_FALSE(status.sentence.empty());
        const PrepareButton button = DescribePrepareButton(c.info, c.preparing);
        EXPECT_EQ(button.label, c.button);
        EXPECT_EQ(button.width, c.width);
        EXPECT_EQ(button.clickable, c.clickable);
        const std::vector<IntegrityRow> rows = DescribeIntegrityRows(c.info);
        // An assertion and not an expectation, because the loops below index the rows and would
        // read past the end of a shorter list.
        ASSERT_EQ(rows.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i].status, c.statuses[i]) << i;
        // details[0] belongs to rows[1]. The first row's details are left unchecked.
        for (size_t i = 0; i < c.details.size(); ++i) EXPECT_EQ(rows[i + 1].details, c.details[i]);
        // The trophies flag decides first, then the count: 30 icons without the flag give Orange,
        // 0 icons give Warn.
        EXPECT_EQ(rows[3].tone, c.info.has_trophies ? SetupTone::Green
                                : c.info.trophy_icons_count ? SetupTone::Orange
                                                            : SetupTone::Warn);
    }
    EXPECT_EQ(DescribeSetupStatus(eboot_only).sentence,
              "Native image preparation required before launch (click PREPARE GAME NOW).");
}

// The page's preparation log child window, found by its name.
ImGuiWindow* LogWindow() {
    // Dear ImGui builds a child window's name from its parent's name, its own and an id, hence the
    // search for a part of it. The list also keeps windows that earlier frames created, so null
    // means the log box has not been drawn in this context. A current context is required.
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).find("PrepLogChild") != std::string::npos) return w;
    return nullptr;
}

// One preparation of the demo dump into the app folder, then folders that
// hold that eboot.bin, another one or none.
TEST(GameSetupPage, AnImagePreparedFromAnotherGameIsNotReadyForThisOne) {
    LauncherAppFolder app;
    const fs::path dump = app.DemoDump("game/CUSA55501");
    std::string error;
    ASSERT_TRUE(PrepareGame(dump, app.path(), &error, {})) << error;
    const fs::path manifest = app.path() / "dovo4-link.json";
    std::ifstream in(manifest);
    // Kept in memory because each case below writes the manifest anew, either as recorded here or
    // cut down to the older form.
    const std::string recorded((std::istreambuf_iterator<char>(in)), {});

    // A byte-for-byte copy at another path: it must count as the same game, so the path cannot be
    // what is compared.
    fs::copy(dump, app.path() / "copy", fs::copy_options::recursive);
    fs::copy(dump, app.path() / "longer", fs::copy_options::recursive);
    // One more byte, so the size alone already differs. The temporary stream is closed at the end
    // of the statement, before anything reads the file.
    std::ofstream(app.path() / "longer/eboot.bin", std::ios::app) << '\0';
    fs::copy(dump, app.path() / "same_size", fs::copy_options::recursive);
    {
        std::fstream eboot(app.path() / "same_size/eboot.bin", std::ios::in | std::ios::out | std::ios::binary);
        // Steps back onto the last byte so that put overwrites it instead of appending. With the
        // size unchanged, only a look at the content can tell this file from the prepared one. The
        // surrounding block closes the stream before the cases run.
        eboot.seekp(-1, std::ios::end);
        eboot.put('\x5a');  // the same size, one byte changed
    }
    app.GameFolder("empty", {.eboot = false});

    struct Case {
        const char* folder;
        bool old_manifest;  // dovo4-link.json as written before it recorded the eboot.bin
        bool ready;
        std::string headline;
        std::string button;
        std::string binaries;  // the Executable Binaries row's status
    };
    const std::string ready = "gamecore.so detected (Native ELF linked)";
    const std::string required = "Preparation required! eboot.bin is detected";
    const std::string missing = "Game files not found in selected directory";
    // gamecore.so stays in the app folder throughout; only the selected folder and the manifest
    // vary. With the older manifest there is nothing to compare with, so the image is accepted for
    // "longer" and even for "empty". With the newer one, "empty" is not ready, having no eboot.bin
    // to match.
    const Case cases[] = {
        {"game/CUSA55501", false, true, ready, "Re-Prepare Game", "Ready"},
        {"copy", false, true, ready, "Re-Prepare Game", "Ready"},
        {"longer", false, false, required, "PREPARE GAME NOW", "eboot.bin Found"},
        {"same_size", false, false, required, "PREPARE GAME NOW", "eboot.bin Found"},
        {"empty", false, false, missing, "eboot.bin Missing", "Missing"},
        {"empty", true, true, ready, "eboot.bin Missing", "Missing"},
        {"longer", true, true, ready, "Re-Prepare Game", "Ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.old_manifest ? ", older manifest" : ""));
        // Truncates and rewrites the manifest before the UI exists; the temporary stream is
        // flushed when the statement ends. The older form is an opening bracket followed by
        // everything from the first "file" entry on, which drops what the record puts ahead of the
        // entries. If that entry text is not found, substr throws and the test fails instead of
        // running with a wrong manifest.
        std::ofstream(manifest, std::ios::trunc)
            << (c.old_manifest ? "[\n" + recorded.substr(recorded.find("  {\n    \"file\"")) : recorded);
        LauncherUI ui(app.path(), NoIntelHint());
        ui.SetGamePath(c.folder);
        const GameIntegrityInfo info = ui.CheckGameIntegrity(c.folder, true);
        EXPECT_EQ(info.has_core, c.ready);
        // The exact opposite of has_core in this test, since the image file is always there: it
        // either belongs to the selected game or is reported as another's.
        EXPECT_EQ(info.core_from_other_game, !c.ready);
        EXPECT_EQ(DescribeSetupStatus(info).headline, c.headline);
        EXPECT_EQ(DescribePrepareButton(info, false).label, c.button);
        EXPECT_EQ(DescribeIntegrityRows(info)[1].status, c.binaries);
        if (!c.ready) {
            // A launch that is refused returns false, brings the user to the Game Setup tab and
            // starts no process. The ready cases are not launched.
            EXPECT_FALSE(ui.LaunchGame());
            EXPECT_EQ(ui.GetTab(), LauncherTab::GameSetup);
            EXPECT_FALSE(ui.IsProcessRunning());
        }
    }
}

// Polls until the worker is done, drawing no frames, so a preparation has to finish without help
// from the page. The deadline uses the real steady clock, which a FakeLauncherClock does not move.
// The assertion leaves only this helper: after a timeout it records the failure and the calling
// test goes on.
void WaitUntilPrepared(const LauncherUI& ui) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ui.IsPreparing() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(ui.IsPreparing());
}

ImVec2 ButtonCentre(const LauncherUI& ui) { return testing::Centre(ui.PrepareButtonRect()); }

// The width stands in for the button's state: 230 before there is a boot image, 180 once the page
// sees one. It changes only when a frame is drawn.
float ButtonWidth(const LauncherUI& ui) {
    return ui.PrepareButtonRect().max_x - ui.PrepareButtonRect().min_x;
}

TEST(GameSetupPage, PreparingTheDemoDumpTurnsThePageGreen) {
    // Declared ahead of the UI, so it is in place for the UI's whole life. It stands still until
    // Advance is called, which makes the age of the cached folder check exact.
    FakeLauncherClock clock;
    LauncherAppFolder app;
    app.DemoDump("game/CUSA55501");
    ImGuiFrameDriver frames({1280, 800});
    LauncherUI ui(app.path(), NoIntelHint());
    ui.SetTab(LauncherTab::GameSetup);
    auto draw = [&] { ui.Render(); };
    frames.Frames(3, draw);  // the panels take their heights
    EXPECT_EQ(ButtonWidth(ui), 230.0f);
    EXPECT_EQ(LogWindow(), nullptr) << "no log box before a run";

    frames.Click(ButtonCentre(ui), draw);
    // Checked straight after the click, without waiting: the log must have its first text as soon
    // as the run is started. The coordinates are printed to show where a missed click landed.
    EXPECT_NE(ui.PreparationLog(), "") << ButtonCentre(ui).x << "," << ButtonCentre(ui).y;
    WaitUntilPrepared(ui);
    EXPECT_TRUE(fs::is_regular_file(app.path() / "gamecore.so"));
    EXPECT_TRUE(fs::is_regular_file(app.path() / "content.bin"));
    EXPECT_FALSE(fs::is_empty(app.path() / "trophies/icons"));

    const std::string log = ui.PreparationLog();
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(log.rfind("Starting native image preparation...\n=== Kestrane Offline Preparation ===\n", 0), 0u);
    EXPECT_TRUE(log.ends_with("[SUCCESS] Preparation complete! gamecore.so created successfully.\n"));
    const std::vector<std::string> lines = Texts(ui);
    EXPECT_TRUE(HasLine(lines, "[ks_prepare] === Kestrane Offline Preparation ==="));
    EXPECT_EQ(lines.back(), "[Launcher] Native preparation finished successfully! gamecore.so ready.");

    frames.Frame(draw);
    EXPECT_EQ(ButtonWidth(ui), 230.0f) << "cached for a second";
    // Just over the one second that the folder check is kept. The frame before this, at unchanged
    // fake time, still draws the old width although gamecore.so already exists.
    clock.Advance(std::chrono::milliseconds(1001));
    frames.Frame(draw);
    EXPECT_EQ(ButtonWidth(ui), 180.0f) << "Re-Prepare Game";
    EXPECT_TRUE(ui.CheckGameIntegrity(ui.Config().game_path, false).has_core);

    // Hovered, the button fills orange and its label turns black, not
    // orange on orange.
    frames.MoveMouse(ButtonCentre(ui), draw);
    frames.Frame(draw);
    // Taken after the hovered frame, so it matches the geometry that the lambda below searches.
    const ScreenRect r = ui.PrepareButtonRect();
    // Looks in the last frame's vertices for one of exactly this colour inside the button's
    // rectangle. The packed values are compared whole, alpha included, so a faded or blended shade
    // does not count.
    auto drew = [&](ImU32 colour) {
        for (const ImDrawList* list : frames.LastDrawData()->CmdLists)
            for (const ImDrawVert& v : list->VtxBuffer)
                if (v.col == colour && v.pos.x >= r.min_x && v.pos.x <= r.max_x && v.pos.y >= r.min_y &&
                    v.pos.y <= r.max_y)
                    return true;
        return false;
    };
    EXPECT_TRUE(drew(ImGui::ColorConvertFloat4ToU32(UITheme::ColorOrange()))) << "the hovered fill";
    EXPECT_TRUE(drew(IM_COL32(0, 0, 0, 255))) << "the label";
    frames.MoveMouse({5, 5}, draw);

    // The log box follows the end unless scrolled up.
    frames.Frame(draw);
    ImGuiWindow* box = LogWindow();
    ASSERT_NE(box, nullptr);
    // The text must be taller than the box. Otherwise both scroll values would be 0 and the checks
    // that follow would prove nothing.
    EXPECT_GT(box->ScrollMax.y, 0.0f);
    EXPECT_EQ(box->Scroll.y, box->ScrollMax.y);
    // Dear ImGui stores this as a target and applies it when the window next begins, so frames
    // have to be drawn before the position is read again.
    ImGui::SetScrollY(box, 0.0f);  // the user scrolls up
    frames.Frames(2, draw);
    EXPECT_EQ(LogWindow()->Scroll.y, 0.0f);
    // 20 pixels short of the end still counts as being at the end, so the box is expected to snap
    // back and follow again.
    ImGui::SetScrollY(box, box->ScrollMax.y - 20.0f);  // back near the bottom
    frames.Frames(2, draw);
    EXPECT_EQ(LogWindow()->Scroll.y, LogWindow()->ScrollMax.y);
}

TEST(GameSetupPage, FailedPreparationsReportInBothLogsAndFreeTheButton) {
    struct Case {
        const char* name;
        // Builds the app folder for the case. It runs before the UI is created, so the UI starts
        // out with the broken dump.
        std::function<void(const LauncherAppFolder&)> make;
        std::string error_start;
    };
    const Case cases[] = {
        {"no eboot.bin",
         [](const LauncherAppFolder& app) {
             app.DemoDump("game/CUSA55501");
             fs::remove(app.path() / "game/CUSA55501/eboot.bin");
         },
         "eboot.bin not found in "},
        {"a damaged eboot.bin",
         [](const LauncherAppFolder& app) {
             app.DemoDump("game/CUSA55501");
             // The literal is split after \x7f because E is a hex digit and would otherwise be
             // read as part of the escape. The file begins with the ELF magic, so the failure has
             // to come from what follows it.
             app.Write("game/CUSA55501/eboot.bin", "\x7f" "ELF damaged");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherAppFolder app;
        c.make(app);
        LauncherUI ui(app.path(), NoIntelHint());
        // Started directly and not by a click; no ImGui context exists in this test, so a run and
        // its reports do not depend on drawing.
        ui.StartPreparation(app.path() / "game/CUSA55501");
        WaitUntilPrepared(ui);
        const std::string log = ui.PreparationLog();
        const size_t last = log.rfind("[ERROR] ");
        ASSERT_NE(last, std::string::npos) << log;
        // Cuts out the message: "[ERROR] " has 8 characters and the closing newline is one more.
        // For "x\n[ERROR] bad\n", 14 characters with last = 2, this takes 14 - 2 - 9 = 3
        // characters from position 10, "bad".
        const std::string error = log.substr(last + 8, log.size() - last - 9);
        EXPECT_TRUE(log.ends_with("\n"));
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
        // The same message must be the newest console line, under the console's own prefix.
        EXPECT_EQ(Texts(ui).back(), "[Launcher Prep Error] " + error);
        EXPECT_FALSE(fs::exists(app.path() / "gamecore.so"));
        // Usable again: a second run replaces the log.
        ui.StartPreparation(app.path() / "game/CUSA55501");
        WaitUntilPrepared(ui);
        EXPECT_EQ(ui.PreparationLog().rfind("Starting native image preparation...\n", 0), 0u);
        // First and last occurrence coincide, so the log holds no second error: the one from the
        // first run has been cleared away.
        EXPECT_EQ(ui.PreparationLog().find("[ERROR] "), ui.PreparationLog().rfind("[ERROR] "));
    }
}

TEST(GameSetupPage, ClosingTheWindowWaitsForTheRunningPreparation) {
    LauncherAppFolder app;
    app.DemoDump("game/CUSA55501");
    {
        LauncherUI ui(app.path(), NoIntelHint());
        ui.StartPreparation(app.path() / "game/CUSA55501");
        ui.StartPreparation(app.path() / "game/CUSA55501");  // ignored while one runs
    }
    // Nothing waits here. The image can only be relied on because the UI's destructor, at the end
    // of the block above, lets the worker finish; abandoning the run would leave the file missing.
    EXPECT_TRUE(fs::is_regular_file(app.path() / "gamecore.so"));
}

}  // namespace
}  // namespace ks
