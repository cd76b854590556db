// The Patches page in headless frames over a temporary app folder, and what
// it writes as the runtime's patch engine then reads it.
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/path_failures.h"
#include "launcher_fixture/screen_rect_centre.h"
#include "loader/patches/patch_list.h"
#include "loader/patches/toml_patches.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using test::ImGuiFrameDriver;
using testing::TempDir;

// Returns the bytes unchanged; a file that cannot be opened gives an empty string, so a comparison
// with expected text fails instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders too, so tests can write into patches/ before the page has created it.
// The stream is a temporary: it is closed, and the bytes are handed over, by the end of the
// statement. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

using testing::Centre;

// Dependencies with the hint turned off, so that it cannot get in the way of the page; a test may
// replace further calls before building the window.
LauncherUIDeps Quiet() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

// One patch with four kinds of parameter: an int with both limits and a trailing comment, a float
// with no minimum, a preset whose value "odd" is not one of its two options, and an rgb the page
// has no widget for. Only count is used in a write, at 0x10.
constexpr const char* kCountPatch =
    "[meta]\ntitle = \"Count\"\nauthor = \"Tester\"\n"
    "[param.count]\ntype = \"int\"\nmin = 0\nmax = 100\nvalue = 3 # how many\n"
    "[param.scale]\ntype = \"float\"\nmax = 4\nvalue = 1.0\n"
    "[param.mode]\ntype = \"preset\"\nvalue = \"odd\"\n"
    "[param.mode.options.fast]\nlabel = \"Fast\"\n[param.mode.options.slow]\nlabel = \"Slow\"\n"
    "[param.colour]\ntype = \"rgb\"\nvalue = 1\n"
    "[[patch]]\nname = \"count\"\naddress = 0x10\nwrite = { u32 = \"{count}\" }\n";

// Each test fills the patches folder first and then calls Open, since the window reads the folder
// as it starts. Click and TypeInto then work the page through real mouse and key input, and the
// tests look at the files, the notices and the logs that result.
class PatchesPage : public ::testing::Test {
protected:
    // The app folder is one level down, so tests can put link targets and helper programs beside
    // it, outside what the launcher manages.
    void SetUp() override {
        app_ = dir_.path() / "app";
        fs::create_directories(app_);
    }
    // Worked out on each call, because one test moves app_ to another folder after SetUp.
    fs::path Patches() const { return app_ / "patches"; }
    // The page with patches switched on (or as the settings have it), its
    // file writes failing as on a read-only drive when `writes_fail`.
    void Open(bool switch_on = true, bool writes_fail = false) {
        // Without switch_on no settings file is written, so a fresh app folder starts from the
        // default settings.
        if (switch_on) {
            LauncherConfig config;
            config.graphics.use_binary_patches = true;
            ASSERT_TRUE(config.SaveToFile(app_ / "kestrane_config.json"));
        }
        LauncherUIDeps deps = Quiet();
        if (writes_fail) {
            // Only the rename fails, so lists and patch files still load as usual; EROFS is the
            // source of the words "read-only file system" in the messages.
            deps.file_calls.rename = [](const char*, const char*, unsigned) {
                errno = EROFS;
                return -1;
            };
        }
        ui_ = std::make_unique<LauncherUI>(app_, deps);
        ui_->SetTab(LauncherTab::Patches);
        // Controls must have been drawn before ControlRect can find them, so the page is ready for
        // a click when Open returns.
        frames_.Frames(3, draw_);
    }
    // The rectangle is looked up anew for each click, as the layout may have moved since the last
    // one. A control that was not drawn fails the test with its id.
    void Click(const std::string& id) {
        const auto rect = ui_->ControlRect(id);
        ASSERT_TRUE(rect.has_value()) << id;
        frames_.Click(Centre(*rect), draw_);
    }
    // The texts one frame draws.
    std::string FrameText() {
        std::string text;
        // Logging has to start inside the frame and before Render to catch the text, and the
        // buffer is copied before LogFinish, which clears it.
        frames_.Frame([&] {
            ImGui::LogToBuffer();
            ui_->Render();
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return text;
    }
    // Ctrl+click turns a slider into a text field, Ctrl+A selects the old value so that the typing
    // replaces it, and Enter commits it. The closing frames let the page take the value and write
    // it.
    void TypeInto(const std::string& id, const std::string& text) {
        const auto rect = ui_->ControlRect(id);
        ASSERT_TRUE(rect.has_value()) << id;
        frames_.CtrlClick(Centre(*rect), draw_);
        frames_.PressKey(ImGuiKey_A, draw_, ImGuiMod_Ctrl);
        frames_.Type(text, draw_);
        frames_.PressKey(ImGuiKey_Enter, draw_);
        frames_.Frames(2, draw_);
    }

    // Members are destroyed in reverse order: the window goes before the ImGui driver it draws
    // with, and the temporary folder goes last, so a window that saves on closing still has its
    // folder.
    TempDir dir_{"ks_patches_page"};
    fs::path app_;
    ImGuiFrameDriver frames_{{1280.0f, 1600.0f}};
    std::unique_ptr<LauncherUI> ui_;
    // Goes through ui_ at the time of the call, so it keeps working after a test puts a new window
    // there; it must not be called while ui_ is empty.
    ImGuiFrameDriver::Draw draw_ = [this] { ui_->Render(); };
};

TEST_F(PatchesPage, EmptyFolderShowsItsTwoLines) {
    Open();
    // SetUp makes only the app folder, so patches/ must come from the launcher.
    EXPECT_TRUE(fs::is_directory(Patches())) << "made at start";
    const std::string text = FrameText();
    EXPECT_NE(text.find("Available Patches: 0  |  Active: 0"), std::string::npos) << text;
    EXPECT_NE(text.find("No .toml patch files found in patches/ directory."), std::string::npos);
    EXPECT_NE(text.find("Click 'Open Patches Folder' to place patch files there."), std::string::npos);
}

TEST_F(PatchesPage, AnUnreadablePatchFileIsShownInTheWindowUntilItIsMended) {
    // The last table header lacks its closing bracket, so the file is not valid TOML.
    const std::string broken = "[meta]\ntitle = \"Broken\"\n[param.count\n";
    WriteFile(Patches() / "broken.toml", broken);
    // A good file beside the broken one shows that the single notice belongs to broken.toml alone.
    WriteFile(Patches() / "count.toml", kCountPatch);
    Open();
    const std::vector<std::string> notices = ui_->FileNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("Patch file broken.toml could not be read (")) << notices[0];
    EXPECT_TRUE(notices[0].ends_with("); it is left out and left unchanged.")) << notices[0];
    EXPECT_NE(FrameText().find("[!] " + notices[0]), std::string::npos) << "in the window";
    // The bytes are compared whole: reporting the file must not rewrite it.
    EXPECT_EQ(ReadFile(Patches() / "broken.toml"), broken);

    // Mending the file on disk is not enough; the notice goes when the reload parses the file
    // again.
    WriteFile(Patches() / "broken.toml", kCountPatch);
    Click("Reload Patches");
    EXPECT_TRUE(ui_->FileNotices().empty());
}

TEST_F(PatchesPage, SwitchOffDisablesTheListAndLeavesTheListOnDisk) {
    WriteFile(Patches() / "a.toml", "[meta]\ntitle = \"A\"\n");
    // The list names b, which has no patch file, so any save would show: it would add the header
    // and turn b into b.toml.
    WriteFile(Patches() / "active.txt", "b\n");
    Open(false);
    const std::string text = FrameText();
    EXPECT_NE(text.find("GAME PATCHES DISABLED (--no-patches)"), std::string::npos) << text;
    // Two clicks would cancel out in memory if the box were live, but the saves would still have
    // changed active.txt, which is why the file is checked.
    Click("##cb_a.toml");
    frames_.Frames(30, draw_);
    Click("##cb_a.toml");
    EXPECT_EQ(ReadFile(Patches() / "active.txt"), "b\n");
    EXPECT_FALSE(ui_->LoadedPatches()[0].is_active);

    // The switch: saved with the command text, and the list becomes live.
    Click("##MasterPatchSwitch");
    // Read back from disk, so this proves the switch was saved and not merely changed in the
    // window.
    EXPECT_TRUE(LauncherConfig::LoadFromFile(app_ / "kestrane_config.json").graphics.use_binary_patches);
    EXPECT_NE(std::string(ui_->ManualCommandText()).find("--patches patches"), std::string::npos);
    Click("##cb_a.toml");
    // The name b gains its .toml and is kept although no such file exists; the names come out
    // sorted.
    EXPECT_EQ(ReadFile(Patches() / "active.txt"),
              "# Kestrane active patches list\n# Managed automatically by Kestrane Launcher\na.toml\nb.toml\n");
}

// An enabled list that is there, or may be, but cannot be read holds names
// the page never saw: it is said so, no tick box can be turned over, and no
// save (a tick, a launch's save, the page closing) writes over it; once it
// reads again, Reload Patches brings its names back.
TEST_F(PatchesPage, AnEnabledListThatCannotBeReadIsSaidSoAndNeverWrittenOver) {
    // kReadable is the control case: the same steps must succeed there, so the refusals in the
    // others come from the list and not from the test.
    enum Kind { kReadable, kWriteOnly, kInputOutput, kLinkToNothing, kFolder };
    const struct {
        const char* name;
        Kind kind;
        const char* why;  // "" when it reads
    } cases[] = {
        {"a list that reads", kReadable, ""},
        {"a list the user may write but not read", kWriteOnly, "permission denied"},
        {"a list whose reads give input/output errors", kInputOutput, "input/output error"},
        {"a link that leads to nothing", kLinkToNothing, "the link "},
        {"a folder in its place", kFolder, "it is a folder"},
    };
    const std::string stored = "a\nb\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty app folder keeps a link, a folder or changed permissions from one
        // case out of the next.
        fs::remove_all(app_);
        fs::create_directories(app_);
        WriteFile(Patches() / "a.toml", "[meta]\ntitle = \"A\"\n");
        WriteFile(Patches() / "c.toml", "[meta]\ntitle = \"C\"\n");
        const fs::path list = Patches() / "active.txt";
        // The share folder is never made, so the link has no target, and a save that followed it
        // would show up as a new file there.
        const fs::path away = dir_.path() / "share" / "active.txt";
        if (c.kind == kLinkToNothing) fs::create_symlink(away, list);
        else if (c.kind == kFolder) fs::create_directories(list);
        else WriteFile(list, stored);
        // Held as optionals so that each case sets up only what it needs, and so that both can be
        // ended in the middle of the loop, before the files are examined.
        std::optional<testing::PathFailure> failure;
        std::optional<testing::PlainUserFiles> plain;
        if (c.kind == kInputOutput) failure.emplace(list, EIO);
        if (c.kind == kWriteOnly) {
            // Permission bits do not stop root, so this case runs as a plain user. The folders
            // down to the list are opened and the list is made write-only before the switch; if
            // that user still cannot reach the folder, the test is skipped.
            for (const fs::path& open : {dir_.path(), app_, Patches()}) testing::OpenToPlainUser(open);
            testing::MakeWriteOnlyToPlainUser(list);
            plain.emplace();
            if (!plain->Reaches(Patches())) GTEST_SKIP() << plain->Why();
        }
        Open();
        // The whole notice is fixed text apart from the path and the reason, for instance "(it is
        // a folder)".
        const std::string notice = "The enabled patch list " + list.string() + " cannot be read (" + c.why +
                                   "); it is left as it is, and no patch can be switched on or off until it can "
                                   "be read.";
        if (*c.why == '\0') {
            EXPECT_TRUE(ui_->FileNotices().empty());
            EXPECT_EQ(ui_->ActivePatchFilenames(), (PatchNameSet{"a.toml", "b.toml"}));
        } else if (c.kind == kLinkToNothing) {
            const std::vector<std::string> notices = ui_->FileNotices();
            EXPECT_EQ(notices.size(), 1u);
            for (const std::string& n : notices) {
                // For the link only the start of the reason is given, so the notice is compared up
                // to the end of "the link ", which is 9 characters long, and its ending is
                // compared separately.
                EXPECT_TRUE(n.starts_with(notice.substr(0, notice.find("the link ") + 9))) << n;
                EXPECT_TRUE(n.ends_with(", which is not there); it is left as it is, and no patch can be switched "
                                        "on or off until it can be read."))
                    << n;
            }
        } else {
            EXPECT_EQ(ui_->FileNotices(), std::vector<std::string>{notice});
            EXPECT_NE(FrameText().find("[!] " + notice), std::string::npos) << "in the window";
        }
        // c.toml is in no stored list, so it can be among the enabled names only if this click was
        // accepted.
        Click("##cb_c.toml");
        frames_.Frames(2, draw_);
        EXPECT_EQ(ui_->ActivePatchFilenames().contains("c.toml"), *c.why == '\0') << "a tick box turns over";
        // Called directly as well, so that a refusal does not rest on the tick box alone.
        EXPECT_EQ(ui_->SaveActivePatches(), *c.why == '\0');
        // The window closes while the failure is still in force, so a save on closing meets the
        // unreadable list too. Only then are the failures lifted, for the test itself has to read
        // the files.
        ui_.reset();  // the page closes
        plain.reset();
        failure.reset();
        if (*c.why == '\0') {
            EXPECT_EQ(ReadFile(list), "# Kestrane active patches list\n# Managed automatically by Kestrane "
                                      "Launcher\na.toml\nb.toml\nc.toml\n");
        } else if (c.kind == kLinkToNothing) {
            EXPECT_EQ(fs::read_symlink(list), away) << "the link stays";
            // A save through the link would have created this file.
            EXPECT_FALSE(fs::exists(away));
        } else if (c.kind == kFolder) {
            EXPECT_TRUE(fs::is_directory(list));
        } else {
            ::chmod(list.c_str(), 0644);
            EXPECT_EQ(ReadFile(list), stored) << "the user's list is kept";
        }
        // Lists everything in the folder, so a temporary file left by a refused save would appear
        // as a fourth name.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Patches())) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"a.toml", "active.txt", "c.toml"})) << "no temporary left";
    }

    // A list that reads again: Reload Patches takes its names, ticks save.
    fs::remove_all(app_);
    WriteFile(Patches() / "a.toml", "[meta]\ntitle = \"A\"\n");
    WriteFile(Patches() / "active.txt", stored);
    {
        // The failure covers Open only and ends with the block; from then on the list can be read,
        // but the page has not looked again.
        testing::PathFailure failure(Patches() / "active.txt", EIO);
        Open();
    }
    // The notice stays although the list is readable by now: only the reload makes the page read
    // it again.
    EXPECT_EQ(ui_->FileNotices().size(), 1u);
    Click("Reload Patches");
    EXPECT_TRUE(ui_->FileNotices().empty());
    EXPECT_EQ(ui_->ActivePatchFilenames(), (PatchNameSet{"a.toml", "b.toml"}));
    // a.toml came back enabled, so this click takes it out and the saved list holds b.toml alone.
    Click("##cb_a.toml");
    EXPECT_EQ(ReadFile(Patches() / "active.txt"),
              "# Kestrane active patches list\n# Managed automatically by Kestrane Launcher\nb.toml\n");
}

// A list that cannot be written is said in the console too, not only on
// standard error: the game then reads the list as it was.
TEST_F(PatchesPage, AnEnabledListThatCannotBeWrittenIsSaidInTheConsole) {
    // An empty patch file is enough to get a card with a tick box.
    WriteFile(Patches() / "a.toml", "");
    WriteFile(Patches() / "active.txt", "old\n");
    Open(/*switch_on=*/true, /*writes_fail=*/true);
    ::testing::internal::CaptureStderr();
    Click("##cb_a.toml");
    ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> logs = ui_->GetLogs();
    const std::string said = "[Launcher Warning] The enabled patch list " + (Patches() / "active.txt").string() +
                             " could not be written (read-only file system); the game reads it as it was.";
    // Exactly one line may say it. Only the end is compared, so a log line may have something in
    // front of the message.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return l.ends_with(said); }), 1);
    EXPECT_EQ(ReadFile(Patches() / "active.txt"), "old\n");
}

// An enabled list and a patch file the user linked in from elsewhere stay
// links when a tick and a parameter are written: the files they lead to get
// the change.
TEST_F(PatchesPage, LinkedListAndPatchFilesStayLinks) {
    // The shared folder lies outside the app folder, so the links lead out of what the launcher
    // manages.
    const fs::path shared = dir_.path() / "shared";
    WriteFile(shared / "count.toml", kCountPatch);
    WriteFile(shared / "active.txt", "count\n");
    WriteFile(Patches() / "a.toml", "[meta]\ntitle = \"A\"\n");
    fs::create_symlink(shared / "count.toml", Patches() / "count.toml");
    fs::create_symlink(shared / "active.txt", Patches() / "active.txt");
    Open();
    // The tick writes the list and the typed value writes the patch file, so both ways of saving
    // are tried on a link.
    Click("##cb_a.toml");
    TypeInto("count.toml/scale", "1.5");
    // read_symlink throws for a regular file, so a save that put a new file in place of the link
    // would fail here.
    EXPECT_EQ(fs::read_symlink(Patches() / "active.txt"), shared / "active.txt");
    EXPECT_EQ(fs::read_symlink(Patches() / "count.toml"), shared / "count.toml");
    // The stored name count and the new tick a.toml both arrive in the linked file, sorted and
    // with their extension.
    EXPECT_EQ(ReadFile(shared / "active.txt"),
              "# Kestrane active patches list\n# Managed automatically by Kestrane Launcher\na.toml\ncount.toml\n");
    EXPECT_NE(ReadFile(shared / "count.toml").find("value = 1.500000\n"), std::string::npos);
}

// A parameter value that cannot be written is said in the console: the
// control shows the new value, the file (and the game) keeps the old one.
TEST_F(PatchesPage, AParameterThatCannotBeWrittenIsSaidInTheConsole) {
    WriteFile(Patches() / "count.toml", kCountPatch);
    Open(/*switch_on=*/true, /*writes_fail=*/true);
    ::testing::internal::CaptureStderr();
    TypeInto("count.toml/scale", "1.5");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the very start, so the message must open the output.
    EXPECT_EQ(err.rfind("[Launcher] Failed to update param in \"", 0), 0u) << err;
    // The old file must survive byte for byte, with its comments and the old 1.0.
    EXPECT_EQ(ReadFile(Patches() / "count.toml"), kCountPatch);
    const std::vector<std::string> logs = ui_->GetLogs();
    // The expected text runs on into the message from standard error, so the console line has to
    // carry the cause as well.
    const std::string said = "[Launcher Warning] The value of 'scale' could not be written to count.toml; the game "
                             "uses the value the file holds. [Launcher] Failed to update param in ";
    EXPECT_GE(std::count_if(logs.begin(), logs.end(),
                            [&](const std::string& l) { return l.find(said) != std::string::npos; }),
              1);
}

TEST_F(PatchesPage, LockedEnabledPatchIsUntickedShowsWhyAndIsNotCounted) {
    // Open leaves neo_mode unset, so neo.toml is locked by its requirement. It still counts as
    // enabled for other.toml, which is locked for being incompatible with it.
    WriteFile(Patches() / "neo.toml", "[meta]\ntitle = \"Neo Fix\"\nrequires = \"neo_mode\"\n");
    WriteFile(Patches() / "other.toml", "[meta]\ntitle = \"Other\"\nincompatible = [\"neo.toml\"]\n");
    WriteFile(Patches() / "zfree.toml", "");
    WriteFile(Patches() / "active.txt", "neo\nother\n");
    Open();
    const std::string text = FrameText();
    EXPECT_NE(text.find("[ LOCKED: Requires setting: PS4 Pro / Neo Mode (1440p) ]"), std::string::npos) << text;
    EXPECT_NE(text.find("[ LOCKED: Incompatible with: Neo Fix ]"), std::string::npos) << text;
    // Both names are in the enabled list, yet neither counts as active while locked.
    EXPECT_NE(text.find("Available Patches: 3  |  Active: 0"), std::string::npos) << text;
    Click("##cb_neo.toml");  // disabled: nothing changes
    EXPECT_TRUE(ui_->ActivePatchFilenames().contains("neo.toml"));
    // Index 0 is neo.toml, the first of the three by name.
    EXPECT_FALSE(ui_->LoadedPatches()[0].is_active && !ui_->LoadedPatches()[0].is_locked);

    // The next save leaves both locked names out of the file, not out of memory.
    Click("##cb_zfree.toml");
    // Only the unlocked zfree.toml is written.
    EXPECT_EQ(ReadFile(Patches() / "active.txt"),
              "# Kestrane active patches list\n# Managed automatically by Kestrane Launcher\nzfree.toml\n");
    // Memory keeps all three names, so the locked ones are not forgotten by the page.
    EXPECT_EQ(ui_->ActivePatchFilenames(), (PatchNameSet{"neo.toml", "other.toml", "zfree.toml"}));
}

TEST_F(PatchesPage, ParametersShowTheirWidgetsAndWriteTheirFile) {
    WriteFile(Patches() / "count.toml", kCountPatch);
    Open();
    const std::string text = FrameText();
    EXPECT_NE(text.find("odd"), std::string::npos) << "a preset shows a raw value not among its keys\n" << text;
    EXPECT_NE(text.find("by Tester"), std::string::npos);
    EXPECT_TRUE(ui_->ControlRect("count.toml/count").has_value());
    EXPECT_TRUE(ui_->ControlRect("count.toml/scale").has_value());
    // The parameter is loaded with the others; it merely gets no control.
    EXPECT_FALSE(ui_->ControlRect("count.toml/colour").has_value()) << "no widget for an unknown type";

    // A preset pick (the selected one again too) rewrites the file.
    Click("count.toml/mode");
    frames_.Frame(draw_);  // the list takes its place
    Click("count.toml/mode/slow");
    EXPECT_NE(ReadFile(Patches() / "count.toml").find("value = \"slow\"\n"), std::string::npos);
    std::string edited = ReadFile(Patches() / "count.toml");
    // The six characters include the quotes. The option's label is "Slow" with a capital and its
    // table name has no quotes, so the first match is the value.
    edited.replace(edited.find("\"slow\""), 6, "\"fast\"");
    WriteFile(Patches() / "count.toml", edited);  // behind the page's back
    frames_.Frames(30, draw_);
    Click("count.toml/mode");
    frames_.Frame(draw_);
    // There was no reload, so the page still holds slow while the file says fast. A page that
    // skipped an unchanged choice would leave fast in the file.
    Click("count.toml/mode/slow");
    EXPECT_NE(ReadFile(Patches() / "count.toml").find("value = \"slow\"\n"), std::string::npos)
        << "choosing the selected option again rewrote the file";

    // A float typed as 1.5 is handed over as 1.500000.
    TypeInto("count.toml/scale", "1.5");
    EXPECT_NE(ReadFile(Patches() / "count.toml").find("value = 1.500000\n"), std::string::npos)
        << ReadFile(Patches() / "count.toml");
    // The parameters are ordered by name (colour, count, mode, scale), so scale is at index 3
    // although it is second in the file.
    EXPECT_EQ(ui_->LoadedPatches()[0].params[3].current_value, "1.500000");
}

// Checks the page against the runtime's own code: the list it saved is read by ReadPatchList, and
// the patch files are applied to a small image in memory.
TEST_F(PatchesPage, RuntimeAppliesTheChangedValueAndTheWrittenList) {
    WriteFile(Patches() / "count.toml", kCountPatch);
    WriteFile(Patches() / "one.toml", "[[patch]]\nname = \"one\"\naddress = 0x20\nwrite = \"01\"\n");
    WriteFile(Patches() / "locked.toml",
              "[meta]\nrequires = \"red_zone\"\n[[patch]]\nname = \"l\"\naddress = 0x30\nwrite = \"01\"\n");
    // locked.toml needs a setting that is not on, and missing has no patch file, so the two names
    // are treated differently by the next save.
    WriteFile(Patches() / "active.txt", "locked\nmissing\n");
    Open();
    Click("##cb_count.toml");
    frames_.Frames(30, draw_);
    Click("##cb_one.toml");
    TypeInto("count.toml/count", "42");
    // Only the value is replaced; the comment after it stays.
    EXPECT_NE(ReadFile(Patches() / "count.toml").find("value = 42 # how many\n"), std::string::npos)
        << ReadFile(Patches() / "count.toml");

    // The list as the runtime reads it.
    const auto list = patch::ReadPatchList(Patches() / "active.txt", Patches());
    ASSERT_TRUE(list.has_value());
    // locked.toml was dropped by the save, while the name without a file was kept and still comes
    // back as a path.
    EXPECT_EQ(*list, (std::vector<fs::path>{Patches() / "count.toml", Patches() / "missing.toml",
                                            Patches() / "one.toml"}));

    // The image starts as zeros, so a nonzero byte below must have been written by a patch.
    std::vector<uint8_t> image(0x100, 0);
    const std::vector<loader::LoaderSegment> segments = {{0, 0x100, 5}};
    std::ostringstream out, err;
    const int applied = patch::ApplyTomlPatches(Patches(), {image.data(), image.size(), segments}, {out, err});
    // Two patches apply, count and one; the listed missing.toml adds nothing to the count.
    EXPECT_EQ(applied, 2) << out.str() << err.str();
    // The u32 is stored with its low byte first, so 42 is found at 0x10 itself.
    EXPECT_EQ(image[0x10], 42);
    EXPECT_EQ(image[0x20], 1);
    EXPECT_EQ(image[0x30], 0) << "the locked patch is not in the list";
}

TEST_F(PatchesPage, OpenPatchesFolderHandsThePathAsOneArgument) {
    const fs::path bin = dir_.path() / "bin";
    const fs::path report = dir_.path() / "xdg-open-args";
    WriteFile(bin / "xdg-open",
              "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                  report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" + report.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // Put in front of the old PATH, so this xdg-open is found first while the script can still
    // find mv.
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    // The name holds spaces, both kinds of quotes, a command substitution and backticks. Passed
    // through a shell unquoted, it would be split or would run touch. SetUp made the usual folder,
    // so this one is made here.
    app_ = dir_.path() / "it's a \"$(touch pwned)\" `x` folder";
    fs::create_directories(app_);
    Open();
    Click("Open Patches Folder");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The opener may still be running after the click, so the report is awaited for up to 60
    // seconds.
    while (!fs::exists(report) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    setenv("PATH", old_path.c_str(), 1);
    // The leading 1 shows that the path arrived as a single argument, with every special character
    // intact.
    EXPECT_EQ(ReadFile(report), "1\n" + (app_ / "patches").string() + "\n");
    // A touch run by a shell could leave its file in either place, depending on the working
    // folder, so both are looked at.
    EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // Without an opener the launcher says so and goes on.
    setenv("PATH", (dir_.path() / "empty").c_str(), 1);
    // PATH now names a folder that was never made, so no xdg-open can be found.
    Click("Open Patches Folder");
    setenv("PATH", old_path.c_str(), 1);
    bool logged = false;
    for (const std::string& line : ui_->GetLogs())
        logged |= line.find("[Launcher Warning] Could not open the patches folder: ") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace ks

namespace ks {
namespace {

// Calls SaveActivePatches directly and tests two causes of failure: a rename that is refused, and
// a patches path that is not a folder.
TEST_F(PatchesPage, EnabledListThatCannotBeWrittenSaysSoOnceAndKeepsTheOldFile) {
    WriteFile(Patches() / "a.toml", "");
    WriteFile(Patches() / "active.txt", "old\n");
    Open();
    LauncherUIDeps deps = Quiet();
    deps.file_calls.rename = [](const char*, const char*, unsigned) {
        errno = EROFS;
        return -1;
    };
    // This window takes the place of the one from Open and reads the same folder, but its renames
    // fail.
    ui_ = std::make_unique<LauncherUI>(app_, deps);
    ::testing::internal::CaptureStderr();
    const bool saved = ui_->SaveActivePatches();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved);
    EXPECT_EQ(err.rfind("[Launcher] Could not write the enabled patch list \"", 0), 0u) << err;
    // One newline means one line of output, so the failure is reported once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(ReadFile(Patches() / "active.txt"), "old\n");

    // A "patches" that is a regular file: no cards, and saving fails the same way.
    fs::remove_all(Patches());
    // With a regular file at this path, there is no folder to list and nowhere to put active.txt.
    WriteFile(Patches(), "not a folder");
    // The file calls are the real ones again, so this failure comes from the file system itself.
    ui_ = std::make_unique<LauncherUI>(app_, Quiet());
    ui_->SetTab(LauncherTab::Patches);
    frames_.Frames(2, draw_);
    EXPECT_TRUE(ui_->LoadedPatches().empty());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ui_->SaveActivePatches());
    const std::string err2 = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err2.rfind("[Launcher] Could not write the enabled patch list \"", 0), 0u) << err2;
    // The failed save must not remove or replace the file that is in its way.
    EXPECT_EQ(ReadFile(Patches()), "not a folder");
}

}  // namespace
}  // namespace ks
