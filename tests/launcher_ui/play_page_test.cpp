// The Play page in headless frames: the badge, the cards, the folder's
// state, the action button and the console.
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <thread>

#include "fake_runtime/fake_runtime_files.h"
#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/screen_rect_centre.h"
#include "launcher/ui/play_text.h"
#include "launcher/ui_theme/ui_theme.h"
#include "launcher_fixture/launcher_fixture.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using test::ImGuiFrameDriver;
using testing::LauncherAppFolder;

LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

using testing::Centre;

// Whether the last frame drew a vertex of colour `colour` inside `r`.
bool DrewColourIn(const ImDrawData* data, const ScreenRect& r, ImU32 colour) {
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour && v.pos.x >= r.min_x && v.pos.x <= r.max_x && v.pos.y >= r.min_y &&
                v.pos.y <= r.max_y)
                return true;
    return false;
}

ImU32 ToU32(ImVec4 c) { return ImGui::ColorConvertFloat4ToU32(c); }

std::string Untimed(const std::string& line) { return line.size() > 11 ? line.substr(11) : line; }

struct PlayPage {
    explicit PlayPage(const testing::GameFolderFiles& files = {.core = true}) {
        app.GameFolder("game/CUSA55501", files);
        ui = std::make_unique<LauncherUI>(app.path(), NoIntelHint());
    }
    void Frames(int n) { frames.Frames(n, draw); }
    LauncherAppFolder app;
    std::unique_ptr<LauncherUI> ui;
    ImGuiFrameDriver frames{{1280, 800}};
    ImGuiFrameDriver::Draw draw = [this] { ui->Render(); };
};

TEST(PlayPage, PresetTextsAndBadges) {
    const char* ids[] = {"neo_60", "1080p_60", "1080p_30", "deck_720", ""};
    const char* badges[] = {"NEO 60 FPS", "1080P 60 FPS", "1080P 30 FPS", "DECK 720P", "CUSTOM"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(PresetBadgeText(ids[i]), badges[i]);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(kPresetCards[i].id, ids[i]);
}

TEST(PlayPage, EnvironmentLinesFollowTheOverride) {
    LauncherConfig config;
    const std::vector<std::string> plain = {"[Environment] KS_DMEM_MB=5120 (5 GiB Direct Memory)"};
    EXPECT_EQ(EnvironmentReportLines(config), plain);
    config.manual_override = {true, ""};  // enabled without a command: the launcher's own variables
    EXPECT_EQ(EnvironmentReportLines(config), plain);
    config.manual_override = {true, "./dovo4-probe gamecore.so"};
    EXPECT_EQ(EnvironmentReportLines(config),
              std::vector<std::string>{
                  "[Manual Override] Custom command line active; launcher environment overrides bypassed."});
}

TEST(PlayPage, BadgeColoursForNoMatchThenACardClickAppliesSavesAndLogs) {
    PlayPage page;
    page.ui->MutableConfig().graphics.resolution_mode = "900p";  // no preset has it
    page.Frames(3);
    const PlayPageRects rects = page.ui->PlayRects();
    const ImDrawData* data = page.frames.LastDrawData();
    EXPECT_TRUE(DrewColourIn(data, rects.badge, IM_COL32(56, 36, 8, 255)));
    EXPECT_TRUE(DrewColourIn(data, rects.badge, IM_COL32(255, 140, 0, 255)));
    EXPECT_FALSE(DrewColourIn(data, rects.badge, IM_COL32(22, 42, 48, 255)));
    // Hovering the orange badge shows its tooltip.
    page.frames.MoveMouse(Centre(rects.badge), page.draw);
    page.Frames(1);
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tooltip != nullptr && tooltip->Active);

    for (int card = 0; card < 4; ++card) {
        SCOPED_TRACE(kPresetCards[card].id);
        // Twice: the second click is on the card that is already active.
        for (int round = 0; round < 2; ++round) {
            fs::remove(page.app.path() / "kestrane_config.json");
            page.frames.Click(Centre(page.ui->PlayRects().cards[card]), page.draw);
            page.Frames(1);
            EXPECT_EQ(page.ui->Config().DetectMatchingPreset(), kPresetCards[card].id);
            EXPECT_EQ(LauncherConfig::LoadFromFile(page.app.path() / "kestrane_config.json"), page.ui->Config());
            EXPECT_EQ(Untimed(page.ui->GetLogs().back()), kPresetCards[card].applied_log);
        }
        const PlayPageRects now = page.ui->PlayRects();
        data = page.frames.LastDrawData();
        EXPECT_TRUE(DrewColourIn(data, now.badge, IM_COL32(22, 42, 48, 255)));
        EXPECT_TRUE(DrewColourIn(data, now.badge, IM_COL32(0, 210, 255, 255)));
        EXPECT_TRUE(DrewColourIn(data, now.cards[card], IM_COL32(32, 39, 44, 255)));  // the active card
    }
}

TEST(PlayPage, StatusLineForEachFolderState) {
    struct Case {
        testing::GameFolderFiles files;
        const char* text;
        GameStateTone tone;
    };
    const Case cases[] = {
        {{.eboot = true, .core = true}, "[Ready: gamecore.so]", GameStateTone::Green},
        {{.eboot = true}, "[Needs Preparation: eboot.bin detected]", GameStateTone::Orange},
        {{.eboot = false}, "[Game folder missing or empty]", GameStateTone::Red},
    };
    for (const Case& c : cases) {
        LauncherAppFolder app;
        app.GameFolder("game/CUSA55501", c.files);
        const GameStateText state = DescribeGameState(CheckGameIntegrity(app.path(), "game/CUSA55501", true));
        EXPECT_EQ(state.text, c.text);
        EXPECT_EQ(state.tone, c.tone);
    }
    // "Change Game..." opens Game Setup.
    PlayPage page;
    page.Frames(3);
    page.frames.Click(Centre(page.ui->PlayRects().change_game), page.draw);
    EXPECT_EQ(page.ui->GetTab(), LauncherTab::GameSetup);
}

TEST(PlayPage, ActionButtonFollowsTheRuntimeAndStopsIt) {
    PlayPage page({.core = true, .config = true});
    fs::create_symlink(KS_FAKE_RUNTIME, page.app.path() / "dovo4-probe");
    test::WriteFakeRuntimeScript(page.app.path(), {"hang"});
    page.Frames(3);
    const ImU32 orange = ToU32(UITheme::ColorOrange());
    const ImU32 red = ToU32(UITheme::ColorRed());
    EXPECT_TRUE(DrewColourIn(page.frames.LastDrawData(), page.ui->PlayRects().action, orange));

    page.frames.Click(Centre(page.ui->PlayRects().action), page.draw);
    ASSERT_TRUE(page.ui->IsProcessRunning());
    page.frames.MoveMouse({5, 5}, page.draw);  // off the button: its plain colour
    page.Frames(1);
    EXPECT_TRUE(DrewColourIn(page.frames.LastDrawData(), page.ui->PlayRects().action, red));
    EXPECT_FALSE(DrewColourIn(page.frames.LastDrawData(), page.ui->PlayRects().action, orange));

    page.frames.Click(Centre(page.ui->PlayRects().action), page.draw);  // STOP GAME
    EXPECT_FALSE(page.ui->IsProcessRunning());
    EXPECT_EQ(page.ui->GetLogs().back(), "[Launcher] Process terminated.");
    page.frames.MoveMouse({5, 5}, page.draw);
    page.Frames(1);
    EXPECT_TRUE(DrewColourIn(page.frames.LastDrawData(), page.ui->PlayRects().action, orange));
}

TEST(PlayPage, CopyClearAndTheConsoleFollowingTheLog) {
    PlayPage page;
    page.Frames(2);
    EXPECT_NE(page.ui->ConsoleText().find("Kestrane Launcher initialized.\n"), std::string::npos);
    page.frames.Click(Centre(page.ui->PlayRects().copy), page.draw);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), page.ui->ConsoleText());

    page.frames.Click(Centre(page.ui->PlayRects().clear), page.draw);
    EXPECT_TRUE(page.ui->GetLogs().empty());
    EXPECT_EQ(page.ui->ConsoleText(), "");
    ImGui::SetClipboardText("kept");
    page.frames.Click(Centre(page.ui->PlayRects().copy), page.draw);  // empty: nothing copied
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), "kept");

    page.ui->Processes().AppendLog("runtime line");
    page.Frames(1);
    EXPECT_EQ(page.ui->ConsoleText(), "runtime line\n");

    // 2,000 lines, then 501 more: the cap brings the count back to 2,000,
    // and the view must still show the newest lines.
    std::vector<std::string> lines;
    for (int i = 0; i < 1999; ++i) lines.push_back("old " + std::to_string(i));
    page.ui->Processes().AppendLogs(lines);
    page.Frames(1);
    ASSERT_EQ(page.ui->GetLogs().size(), 2000u);
    lines.clear();
    for (int i = 0; i < 501; ++i) lines.push_back("new " + std::to_string(i));
    page.ui->Processes().AppendLogs(lines);
    ASSERT_EQ(page.ui->GetLogs().size(), 2000u);
    page.Frames(1);
    const std::string& text = page.ui->ConsoleText();
    EXPECT_EQ(text.substr(text.size() - 8), "new 500\n");
    EXPECT_EQ(text.find("runtime line"), std::string::npos);

    // The view scrolled to its end.
    page.Frames(3);
    ImGuiWindow* view = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##ConsoleLogBuffer") != std::string::npos) view = w;
    ASSERT_NE(view, nullptr);
    EXPECT_GT(view->ScrollMax.y, 0.0f);
    EXPECT_EQ(view->Scroll.y, view->ScrollMax.y);
}

ImGuiWindow* ConsoleView() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##ConsoleLogBuffer") != std::string::npos) return w;
    return nullptr;
}

TEST(PlayPage, TheConsoleKeepsFollowingAndShowsEveryByteOfTheRuntimesOutput) {
    PlayPage page({.core = true, .config = true});
    std::vector<std::string> lines(200, "earlier line");
    page.ui->Processes().AppendLogs(lines);
    page.Frames(3);
    ImGuiWindow* view = ConsoleView();
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->ScrollMax.y, 0.0f);
    ASSERT_EQ(view->Scroll.y, view->ScrollMax.y);

    // The runtime writes on, with a NUL in a line (as when it echoes a
    // damaged file), and exits: the view follows to its last line.
    fs::create_symlink(KS_FAKE_RUNTIME, page.app.path() / "dovo4-probe");
    test::WriteFakeRuntimeScript(page.app.path(),
                                 {"lines 100 runtime line", test::FakeRuntimeWrite(std::string("bad\0line\n", 9)),
                                  "lines 40 after the damaged line", "write 5e0a", "exit 3"});
    page.frames.Click(Centre(page.ui->PlayRects().action), page.draw);
    // Frames go on while it runs, for as long as a loaded machine takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (page.ui->IsProcessRunning() && std::chrono::steady_clock::now() < until) {
        page.Frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(page.ui->IsProcessRunning());
    page.Frames(3);
    EXPECT_EQ(view->Scroll.y, view->ScrollMax.y) << "at the end after the game exited";

    // The lines as written (the view breaks long ones at its width).
    const std::string text = page.ui->ConsoleCopyText();
    EXPECT_EQ(text.find('\0'), std::string::npos);
    const size_t bad = text.find("bad\\x00line\n");
    ASSERT_NE(bad, std::string::npos);
    EXPECT_NE(text.find("after the damaged line\n", bad), std::string::npos);
    // The runtime's last line, after the NUL, then the launcher's word on its end.
    const size_t last = text.find("^\n[Launcher Error] The runtime ended with exit code 3; ", bad);
    EXPECT_NE(last, std::string::npos) << "the last line, after the NUL";
    EXPECT_EQ(text.find('\n', last + 2), text.size() - 1) << "one line on the end";

    page.frames.Click(Centre(page.ui->PlayRects().copy), page.draw);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), text) << "Copy keeps every byte too";

    // Lines that come while the view already stands at its end.
    page.ui->Processes().AppendLogs(std::vector<std::string>(30, "more"));
    const float old_max = view->ScrollMax.y;
    page.Frames(3);
    EXPECT_GT(view->ScrollMax.y, old_max);
    EXPECT_EQ(view->Scroll.y, view->ScrollMax.y);
}

// A sanitizer's allocator keeps freed memory in quarantine: the resident
// size says nothing about what the program gave back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

// Resident memory of this process in bytes.
size_t ResidentBytes() {
    size_t pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The runtime floods the console with lines of a mebibyte each (the longest
// a line may be), then writes one short line: the view shows its end, holds
// a bounded text, and Clear gives the memory back.
TEST(PlayPage, AFloodOfMebibyteLinesKeepsTheConsoleBoundedAndItsLastLineInSight) {
    PlayPage page({.core = true, .config = true});
    page.Frames(3);
    const size_t resident_before = ResidentBytes();
    fs::create_symlink(KS_FAKE_RUNTIME, page.app.path() / "dovo4-probe");
    // 64 lines of 1 MiB: no line end, so the reader cuts them at the limit.
    const size_t flood_lines = 64;
    test::WriteFakeRuntimeScript(page.app.path(),
                                 {"bytes " + std::to_string(flood_lines * ProcessManager::kMaxLineBytes) + " x",
                                  "lines 1 the last line", "exit 0"});
    ASSERT_TRUE(page.ui->LaunchGame());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (page.ui->IsProcessRunning() && std::chrono::steady_clock::now() < until) page.Frames(1);
    ASSERT_FALSE(page.ui->IsProcessRunning());
    page.Frames(3);

    std::vector<std::string> logs = page.ui->GetLogs();
    size_t log_bytes = 0;
    for (const std::string& line : logs) log_bytes += line.size();
    EXPECT_LE(log_bytes, ProcessManager::kMaxLogBytes) << "the log is bounded in bytes";
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "the last line");
    // The view shows every line cut to a sane length, so it stays small.
    const std::string& text = page.ui->ConsoleText();
    EXPECT_LT(text.size(), size_t{1} << 20);
    ASSERT_GE(text.size(), 14u);
    EXPECT_EQ(text.substr(text.size() - 14), "the last line\n");
    std::string unbroken = text;  // without the view's breaks
    std::erase(unbroken, '\n');
    EXPECT_NE(unbroken.find("whole line]"), std::string::npos)
        << "a cut line says so: " << unbroken.substr(2000, 200);
    // The view stands at its end, within the range where a float row
    // position is exact to the pixel.
    ImGuiWindow* view = ConsoleView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Scroll.y, view->ScrollMax.y);
    EXPECT_LT(view->ScrollMax.y, static_cast<float>(1 << 22));
    // Copy still takes the lines whole.
    EXPECT_EQ(page.ui->ConsoleCopyText().size(), [&] {
        size_t bytes = 0;
        for (const std::string& line : logs) bytes += line.size() + 1;
        return bytes;
    }());

    std::vector<std::string>().swap(logs);  // this test's copy goes too
    std::vector<std::string>().swap(logs);  // this test's copy goes too
    page.frames.Click(Centre(page.ui->PlayRects().clear), page.draw);
    EXPECT_TRUE(page.ui->GetLogs().empty());
    EXPECT_EQ(page.ui->ConsoleText(), "");
    EXPECT_LT(page.ui->ConsoleText().capacity(), 4096u) << "the text's memory goes back on Clear";
    const size_t resident_after = ResidentBytes();
    if (!kSanitizedHeap)
        EXPECT_LT(resident_after, resident_before + (size_t{32} << 20))
        << "resident " << (resident_before >> 20) << " MiB before the flood, " << (resident_after >> 20)
        << " MiB after Clear";
}

// The row of `text` at the top of the console view (its rows are a font's
// height apart).
std::string TopRow(const ImGuiWindow* view, const std::string& text) {
    const size_t row = static_cast<size_t>(view->Scroll.y / view->FontRefSize + 0.5f);
    size_t at = 0;
    for (size_t i = 0; i < row && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

// `count` lines of `bytes` bytes, each starting with its number.
std::vector<std::string> NumberedLines(size_t count, size_t bytes, char fill) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        std::string line = std::to_string(i) + " ";
        line.resize(bytes, fill);
        lines.push_back(std::move(line));
    }
    return lines;
}

// The user has selected all of the console's text and scrolled to its middle
// when the log drops its oldest lines (by its line cap, by its byte bound):
// the selection stays on the text still shown, never reaching past the
// text's end (Dear ImGui reads the text between the selection's ends), and
// the view keeps showing the row it showed.
TEST(PlayPage, AConsoleSelectionStaysOnTheShownTextWhenTheLogDropsLines) {
    const struct {
        const char* name;
        std::vector<std::string> before;  // shown and selected
        std::vector<std::string> after;   // then appended: the oldest lines go
    } cases[] = {
        {"line cap", NumberedLines(1999, 60, 'o'), std::vector<std::string>(600, "n")},
        {"byte bound", NumberedLines(15, ProcessManager::kMaxLineBytes, 'o'),
         std::vector<std::string>(2, std::string(ProcessManager::kMaxLineBytes, 'n'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayPage page({.core = true, .config = true});
        page.ui->Processes().AppendLogs(c.before);
        page.Frames(3);
        ImGuiWindow* view = ConsoleView();
        ASSERT_NE(view, nullptr);
        page.frames.Click(view->InnerRect.GetCenter(), page.draw);
        page.frames.PressKey(ImGuiKey_A, page.draw, ImGuiMod_Ctrl);
        const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
        const std::string selected_before = page.ui->ConsoleText();
        ASSERT_EQ(state.ID, ImGui::GetActiveID()) << "the console is being used";
        ASSERT_EQ(static_cast<size_t>(std::max(state.GetSelectionStart(), state.GetSelectionEnd())),
                  selected_before.size()) << "all selected";
        // The user reads the middle of the text.
        ImGui::SetScrollY(view, view->ScrollMax.y / 2.0f);
        page.Frames(2);
        const std::string top_row_before = TopRow(view, selected_before);
        ASSERT_FALSE(top_row_before.empty());

        page.ui->Processes().AppendLogs(c.after);
        page.Frames(2);
        const std::string& text = page.ui->ConsoleText();
        ASSERT_LT(text.size(), selected_before.size()) << "lines were dropped";
        const size_t from = static_cast<size_t>(std::min(state.GetSelectionStart(), state.GetSelectionEnd()));
        const size_t to = static_cast<size_t>(std::max(state.GetSelectionStart(), state.GetSelectionEnd()));
        ASSERT_LE(to, text.size()) << "the selection ends within the text";
        EXPECT_EQ(from, 0u);
        // What stays selected is the kept end of what was selected: the
        // new lines follow it.
        ASSERT_GT(to, 0u);
        EXPECT_EQ(text.substr(0, to), selected_before.substr(selected_before.size() - to));
        EXPECT_EQ(text.substr(to - 1, 2), "\nn");
        EXPECT_EQ(TopRow(view, text), top_row_before) << "the view keeps its place";
    }
}

// Where the console view's top row lies: the number of the log line it
// belongs to (lines "L<n>: ..."; -1 for another line) and its row within it.
struct ConsolePlace {
    int line = -1;
    size_t row = 0;
    bool operator==(const ConsolePlace&) const = default;
};
ConsolePlace TopPlace(const ImGuiWindow* view, const std::string& text) {
    const size_t top = static_cast<size_t>(view->Scroll.y / view->FontRefSize + 0.5f);
    ConsolePlace place;
    size_t at = 0;
    for (size_t row = 0; row <= top && at < text.size(); ++row) {
        if (text.compare(at, 1, "L") == 0 && std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
            place = {std::atoi(text.c_str() + at + 1), 0};
        } else {
            ++place.row;
        }
        at = text.find('\n', at) + 1;
    }
    return place;
}

// The console view across resizes of the window, from what it can be: at its
// end (with more text than it shows, or all of it in sight until the window
// shrinks) or scrolled up by the user's wheel, and the window growing,
// shrinking, narrowing, lowering or going back. A view at its end stays at
// its end; one scrolled up keeps the line it showed at its top, also when
// the lines are broken anew at another width.
TEST(PlayPage, TheConsoleViewKeepsItsEndOrItsPlaceAcrossResizes) {
    enum Start { kAtEnd, kAllInSight, kScrolledUp };
    struct Case {
        const char* name;
        Start start;
        std::vector<ImVec2> sizes;  // the first is the window's size at the start
    };
    const ImVec2 large{1280, 800}, smallest{1024, 600}, lower{1280, 600}, narrower{1024, 800}, huge{1920, 1080};
    const ImVec2 small_800{800, 500}, small_640{640, 400}, tiny{1, 1};
    const Case cases[] = {
        {"at its end, smaller both ways", kAtEnd, {large, smallest}},
        {"at its end, lower", kAtEnd, {large, lower}},
        {"at its end, narrower", kAtEnd, {large, narrower}},
        {"at its end, larger", kAtEnd, {smallest, huge}},
        {"at its end, smaller and back", kAtEnd, {large, smallest, large}},
        {"all in sight, its last line a crash's, smaller", kAllInSight, {large, smallest}},
        {"all in sight, lower", kAllInSight, {large, lower}},
        {"scrolled up, smaller both ways", kScrolledUp, {large, smallest}},
        {"scrolled up, lower", kScrolledUp, {large, lower}},
        {"scrolled up, narrower", kScrolledUp, {large, narrower}},
        {"scrolled up, wider", kScrolledUp, {smallest, huge}},
        {"scrolled up, smaller and back", kScrolledUp, {large, smallest, large}},
        // Below the window's smallest size (a window manager may make it
        // so), where the view shows few rows or none, and back.
        {"at its end, to 1x1 and back", kAtEnd, {large, tiny, smallest}},
        {"at its end, below the smallest size step by step and back", kAtEnd,
         {large, small_800, small_640, tiny, small_640, small_800, smallest, large}},
        {"scrolled up, to 1x1 and back", kScrolledUp, {large, tiny, smallest}},
        {"scrolled up, to 1x1 and back to its size", kScrolledUp, {large, tiny, large}},
        {"scrolled up, to 640x400 and back", kScrolledUp, {large, small_640, smallest}},
        {"scrolled up, to 800x500 and back", kScrolledUp, {large, small_800, large}},
        {"scrolled up, below the smallest size step by step and back", kScrolledUp,
         {large, small_800, small_640, tiny, small_640, small_800, smallest, large}},
        {"scrolled up, lower than the console and back", kScrolledUp, {large, {1280, 300}, large}},
        {"scrolled up, narrower than the console and back", kScrolledUp, {large, {120, 800}, large}},
    };
    // Lines of every length: a third of them broken into several rows, more
    // of them at a smaller width.
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        std::string line = "L" + std::to_string(i) + ":";
        for (int w = 0; w < (i % 3 == 0 ? 40 + i % 17 : 3); ++w) line += " word" + std::to_string(w);
        lines.push_back(std::move(line));
    }
    const std::string crash = "[Launcher Error] The runtime was ended by signal SIGSEGV (a crash)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayPage page({.core = true, .config = true});
        page.frames.io().DisplaySize = c.sizes.front();
        page.Frames(3);
        ImGuiWindow* view = ConsoleView();
        ASSERT_NE(view, nullptr);
        if (c.start == kAllInSight) {
            // Lines up to a row short of the view's height (less its padding).
            const auto rows_shown =
                static_cast<size_t>((view->InnerRect.GetHeight() - 2.0f * 8.0f) / view->FontRefSize);
            const std::string& text = page.ui->ConsoleText();
            const auto rows = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
            ASSERT_GT(rows_shown, rows + 2);
            page.ui->Processes().AppendLogs(std::vector<std::string>(rows_shown - rows - 2, "runtime line"));
            page.ui->Processes().AppendLog(crash);
            page.Frames(3);
            ASSERT_EQ(view->ScrollMax.y, 0.0f) << "all of it in sight";
        } else {
            page.ui->Processes().AppendLogs(lines);
            page.Frames(3);
            ASSERT_GT(view->ScrollMax.y, 0.0f);
            ASSERT_EQ(view->Scroll.y, view->ScrollMax.y);
        }
        ConsolePlace place;
        if (c.start == kScrolledUp) {
            // The user turns the wheel up over the view.
            page.frames.MoveMouse(view->InnerRect.GetCenter(), page.draw);
            page.frames.io().AddMouseWheelEvent(0.0f, 25.0f);
            page.Frames(3);
            place = TopPlace(view, page.ui->ConsoleText());
            ASSERT_LT(view->Scroll.y, view->ScrollMax.y - 10.0f * view->FontRefSize) << "well up";
            ASSERT_GE(place.line, 0);
        }
        for (size_t i = 1; i < c.sizes.size(); ++i) {
            page.frames.io().DisplaySize = c.sizes[i];
            page.Frames(4);
            const std::string& text = page.ui->ConsoleText();
            // A view not drawn (no room for it) or too small to show a row
            // has no place to look at; where it shows rows again, it must
            // have kept it.
            if (view->LastFrameActive != ImGui::GetFrameCount() ||
                view->InnerRect.GetHeight() < 2.0f * 8.0f + view->FontRefSize) {
                EXPECT_FALSE(page.ui->ConsoleSettling()) << "the window may rest, after size " << i;
                continue;
            }
            if (c.start == kScrolledUp) {
                const ConsolePlace now = TopPlace(view, text);
                EXPECT_EQ(now.line, place.line) << "the line it showed at its top, after size " << i;
                EXPECT_LE(now.row, place.row);
                EXPECT_LT(view->Scroll.y, view->ScrollMax.y) << "still up";
            } else {
                EXPECT_EQ(view->Scroll.y, view->ScrollMax.y) << "at its end after size " << i;
            }
            EXPECT_FALSE(page.ui->ConsoleSettling()) << "where it must be, and the window may rest";
        }
        if (c.start == kAllInSight) EXPECT_GT(view->ScrollMax.y, 0.0f) << "no longer all in sight";
        if (c.start != kScrolledUp) {
            const std::string& text = page.ui->ConsoleText();
            const std::string last = c.start == kAllInSight ? crash : lines.back();
            // The view's last row (a long line's end) belongs to the log's last line.
            EXPECT_NE(text.rfind(last.substr(0, 20)), std::string::npos);
        }
    }
}

// A game path of any length leaves the folder's state in sight, left of
// "Change Game...", also at the window's smallest size.
TEST(PlayPage, ALongGamePathLeavesTheGamesStateInSight) {
    const std::string long_name(200, 'p');
    const std::string path = "game/" + long_name + "/" + long_name + "/CUSA55501";
    for (const ImVec2 size : {ImVec2{1024, 600}, ImVec2{1280, 800}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(size.x)) + "x" + std::to_string(static_cast<int>(size.y)));
        LauncherAppFolder app;
        app.GameFolder(path, {.core = true});
        LauncherConfig config;
        config.game_path = path;
        ASSERT_TRUE(config.SaveToFile(app.path() / "kestrane_config.json"));
        LauncherUI ui(app.path(), NoIntelHint());
        ImGuiFrameDriver frames{size};
        frames.Frames(3, [&] { ui.Render(); });
        const PlayPageRects r = ui.PlayRects();
        EXPECT_GT(r.state.max_x, r.state.min_x) << "the state is drawn";
        EXPECT_LE(r.state.max_x, r.change_game.min_x) << "left of Change Game...";
        EXPECT_LE(r.state.max_x, size.x);
        EXPECT_LE(r.state.max_y, r.action.min_y) << "above the action button";
        EXPECT_TRUE(DrewColourIn(frames.LastDrawData(), r.state, ToU32(UITheme::ColorGreen())))
            << "[Ready: gamecore.so] in green";
    }
}

TEST(PlayPage, ConsoleLinesEscapeWhatCannotBeShown) {
    const struct {
        std::string line, shown;
    } cases[] = {
        {"plain\ttab", "plain\ttab\n"},
        // The preparation's summary: one message of several lines.
        {"\n[SUCCESS] done:\n  - gamecore.so", "\n[SUCCESS] done:\n  - gamecore.so\n"},
        {"cr\r", "cr\\x0D\n"},
        {std::string("a\0b", 3), "a\\x00b\n"},
        {"bell\a del\x7f", "bell\\x07 del\\x7F\n"},
        {"Spiel f\xc3\xbcr \xe2\x82\xac", "Spiel f\xc3\xbcr \xe2\x82\xac\n"},  // valid UTF-8 stays
        {"cut \xc3", "cut \\xC3\n"},
        {"lone \x80\xff end", "lone \\x80\\xFF end\n"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80\n"},
    };
    for (const auto& c : cases) {
        std::string text;
        AppendConsoleLine(&text, c.line);
        EXPECT_EQ(text, c.shown);
    }
}

// A long line is cut for the view at its byte limit, never inside a UTF-8
// character, and says how many bytes Copy has beyond the cut.
TEST(PlayPage, ConsoleLinesAreCutForTheViewAtWholeCharacters) {
    const size_t n = kConsoleShownLineBytes;
    const std::string a(n, 'a');
    const auto note = [](size_t more) {
        return " ... [" + std::to_string(more) + " more bytes: Copy takes the whole line]\n";
    };
    const struct {
        const char* name;
        std::string line;
        std::string shown;
    } cases[] = {
        {"at the limit", a, a + "\n"},
        {"at the limit, ending with a 4-byte character", a.substr(4) + "\xF0\x9F\x98\x80",
         a.substr(4) + "\xF0\x9F\x98\x80\n"},
        {"one byte over", a + "b", a + note(1)},
        {"2-byte character across the limit", a.substr(1) + "\xC3\xA9", a.substr(1) + note(2)},
        {"3-byte character across the limit", a.substr(2) + "\xE2\x82\xAC" + "b", a.substr(2) + note(4)},
        {"4-byte character across the limit", a.substr(3) + "\xF0\x9F\x98\x80" + "b", a.substr(3) + note(5)},
        {"4-byte character ending at the limit", a.substr(4) + "\xF0\x9F\x98\x80" + "b",
         a.substr(4) + "\xF0\x9F\x98\x80" + note(1)},
        {"broken byte at the cut", a.substr(1) + "\xFF" + "b", a.substr(1) + "\\xFF" + note(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        AppendShownConsoleLine(&text, c.line);
        EXPECT_EQ(text, c.shown);
    }
}

}  // namespace
}  // namespace ks
