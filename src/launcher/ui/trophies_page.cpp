// The Trophies page: the summary with per-grade counters and the reset,
// filters, search, the hidden switch and one card per trophy. Sizes are
// pixels, not scaled (the fonts are).
#include <imgui.h>

#include <cfloat>
#include <cstdio>

#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/trophies_text.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"

namespace ks {
namespace {

ImU32 Col(RgbColour c) { return IM_COL32(c.r, c.g, c.b, 255); }
ScreenRect RectOf(ImVec2 lo, ImVec2 hi) { return {lo.x, lo.y, hi.x, hi.y}; }

// A font with the pixel size to draw it at, kept together because measuring and drawing must use
// the same pair.
struct FontAt {
    ImFont* font;
    float size;
};
// A launcher font at `size` (its own size when 0), or the current font.
FontAt Font(ImFont* font, float size = 0.0f) {
    // The fallback ignores `size`, so DrawTrophyCard, which lays out for fixed sizes, tests the
    // fonts itself.
    if (font == nullptr) return {ImGui::GetFont(), ImGui::GetFontSize()};
    return {font, size > 0.0f ? size : font->LegacySize};
}

// Centres one unwrapped line in the box at `lo`. Text larger than the box gets a negative offset
// and sticks out equally on both sides.
void CentredText(ImDrawList* draw, FontAt f, ImVec2 lo, ImVec2 size, ImU32 colour, const char* text) {
    const ImVec2 t = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text);
    draw->AddText(f.font, f.size, {lo.x + (size.x - t.x) / 2.0f, lo.y + (size.y - t.y) / 2.0f}, colour, text);
}

// The style needs a counter_label, which StyleOfGrade leaves null for an unknown grade; the caller
// passes only the four known ones.
void DrawBadgeCounter(const GradeStyle& style, int count) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %d/%d", style.counter_label, count, style.total);
    const FontAt f = Font(LauncherFonts::Small);
    const ImVec2 t = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text);
    const ImVec2 lo = ImGui::GetCursorScreenPos();
    const ImVec2 hi{lo.x + t.x + 16.0f, lo.y + 24.0f};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(lo, hi, Col(style.background));
    draw->AddRect(lo, hi, Col(style.colour));
    draw->AddText(f.font, f.size, {lo.x + 8.0f, lo.y + (24.0f - t.y) / 2.0f}, Col(style.colour), text);
    // Draw list calls do not move the layout cursor. This empty item claims the badge's area, so
    // that SameLine and GetItemRectMax in the caller work from it.
    ImGui::Dummy({hi.x - lo.x, 24.0f});
}

}  // namespace

void LauncherUI::DrawTrophyFilterButton(const char* label, int value, float width, ScreenRect* rect) {
    // Read before the click is handled, so a newly picked filter is highlighted from the next
    // frame on.
    const bool selected = static_cast<int>(trophy_filter_) == value;
    const ImVec2 lo = ImGui::GetCursorScreenPos();
    const ImVec2 size{width, 28.0f};
    const ImVec2 hi{lo.x + size.x, lo.y + size.y};
    *rect = RectOf(lo, hi);
    // The label doubles as the ImGui id, so the labels must differ within the window. EnableNav is
    // needed because keyboard navigation otherwise skips invisible buttons.
    const bool clicked = ImGui::InvisibleButton(label, size, ImGuiButtonFlags_EnableNav);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImU32 fill = IM_COL32(33, 33, 33, 255), outline = IM_COL32(56, 56, 56, 255), text = IM_COL32(208, 208, 208, 255);
    // The selected look comes before the hover look, so the active filter does not change under
    // the mouse.
    if (selected) {
        fill = outline = IM_COL32(0, 210, 255, 255);
        text = IM_COL32(0, 0, 0, 255);
    } else if (ImGui::IsItemHovered()) {
        fill = IM_COL32(51, 51, 51, 255);
        outline = IM_COL32(78, 78, 78, 255);
        text = IM_COL32_WHITE;
    }
    draw->AddRectFilled(lo, hi, fill);
    draw->AddRect(lo, hi, outline);
    CentredText(draw, Font(LauncherFonts::Regular), lo, size, text, label);
    DrawFocusMark(lo, hi);
    if (clicked) trophy_filter_ = static_cast<TrophyFilter>(value);
}

void LauncherUI::RenderTrophiesTab() {
    // Carries the click on the reset button down to DrawTrophyResetModal at the end of the page.
    // Popup ids depend on the ID stack, so the popup is opened there, at the same level where it
    // is begun.
    static bool s_open_reset_modal = false;
    CheckTrophiesRefresh(false);
    const TrophyProgress& p = trophy_progress_;

    BeginSectionPanel("TrophiesOverviewPanel", "TROPHIES & ACHIEVEMENTS", nullptr);
    {
        ScopedFont font(LauncherFonts::Regular);
        ImGui::TextColored(UITheme::TextPrimary(), "Unlocked: %d / %d (%d%%)", p.unlocked, trophy::TOTAL_TROPHIES,
                           TrophyPercent(p.unlocked));
    }
    ImGui::Dummy({0.0f, 4.0f});
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, UITheme::ColorCyan());
    ImGui::PushStyleColor(ImGuiCol_FrameBg, UITheme::BgInput());
    // The cast keeps this from being an integer division, which would show an empty bar until the
    // last trophy. A width of -FLT_MIN reaches to the right edge, and the empty overlay text
    // replaces ImGui's own percentage.
    ImGui::ProgressBar(static_cast<float>(p.unlocked) / trophy::TOTAL_TROPHIES, {-FLT_MIN, 10.0f}, "");
    ImGui::PopStyleColor(2);
    ImGui::Dummy({0.0f, 8.0f});

    const ImVec2 counters_lo = ImGui::GetCursorScreenPos();
    // `grades` and `counts` are read by the same index, so their orders must match.
    const char grades[4] = {'P', 'G', 'S', 'B'};
    const int counts[4] = {p.platinum, p.gold, p.silver, p.bronze};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, 8.0f);
        DrawBadgeCounter(StyleOfGrade(grades[i]), counts[i]);
    }
    // The last item is still the bronze badge here, so its right edge closes the rectangle around
    // all four. Taking it after another item would measure that one instead.
    trophies_rects_.counters = RectOf(counters_lo, {ImGui::GetItemRectMax().x, counters_lo.y + 24.0f});

    ImGui::SameLine(0.0f, 16.0f);
    const ImVec2 reset_size{116.0f, 24.0f};
    const float avail = ImGui::GetContentRegionAvail().x;
    // Moves the button to the right edge if its 116 pixels and 10 to spare fit: with 300 left it
    // shifts by 184. In a narrower window it stays next to the counters.
    if (avail > 126.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - reset_size.x);
    {
        const ImVec2 lo = ImGui::GetCursorScreenPos();
        const ImVec2 hi{lo.x + reset_size.x, lo.y + reset_size.y};
        trophies_rects_.reset = RectOf(lo, hi);
        if (ImGui::InvisibleButton("##ResetTrophiesBtn", reset_size, ImGuiButtonFlags_EnableNav))
            s_open_reset_modal = true;
        const bool hovered = ImGui::IsItemHovered();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(lo, hi, hovered ? IM_COL32(75, 28, 28, 255) : IM_COL32(45, 22, 22, 255));
        draw->AddRect(lo, hi, IM_COL32(140, 50, 50, 255));
        CentredText(draw, Font(LauncherFonts::Small), lo, reset_size, IM_COL32(255, 120, 120, 255), "Reset Progress");
        DrawFocusMark(lo, hi);
        if (hovered) ImGui::SetTooltip("Erase all unlocked trophy progress and reset to zero");
    }

    ImGui::Dummy({0.0f, 10.0f});
    // The search box and the checkbox are lower than the 28 pixel buttons and are pushed down to
    // sit level with them. Both offsets count from this saved position, so the first does not add
    // to the second.
    const float row_y = ImGui::GetCursorPosY();
    DrawTrophyFilterButton("All", static_cast<int>(TrophyFilter::All), 72.0f, &trophies_rects_.filters[0]);
    ImGui::SameLine(0.0f, 6.0f);
    DrawTrophyFilterButton("Unlocked", static_cast<int>(TrophyFilter::Unlocked), 100.0f, &trophies_rects_.filters[1]);
    ImGui::SameLine(0.0f, 6.0f);
    DrawTrophyFilterButton("Locked", static_cast<int>(TrophyFilter::Locked), 86.0f, &trophies_rects_.filters[2]);

    ImGui::SameLine(0.0f, 18.0f);
    ImGui::SetCursorPosY(row_y + 1.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, UITheme::BgInput());
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, UITheme::BgInputHover());
    ImGui::PushStyleColor(ImGuiCol_Border, UITheme::BorderDim());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8.0f, 4.0f});
    ImGui::SetNextItemWidth(220.0f);
    // ImGui edits the buffer in place. The size is right only while trophy_search_buf_ is an array
    // and not a pointer.
    ImGui::InputTextWithHint("##TrophySearch", "Search trophy name...", trophy_search_buf_, sizeof trophy_search_buf_);
    trophies_rects_.search = RectOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopStyleVar();
    // Pop counts must equal the pushes above: three colours and one style variable. A mismatch
    // would leak the style into later widgets.
    ImGui::PopStyleColor(3);

    ImGui::SameLine(0.0f, 18.0f);
    ImGui::SetCursorPosY(row_y + 4.0f);
    ImGui::PushStyleColor(ImGuiCol_CheckMark, UITheme::ColorCyan());
    ImGui::Checkbox("Show Hidden Trophies", &show_hidden_trophies_);
    trophies_rects_.hidden = RectOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopStyleColor();
    EndSectionPanel();

    ImGui::Dummy({0.0f, 4.0f});
    // A zero size takes up the space left below the panel. NavFlattened lets keyboard navigation
    // pass between the panel's controls and the cards. EndChild must follow whatever BeginChild
    // returns.
    ImGui::BeginChild("TrophyListScroll", {0.0f, 0.0f}, ImGuiChildFlags_NavFlattened);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 8.0f});
    // Rebuilt on each frame after the controls above have run, so a filter click, a typed letter
    // or the hidden switch takes effect in the same frame.
    const std::vector<TrophyCardText> cards =
        VisibleTrophyCards(p, config_.language, trophy_filter_, trophy_search_buf_, show_hidden_trophies_);
    // Emptied first because DrawTrophyCard appends one rectangle per card, in the order shown.
    trophies_rects_.cards.clear();
    for (const TrophyCardText& card : cards) DrawTrophyCard(card);
    if (cards.empty()) {
        ImGui::Dummy({0.0f, 20.0f});
        ImGui::TextColored(UITheme::TextMuted(), "%s", kNoTrophyMatches);
    }
    ImGui::PopStyleVar();
    KeepViewEnd(trophy_list_end_);
    ImGui::EndChild();

    // Called after EndChild, outside the list's ID stack, and on each frame, since an open modal
    // has to be submitted again every time.
    DrawTrophyResetModal(&s_open_reset_modal);
}

void LauncherUI::DrawTrophyCard(const TrophyCardText& card) {
    // Each card uses the same button name, so the trophy id is what keeps their ImGui ids apart.
    ImGui::PushID(card.id);
    const float width = ImGui::GetContentRegionAvail().x;
    const FontAt small = Font(LauncherFonts::Small, 14.5f);
    const FontAt regular = Font(LauncherFonts::Regular, 18.0f);
    // False when either launcher font is missing. The card then keeps its fixed height and its
    // texts are not wrapped, as a wrap width of 0 means none.
    const bool fonts = LauncherFonts::Small != nullptr && LauncherFonts::Regular != nullptr;
    // Text starts 106 pixels in, past the badge, and ends 16 before the right edge: a card 800
    // wide wraps at 678. The floor of 100 keeps the width positive in a very narrow window.
    const float desc_wrap = std::max(100.0f, width - 106.0f - 16.0f);
    float height = 76.0f;
    if (fonts) {
        const ImVec2 d = small.font->CalcTextSizeA(small.size, FLT_MAX, desc_wrap, card.description.c_str());
        // The 52 covers the 38 pixels above the description and 14 below it. A description 29 high
        // gives a card of 81, while one of 20 stays at the minimum of 76.
        height = std::max(76.0f, d.y + 52.0f);
    }
    const ImVec2 lo = ImGui::GetCursorScreenPos();
    const ImVec2 hi{lo.x + width, lo.y + height};
    // Reachable by the keyboard too: moving through the cards scrolls the list.
    ImGui::InvisibleButton("CardBtn", {width, height}, ImGuiButtonFlags_EnableNav);
    trophies_rects_.cards.push_back(RectOf(lo, hi));
    const bool hovered = ImGui::IsItemHovered();
    const bool platinum = card.grade == 'P';
    // Left unset here; both branches below assign the two colours.
    ImU32 fill, outline;
    if (card.unlocked) {
        fill = hovered ? IM_COL32(36, 42, 40, 255) : IM_COL32(30, 35, 33, 255);
        outline = hovered ? (platinum ? IM_COL32(108, 226, 255, 255) : IM_COL32(75, 130, 95, 255))
                          : (platinum ? IM_COL32(50, 110, 135, 255) : IM_COL32(48, 68, 56, 255));
    } else {
        fill = hovered ? IM_COL32(35, 35, 35, 255) : IM_COL32(28, 28, 28, 255);
        outline = hovered ? IM_COL32(68, 68, 68, 255) : IM_COL32(46, 46, 46, 255);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(lo, hi, fill);
    draw->AddRect(lo, hi, outline);
    DrawFocusMark(lo, hi);

    const GradeStyle style = StyleOfGrade(card.grade);
    const ImVec2 badge_lo{lo.x + 14.0f, lo.y + 11.0f};
    // The badge is 78 wide and starts at 14, so it ends at 92 and leaves 14 pixels before the text
    // column at 106.
    draw->AddRectFilled(badge_lo, {badge_lo.x + 78.0f, badge_lo.y + 22.0f}, Col(style.background));
    draw->AddRect(badge_lo, {badge_lo.x + 78.0f, badge_lo.y + 22.0f}, Col(style.colour));
    CentredText(draw, Font(LauncherFonts::Small), badge_lo, {78.0f, 22.0f}, Col(style.colour), style.badge_label);

    const FontAt status_font = Font(LauncherFonts::Small);
    const float status_w = status_font.font->CalcTextSizeA(status_font.size, FLT_MAX, 0.0f, card.status.c_str()).x;
    const float time_w = card.time.empty()
                             ? 0.0f
                             : status_font.font->CalcTextSizeA(status_font.size, FLT_MAX, 0.0f, card.time.c_str()).x + 8.0f;
    // Status and time are laid out from the right edge, so both widths must be measured before
    // anything is drawn. On a card 800 wide, a status of 70 and a time of 110 plus its gap of 8
    // start the status at 596.
    const float status_x = hi.x - 16.0f - status_w - time_w;
    const float status_y = lo.y + 13.0f;
    const ImU32 grey = IM_COL32(140, 140, 140, 255);
    draw->AddText(status_font.font, status_font.size, {status_x, status_y},
                  card.unlocked ? IM_COL32(63, 185, 80, 255) : grey, card.status.c_str());
    // The time is empty for locked trophies and for unlocked ones without a usable timestamp.
    if (!card.time.empty())
        draw->AddText(status_font.font, status_font.size, {status_x + status_w + 8.0f, status_y}, grey,
                      card.time.c_str());

    // Three levels: white when unlocked, light grey when locked, and darker grey when the name
    // itself is withheld.
    const ImU32 title_colour = card.unlocked ? IM_COL32_WHITE : card.concealed ? grey : IM_COL32(208, 208, 208, 255);
    const float title_x = lo.x + 106.0f;
    // Ends the title 10 pixels before the status text, with a floor of 50 so that the wrap width
    // cannot reach 0, which would switch wrapping off.
    const float title_wrap = fonts ? std::max(50.0f, status_x - title_x - 10.0f) : 0.0f;
    draw->AddText(regular.font, regular.size, {title_x, lo.y + 12.0f}, title_colour, card.title.c_str(), nullptr,
                  title_wrap);
    draw->AddText(small.font, small.size, {title_x, lo.y + 38.0f},
                  card.unlocked ? IM_COL32(200, 200, 200, 255) : grey, card.description.c_str(), nullptr,
                  fonts ? desc_wrap : 0.0f);
    ImGui::PopID();
}

void LauncherUI::DrawTrophyResetModal(bool* open_request) {
    // The request is cleared as it is taken, so one click opens the popup once. The name given to
    // OpenPopup must match the one given to BeginPopupModal exactly, as it is the popup's id.
    if (*open_request) {
        *open_request = false;
        ImGui::OpenPopup("Reset Trophy Progress?");
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of one half puts the popup's centre, not its corner, on the viewport's centre.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, {0.5f, 0.5f});
    // The window takes its background, border, padding and rounding when it begins, so these are
    // pushed before BeginPopupModal. They are popped after the block, since they were pushed
    // whether or not the popup is open.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(24, 24, 28, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(180, 50, 50, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {24.0f, 20.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    // Reset on each frame. The rectangles of the two buttons keep their last values while the
    // popup is closed, so a reader must check this flag first.
    trophies_rects_.modal_open = false;
    if (ImGui::BeginPopupModal("Reset Trophy Progress?", nullptr,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
        trophies_rects_.modal_open = true;
        {
            ScopedFont font(LauncherFonts::Regular);
            ImGui::TextColored(ImVec4{1.0f, 90.0f / 255.0f, 90.0f / 255.0f, 1.0f}, "WARNING: Irreversible Action");
        }
        ImGui::Dummy({0.0f, 8.0f});
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{0.816f, 0.816f, 0.816f, 1.0f});
        // Auto-resize takes the window's width from its content, so the text needs a wrap position
        // of its own; 420 pixels sets the line length.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
        ImGui::TextUnformatted("Are you sure you want to delete all unlocked trophy progress?\n\nThis will permanently "
                               "erase your trophy log and reset all 47 trophies back to locked state.");
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::Dummy({0.0f, 14.0f});
        ImGui::Separator();
        ImGui::Dummy({0.0f, 10.0f});
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(170, 40, 40, 255));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(210, 50, 50, 255));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(140, 30, 30, 255));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE);
        // The answer is only noted here and acted on once both buttons are laid out and the
        // colours are popped.
        const bool yes = ImGui::Button("Yes, Delete All", {140.0f, 32.0f});
        trophies_rects_.yes = RectOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopStyleColor(4);
        ImGui::SameLine(0.0f, 12.0f);
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(45, 45, 45, 255));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(65, 65, 65, 255));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(35, 35, 35, 255));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(220, 220, 220, 255));
        const bool cancel = ImGui::Button("Cancel", {100.0f, 32.0f});
        // The question opens on the answer that loses nothing.
        ImGui::SetItemDefaultFocus();
        trophies_rects_.cancel = RectOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopStyleColor(4);
        if (yes) ResetTrophyProgress();
        // Must run between BeginPopupModal and EndPopup, as it closes the popup being built at
        // that moment. EndPopup itself is called only when BeginPopupModal returned true.
        if (yes || cancel) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

}  // namespace ks
