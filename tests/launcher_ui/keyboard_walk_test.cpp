// The whole window by the keyboard alone: Tab goes round every control a
// mouse can use, on every page, with a visible focus mark on each, and
// Space or Enter works the toggles, cards, filters and pages.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/play_text.h"
#include "launcher/ui_theme/ui_theme.h"
#include "temp_dir/temp_dir.h"

namespace ks::keyboard_walk {
namespace {

using test::ImGuiFrameDriver;

LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

bool Same(const ScreenRect& a, const ScreenRect& b) {
    return std::abs(a.min_x - b.min_x) <= 1.0f && std::abs(a.min_y - b.min_y) <= 1.0f &&
           std::abs(a.max_x - b.max_x) <= 1.0f && std::abs(a.max_y - b.max_y) <= 1.0f;
}

std::string Describe(const ScreenRect& r) {
    return std::to_string(static_cast<int>(r.min_x)) + "," + std::to_string(static_cast<int>(r.min_y)) + " " +
           std::to_string(static_cast<int>(r.max_x - r.min_x)) + "x" + std::to_string(static_cast<int>(r.max_y - r.min_y));
}

// The control holding the keyboard focus, where the last frame drew it.
std::optional<ScreenRect> Focused() {
    const ImGuiContext& g = *GImGui;
    if (g.NavId == 0 || g.NavWindow == nullptr) return std::nullopt;
    const ImRect r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
    return ScreenRect{r.Min.x, r.Min.y, r.Max.x, r.Max.y};
}

// Whether the last frame drew the focus colour on or just around `r`.
bool FocusMarkDrawn(const ImDrawData* data, const ScreenRect& r) {
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_NavCursor);
    const float margin = 6.0f;
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour && v.pos.x >= r.min_x - margin && v.pos.x <= r.max_x + margin &&
                v.pos.y >= r.min_y - margin && v.pos.y <= r.max_y + margin)
                return true;
    return false;
}

// Whether `r` is a header of a table with a header row in the last frame.
bool IsTableHeader(const ScreenRect& r) {
    ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        const ImGuiTable* t = g.Tables.TryGetMapData(i);
        if (t == nullptr || !t->IsUsingHeaders || t->LastFrameActive < g.FrameCount - 1) continue;
        if (std::abs(r.min_y - t->OuterRect.Min.y) <= 2.0f && r.min_x >= t->OuterRect.Min.x - 1.0f &&
            r.max_x <= t->OuterRect.Max.x + 1.0f)
            return true;
    }
    return false;
}

// The contrast ratio of two colours (1 the same, 21 black on white), by the
// relative luminance of their sRGB values.
float Contrast(ImU32 a, ImU32 b) {
    auto luminance = [](ImU32 c) {
        auto channel = [&](int shift) {
            const float v = static_cast<float>((c >> shift) & 0xFF) / 255.0f;
            return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        };
        return 0.2126f * channel(IM_COL32_R_SHIFT) + 0.7152f * channel(IM_COL32_G_SHIFT) +
               0.0722f * channel(IM_COL32_B_SHIFT);
    };
    const float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

// Glyphs drawn inside `r` in a colour that can hardly be told from the fill
// drawn under them (in the same draw list, before them).
std::vector<std::string> UnreadableGlyphs(const ImDrawData* data, const ScreenRect& r) {
    struct Fill {
        ImVec2 lo, hi;
        ImU32 colour;
    };
    std::vector<std::string> found;
    for (const ImDrawList* list : data->CmdLists) {
        std::vector<Fill> fills;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            for (unsigned k = 0; k + 6 <= cmd.ElemCount;) {
                const unsigned a = idx[k] + cmd.VtxOffset;
                // One rectangle: corners a..a+3 in two triangles.
                if (idx[k + 1] != idx[k] + 1 || idx[k + 2] != idx[k] + 2 || idx[k + 3] != idx[k] ||
                    idx[k + 4] != idx[k] + 2 || idx[k + 5] != idx[k] + 3) {
                    k += 3;
                    continue;
                }
                k += 6;
                const ImDrawVert* v = &list->VtxBuffer[a];
                ImVec2 lo = v[0].pos, hi = v[0].pos;
                for (int i = 1; i < 4; ++i) lo = ImMin(lo, v[i].pos), hi = ImMax(hi, v[i].pos);
                if (v[0].uv.x == v[2].uv.x && v[0].uv.y == v[2].uv.y) {
                    if ((v[0].col >> IM_COL32_A_SHIFT) >= 200) fills.push_back({lo, hi, v[0].col});
                    continue;
                }
                const ImVec2 centre{(lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f};
                if (centre.x < r.min_x || centre.x > r.max_x || centre.y < r.min_y || centre.y > r.max_y) continue;
                for (auto fill = fills.rbegin(); fill != fills.rend(); ++fill) {
                    if (centre.x < fill->lo.x || centre.x > fill->hi.x || centre.y < fill->lo.y || centre.y > fill->hi.y)
                        continue;
                    if (Contrast(v[0].col, fill->colour) < 2.0f)
                        found.push_back(std::string(list->_OwnerName ? list->_OwnerName : "?") + ": glyph at " +
                                        std::to_string(static_cast<int>(centre.x)) + "," +
                                        std::to_string(static_cast<int>(centre.y)));
                    break;
                }
            }
        }
    }
    return found;
}

struct Window {
    // `fill` puts files into the app folder before the window is made.
    explicit Window(const std::function<void(const testing::TempDir&)>& fill = {}) {
        if (fill) fill(app);
        ui = std::make_unique<LauncherUI>(app.path(), NoIntelHint());
        frames.io().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        UITheme::LoadFonts(frames.io(), 1.0f);
        UITheme::ApplyStyle(1.0f);
        frames.Frames(2, draw);
    }
    void Key(ImGuiKey key) {
        frames.PressKey(key, draw);
        frames.Frames(1, draw);  // a scroll to the new focus settles
    }
    // One Tab round from the focus at hand back to it; `at_stop` sees each
    // place the focus stood (the start too), in the frame that drew it
    // there, after a check of its mark.
    void TabRound(const std::function<void(const ScreenRect&)>& at_stop) {
        const ImGuiID start = GImGui->NavId;
        if (const auto at = Focused()) at_stop(*at);
        for (int i = 0; i < 400; ++i) {
            Key(ImGuiKey_Tab);
            if (GImGui->NavId == start) return;
            const std::optional<ScreenRect> at = Focused();
            if (!at) {
                ADD_FAILURE() << "no focus after " << i + 1 << " Tab presses";
                return;
            }
            EXPECT_TRUE(FocusMarkDrawn(frames.LastDrawData(), *at)) << "no focus mark at " << Describe(*at);
            // Scrolled into sight: what the focus stands on can be seen.
            const ImRect seen = GImGui->NavWindow->ClipRect;
            EXPECT_TRUE(at->max_y > seen.Min.y + 1.0f && at->min_y < seen.Max.y - 1.0f)
                << Describe(*at) << " is out of sight in " << GImGui->NavWindow->Name;
            at_stop(*at);
        }
        ADD_FAILURE() << "Tab never came back to where it started";
    }
    // Tab until `target` (as the last frame drew it) holds the focus.
    bool TabTo(const std::function<ScreenRect()>& target) {
        for (int i = 0; i < 400; ++i) {
            if (const auto at = Focused(); at && Same(*at, target())) return true;
            Key(ImGuiKey_Tab);
        }
        return false;
    }

    testing::TempDir app{"ks_launcher_keys"};
    ImGuiFrameDriver frames{{1280.0f, 800.0f}};
    std::unique_ptr<LauncherUI> ui;
    ImGuiFrameDriver::Draw draw = [this] { ui->Render(); };
};

ScreenRect SidebarRect(int page) {
    const float top = kHeaderHeight + 12.0f + kPageButtonHeight * static_cast<float>(page);
    return {0.0f, top, kSidebarWidth, top + kPageButtonHeight};
}

TEST(KeyboardWalk, EveryPagesControlsAreReachedByTabAndWorkedByKeys) {
    Window w;
    LauncherUI& ui = *w.ui;
    // Into the window: the first Tab focuses its first control.
    w.Key(ImGuiKey_Tab);
    ASSERT_TRUE(Focused().has_value());

    for (int page = 0; page < 7; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        // The page is chosen by its sidebar button and Enter.
        ASSERT_TRUE(w.TabTo([&] { return SidebarRect(page); }));
        w.Key(ImGuiKey_Enter);
        ASSERT_EQ(static_cast<int>(ui.GetTab()), page);
        w.frames.Frames(2, w.draw);  // rectangles of the new page
        std::set<std::string> required;
        // The controls the page drew in this frame, by name.
        auto controls = [&] {
            std::vector<std::pair<std::string, ScreenRect>> expected;
            for (int i = 0; i < 7; ++i) expected.push_back({"page button " + std::to_string(i), SidebarRect(i)});
            // A panel out of view draws nothing unless a key looks for
            // the next control.
            auto control = [&](const char* id) {
                required.insert(id);
                if (const std::optional<ScreenRect> r = ui.ControlRect(id)) expected.push_back({id, *r});
            };
            switch (static_cast<LauncherTab>(page)) {
            case LauncherTab::Play: {
                const PlayPageRects r = ui.PlayRects();
                for (int i = 0; i < 4; ++i) expected.push_back({kPresetCards[i].id, r.cards[i]});
                expected.insert(expected.end(), {{"Change Game...", r.change_game}, {"LAUNCH GAME", r.action},
                                                 {"Copy", r.copy}, {"Clear", r.clear}});
                break;
            }
            case LauncherTab::Settings:
                for (const char* id : {"##Fullscreen", "##DisableVblank", "##WinH", "##ResMode",
                                       "##Force60FPS", "##DisableMotionBlur", "##DisableBloom", "##CapTexStreaming",
                                       "##UnlockAllocLimits", "##OccludeAll", "##RedZoneAot", "##SyncReadbacks"})
                    control(id);
                break;
            case LauncherTab::Patches:
                for (const char* id : {"##MasterPatchSwitch", "Open Patches Folder", "Reload Patches"}) control(id);
                break;
            case LauncherTab::Controls: {
                control("##EnableMouseLook");
                control("##InvertY");
                const ControlsPageRects r = ui.ControlsRects();
                EXPECT_FALSE(r.rows.empty());
                for (const BindingRowRects& row : r.rows) {
                    expected.push_back({row.id + " primary", row.primary});
                    expected.push_back({row.id + " secondary", row.secondary});
                    if (row.clear.max_x > row.clear.min_x) expected.push_back({row.id + " clear", row.clear});
                }
                break;
            }
            case LauncherTab::Trophies: {
                const TrophiesPageRects r = ui.TrophiesRects();
                expected.insert(expected.end(), {{"All", r.filters[0]}, {"Unlocked", r.filters[1]},
                                                 {"Locked", r.filters[2]}, {"Reset Progress", r.reset},
                                                 {"search", r.search}, {"Show Hidden Trophies", r.hidden}});
                for (size_t i = 0; i < r.cards.size(); ++i)
                    expected.push_back({"trophy card " + std::to_string(i), r.cards[i]});
                break;
            }
            case LauncherTab::ManualEdit:
                for (const char* id : {"Copy Command", "##ManualCmd"}) control(id);
                break;
            case LauncherTab::GameSetup:
                for (const char* id : {"##GamePathInput", "Browse Folder...", "Select eboot.bin..."}) control(id);
                break;
            }
            return expected;
        };
        for (const auto& [name, rect] : controls()) required.insert(name);
        std::set<std::string> reached;
        w.TabRound([&](const ScreenRect& stop) {
            for (const auto& [name, rect] : controls())
                if (Same(stop, rect)) reached.insert(name);
            // A header that does nothing when pressed is no stop.
            EXPECT_FALSE(IsTableHeader(stop)) << "a table header at " << Describe(stop);
        });
        for (const std::string& name : required) EXPECT_TRUE(reached.count(name)) << name << " is not reached by Tab";
    }
}

TEST(KeyboardWalk, SpaceAndEnterWorkTheControlsThePageDrawsItself) {
    Window w;
    LauncherUI& ui = *w.ui;
    w.Key(ImGuiKey_Tab);

    // Preset cards: Enter applies the card's preset.
    for (int card = 0; card < 4; ++card) {
        SCOPED_TRACE(kPresetCards[card].id);
        ASSERT_TRUE(w.TabTo([&] { return ui.PlayRects().cards[card]; }));
        w.Key(ImGuiKey_Enter);
        EXPECT_EQ(ui.Config().DetectMatchingPreset(), kPresetCards[card].id);
    }

    // Every checkbox of the Settings page: Space turns it over.
    ASSERT_TRUE(w.TabTo([] { return SidebarRect(1); }));
    w.Key(ImGuiKey_Enter);
    ASSERT_EQ(ui.GetTab(), LauncherTab::Settings);
    w.frames.Frames(2, w.draw);
    for (const char* id : {"##Fullscreen", "##DisableVblank", "##Force60FPS", "##DisableMotionBlur", "##DisableBloom",
                           "##CapTexStreaming", "##UnlockAllocLimits", "##OccludeAll", "##RedZoneAot",
                           "##SyncReadbacks"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(w.TabTo([&] { return ui.ControlRect(id).value_or(ScreenRect{}); }));
        const LauncherConfig before = ui.Config();
        w.Key(ImGuiKey_Space);
        const LauncherConfig once = ui.Config();
        EXPECT_NE(once, before) << "Space changed nothing";
        // Back (the memory unlock leaves its raised budget behind).
        w.Key(ImGuiKey_Space);
        EXPECT_NE(ui.Config(), once) << "a second Space changed nothing";
    }

    // The Controls page's two switches.
    ASSERT_TRUE(w.TabTo([] { return SidebarRect(3); }));
    w.Key(ImGuiKey_Enter);
    w.frames.Frames(2, w.draw);
    ASSERT_TRUE(w.TabTo([&] { return ui.ControlRect("##EnableMouseLook").value_or(ScreenRect{}); }));
    const bool mouse_look = ui.Config().controls.mouse_look;
    w.Key(ImGuiKey_Space);
    EXPECT_NE(ui.Config().controls.mouse_look, mouse_look);
    // A binding slot: Enter starts the capture, the next key is the binding,
    // and Space too can be bound that way without starting another capture.
    auto slot = [&] {
        for (const BindingRowRects& row : ui.ControlsRects().rows)
            if (row.id == "triangle") return row.secondary;
        return ScreenRect{};
    };
    for (const auto& [key, name] : {std::pair{ImGuiKey_K, "K"}, std::pair{ImGuiKey_Space, "Space"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(w.TabTo(slot));
        w.Key(ImGuiKey_Enter);
        EXPECT_EQ(ui.RebindingAction(), "triangle");
        w.Key(key);
        EXPECT_EQ(ui.RebindingAction(), "");
        EXPECT_EQ(ui.Config().controls.key_bindings.at("triangle").second, name);
    }

    // Manual Edit: Copy Command turns into "Copied!" and keeps the focus.
    ASSERT_TRUE(w.TabTo([] { return SidebarRect(5); }));
    w.Key(ImGuiKey_Enter);
    w.frames.Frames(2, w.draw);
    ASSERT_TRUE(w.TabTo([&] { return ui.ControlRect("Copy Command").value_or(ScreenRect{}); }));
    const ImGuiID copy_id = GImGui->NavId;
    w.Key(ImGuiKey_Enter);
    ASSERT_TRUE(ui.ControlRect("Copied!").has_value());
    EXPECT_EQ(GImGui->NavId, copy_id);
    EXPECT_TRUE(GImGui->NavIdIsAlive) << "the focus stays on the button";

    // Trophies: the filters and the hidden switch change the cards shown,
    // Reset Progress opens its question.
    ASSERT_TRUE(w.TabTo([] { return SidebarRect(4); }));
    w.Key(ImGuiKey_Enter);
    w.frames.Frames(2, w.draw);
    const size_t shown = ui.TrophiesRects().cards.size();
    ASSERT_TRUE(w.TabTo([&] { return ui.TrophiesRects().filters[1]; }));
    w.Key(ImGuiKey_Enter);
    EXPECT_EQ(ui.TrophiesRects().cards.size(), 0u) << "Unlocked: none yet";
    ASSERT_TRUE(w.TabTo([&] { return ui.TrophiesRects().filters[0]; }));
    w.Key(ImGuiKey_Enter);
    EXPECT_EQ(ui.TrophiesRects().cards.size(), shown);
    ASSERT_TRUE(w.TabTo([&] { return ui.TrophiesRects().hidden; }));
    w.Key(ImGuiKey_Space);
    EXPECT_EQ(ui.TrophiesRects().cards.size(), 47u) << "the hidden ones shown";
    ASSERT_TRUE(w.TabTo([&] { return ui.TrophiesRects().reset; }));
    w.Key(ImGuiKey_Enter);
    EXPECT_TRUE(ui.TrophiesRects().modal_open);
    // The question opens on the answer that deletes nothing.
    w.frames.Frames(1, w.draw);
    ASSERT_TRUE(Focused().has_value());
    EXPECT_TRUE(Same(*Focused(), ui.TrophiesRects().cancel)) << "focused: " << Describe(*Focused());
    // The question takes the keys: its Cancel closes it.
    ASSERT_TRUE(w.TabTo([&] { return ui.TrophiesRects().cancel; }));
    w.Key(ImGuiKey_Enter);
    EXPECT_FALSE(ui.TrophiesRects().modal_open);
}

// Every control keeps its label readable under the keyboard's focus, which
// gives a button its hovered fill: on every page, with the game folder in
// each state the preparation button has a look for.
TEST(KeyboardWalk, EveryFocusedControlKeepsItsLabelReadable) {
    const std::pair<const char*, std::function<void(const testing::TempDir&)>> folders[] = {
        {"no game", {}},
        {"eboot.bin only", [](const testing::TempDir& app) { app.Write("game/CUSA55501/eboot.bin", "e"); }},
        {"prepared",
         [](const testing::TempDir& app) {
             app.Write("game/CUSA55501/eboot.bin", "e");
             app.Write("game/CUSA55501/gamecore.so", "c");
         }},
    };
    for (const auto& [name, fill] : folders) {
        SCOPED_TRACE(name);
        Window w(fill);
        w.Key(ImGuiKey_Tab);
        for (int page = 0; page < 7; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            ASSERT_TRUE(w.TabTo([&] { return SidebarRect(page); }));
            w.Key(ImGuiKey_Enter);
            w.frames.Frames(2, w.draw);
            w.TabRound([&](const ScreenRect& stop) {
                for (const std::string& glyph : UnreadableGlyphs(w.frames.LastDrawData(), stop))
                    ADD_FAILURE() << "unreadable under focus at " << Describe(stop) << ": " << glyph;
            });
        }
    }
}

}  // namespace
}  // namespace ks::keyboard_walk
