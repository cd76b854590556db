// The window object: its start-up log, its sidebar and its saving, driven
// through headless frames with the mouse.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <fstream>
#include <set>
#include <regex>

#include <imgui_internal.h>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/settings_rules.h"
#include "launcher/ui_theme/ui_theme.h"
#include "launcher_fixture/path_failures.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

using test::ImGuiFrameDriver;
using testing::TempDir;

const ImVec2 kDisplay{1280.0f, 800.0f};

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

// The log lines without their "[HH:MM:SS] " prefix (which is checked).
std::vector<std::string> Texts(const LauncherUI& ui) {
    std::vector<std::string> texts;
    const std::regex timed(R"(\[\d\d:\d\d:\d\d\] (.*))");
    for (const std::string& line : ui.GetLogs()) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, timed)) << line;
        texts.push_back(m[1]);
    }
    return texts;
}

TEST(LauncherWindow, StartupLinesFollowWhatTheGameFolderHolds) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        bool intel;
        std::vector<std::string> lines;
    };
    const std::string platform = "Platform: Linux / Windows x86-64 (Vulkan GPU translation).";
    const std::string profile = "Active profile: Original 1080p 30 FPS (PS4 Base experience).";
    const std::string intel =
        "[Hardware] Intel CPU on Windows detected (11th+ Gen may require Red Zone AOT Protection "
        "if crashing).";
    const Case cases[] = {
        {"empty app folder", {}, false,
         {"Kestrane Launcher initialized.",
          "Warning: Game files not found in game/CUSA55501. Use 'Game Setup' tab to locate game.",
          platform, profile}},
        {"eboot alone", {"game/CUSA55501/eboot.bin"}, false,
         {"Kestrane Launcher initialized.",
          "Checking game/CUSA55501: eboot.bin detected. Preparation required in Game Setup.",
          platform, profile}},
        {"boot image in the app folder", {"game/CUSA55501/eboot.bin", "gamecore.so"}, true,
         {"Kestrane Launcher initialized.", intel,
          "Checking game/CUSA55501: gamecore.so detected (ELF linked).", platform, profile}},
        {"boot image in the build output", {"out/dovo4-build/gamecore.so"}, false,
         {"Kestrane Launcher initialized.",
          "Checking game/CUSA55501: gamecore.so detected (ELF linked).", platform, profile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app("ks_launcher_ui");
        for (const char* f : c.files) app.Write(f, "x");
        LauncherUIDeps deps;
        deps.show_intel_hint = [&] { return c.intel; };
        LauncherUI ui(app.path(), deps);
        EXPECT_EQ(Texts(ui), c.lines);
        EXPECT_EQ(ui.StatusMessage(), "Ready");
        EXPECT_FALSE(std::filesystem::exists(app.path() / "kestrane_config.json"));
    }
}

TEST(LauncherWindow, ActiveProfileComesFromTheSavedSettings) {
    struct Case {
        const char* preset;
        bool manual_override;
        const char* line;
    };
    const Case cases[] = {
        {"neo_60", false, "Active profile: Neo 60 fps (1440p -> 4K Reconstructed, KS_NEO_MODE=1)."},
        {"1080p_60", false, "Active profile: 1080p 60 FPS (Native 1080p, Forced 60 FPS)."},
        {"deck_720", false, "Active profile: Steam Deck 720p (30 FPS, Blur=off, Bloom=off)."},
        {"neo_60", true, "Active profile: Custom configuration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        TempDir app("ks_launcher_ui");
        LauncherConfig config;
        config.ApplyPreset(c.preset);
        config.manual_override.enabled = c.manual_override;
        config.manual_override.custom_command = "./dovo4-probe gamecore.so";
        ASSERT_TRUE(config.SaveToFile(app.path() / "kestrane_config.json"));
        LauncherUI ui(app.path(), NoIntelHint());
        EXPECT_EQ(Texts(ui).back(), c.line);
    }
}

// The middle of sidebar button `index` at scale `s`.
ImVec2 SidebarButton(int index, float s) {
    return {kSidebarWidth * s / 2.0f,
            kHeaderHeight * s + 12.0f * s + kPageButtonHeight * s * (index + 0.5f)};
}

TEST(LauncherWindow, SidebarClickSelectsEachPage) {
    for (float s : {1.0f, 1.5f}) {
        SCOPED_TRACE(s);
        TempDir app("ks_launcher_ui");
        ImGuiFrameDriver frames({kDisplay.x * s, kDisplay.y * s});
        UITheme::LoadFonts(frames.io(), s);
        UITheme::ApplyStyle(s);
        LauncherUI ui(app.path(), NoIntelHint());
        ui.SetScale(s);
        auto draw = [&] { ui.Render(); };
        frames.Frame(draw);
        // Last to first, so that every click changes the page.
        for (int i = 6; i >= 0; --i) {
            frames.Click(SidebarButton(i, s), draw);
            EXPECT_EQ(static_cast<int>(ui.GetTab()), i);
        }
        // The header is no button.
        frames.Click({kSidebarWidth * s / 2.0f, kHeaderHeight * s / 2.0f}, draw);
        EXPECT_EQ(ui.GetTab(), LauncherTab::Play);
    }
}

// A frame that leaves a font pushed past the end of its window, and one
// that ends a window too many.
void DrawFrameWithFontLeftPushed() {
    ImGuiFrameDriver frames(kDisplay);
    frames.Frame([] {
        ImGui::Begin("Panel");
        ImGui::PushFont(nullptr, 20.0f);
        ImGui::End();
    });
}
void DrawFrameWithAnEndTooMany() {
    ImGuiFrameDriver frames(kDisplay);
    frames.Frame([] { ImGui::End(); });
}

TEST(LauncherWindow, DearImGuiErrorsFailTheTestThatDrewThem) {
    EXPECT_NONFATAL_FAILURE(DrawFrameWithFontLeftPushed(), "Missing PopFont()");
    EXPECT_NONFATAL_FAILURE(DrawFrameWithAnEndTooMany(), "Calling End() too many times!");
}

ImVec2 SaveButton(float s) {
    return {kDisplay.x - 24.0f * s - 45.0f * s, kDisplay.y - kFooterHeight * s / 2.0f};
}

TEST(LauncherWindow, FooterSaveReportsTheRealResult) {
    struct Case {
        bool folder_in_the_way;  // the settings path is a folder: the save fails
        const char* status;
        const char* log_start;
    };
    const Case cases[] = {
        {false, "Configuration saved successfully.",
         "[Launcher] Configuration saved to kestrane_config.json."},
        {true, "Configuration could not be saved.", "[Launcher Warning] Settings were not saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TempDir app("ks_launcher_ui");
        const auto settings = app.path() / "kestrane_config.json";
        if (c.folder_in_the_way) std::filesystem::create_directory(settings);
        ImGuiFrameDriver frames(kDisplay);
        UITheme::LoadFonts(frames.io(), 1.0f);
        UITheme::ApplyStyle(1.0f);
        {
            LauncherUI ui(app.path(), NoIntelHint());
            ui.MutableConfig().audio.volume = 250;
            auto draw = [&] { ui.Render(); };
            frames.Frame(draw);
            frames.Click(SaveButton(1.0f), draw);
            EXPECT_EQ(ui.StatusMessage(), c.status);
            EXPECT_EQ(Texts(ui).back().rfind(c.log_start, 0), 0u) << Texts(ui).back();
        }
        if (!c.folder_in_the_way) {
            EXPECT_EQ(LauncherConfig::LoadFromFile(settings).audio.volume, 250);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(settings));
        }
    }
}

TEST(LauncherWindow, SavingKeepsStoredTextsLongerThanTheEditBuffers) {
    struct Case {
        size_t path_length;
        size_t command_length;
    };
    const Case cases[] = {{1023, 4095}, {1024, 4096}, {1500, 9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path_length);
        TempDir app("ks_launcher_ui");
        const auto settings = app.path() / "kestrane_config.json";
        LauncherConfig config;
        config.game_path = std::string(c.path_length, 'g');
        config.manual_override.enabled = true;
        config.manual_override.custom_command = std::string(c.command_length, 'c');
        ASSERT_TRUE(config.SaveToFile(settings));
        {
            LauncherUI ui(app.path(), NoIntelHint());
            EXPECT_TRUE(ui.SaveConfig());
        }  // and once more on the way out
        const LauncherConfig saved = LauncherConfig::LoadFromFile(settings);
        EXPECT_EQ(saved.game_path, config.game_path);
        EXPECT_EQ(saved.manual_override.custom_command, config.manual_override.custom_command);
    }
}

TEST(LauncherWindow, DroppedPathsQueueTheirGameFolder) {
    TempDir app("ks_launcher_ui");
    app.Write("drops/second/CUSA55502/eboot.bin", "x");
    app.Write("drops/both/CUSA55501/eboot.bin", "x");
    app.Write("drops/both/CUSA55502/eboot.bin", "x");
    app.Write("drops/plain/readme.txt", "x");
    const auto drops = app.path() / "drops";
    struct Case {
        std::filesystem::path dropped;
        std::filesystem::path queued;
    };
    const Case cases[] = {
        {drops / "second", drops / "second" / "CUSA55502"},
        {drops / "both", drops / "both" / "CUSA55501"},
        {drops / "plain", drops / "plain"},
        {drops / "plain" / "readme.txt", drops / "plain"},
        {drops / "missing" / "eboot.bin", drops / "missing"},
    };
    LauncherUI ui(app.path(), NoIntelHint());
    for (const Case& c : cases) {
        ui.HandleFileDrop(c.dropped.c_str());
        EXPECT_EQ(ui.PendingGamePath(), c.queued.string());
    }
    ImGuiFrameDriver frames(kDisplay);
    UITheme::LoadFonts(frames.io(), 1.0f);
    frames.Frame([&] { ui.Render(); });  // the next frame applies it
    EXPECT_EQ(ui.PendingGamePath(), "");
    EXPECT_EQ(ui.Config().game_path, (drops / "missing").string());
}

}  // namespace
}  // namespace ks

namespace ks {
namespace {

// Text cut at the side of the region it is drawn in: glyph corners left or
// right of their draw command's clip rectangle (lines, fills and borders use
// the atlas' white pixel and line texels and are passed over).
std::vector<std::string> ClippedText(const ImDrawData* data) {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImVec2 line_uv_min = atlas->TexUvWhitePixel, line_uv_max = atlas->TexUvWhitePixel;
    for (const ImVec4& uv : atlas->TexUvLines) {
        line_uv_min = ImMin(line_uv_min, ImVec2(ImMin(uv.x, uv.z), ImMin(uv.y, uv.w)));
        line_uv_max = ImMax(line_uv_max, ImVec2(ImMax(uv.x, uv.z), ImMax(uv.y, uv.w)));
    }
    std::vector<std::string> found;
    for (const ImDrawList* list : data->CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
                if (v.uv.x >= line_uv_min.x && v.uv.x <= line_uv_max.x && v.uv.y >= line_uv_min.y &&
                    v.uv.y <= line_uv_max.y)
                    continue;
                const ImVec4& r = cmd.ClipRect;
                // Cut at the top or bottom is what a scrolled list shows.
                if (v.pos.x >= r.x - 0.5f && v.pos.x <= r.z + 0.5f) continue;
                found.push_back(std::string(list->_OwnerName ? list->_OwnerName : "?") + " at " +
                                std::to_string(v.pos.x) + "," + std::to_string(v.pos.y) + " clip " +
                                std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.z) +
                                "," + std::to_string(r.w));
                break;
            }
        }
    }
    return found;
}

// Text cut inside its widget (a button's label, a dropdown's choice): Dear
// ImGui trims such glyphs to the widget, which leaves them with texture
// corners that belong to no glyph of any font size drawn.
std::vector<std::string> TrimmedGlyphs(const ImDrawData* data) {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    std::set<std::array<float, 4>> glyphs;
    for (int i = 0; i < atlas->Builder->BakedPool.Size; ++i)
        for (const ImFontGlyph& g : atlas->Builder->BakedPool[i].Glyphs) glyphs.insert({g.U0, g.V0, g.U1, g.V1});
    std::vector<std::string> found;
    for (const ImDrawList* list : data->CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            for (unsigned k = 0; k + 6 <= cmd.ElemCount;) {
                const unsigned a = idx[k];
                // A glyph is one rectangle: corners a..a+3 in two triangles.
                if (idx[k + 1] != a + 1 || idx[k + 2] != a + 2 || idx[k + 3] != a || idx[k + 4] != a + 2 ||
                    idx[k + 5] != a + 3) {
                    k += 3;
                    continue;
                }
                k += 6;
                const ImDrawVert& lo = list->VtxBuffer[cmd.VtxOffset + a];
                const ImDrawVert& hi = list->VtxBuffer[cmd.VtxOffset + a + 2];
                if (lo.uv.x == hi.uv.x || lo.uv.y == hi.uv.y) continue;  // a solid shape
                if (glyphs.count({lo.uv.x, lo.uv.y, hi.uv.x, hi.uv.y})) continue;
                found.push_back(std::string(list->_OwnerName ? list->_OwnerName : "?") + ": glyph trimmed at " +
                                std::to_string(lo.pos.x) + "," + std::to_string(lo.pos.y));
            }
        }
    }
    return found;
}

// Content that runs past the right edge of the window it is in, in windows
// that do not scroll sideways (text boxes scroll with their caret).
std::vector<std::string> ContentPastTheRightEdge() {
    std::vector<std::string> found;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active || w->SkipItems || (w->Flags & ImGuiWindowFlags_HorizontalScrollbar)) continue;
        if (std::string(w->Name).find("##ConsoleLogBuffer") != std::string::npos ||
            std::string(w->Name).find("##ManualCmd") != std::string::npos)
            continue;
        const float over = w->DC.CursorMaxPos.x - w->InnerClipRect.Max.x;
        // The frame's regions meet on whole pixels: one is rounding.
        if (over > 1.0f) found.push_back(std::string(w->Name) + " by " + std::to_string(over));
    }
    return found;
}

// Every page as the program shows it at 1280x800: on the third frame, when
// the program takes its screenshot, and once settled.
TEST(LauncherWindow, EveryPageFitsItsTextAt1280x800) {
    for (float s : {1.0f}) {
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(std::to_string(s) + " page " + std::to_string(i));
            TempDir app("ks_launcher_ui");
            // Both titles found beside the launcher's folder: two long "Use:"
            // buttons beside the drop hint.
            app.Write("game/CUSA55501/eboot.bin", "x");
            app.Write("game/CUSA55502/eboot.bin", "x");
            std::filesystem::create_directory(app.path() / "launcher");
            ImGuiFrameDriver frames({kDisplay.x * s, kDisplay.y * s});
            UITheme::LoadFonts(frames.io(), s);
            UITheme::ApplyStyle(s);
            LauncherUI ui(app.path() / "launcher", NoIntelHint());
            ui.SetScale(s);
            ui.SetTab(static_cast<LauncherTab>(i));
            // Console lines far wider than the view, with spaces and without.
            std::string words;
            for (int w = 0; w < 80; ++w) words += "word" + std::to_string(w) + " ";
            ui.Processes().AppendLogs({words, std::string(700, 'z'), "after"});
            auto draw = [&] { ui.Render(); };
            for (int frame = 1; frame <= 10; ++frame) {
                frames.Frame(draw);
                if (frame != 3 && frame != 10) continue;
                for (const std::string& f : ClippedText(frames.LastDrawData())) ADD_FAILURE() << "frame " << frame << ": " << f;
                for (const std::string& f : TrimmedGlyphs(frames.LastDrawData())) ADD_FAILURE() << "frame " << frame << ": " << f;
                for (const std::string& f : ContentPastTheRightEdge()) ADD_FAILURE() << "frame " << frame << ": " << f;
            }
            // A dropdown drops the glyphs of a choice that do not fit
            // before its arrow whole, which leaves nothing trimmed to see:
            // every choice must fit.
            if (static_cast<LauncherTab>(i) == LauncherTab::Settings) {
                float widest = 0.0f, arrow = 0.0f;
                frames.Frame([&] {
                    draw();
                    for (const ResolutionModeRow& mode : kResolutionModes)
                        widest = std::max(widest, ImGui::CalcTextSize(mode.label).x);
                    arrow = ImGui::GetFontSize() + 2.0f * 6.0f * s;  // the frame's height
                });
                const auto combo = ui.ControlRect("##ResMode");
                ASSERT_TRUE(combo.has_value());
                EXPECT_GE(combo->max_x - combo->min_x, widest + 2.0f * 10.0f * s + arrow) << "Resolution Mode";
            }
        }
    }
}

// A settings path that cannot take the settings is said at start-up, in the
// header and the console, before any change; a read-only file is left as
// it is by every save.
TEST(LauncherWindow, SettingsThatCannotBeSavedAreSaidAtStartAndAReadOnlyFileIsKept) {
    struct Case {
        const char* name;
        int kind;  // 0 a good file, 1 a folder, 2 a read-only file
        std::string notice;
    };
    const Case cases[] = {
        {"good file", 0, ""},
        {"folder", 1,
         "kestrane_config.json could not be read (it is a folder); the default settings are in use and no "
         "change is saved over it."},
        {"read-only file", 2,
         "Settings could not be saved to kestrane_config.json (the file is read-only); the changes are kept "
         "while the launcher runs, every change and closing the launcher try again, and they are lost if the "
         "file still cannot be written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app("ks_launcher_ui");
        const auto settings = app.path() / "kestrane_config.json";
        LauncherConfig stored;
        stored.audio.volume = 300;
        if (c.kind == 1) std::filesystem::create_directory(settings);
        if (c.kind != 1) ASSERT_TRUE(stored.SaveToFile(settings));
        if (c.kind == 2) ASSERT_EQ(::chmod(settings.c_str(), 0444), 0);
        std::string before;
        if (c.kind != 1) before = ReadText(settings);
        {
            LauncherUI ui(app.path(), NoIntelHint());
            if (c.notice.empty()) {
                EXPECT_TRUE(ui.FileNotices().empty());
            } else {
                EXPECT_EQ(ui.FileNotices(), std::vector<std::string>{c.notice});
                const std::vector<std::string> lines = Texts(ui);
                EXPECT_NE(std::find(lines.begin(), lines.end(), "[Launcher Warning] " + c.notice), lines.end());
            }
            ui.MutableConfig().audio.volume = 450;
            EXPECT_EQ(ui.SaveConfig(), c.kind == 0);
        }
        if (c.kind == 2) {
            EXPECT_EQ(ReadText(settings), before) << "the read-only file is kept";
            struct stat st {};
            ASSERT_EQ(::stat(settings.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0444u);
        }
        if (c.kind == 0) EXPECT_EQ(LauncherConfig::LoadFromFile(settings).audio.volume, 450);
    }
}

// A settings file that is there, or may be, but gives no text holds the
// user's settings, which this run never saw: no save replaces it, not a
// change, not closing, not after it can be read again; only once nothing is
// at its path does saving resume. Its notice names why.
TEST(LauncherWindow, ASettingsFileThatCannotBeReadIsNeverWrittenOver) {
    enum Kind {
        kGood,           // read and saved as always
        kWriteOnly,      // mode 0200, to a plain user for real
        kInputOutput,    // every call on it fails with EIO
        kLinkToNothing,  // a link into a share that is away
        kBackLater,      // EIO at start, readable again before the changes
        kRemovedLater,   // EIO at start, then removed by the user
    };
    const struct {
        const char* name;
        Kind kind;
        const char* why;  // in the notice; "" for none
    } cases[] = {
        {"a good file", kGood, ""},
        {"a file the user may write but not read", kWriteOnly, "permission denied"},
        {"a file whose reads give input/output errors", kInputOutput, "input/output error"},
        {"a link that leads to nothing", kLinkToNothing, "the link "},
        {"a file that reads again before the changes", kBackLater, "input/output error"},
        {"a file removed during the run", kRemovedLater, "input/output error"},
    };
    const std::string stored = "{\"audio\": {\"volume\": 300}, \"preset\": \"mine\"}\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app("ks_launcher_ui");
        const std::filesystem::path settings = app.path() / "kestrane_config.json";
        const std::filesystem::path away = app.path() / "share" / "kestrane_config.json";
        if (c.kind == kLinkToNothing)
            std::filesystem::create_symlink(away, settings);
        else
            app.Write("kestrane_config.json", stored);
        std::optional<testing::PathFailure> failure;
        std::optional<testing::PlainUserFiles> plain;
        if (c.kind == kInputOutput || c.kind == kBackLater || c.kind == kRemovedLater)
            failure.emplace(settings, EIO);
        if (c.kind == kWriteOnly) {
            testing::OpenToPlainUser(app.path());
            testing::MakeWriteOnlyToPlainUser(settings);
            plain.emplace();
            if (!plain->Reaches(app.path())) GTEST_SKIP() << plain->Why();
        }
        {
            LauncherUI ui(app.path(), NoIntelHint());
            if (c.kind == kBackLater || c.kind == kRemovedLater) failure.reset();
            if (c.kind == kRemovedLater) std::filesystem::remove(settings);
            std::vector<std::string> notices = ui.FileNotices();
            if (*c.why == '\0') {
                EXPECT_TRUE(notices.empty());
            } else {
                EXPECT_EQ(notices.size(), 1u);
                if (notices.empty()) notices.emplace_back();
                EXPECT_EQ(notices[0].rfind(std::string("kestrane_config.json could not be read (") + c.why, 0), 0u)
                    << notices[0];
                EXPECT_TRUE(notices[0].ends_with("); the default settings are in use and no change is saved over it."))
                    << notices[0];
                const std::vector<std::string> lines = Texts(ui);
                EXPECT_NE(std::find(lines.begin(), lines.end(), "[Launcher Warning] " + notices[0]), lines.end());
            }
            ui.MutableConfig().audio.volume = 450;
            EXPECT_EQ(ui.SaveConfig(), c.kind == kGood || c.kind == kRemovedLater);
            if (c.kind == kRemovedLater) EXPECT_TRUE(ui.FileNotices().empty()) << "saved again";
        }  // closing saves too
        plain.reset();
        failure.reset();
        if (c.kind == kGood || c.kind == kRemovedLater) {
            EXPECT_EQ(LauncherConfig::LoadFromFile(settings).audio.volume, 450);
        } else if (c.kind == kLinkToNothing) {
            EXPECT_TRUE(std::filesystem::is_symlink(settings)) << "the link stays";
            EXPECT_EQ(std::filesystem::read_symlink(settings), away);
            EXPECT_FALSE(std::filesystem::exists(away));
        } else {
            ::chmod(settings.c_str(), 0600);
            EXPECT_EQ(ReadText(settings), stored) << "the user's settings are kept";
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(app.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.starts_with("kestrane_config.json."); }),
                  0)
            << "no temporary or copy left";
    }
}

// A page opens at its top, wherever the page before was scrolled to.
TEST(LauncherWindow, APageOpensAtItsTop) {
    TempDir app("ks_launcher_ui");
    ImGuiFrameDriver frames(kDisplay);
    UITheme::LoadFonts(frames.io(), 1.0f);
    UITheme::ApplyStyle(1.0f);
    LauncherUI ui(app.path(), NoIntelHint());
    ui.SetTab(LauncherTab::Settings);
    auto draw = [&] { ui.Render(); };
    frames.Frames(6, draw);  // the panels take their heights over a few frames
    ImGuiWindow* content = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
        const std::string name = w->Name;  // not one of the area's own children
        const size_t at = name.find("LauncherContentArea");
        if (at != std::string::npos && name.find('/', at) == std::string::npos) content = w;
    }
    ASSERT_NE(content, nullptr);
    ASSERT_GT(content->ScrollMax.y, 200.0f);
    ImGui::SetScrollY(content, 200.0f);
    frames.Frames(2, draw);
    ASSERT_EQ(content->Scroll.y, 200.0f);
    frames.Click(SidebarButton(3, 1.0f), draw);  // Controls, longer than the view too
    ASSERT_EQ(ui.GetTab(), LauncherTab::Controls);
    // The frame of the click drew the new page, at its top.
    ASSERT_GT(content->ScrollMax.y, 200.0f);
    EXPECT_EQ(content->Scroll.y, 0.0f);
}

// The Game Setup page at the smallest window with both titles found: the
// drop hint goes under the "Use:" buttons instead of past the panel's edge.
TEST(LauncherWindow, GameSetupFitsTheDropHintInTheSmallestWindow) {
    TempDir app("ks_launcher_ui");
    app.Write("game/CUSA55501/eboot.bin", "x");
    app.Write("game/CUSA55502/eboot.bin", "x");
    ImGuiFrameDriver frames({1024.0f, 600.0f});
    UITheme::LoadFonts(frames.io(), 1.0f);
    UITheme::ApplyStyle(1.0f);
    LauncherUI ui(app.path(), NoIntelHint());
    ui.SetTab(LauncherTab::GameSetup);
    frames.Frames(3, [&] { ui.Render(); });
    for (const std::string& f : ClippedText(frames.LastDrawData())) ADD_FAILURE() << f;
    for (const std::string& f : TrimmedGlyphs(frames.LastDrawData())) ADD_FAILURE() << f;
    for (const std::string& f : ContentPastTheRightEdge()) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace ks
