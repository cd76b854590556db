// The Settings and Manual Edit pages in headless frames: what a change
// saves, values outside the tables, the Intel notice, and the launch
// command's manual override.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "imgui_frame/imgui_frame.h"
#include "launcher/config/cpu_vendor.h"
#include "launcher/ui/launcher_clock.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/screen_rect_centre.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

using test::ImGuiFrameDriver;
using testing::TempDir;

// Drives the launcher's Settings and Manual Edit pages through headless ImGui frames and checks
// what reaches the settings file in a temporary folder. A test points ui_ at its own LauncherUI,
// draws frames so that ControlRect knows where the controls are, then clicks or types, and
// compares the record in memory with one read back from disk. Renames made through the injected
// file calls are counted in g_renames, which stands for the number of saves and starts at zero in
// each test. A frame has to be drawn after a change of page before a control can be clicked.
std::atomic<int> g_renames{0};
// Counts before forwarding, so a rename that fails would count as well. It is handed over by
// address and can hold no state of its own, which is why the counter sits at namespace scope.
int CountingRename(const char* from, const char* to, unsigned flags) {
    ++g_renames;
    return platform::RenameFile(from, to, flags);
}

// The vendor check is replaced by a fixed answer, so the layout of the page does not depend on the
// processor the test runs on.
LauncherUIDeps CountingDeps(bool intel = false) {
    LauncherUIDeps deps;
    deps.show_intel_hint = [intel] { return intel; };
    deps.file_calls.rename = &CountingRename;
    return deps;
}

// Compares the whole text after the time stamp: "[12:34:56] [Launcher] x" counts for "[Launcher]
// x" but not for "x". A line without a stamp is not counted.
int CountLines(const LauncherUI& ui, const std::string& text) {
    const std::regex timed(R"(\[\d\d:\d\d:\d\d\] (.*))");
    int n = 0;
    for (const std::string& line : ui.GetLogs()) {
        std::smatch m;
        // The bool adds 0 or 1, and m[1] is read only after the match has succeeded.
        n += std::regex_match(line, m, timed) && m[1] == text;
    }
    return n;
}

using testing::Centre;

class SettingsPages : public ::testing::Test {
protected:
    // The counter is shared by the whole program, so a count left by an earlier test would spoil
    // the exact numbers expected here.
    void SetUp() override { g_renames = 0; }
    std::filesystem::path ConfigPath() const { return dir_.path() / "kestrane_config.json"; }
    // Reads the file anew on each call, so a check against it shows what was written and not what
    // the window holds in memory.
    LauncherConfig Saved() const { return LauncherConfig::LoadFromFile(ConfigPath()); }
    // Clicks the control the last frame drew under `id`.
    void ClickControl(LauncherUI& ui, const char* id) {
        const auto rect = ui.ControlRect(id);
        // ASSERT_TRUE leaves only this helper: when the control is absent the failure is recorded,
        // no click happens, and the calling test goes on.
        ASSERT_TRUE(rect.has_value()) << id;
        frames_.Click(Centre(*rect), draw_);
    }

    TempDir dir_{"ks_settings_pages"};
    // Tall enough that every panel of the Settings page is on screen.
    ImGuiFrameDriver frames_{{1280.0f, 1800.0f}};
    // Not owned. draw_ follows this pointer when a frame is drawn, so a test that builds several
    // LauncherUI objects must set it again for each one and draw no frame once the object is gone.
    LauncherUI* ui_ = nullptr;
    ImGuiFrameDriver::Draw draw_ = [this] { ui_->Render(); };
};

// The expected counts are running totals. Five clicks follow, each adding exactly one rename, and
// the idle frames between them add none.
TEST_F(SettingsPages, AChangeWritesTheFileOnceAndAFrameWithoutOneWritesNothing) {
    LauncherUI ui(dir_.path(), CountingDeps());
    ui_ = &ui;
    ui.SetTab(LauncherTab::Settings);
    frames_.Frames(5, draw_);
    // Opening the page and drawing it must not save by itself.
    EXPECT_EQ(g_renames, 0);

    ClickControl(ui, "##DisableBloom");
    EXPECT_EQ(g_renames, 1);
    EXPECT_TRUE(Saved().graphics.disable_bloom);
    frames_.Frames(5, draw_);
    EXPECT_EQ(g_renames, 1);

    // Fullscreen reaches the launch command text at once.
    ClickControl(ui, "##Fullscreen");
    EXPECT_EQ(g_renames, 2);
    EXPECT_NE(std::string(ui.ManualCommandText()).find("KS_FULLSCREEN=1"), std::string::npos)
        << ui.ManualCommandText();

    // Disable Motion Blur shows and stores the inverse.
    ClickControl(ui, "##DisableMotionBlur");
    // The control is worded as a negative and the field as a positive, so one click on the switch
    // turns the stored motion_blur from true to false.
    EXPECT_FALSE(Saved().graphics.motion_blur);

    // Unlock raises a 5 GiB budget to 8; switching it off leaves 8.
    ClickControl(ui, "##UnlockAllocLimits");
    EXPECT_EQ(Saved().graphics.direct_memory_gb, 8);
    frames_.Frames(30, draw_);  // no double click
    ClickControl(ui, "##UnlockAllocLimits");
    EXPECT_FALSE(Saved().graphics.unlock_alloc_limits);
    EXPECT_EQ(Saved().graphics.direct_memory_gb, 8);
    // Bloom, fullscreen, motion blur, unlock on and unlock off make five. The unlock click changes
    // two fields, the flag and the budget, yet saves once.
    EXPECT_EQ(g_renames, 5);
}

// Covers three ways a value could be lost: while loading and drawing, while an unrelated setting
// is saved, and while the volume itself is moved.
TEST_F(SettingsPages, ValuesOutsideTheTablesAreKeptUntilTheUserPicks) {
    LauncherConfig stored;
    stored.graphics.resolution_mode = "4k_ultra";
    stored.graphics.direct_memory_gb = 7;
    stored.language = 99;  // (the file reader maps the retired 9, 10, 11 to their successors)
    // This save does not pass through the counting rename, so g_renames is still 0 when the window
    // has been drawn.
    ASSERT_TRUE(stored.SaveToFile(ConfigPath()));
    {
        LauncherUI ui(dir_.path(), CountingDeps());
        ui_ = &ui;
        ui.SetTab(LauncherTab::Settings);
        frames_.Frames(5, draw_);
        EXPECT_EQ(g_renames, 0);
        EXPECT_EQ(ui.Config(), stored);
        // The file reader clamps the volume into 100..500; a value below
        // that held in memory is shown and kept as well.
        ui.MutableConfig().audio.volume = 50;
        // Keeps the expected record in step with the change made in memory, since it is the base
        // for the comparison after the next click.
        stored.audio.volume = 50;
        frames_.Frames(3, draw_);
        EXPECT_EQ(ui.Config().audio.volume, 50);

        // Another change saves the odd values unchanged.
        ClickControl(ui, "##RedZoneAot");
        // The whole record with a single field changed: a page that normalised the mode, the
        // budget of 7 or the volume of 50 while saving would fail the comparison.
        LauncherConfig want = stored;
        want.experimental.red_zone = true;
        EXPECT_EQ(ui.Config(), want);
        EXPECT_EQ(g_renames, 1);
        // Only the graphics and the language are compared with the file here, because the volume
        // of 50 would come back from the reader as 100.
        EXPECT_EQ(Saved().graphics, want.graphics);
        EXPECT_EQ(Saved().language, 99);

        // Moving the volume slider brings it into its range.
        const auto value_text = ui.ControlRect("##AudioVolValue");
        ASSERT_TRUE(value_text.has_value());
        // A point 40 pixels left of the value text, at the same height, lies on the slider. The
        // volume it gives depends on the layout, so the checks ask for the range and for agreement
        // with the file, not for one number.
        frames_.Click({value_text->min_x - 40.0f, Centre(*value_text).y}, draw_);
        EXPECT_GE(ui.Config().audio.volume, 100);
        EXPECT_LE(ui.Config().audio.volume, 500);
        EXPECT_EQ(Saved().audio.volume, ui.Config().audio.volume);
        EXPECT_EQ(Saved().graphics.resolution_mode, "4k_ultra");
        EXPECT_EQ(Saved().language, 99);

        // Set in memory because the reader would replace a 9 found in the file; drawing the
        // language list must leave it alone too.
        ui.MutableConfig().language = 9;
        frames_.Frames(3, draw_);
        EXPECT_EQ(ui.Config().language, 9);
    }
}

// Whatever is typed, the height must not be negative and the file must agree with memory. Only the
// negative inputs have a fixed result, which is 0.
TEST_F(SettingsPages, TypedSizesAreStoredAsZeroOrTheirValueAndSaved) {
    struct Case {
        const char* typed;
        bool zero;
    };
    // The second and third inputs lie outside the range of a 32-bit int, and 1e400 is beyond a
    // double. For the two large inputs the test leaves the stored number open.
    const Case cases[] = {{"-5", true}, {"-99999999999", true}, {"99999999999", false}, {"1e400", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new window per input in the same folder, so each round starts from the height the
        // round before it saved.
        LauncherUI ui(dir_.path(), CountingDeps());
        ui_ = &ui;
        ui.SetTab(LauncherTab::Settings);
        frames_.Frames(2, draw_);
        ClickControl(ui, "##WinH");
        // Selects the old number so that the typed text replaces it instead of being inserted into
        // it.
        frames_.PressKey(ImGuiKey_A, draw_, ImGuiMod_Ctrl);
        frames_.Type(c.typed, draw_);
        frames_.PressKey(ImGuiKey_Enter, draw_);
        EXPECT_GE(ui.Config().graphics.window_height, 0);
        if (c.zero) {
            EXPECT_EQ(ui.Config().graphics.window_height, 0);
        }
        EXPECT_EQ(Saved().graphics.window_height, ui.Config().graphics.window_height);
    }
}

TEST_F(SettingsPages, IntelNoticeFollowsTheProcessorVendor) {
    // The array type accepts only literals of twelve characters and the closing zero, which is
    // exactly the length of a vendor string.
    auto leaf = [](const char (&vendor)[13]) {
        CpuidLeaf0 l;
        l.eax = 0x16;
        // CPUID leaf 0 spreads the vendor name over EBX, EDX and ECX in that order: "GenuineIntel"
        // becomes "Genu", "ineI" and "ntel".
        std::memcpy(&l.ebx, vendor, 4);
        std::memcpy(&l.edx, vendor + 4, 4);
        std::memcpy(&l.ecx, vendor + 8, 4);
        return l;
    };
    struct Case {
        CpuidLeaf0 leaf;
        bool shown;
    };
    const Case cases[] = {{leaf("GenuineIntel"), true}, {leaf("AuthenticAMD"), false}};
    // Indexed by whether the notice is shown. The two cases fill one element each, so both are set
    // before the comparison after the loop.
    float first_panel_y[2] = {};
    for (const Case& c : cases) {
        LauncherUIDeps deps = CountingDeps();
        // Runs the real vendor check on the made-up leaf, in place of the fixed answer from
        // CountingDeps. The leaf is copied into the lambda.
        deps.show_intel_hint = [l = c.leaf] { return IsIntelVendor(l); };
        LauncherUI ui(dir_.path(), deps);
        ui_ = &ui;
        ui.SetTab(LauncherTab::Settings);
        frames_.Frames(2, draw_);
        EXPECT_EQ(ui.ControlRect("IntelWarningBanner").has_value(), c.shown);
        first_panel_y[c.shown] = ui.ControlRect("##Fullscreen")->min_y;
    }
    EXPECT_GT(first_panel_y[1], first_panel_y[0] + 40.0f) << "the notice stands above the panels";
}

// SetUp does not reset this switch, so a test that turns it on has to turn it off again before it
// ends.
std::atomic<bool> g_refuse_renames{false};
int RefusableRename(const char* from, const char* to, unsigned flags) {
    if (g_refuse_renames) {
        // The reason has to be in errno when the call returns, since the notice quotes it as
        // "Permission denied".
        errno = EACCES;  // what a read-only folder answers
        return -1;
    }
    return platform::RenameFile(from, to, flags);
}

// Two changes are refused, then a third is let through, which must write all three and withdraw
// the notice.
TEST_F(SettingsPages, AFailedSaveSaysWhyInTheWindowKeepsTheChangeAndRetriesOnTheNext) {
    LauncherUIDeps deps = CountingDeps();
    deps.file_calls.rename = &RefusableRename;
    LauncherUI ui(dir_.path(), deps);
    ui_ = &ui;
    ui.SetTab(LauncherTab::Settings);
    frames_.Frames(2, draw_);
    g_refuse_renames = true;
    ClickControl(ui, "##DisableBloom");
    ClickControl(ui, "##Fullscreen");
    // ControlRect reports the last drawn frame, so a further frame is drawn before asking for the
    // notice panel.
    frames_.Frames(1, draw_);
    EXPECT_TRUE(ui.Config().graphics.disable_bloom) << "kept in memory";
    EXPECT_TRUE(ui.Config().graphics.fullscreen);
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
    const std::string notice =
        "Settings could not be saved to kestrane_config.json (Permission denied); the changes are kept "
        "while the launcher runs, every change and closing the launcher try again, and they are lost if the "
        "file still cannot be written.";
    // The two refused saves leave one entry in the list, not one per attempt.
    EXPECT_EQ(ui.FileNotices(), std::vector<std::string>{notice});
    EXPECT_TRUE(ui.ControlRect("##FileNotices").has_value()) << "shown in the window";
    EXPECT_EQ(CountLines(ui, "[Launcher Warning] " + notice), 1) << "logged once, not per change";

    g_refuse_renames = false;
    // This click turns bloom back to its first state, so fullscreen is the change that proves the
    // refused ones were written later.
    ClickControl(ui, "##DisableBloom");
    frames_.Frames(1, draw_);
    EXPECT_TRUE(ui.FileNotices().empty());
    EXPECT_FALSE(ui.ControlRect("##FileNotices").has_value());
    EXPECT_EQ(Saved(), ui.Config()) << "every change kept, the earlier ones included";
    EXPECT_TRUE(Saved().graphics.fullscreen);
    EXPECT_EQ(CountLines(ui, "[Launcher] Settings saved to kestrane_config.json again."), 1);
}

// The second unreadable file meets the first one's copy: it is kept under
// the next free name, and the first copy stays as it was.
TEST_F(SettingsPages, AnUnreadableSettingsFileIsShownNamingItsKeptCopy) {
    struct Case {
        const char* text;
        const char* why;
        const char* copy;
    };
    // The first text breaks off after a comma and is not valid JSON. The second is valid JSON but
    // an array, so it fails for a different reason.
    const Case cases[] = {
        {"{\"audio\": {\"volume\": 300},", "parse error", "kestrane_config.json.bak"},
        {"[1, 2]", "it holds no settings object", "kestrane_config.json.bak.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir_.Write("kestrane_config.json", c.text);
        LauncherUI ui(dir_.path(), CountingDeps());
        ui_ = &ui;
        frames_.Frames(2, draw_);
        const std::vector<std::string> notices = ui.FileNotices();
        ASSERT_EQ(notices.size(), 1u);
        // The start, the reason and the end are checked apart, which leaves the parser's own
        // detail inside the brackets open.
        EXPECT_TRUE(notices[0].starts_with("kestrane_config.json could not be read (")) << notices[0];
        EXPECT_NE(notices[0].find(c.why), std::string::npos) << notices[0];
        EXPECT_TRUE(notices[0].ends_with(std::string("); the default settings are in use and it was kept as ") +
                                         c.copy + "."))
            << notices[0];
        EXPECT_TRUE(ui.ControlRect("##FileNotices").has_value());
        EXPECT_EQ(CountLines(ui, "[Launcher Warning] " + notices[0]), 1);
        // Only the settings file goes. The copy from the first round stays in the folder, and that
        // is what pushes the second copy to ".bak.1".
        std::filesystem::remove(ConfigPath());
    }
    const auto ReadText = [](const std::filesystem::path& path) {
        // Binary mode, so the copies are compared byte for byte with no line end conversion.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(ReadText(dir_.path() / "kestrane_config.json.bak"), cases[0].text);
    EXPECT_EQ(ReadText(dir_.path() / "kestrane_config.json.bak.1"), cases[1].text);
}

// Inherits the folder, the frame driver and the reset of the counter, and adds what the command
// box needs: the expected generated line and a way to put the cursor at its end.
class ManualEditPage : public SettingsPages {
protected:
    std::string Generated(const LauncherConfig& config) const {
        return ProcessManager::GenerateCommandLine(config, ProcessManager::kHostIsWindows, true);
    }
    // The click lands in the middle of the box, so Ctrl+End is needed before typing; otherwise the
    // letters would go into the text and not after it.
    void ClickIntoBoxEnd(LauncherUI& ui) {
        ClickControl(ui, "##ManualCmd");
        frames_.PressKey(ImGuiKey_End, draw_, ImGuiMod_Ctrl);
    }
    // Written without the time stamp, because CountLines strips it before comparing.
    static constexpr const char* kCustomized = "[Launcher] Manual edit: launch command line customized by user.";
    static constexpr const char* kReset =
        "[Launcher] Manual override reset: restored auto-generated command line.";
};

TEST_F(ManualEditPage, AddingAndDeletingACharacterSwitchesTheOverride) {
    LauncherUI ui(dir_.path(), CountingDeps());
    ui_ = &ui;
    ui.SetTab(LauncherTab::ManualEdit);
    frames_.Frames(3, draw_);  // the table's columns take their widths, its rows their heights
    const std::string generated = Generated(ui.Config());
    EXPECT_EQ(ui.ManualCommandText(), generated);
    ClickIntoBoxEnd(ui);
    // Focusing the box and moving the cursor are not edits and must not save.
    EXPECT_EQ(g_renames, 0);

    frames_.Type("x", draw_);
    EXPECT_TRUE(ui.Config().manual_override.enabled);
    EXPECT_EQ(ui.Config().manual_override.custom_command, generated + "x");
    EXPECT_EQ(Saved().manual_override.custom_command, generated + "x");
    EXPECT_EQ(g_renames, 1);
    // Each edit of the text saves, also when the override is already on; only the log line is
    // limited to the switch.
    frames_.Type("y", draw_);
    EXPECT_EQ(g_renames, 2);
    EXPECT_EQ(CountLines(ui, kCustomized), 1) << "logged on the switch only";

    frames_.PressKey(ImGuiKey_Backspace, draw_);
    EXPECT_TRUE(ui.Config().manual_override.enabled);
    // The second Backspace removes the "x", the box equals the generated line again, and the
    // override ends by itself with its stored text cleared.
    frames_.PressKey(ImGuiKey_Backspace, draw_);
    EXPECT_FALSE(ui.Config().manual_override.enabled);
    EXPECT_EQ(ui.Config().manual_override.custom_command, "");
    EXPECT_FALSE(Saved().manual_override.enabled);
    // Two typed letters and two deletions make four saves.
    EXPECT_EQ(g_renames, 4);
    EXPECT_EQ(CountLines(ui, kCustomized), 1);
}

TEST_F(ManualEditPage, AnEmptiedBoxIsAnEmptyOverrideAndLaunchesTheGeneratedLine) {
    LauncherUI ui(dir_.path(), CountingDeps());
    ui_ = &ui;
    ui.SetTab(LauncherTab::ManualEdit);
    frames_.Frames(3, draw_);  // the table's columns take their widths, its rows their heights
    ClickControl(ui, "##ManualCmd");
    frames_.PressKey(ImGuiKey_A, draw_, ImGuiMod_Ctrl);
    frames_.PressKey(ImGuiKey_Delete, draw_);
    EXPECT_STREQ(ui.ManualCommandText(), "");
    const LauncherConfig saved = Saved();
    // An empty box differs from the generated line, so the override counts as on even though its
    // text is empty.
    EXPECT_TRUE(saved.manual_override.enabled);
    EXPECT_EQ(saved.manual_override.custom_command, "");
    EXPECT_EQ(CountLines(ui, kCustomized), 1);
    // An empty custom command counts as none: a start uses the generated line.
    EXPECT_EQ(ProcessManager::GenerateCommandLine(saved, ProcessManager::kHostIsWindows, false),
              Generated(saved));
}

TEST_F(ManualEditPage, ResetTurnsTheOverrideOffSavesAndLogsAlsoWhenItWasOff) {
    LauncherConfig stored;
    stored.manual_override = {true, "./dovo4-probe --my-flag"};
    ASSERT_TRUE(stored.SaveToFile(ConfigPath()));
    LauncherUI ui(dir_.path(), CountingDeps());
    ui_ = &ui;
    ui.SetTab(LauncherTab::ManualEdit);
    frames_.Frames(3, draw_);  // the table's columns take their widths, its rows their heights
    EXPECT_STREQ(ui.ManualCommandText(), "./dovo4-probe --my-flag");

    ClickControl(ui, "Reset to Generated");
    EXPECT_FALSE(ui.Config().manual_override.enabled);
    EXPECT_EQ(ui.ManualCommandText(), Generated(ui.Config()));
    // A default record means off with no text, so the old custom command must not linger in the
    // file.
    EXPECT_EQ(Saved().manual_override, ManualOverrideConfig{});
    EXPECT_EQ(g_renames, 1);
    EXPECT_EQ(CountLines(ui, kReset), 1);

    // The override is already off here, yet the button saves and logs again, bringing both counts
    // to 2.
    ClickControl(ui, "Reset to Generated");
    EXPECT_EQ(g_renames, 2);
    EXPECT_EQ(CountLines(ui, kReset), 2);
}

TEST_F(ManualEditPage, SettingsChangedWhileTheOverrideIsOnKeepTheUsersText) {
    LauncherUI ui(dir_.path(), CountingDeps());
    ui_ = &ui;
    ui.SetTab(LauncherTab::ManualEdit);
    frames_.Frames(3, draw_);  // the table's columns take their widths, its rows their heights
    ClickIntoBoxEnd(ui);
    frames_.Type(" --extra", draw_);
    // A string copy taken now, so the later checks compare with the text as it was before the
    // setting changed.
    const std::string text = ui.ManualCommandText();
    ui.SetTab(LauncherTab::Settings);
    frames_.Frames(2, draw_);
    ClickControl(ui, "##Fullscreen");
    EXPECT_TRUE(Saved().graphics.fullscreen);
    // With the override off, the same click would put KS_FULLSCREEN=1 into this text.
    EXPECT_EQ(ui.ManualCommandText(), text);
    EXPECT_EQ(Saved().manual_override.custom_command, text);
}

TEST_F(ManualEditPage, CopyPutsTheTextOnTheClipboardAndShowsCopiedForTwoSeconds) {
    std::string clipboard;
    LauncherUIDeps deps = CountingDeps();
    deps.set_clipboard_text = [&](const char* text) {
        clipboard = text;
        return true;
    };
    // Declared before the LauncherUI, so it is still there when the window is destroyed.
    FakeLauncherClock clock;
    LauncherUI ui(dir_.path(), deps);
    ui_ = &ui;
    ui.SetTab(LauncherTab::ManualEdit);
    frames_.Frames(3, draw_);  // the table's columns take their widths, its rows their heights
    ClickControl(ui, "Copy Command");
    EXPECT_EQ(clipboard, ui.ManualCommandText());
    // "Copied!" for 2 s of the launcher's clock, however many frames (and
    // however long a loaded machine takes between them); then the button
    // again.
    const struct {
        int advance_ms;
        bool copied;
    } steps[] = {{0, true}, {0, true}, {1000, true}, {999, true}, {1, false}, {5000, false}};
    for (const auto& step : steps) {
        clock.Advance(std::chrono::milliseconds(step.advance_ms));
        frames_.Frame(draw_);
        EXPECT_EQ(ui.ControlRect("Copied!").has_value(), step.copied) << step.advance_ms;
        EXPECT_EQ(ui.ControlRect("Copy Command").has_value(), !step.copied) << step.advance_ms;
    }
    // Copying changes no setting, so nothing is saved.
    EXPECT_EQ(g_renames, 0);
}

TEST_F(ManualEditPage, LongCommandsAndPastedBytesThatAreNotUtf8LoseNothing) {
    LauncherConfig stored;
    // 4095 letters fill the box to its limit, so one more must be refused without cutting or
    // changing the stored text.
    stored.manual_override = {true, std::string(4095, 'a')};
    ASSERT_TRUE(stored.SaveToFile(ConfigPath()));
    LauncherUI ui(dir_.path(), CountingDeps());
    ui_ = &ui;
    ui.SetTab(LauncherTab::ManualEdit);
    frames_.Frames(3, draw_);  // the table's columns take their widths, its rows their heights
    ClickIntoBoxEnd(ui);
    frames_.Type("b", draw_);  // the box is full: refused
    EXPECT_EQ(ui.Config().manual_override.custom_command, std::string(4095, 'a'));
    frames_.PressKey(ImGuiKey_Backspace, draw_);
    EXPECT_EQ(Saved().manual_override.custom_command, std::string(4094, 'a'));

    // 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a sequence that has no second byte. The
    // string is static so that the lambda below can read it without a capture.
    static const char* pasted = "\xff\xfe bad \xc3";
    ImGui::GetPlatformIO().Platform_GetClipboardTextFn = [](ImGuiContext*) { return pasted; };
    frames_.PressKey(ImGuiKey_A, draw_, ImGuiMod_Ctrl);
    frames_.PressKey(ImGuiKey_V, draw_, ImGuiMod_Ctrl);
    const std::string text = ui.ManualCommandText();
    // Only the plain middle part is checked, which leaves open how the box shows the invalid
    // bytes; the file must then hold the same text as the box.
    EXPECT_NE(text.find(" bad "), std::string::npos) << text;
    const LauncherConfig saved = Saved();
    EXPECT_TRUE(saved.manual_override.enabled);
    EXPECT_EQ(saved.manual_override.custom_command, text);
}

}  // namespace
}  // namespace ks
