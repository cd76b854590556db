// One frame of the window: the root window and its four regions.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/startup_text.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"

namespace ks {
namespace {

// Packed colours for shapes and text drawn straight into a draw list; the style stack is given
// UITheme's colours instead.
constexpr ImU32 kEdgeLine = IM_COL32(56, 56, 56, 255);
constexpr ImU32 kSelectedFill = IM_COL32(36, 36, 36, 255);
constexpr ImU32 kHoveredFill = IM_COL32(43, 43, 43, 255);
constexpr ImU32 kSelectionBar = IM_COL32(0, 210, 255, 255);
constexpr ImU32 kIdleLabel = IM_COL32(208, 208, 208, 255);
constexpr ImU32 kBadgeFill = IM_COL32(56, 40, 0, 255);
constexpr ImU32 kBadgeText = IM_COL32(227, 179, 65, 255);
constexpr const char* kBadge = "[!] CUSTOM COMMAND LINE ACTIVE";

// A region of the root window: a child window with the sidebar colours.
void BeginRegion(const char* id, ImVec2 size, ImVec4 background, ImVec2 padding, bool scrollbar,
                 ImGuiChildFlags extra_flags) {
    // These two colours and two variables stay pushed until EndRegion, so each BeginRegion needs
    // its EndRegion in the same frame, even when the child is clipped and BeginChild returns
    // false.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
    ImGui::PushStyleColor(ImGuiCol_Border, UITheme::BorderDim());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    // Flattened: Tab and the arrows move between the regions as within one.
    ImGui::BeginChild(id, size, extra_flags | ImGuiChildFlags_NavFlattened,
                      scrollbar ? 0 : ImGuiWindowFlags_NoScrollbar);
}

// The counts must equal the pushes in BeginRegion; a push added there without a pop here would
// leak into the rest of the frame.
void EndRegion() {
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

}  // namespace

// The order is the order of the sidebar. Each label is both the drawn text and the Dear ImGui ID
// of its button, so labels must differ. RenderContentArea calls the member function of the row
// whose tab is current.
const LauncherUI::PageSlot LauncherUI::kPages[7] = {
    {"Play", LauncherTab::Play, &LauncherUI::RenderPlayTab},
    {"Settings", LauncherTab::Settings, &LauncherUI::RenderSettingsTab},
    {"Patches", LauncherTab::Patches, &LauncherUI::RenderPatchesTab},
    {"Controls", LauncherTab::Controls, &LauncherUI::RenderControlsTab},
    {"Trophies", LauncherTab::Trophies, &LauncherUI::RenderTrophiesTab},
    {"Manual Edit", LauncherTab::ManualEdit, &LauncherUI::RenderManualEditTab},
    {"Game Setup", LauncherTab::GameSetup, &LauncherUI::RenderGameSetupTab},
};

// State changes come first and drawing second: a queued game folder and the automatic launch are
// dealt with before any region is laid out, so the whole frame shows their outcome.
void LauncherUI::Render() {
    SetCurrentUiScale(scale_);
    // Applies a folder queued by a dialog or a drop before the automatic launch below, which then
    // starts from the new folder.
    ProcessPendingUpdates();
    if (auto_launch_pending_) {
        // Cleared before the attempt, so a launch that fails is not tried again on every frame.
        auto_launch_pending_ = false;
        Log("[Launcher] Auto-launch flag (--playnow) detected.");
        LaunchGame();
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // Lets the regions touch the window's edges. Begin reads the padding at once, so it is popped
    // right after and does not reach the windows inside.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::Begin("LauncherRootWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     // The frame is cleared to the window colour already:
                     // filling it again would only cost time.
                     ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    const float s = scale_;
    const float w = viewport->WorkSize.x;
    const float h = viewport->WorkSize.y;
    const float header = kHeaderHeight * s;
    const float footer = kFooterHeight * s;
    const float sidebar = kSidebarWidth * s;
    // The sidebar and the content share what the two bars leave: 720 high with bars of 64 and 56
    // leaves 600.
    const float middle = h - header - footer;

    // Each region is placed by hand, in window coordinates, because the normal layout would put
    // item spacing between them.
    ImGui::SetCursorPos({0.0f, 0.0f});
    RenderHeader(w, header);
    ImGui::SetCursorPos({0.0f, header});
    RenderSidebar(sidebar, middle);
    ImGui::SetCursorPos({sidebar, header});
    RenderContentArea(w - sidebar, middle);
    ImGui::SetCursorPos({0.0f, h - footer});
    RenderFooter(w, footer);
    ImGui::End();
}

void LauncherUI::RenderHeader(float width, float height) {
    const float s = scale_;
    BeginRegion("LauncherHeader", {width, height}, UITheme::BgSidebar(), {24.0f * s, 0.0f}, false, 0);
    const ImVec2 origin = ImGui::GetWindowPos();
    // Draw lists use screen coordinates, hence the origin. The line sits one pixel above the lower
    // edge, as at the edge itself the child's clipping would hide it.
    ImGui::GetWindowDrawList()->AddLine({origin.x, origin.y + height - 1.0f},
                                        {origin.x + width, origin.y + height - 1.0f}, kEdgeLine);
    ImGui::SetCursorPos({24.0f * s, (height - 28.0f * s) / 2.0f});
    {
        // The braces end the title font before the notices choose their own.
        ScopedFont font(LauncherFonts::Title);
        ImGui::TextColored(UITheme::TextPrimary(), "Kestrane");
    }
    DrawFileNotices(width, height);
    EndRegion();
}

// Shows the first notice and a count of the others, with all of them in the tooltip. Three notices
// give the first one's text followed by "(+2 more in the console log)".
void LauncherUI::DrawFileNotices(float width, float height) {
    const std::vector<std::string> notices = FileNotices();
    if (notices.empty()) return;
    const float s = scale_;
    ScopedFont font(LauncherFonts::Small);
    std::string text = "[!] " + notices.front();
    if (notices.size() > 1) text += " (+" + std::to_string(notices.size() - 1) + " more in the console log)";
    // Beside the title, wrapped onto the lines the header has room for.
    const float left = 170.0f * s;
    const float wrap = width - left - 24.0f * s;
    const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
    // Text taller than the header starts at its top instead of above it, so the beginning stays
    // readable.
    ImGui::SetCursorPos({left, std::max(0.0f, (height - size.y) / 2.0f)});
    // CalcTextSize takes a width, but this takes a position in the window. At scale 1 and 1280
    // wide, left is 170 and wrap 1086, so lines break at 1256.
    ImGui::PushTextWrapPos(left + wrap);
    // Notices can contain paths and system messages, so they are passed as an argument; a percent
    // sign in one would otherwise be read as a format.
    ImGui::TextColored(UITheme::ColorWarn(), "%s", text.c_str());
    ImGui::PopTextWrapPos();
    // Reads the rectangle of the last item, as the hover test below does, so both must directly
    // follow the text.
    RememberControlRect("##FileNotices");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        for (const std::string& notice : notices) ImGui::TextUnformatted(notice.c_str());
        ImGui::EndTooltip();
    }
}

void LauncherUI::RenderSidebar(float width, float height) {
    const float s = scale_;
    // A child without a border ignores its window padding unless this flag is set, and the first
    // tab would lose its gap at the top.
    BeginRegion("LauncherSidebar", {width, height}, UITheme::BgSidebar(), {0.0f, 12.0f * s}, false,
                ImGuiChildFlags_AlwaysUseWindowPadding);
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddLine({origin.x + width - 1.0f, origin.y},
                                        {origin.x + width - 1.0f, origin.y + height}, kEdgeLine);
    // Without spacing the tabs adjoin and leave no strip between them that ignores clicks.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    for (const PageSlot& page : kPages) DrawNavTab(page, width);
    ImGui::PopStyleVar();
    EndRegion();
}

// An invisible button handles the input and all that is visible is painted over its rectangle.
void LauncherUI::DrawNavTab(const PageSlot& page, float width) {
    const float s = scale_;
    const float height = kPageButtonHeight * s;
    // Read before the click is handled, so the highlight follows one frame later, while the
    // content area, drawn after the sidebar, already shows the new page.
    const bool selected = current_tab_ == page.tab;
    const ImVec2 lo = ImGui::GetCursorScreenPos();
    const ImVec2 hi{lo.x + width, lo.y + height};
    // Invisible buttons are left out of keyboard navigation unless EnableNav is given.
    if (ImGui::InvisibleButton(page.label, {width, height}, ImGuiButtonFlags_EnableNav)) {
        // A binding slot still waiting for a key is given up, or the next key pressed on another
        // page could be taken for it.
        rebinding_action_.clear();
        // The focus stays on this button, which every page shows.
        OpenPage(page.tab, false);
        // Runs on a click on the open Trophies tab too, although OpenPage does nothing then.
        if (page.tab == LauncherTab::Trophies) RefreshTrophies();
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImU32 label_colour = kIdleLabel;
    if (selected) {
        draw->AddRectFilled(lo, hi, kSelectedFill);
        // The selected fill runs the full width and covers the sidebar's edge line, so the tab
        // opens onto the content. The hover fill stops one pixel short and leaves the line
        // visible.
        draw->AddRectFilled(lo, {lo.x + 4.0f * s, hi.y}, kSelectionBar);
        label_colour = IM_COL32_WHITE;
    } else if (ImGui::IsItemHovered()) {
        draw->AddRectFilled(lo, {hi.x - 1.0f, hi.y}, kHoveredFill);
        label_colour = IM_COL32_WHITE;
    }
    // Falls back to the current font when the regular one is not loaded; the size has to come from
    // the same source, as both are passed to the measuring and the drawing.
    ImFont* font = LauncherFonts::Regular ? LauncherFonts::Regular : ImGui::GetFont();
    const float font_size = LauncherFonts::Regular ? font->LegacySize : ImGui::GetFontSize();
    const ImVec2 text = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, page.label);
    draw->AddText(font, font_size, {lo.x + 22.0f * s, lo.y + (height - text.y) / 2.0f}, label_colour,
                  page.label);
    DrawFocusMark(lo, {hi.x - 1.0f, hi.y});
}

// Compares the wanted page with the one drawn last to notice a change. Scroll and focus are
// settled around BeginChild, then the current page draws itself inside the child.
void LauncherUI::RenderContentArea(float width, float height) {
    const float s = scale_;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, UITheme::BgContent());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {20.0f * s, 16.0f * s});
    // Another page opens at its top, not where the last one was scrolled to;
    // the start option's offset belongs to the start page.
    bool focus_first_control = false;
    if (current_tab_ != drawn_tab_) {
        ImGui::SetNextWindowScroll({0.0f, 0.0f});
        initial_scroll_y_ = 0.0f;
        drawn_tab_ = current_tab_;
        page_end_ = {};
        trophy_list_end_ = {};
        focus_first_control = focus_page_start_;
    }
    // Cleared without a page change as well: a request from leaving a page and returning to it
    // before the next draw must not take effect at some later change.
    focus_page_start_ = false;
    ImGui::BeginChild("LauncherContentArea", {width, height},
                      ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened);
    // Repeated on each frame while the offset is above zero, which holds the start page there
    // until a page change resets it.
    if (initial_scroll_y_ > 0.0f) ImGui::SetScrollY(initial_scroll_y_);
    if (focus_first_control) {
        // The control that held the focus is gone with its page: the
        // keyboard goes on from the new page's first control, which is
        // focused but not worked (a text field does not start editing).
        ImGui::SetKeyboardFocusHere();
        // SetKeyboardFocusHere has just set this flag in its move request, so it can only be
        // removed after that call. This is why the internal header is included.
        GImGui->NavMoveFlags &= ~ImGuiNavMoveFlags_Activate;
    }
    for (const PageSlot& page : kPages)
        if (page.tab == current_tab_) (this->*page.render)();
    KeepViewEnd(page_end_);
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

// Only records the wish; RenderContentArea carries it out. Opening the page that is already open
// changes nothing, so its scroll position and focus stay.
void LauncherUI::OpenPage(LauncherTab tab, bool focus_first_control) {
    if (tab == current_tab_) return;
    current_tab_ = tab;
    focus_page_start_ = focus_first_control;
}

void LauncherUI::RenderFooter(float width, float height) {
    const float s = scale_;
    BeginRegion("LauncherFooter", {width, height}, UITheme::BgSidebar(), {24.0f * s, 0.0f}, false, 0);
    const ImVec2 origin = ImGui::GetWindowPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddLine(origin, {origin.x + width, origin.y}, kEdgeLine);

    const float summary_y = (height - 20.0f * s) / 2.0f;
    ImGui::SetCursorPos({24.0f * s, summary_y});
    {
        ScopedFont font(LauncherFonts::Small);
        // Horizontal spacing goes to zero so that each value follows its label directly; any gaps
        // have to come from the texts themselves.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, ImGui::GetStyle().ItemSpacing.y});
        bool first = true;
        for (const SummaryItem& item : FooterSummary(config_)) {
            if (!first) ImGui::SameLine();
            first = false;
            ImGui::TextColored(UITheme::TextMuted(), "%s", item.label.c_str());
            ImGui::SameLine();
            ImGui::TextColored(UITheme::TextPrimary(), "%s", item.value.c_str());
        }
        ImGui::PopStyleVar();
        if (config_.manual_override.enabled) {
            ImGui::SameLine(0.0f, 14.0f * s);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 text = ImGui::CalcTextSize(kBadge);
            // Leaves 8 units at either side of the text: a text 200 wide at scale 1 gets a box of
            // 216.
            const ImVec2 size{text.x + 16.0f * s, 24.0f * s};
            const float top = origin.y + (height - size.y) / 2.0f;
            draw->AddRectFilled({at.x, top}, {at.x + size.x, top + size.y}, kBadgeFill);
            draw->AddRect({at.x, top}, {at.x + size.x, top + size.y}, kBadgeText);
            draw->AddText({at.x + 8.0f * s, at.y + 4.0f * s}, kBadgeText, kBadge);
            // Shapes in a draw list take no room in the layout, so an empty item of the badge's
            // width stands for them.
            ImGui::Dummy({size.x, text.y});
        }
    }

    const ImVec2 button{90.0f * s, 36.0f * s};
    // Measured from the right edge: at scale 1 and 1280 wide, the button starts at 1280 - 90 - 24
    // = 1166.
    ImGui::SetCursorPos({width - button.x - 24.0f * s, (height - button.y) / 2.0f});
    ImGui::PushStyleColor(ImGuiCol_Button, UITheme::ColorCyan());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::ColorCyanHover());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4{0.0f, 0.72f, 0.9f, 1.0f});
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{0.0f, 0.0f, 0.0f, 1.0f});
    if (ImGui::Button("Save", button)) {
        // SaveConfig takes over the text in the edit buffers first, so a path still being typed is
        // saved too. When the write fails it also sets the notice that the header shows from the
        // next frame on.
        if (SaveConfig()) {
            status_message_ = "Configuration saved successfully.";
            Log("[Launcher] Configuration saved to kestrane_config.json.");
        } else {
            status_message_ = "Configuration could not be saved.";
            Log("[Launcher Warning] Settings were not saved to kestrane_config.json; the previous "
                "file is unchanged.");
        }
    }
    ImGui::PopStyleColor(4);
    EndRegion();
}

}  // namespace ks
