/*
 * Draws the launcher's section panels and setting rows with Dear ImGui. Most rows measure the
 * line, choose a control width, let PlanRow decide between beside and below, and have
 * PlaceLabelAndControl draw the label and leave the cursor where the control goes. The checkbox
 * does its own layout and always stays beside its label. No values are kept here: rows read and
 * write through the caller's pointers. All of it must run inside an open window, and each
 * BeginSectionPanel needs its EndSectionPanel, which undoes the style pushes.
 */
#include "launcher/ui_theme/setting_rows.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "launcher/ui_theme/ui_theme.h"

namespace ks {
namespace {

constexpr ImU32 kLineGrey = IM_COL32(56, 56, 56, 255);
constexpr ImU32 kAccent = IM_COL32(0, 210, 255, 255);

// Where a row's control goes: beside the label when the line is wide enough
// for it, else under it at the full width.
struct RowLayout {
    float row_x;     // cursor x where the row starts
    float avail;     // width left on the line
    float control;   // the control's width
    bool side_by_side;
};

// Call it while the cursor is still at the start of the row, as both position and width are read
// from there. At a scale of 1.5 the limit is 660: a line of 700 puts the control beside the label,
// one of 600 puts it below and ignores the width passed in.
RowLayout PlanRow(float side_by_side_control_width) {
    const float s = CurrentUiScale();
    RowLayout row;
    row.row_x = ImGui::GetCursorPosX();
    row.avail = ImGui::GetContentRegionAvail().x;
    row.side_by_side = row.avail >= kSideBySideRowWidth * s;
    row.control = row.side_by_side ? side_by_side_control_width : row.avail;
    return row;
}

// Draws the label block and puts the cursor where the control starts.
void PlaceLabelAndControl(const RowLayout& row, const char* label, const char* subtext) {
    const float s = CurrentUiScale();
    if (row.side_by_side) {
        // The 12 units are the gap kept between the wrapped description and the control.
        DrawSettingLabel(label, subtext, row.avail - row.control - 12.0f * s);
        ImGui::SameLine();
        const float right_aligned = row.row_x + row.avail - row.control;
        // Moves only to the right. The description wraps but the label line does not, so a long
        // label may end beyond this point, and the control then follows it instead of being drawn
        // over it.
        if (right_aligned > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right_aligned);
    } else {
        DrawSettingLabel(label, subtext, row.avail);
        ImGui::Dummy({0.0f, 3.0f * s});
    }
}

}  // namespace

// The two colours and two style variables pushed here stay in force for the panel's contents until
// EndSectionPanel pops them.
void BeginSectionPanel(const char* id, const char* title, const char* desc) {
    const float s = CurrentUiScale();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, UITheme::BgCard());
    ImGui::PushStyleColor(ImGuiCol_Border, UITheme::BorderDim());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {20.0f * s, 12.0f * s});
    // A zero size takes the full width, while the automatic height follows the contents.
    // NavFlattened lets keyboard navigation pass between the panel and its parent as if they were
    // one window.
    ImGui::BeginChild(id, {0.0f, 0.0f},
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY |
                          ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened,
                      ImGuiWindowFlags_NoScrollbar);
    if (title != nullptr) {
        {
            ScopedFont font(LauncherFonts::Regular);
            ImGui::TextColored(UITheme::TextPrimary(), "%s", title);
        }
        ImGui::Dummy({0.0f, 2.0f * s});
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Lines on the draw list take up no layout space, so the Dummy items before and after make
        // the room around it.
        ImGui::GetWindowDrawList()->AddLine(at, {at.x + ImGui::GetContentRegionAvail().x, at.y},
                                            kLineGrey);
        ImGui::Dummy({0.0f, 6.0f * s});
    }
    if (desc != nullptr) {
        ScopedFont font(LauncherFonts::Small);
        ImGui::PushStyleColor(ImGuiCol_Text, UITheme::TextMuted());
        // A wrap position of 0 means the right edge of the content area.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(desc);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::Dummy({0.0f, 8.0f * s});
    }
}

// The child is ended even if it was clipped, as Dear ImGui requires. The pop counts must match the
// pushes in BeginSectionPanel.
void EndSectionPanel() {
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

void DrawSettingLabel(const char* label, const char* subtext, float max_width) {
    // The group turns both lines into one item, so a caller's SameLine returns to the height of
    // the label and not to that of the description.
    ImGui::BeginGroup();
    ImGui::TextColored(UITheme::TextPrimary(), "%s", label);
    if (subtext != nullptr) {
        ScopedFont font(LauncherFonts::Small);
        ImGui::PushStyleColor(ImGuiCol_Text, UITheme::TextMuted());
        // The wrap position is an x within the window, not a width: with the cursor at 20 and a
        // maximum of 300, text wraps at 320.
        if (max_width > 0.0f) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + max_width);
        ImGui::TextUnformatted(subtext);
        if (max_width > 0.0f) ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
}

void RenderSettingRowCheckbox(const char* label, const char* subtext, const char* chk_id, bool* v,
                              bool* out_changed) {
    const float s = CurrentUiScale();
    const float box = 24.0f * s;
    const float row_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    // On a line of 400 at scale 1 the description wraps at 364. On a very narrow line it still
    // gets 60, so it does not wrap at almost every letter.
    DrawSettingLabel(label, subtext, std::max(60.0f * s, avail - box - 12.0f * s));
    ImGui::SameLine();
    const float right_aligned = row_x + avail - box;
    if (right_aligned > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right_aligned);

    // Read before the button is submitted, since that moves the cursor on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The value flips before the painting below, so the box shows its new state in the same frame.
    if (ImGui::InvisibleButton(chk_id, {box, box}, ImGuiButtonFlags_EnableNav)) {
        *v = !*v;
        *out_changed = true;
    }
    // Refers to the last item submitted, so no other item may come between the button and this
    // call.
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 lo{at.x, at.y + 2.0f * s};
    const ImVec2 hi{lo.x + box, lo.y + box};
    if (*v) {
        draw->AddRectFilled(lo, hi, kAccent);
        draw->AddRect(lo, hi, kAccent);
        // Falls back to the current font when the regular one is not loaded.
        ImFont* font = LauncherFonts::Regular ? LauncherFonts::Regular : ImGui::GetFont();
        const float size = 16.0f * s;
        const ImVec2 mark = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "X");
        // Centres the mark: one 10 wide in a box of 24 starts 7 from the left.
        draw->AddText(font, size, {lo.x + (box - mark.x) / 2.0f, lo.y + (box - mark.y) / 2.0f},
                      IM_COL32(0, 0, 0, 255), "X");
    } else {
        draw->AddRectFilled(lo, hi, IM_COL32(27, 27, 27, 255));
        draw->AddRect(lo, hi, hovered ? kAccent : IM_COL32(78, 78, 78, 255));
    }
    // Painted last so that the ring lies over the fill. The drawing above submits no items, so the
    // button is still the last one.
    DrawFocusMark(lo, hi);
}

void RenderSettingRowDropdown(const char* label, const char* subtext, const char* combo_id,
                              int* current_idx, const char* const* items, int item_count,
                              bool* out_changed) {
    const float s = CurrentUiScale();
    const float avail = ImGui::GetContentRegionAvail().x;
    // Pushed before measuring, because the padding and the frame height read below depend on it.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {10.0f * s, 6.0f * s});
    // Wide enough for the longest choice beside the arrow, so that no
    // choice is shown cut; the label keeps at least a third of the row.
    float widest = 0.0f;
    for (int i = 0; i < item_count; ++i) widest = std::max(widest, ImGui::CalcTextSize(items[i]).x);
    const float fits = widest + 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
    // At scale 1 on a line of 600 the usual width is 260. A longest text of 300 with 20 of padding
    // and a frame height of 25 needs 345 and gets it; one needing 545 is held to 400, two thirds
    // of the line.
    const float control = std::min(std::max(std::min(avail / 2.0f, 260.0f * s), fits), avail * 2.0f / 3.0f);
    const RowLayout row = PlanRow(control);
    PlaceLabelAndControl(row, label, subtext);
    ImGui::SetNextItemWidth(row.control);
    // An index outside the list shows an empty box and marks no choice. It is left unchanged until
    // the user picks one.
    const bool valid = *current_idx >= 0 && *current_idx < item_count;
    if (ImGui::BeginCombo(combo_id, valid ? items[*current_idx] : "")) {
        for (int i = 0; i < item_count; ++i) {
            const bool selected = i == *current_idx;
            if (ImGui::Selectable(items[i], selected)) {
                *current_idx = i;
                *out_changed = true;
            }
            // Puts the keyboard focus on the current choice when the list opens.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::PopStyleVar();
}

void RenderSettingRowIntSlider(const char* label, const char* subtext, const char* sld_id, int* v,
                               int min_v, int max_v, const char* unit, bool* out_changed) {
    const float s = CurrentUiScale();
    const float avail = ImGui::GetContentRegionAvail().x;
    const RowLayout row = PlanRow(std::min(0.48f * avail, 240.0f * s));
    PlaceLabelAndControl(row, label, subtext);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8.0f * s, 6.0f * s});
    // The control's width covers the slider, a gap of 8 and 52 for the value: a control of 240
    // leaves a slider of 180.
    ImGui::SetNextItemWidth(row.control - 52.0f * s - 8.0f * s);
    // The empty format hides the number inside the slider, as it is drawn beside it.
    if (ImGui::SliderInt(sld_id, v, min_v, max_v, "")) *out_changed = true;
    ImGui::PopStyleVar();
    ImGui::SameLine(0.0f, 8.0f * s);
    ScopedFont font(LauncherFonts::Regular);
    // Read after the slider has run, so the text follows a drag in the same frame.
    ImGui::TextColored(UITheme::ColorCyan(), "%s", SliderValueText(*v, unit).c_str());
}

void RenderSettingRowSlider(const char* label, const char* subtext, const char* sld_id, float* v,
                            float min_v, float max_v, const char* value_format, bool* out_changed) {
    const float s = CurrentUiScale();
    const float avail = ImGui::GetContentRegionAvail().x;
    // On a line of 450 at scale 1 this gives 216; from 500 on, the cap of 240 holds.
    const RowLayout row = PlanRow(std::min(0.48f * avail, 240.0f * s));
    PlaceLabelAndControl(row, label, subtext);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8.0f * s, 6.0f * s});
    ImGui::SetNextItemWidth(row.control - 45.0f * s - 8.0f * s);
    // Without a number in its format the slider does not round to one, so the value may be finer
    // than the text beside it.
    if (ImGui::SliderFloat(sld_id, v, min_v, max_v, "")) *out_changed = true;
    ImGui::PopStyleVar();
    ImGui::SameLine(0.0f, 8.0f * s);
    ScopedFont font(LauncherFonts::Regular);
    // `value_format` is used as the printf format itself, so it must take exactly one double.
    ImGui::TextColored(UITheme::ColorCyan(), value_format, static_cast<double>(*v));
}

void RenderSettingRowResolution(const char* label, const char* subtext, const char* id_w,
                                const char* id_h, int* w, int* h, bool* out_changed) {
    const float s = CurrentUiScale();
    const float field = 80.0f * s;
    // Two fields and 32 units for the "x" and its gaps, 192 at scale 1. The fields keep their
    // fixed width even when the row is stacked.
    const RowLayout row = PlanRow(2.0f * field + 16.0f * s + 16.0f * s);
    PlaceLabelAndControl(row, label, subtext);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8.0f * s, 6.0f * s});
    auto edit = [&](const char* id, int* value) {
        ImGui::SetNextItemWidth(field);
        // Steps of 0 leave out the plus and minus buttons. A negative entry becomes 0 before the
        // caller sees it, and there is no upper limit here.
        if (ImGui::InputInt(id, value, 0, 0)) {
            *value = std::max(*value, 0);
            *out_changed = true;
        }
    };
    edit(id_w, w);
    ImGui::SameLine(0.0f, 4.0f * s);
    ImGui::TextUnformatted("x");
    ImGui::SameLine(0.0f, 4.0f * s);
    edit(id_h, h);
    ImGui::PopStyleVar();
}

// Call it straight after the control, before another item is submitted, since the focus test asks
// about the last item.
void DrawFocusMark(ImVec2 lo, ImVec2 hi) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!ImGui::IsItemFocused() || !g.NavCursorVisible) return;
    const float s = CurrentUiScale();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The inset is 2 at scale 1 and 3 at scale 2. The dark line sits a further 2 units in, the
    // thickness of the ring.
    const ImVec2 ring{1.0f * s + 1.0f, 1.0f * s + 1.0f};
    draw->AddRect({lo.x + ring.x, lo.y + ring.y}, {hi.x - ring.x, hi.y - ring.y},
                  ImGui::GetColorU32(ImGuiCol_NavCursor), 0.0f, 0, 2.0f * s);
    const ImVec2 inner{ring.x + 2.0f * s, ring.y + 2.0f * s};
    draw->AddRect({lo.x + inner.x, lo.y + inner.y}, {hi.x - inner.x, hi.y - inner.y}, IM_COL32(0, 0, 0, 255),
                  0.0f, 0, 1.0f * s);
}

void DrawTableHeaders() {
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    ImGui::TableHeadersRow();
    // Popped at once so that items in the rows below stay reachable by keyboard.
    ImGui::PopItemFlag();
}

// The identifier is hashed with the current ID stack, so call this with the same stack the button
// will have. It can be asked before the button is drawn, because the focus is kept in the context.
bool KeyboardFocusIsOn(const char* id) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.NavId != 0 && g.NavId == ImGui::GetID(id) && g.NavCursorVisible && g.NavHighlightItemUnderNav;
}

std::string SliderValueText(int value, const char* unit) {
    const char* u = unit != nullptr ? unit : "";
    // The match is case-sensitive: 0 with " FPS" gives "Off" and 60 gives "60 FPS", while 0 with
    // "%" stays "0%". A null unit leaves the bare number.
    if (value == 0 && std::strstr(u, "FPS") != nullptr) return "Off";
    return fmt::format("{}{}", value, u);
}

}  // namespace ks
