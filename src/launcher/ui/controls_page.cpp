// The Controls page: mouse look, inversion and sensitivity, and the key
// bindings, each set by clicking its slot and pressing a key, a mouse
// button or the wheel.
#include <imgui.h>

#include <algorithm>

#include "launcher/ui/key_names.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"

namespace ks {
namespace {

constexpr ImVec4 kMutedGrey{0.549f, 0.549f, 0.549f, 1.0f};
constexpr ImVec4 kCaptureText{1.0f, 0.88f, 0.3f, 1.0f};
constexpr ImVec4 kCaptureBorder{1.0f, 0.78f, 0.2f, 1.0f};

// ImGui reports the rectangle of the last item submitted, so this has to be called right after the
// widget it is meant for.
ScreenRect ItemRect() {
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    return {lo.x, lo.y, hi.x, hi.y};
}

}  // namespace

// An empty rebinding_action_ is what marks that no capture is running. The primary or secondary
// flag can stay stale, since the next capture sets it again.
void LauncherUI::EndBindingCapture() {
    rebinding_action_.clear();
    rebinding_just_started_ = false;
    physical_key_down_ = 0;
}

// Scancodes count only while a capture runs, and a later press replaces an earlier one.
// DrawCaptureBannerAndStep hands the last one to ReadCaptureInput.
void LauncherUI::NotePhysicalKeyDown(int scancode) {
    if (!rebinding_action_.empty()) physical_key_down_ = scancode;
}

// Draws the page for one frame. The widgets edit config_.controls in place, so `changed` only
// decides whether the result is saved. The capture step runs before the binding table, and the
// frame checks in both depend on that order.
void LauncherUI::RenderControlsTab() {
    const float s = scale_;
    bool changed = false;
    ControlsConfig& controls = config_.controls;

    BeginSectionPanel("MouseSettingsPanel", "MOUSE SETTINGS", nullptr);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {8.0f * s, 6.0f * s});
    if (ImGui::BeginTable("MouseGrid", 2)) {
        ImGui::TableSetupColumn("col0", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("col1", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        RenderSettingRowCheckbox("Enable Mouse Look", "Emulates right stick via mouse deltas", "##EnableMouseLook",
                                 &controls.mouse_look, &changed);
        RememberControlRect("##EnableMouseLook");
        ImGui::TableNextColumn();
        RenderSettingRowCheckbox("Invert Y Axis", "Vertical camera inversion", "##InvertY", &controls.mouse_invert_y,
                                 &changed);
        RememberControlRect("##InvertY");
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        RenderSettingRowSlider("Mouse Sensitivity", "KS_MOUSE_SENSITIVITY multiplier", "##MouseSens",
                               &controls.mouse_sensitivity, 0.2f, 10.0f, "%.1fx", &changed);
        ImGui::EndTable();
    }
    // Popped outside the table's branch because the push came before it: the style stack stays
    // balanced when BeginTable returns false.
    ImGui::PopStyleVar();
    EndSectionPanel();
    ImGui::Dummy({0.0f, 8.0f * s});

    BeginSectionPanel("KeybindingsPanel", "KEYBOARD & MOUSE BINDINGS", nullptr);
    {
        ScopedFont font(LauncherFonts::Small);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(kMutedGrey, "Click any slot to rebind, or right-click to clear. Supports keyboard keys, "
                                       "mouse buttons, and scroll wheel.");
        ImGui::SameLine();
        // Right-aligns the button but never moves it back over the text. At scale 1 in a window
        // 1000 wide it starts at 830, or at 850 if the text already reaches there.
        ImGui::SetCursorPosX(std::max(ImGui::GetWindowWidth() - 150.0f * s - 20.0f * s, ImGui::GetCursorPosX()));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {10.0f * s, 4.0f * s});
        const bool reset = ImGui::Button("Reset to Defaults##reset_keys", {150.0f * s, 28.0f * s});
        controls_rects_.reset = ItemRect();
        // Has to be asked before the next item is submitted; the capture step needs the answer
        // later.
        const bool over_reset = ImGui::IsItemHovered();
        ImGui::PopStyleVar();
        if (reset) {
            controls.key_bindings = ControlsConfig::GetDefaultKeyBindings();
            // Ending the capture here makes the test below fail, so no input is read in this frame
            // that could overwrite a default just restored.
            EndBindingCapture();
            changed = true;
            status_message_ = "Keybindings reset to defaults.";
        }
        ImGui::Dummy({0.0f, 4.0f * s});
        if (!rebinding_action_.empty()) changed |= DrawCaptureBannerAndStep(over_reset);
    }
    // `|=` runs the call even when `changed` is already true; `||` would skip drawing the table in
    // that frame.
    changed |= DrawBindingTable();
    EndSectionPanel();

    // Everything edited in this frame is covered by one save at the end.
    if (changed) {
        UpdateManualCommandFromConfig();
        SaveConfig();
    }
}

// Draws the banner, then moves the running capture on by one step. True means a binding was
// written and has to be saved; cancelling, waiting and an input without a name all give false.
bool LauncherUI::DrawCaptureBannerAndStep(bool over_reset) {
    const float s = scale_;
    // The raw id stays as the label when no definition matches it.
    std::string label = rebinding_action_;
    for (const ActionDef& action : ControlsConfig::GetActionDefinitions())
        if (action.id == rebinding_action_) label = action.label;

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4{0.2f, 0.16f, 0.05f, 1.0f});
    ImGui::PushStyleColor(ImGuiCol_Border, kCaptureBorder);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f * s, 8.0f * s});
    ImGui::BeginChild("RebindingBanner", {0.0f, 40.0f * s},
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened,
                      ImGuiWindowFlags_NoScrollbar);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(kCaptureText, "PRESS ANY KEY, MOUSE BUTTON, OR SCROLL WHEEL FOR: %s (%s)", label.c_str(),
                       rebinding_is_secondary_ ? "Secondary" : "Primary");
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetWindowWidth() - 120.0f * s - 12.0f * s, ImGui::GetCursorPosX()));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {8.0f * s, 3.0f * s});
    const bool cancel = ImGui::Button("Cancel (ESC)##cancel_rebind", {120.0f * s, 26.0f * s});
    controls_rects_.cancel = ItemRect();
    const bool over_cancel = ImGui::IsItemHovered();
    ImGui::PopStyleVar();
    // ImGui wants EndChild whatever BeginChild returned, which is why that result is not tested.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    ImGui::Dummy({0.0f, 4.0f * s});

    // Acted on only after the style stacks are popped, so the early returns below leave them
    // balanced. Returning here also keeps the click on Cancel from being read as the new binding.
    if (cancel) {
        EndBindingCapture();
        return false;
    }
    // The table is drawn after this step, so a slot clicked in frame N gets here first in frame
    // N+1. That frame only clears the flag, and input is read from frame N+2 on.
    if (rebinding_just_started_) {  // the click's own frame reads nothing
        rebinding_just_started_ = false;
        return false;
    }
    const CapturedInput input = ReadCaptureInput(over_reset || over_cancel, physical_key_down_);
    // The capture stays open and is tried again in the next frame.
    if (input.kind == CapturedInput::Nothing) return false;
    if (input.kind == CapturedInput::Name) {
        // Creates the entry if the action has none. The name is not compared with other actions,
        // so one key may serve several.
        KeyBinding& binding = config_.controls.key_bindings[rebinding_action_];
        (rebinding_is_secondary_ ? binding.second : binding.first) = input.name;
    }
    EndBindingCapture();
    // The key or click just captured can also activate the slot under the pointer or focus when
    // the table is drawn later in this frame. DrawBindingSlot compares this number to keep that
    // from starting a new capture.
    capture_taken_frame_ = ImGui::GetFrameCount();
    return input.kind == CapturedInput::Name;
}

bool LauncherUI::DrawBindingTable() {
    const float s = scale_;
    bool changed = false;
    // Cleared before BeginTable can return early, so rectangles from an earlier frame do not
    // outlive a table that is not drawn.
    controls_rects_.rows.clear();
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingStretchProp;
    if (!ImGui::BeginTable("KeymapTable", 5, flags)) return false;
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 220.0f * s);
    ImGui::TableSetupColumn("PS4 Input", ImGuiTableColumnFlags_WidthFixed, 180.0f * s);
    ImGui::TableSetupColumn("Primary Key / Button", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Secondary Key / Button", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Clear", ImGuiTableColumnFlags_WidthFixed, 50.0f * s);
    DrawTableHeaders();

    // Rows follow the order of the definitions, not of the map, and entries for ids without a
    // definition are not shown.
    for (const ActionDef& action : ControlsConfig::GetActionDefinitions()) {
        // A missing entry takes the defaults; that alone is no change.
        auto [entry, added] = config_.controls.key_bindings.try_emplace(action.id, action.default_pri, action.default_sec);
        KeyBinding& binding = entry->second;
        BindingRowRects rects;
        rects.id = action.id;
        ImGui::TableNextRow(ImGuiTableRowFlags_None, 32.0f * s);
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(action.label.c_str());
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(kMutedGrey, "%s", action.ps4_button.c_str());
        // Primary comes first to match the column order set up above.
        for (const bool secondary : {false, true}) {
            ImGui::TableNextColumn();
            changed |= DrawBindingSlot(action.id, secondary, secondary ? binding.second : binding.first,
                                       secondary ? &rects.secondary : &rects.primary);
        }
        ImGui::TableNextColumn();
        if (!binding.first.empty() || !binding.second.empty()) {
            // Centres the button: with 44 units available at scale 1, 20 are free and the cursor
            // moves by 10. A cell that is too narrow leaves it at the left edge.
            const float free = ImGui::GetContentRegionAvail().x - 24.0f * s;
            if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2.0f);
            ScopedFont font(LauncherFonts::Small);
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0.0f, 0.0f});
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
            // The action id after "##" keeps the otherwise identical X buttons apart. With "W" and
            // "Up" bound, the first click clears "Up" and the second clears "W"; after that the
            // cell shows a dash.
            if (ImGui::Button(("X##clr_" + action.id).c_str(), {24.0f * s, 24.0f * s})) {
                (binding.second.empty() ? binding.first : binding.second).clear();
                changed = true;
            }
            rects.clear = ItemRect();
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Clear secondary binding (or primary if secondary is empty)");
            ImGui::PopStyleVar(3);
        } else {
            const float free = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("-").x;
            if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2.0f);
            ImGui::TextColored(kMutedGrey, "-");
        }
        controls_rects_.rows.push_back(std::move(rects));
    }
    ImGui::EndTable();
    return changed;
}

// Draws one slot and handles its clicks. It returns true only for a right-click clear: a left
// click merely starts or stops a capture, whose result DrawCaptureBannerAndStep reports later.
bool LauncherUI::DrawBindingSlot(const std::string& id, bool secondary, std::string& binding, ScreenRect* rect) {
    const float s = scale_;
    // Fixed before the click is handled, so colours, text and the click below all go by the same
    // state.
    const bool capturing = rebinding_action_ == id && rebinding_is_secondary_ == secondary;
    const ImVec4 plain{0.1f, 0.1f, 0.1f, 1.0f}, hovered{0.16f, 0.16f, 0.16f, 1.0f};
    const ImVec4 pressed{0.0f, 0.5f, 0.7f, 1.0f}, border{0.31f, 0.31f, 0.31f, 1.0f};
    ImGui::PushStyleColor(ImGuiCol_Button, capturing ? ImVec4{0.28f, 0.22f, 0.05f, 1.0f} : plain);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, capturing ? ImVec4{0.38f, 0.3f, 0.08f, 1.0f} : hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, pressed);
    ImGui::PushStyleColor(ImGuiCol_Border, capturing ? kCaptureBorder : border);
    ImGui::PushStyleColor(ImGuiCol_Text, capturing ? kCaptureText : binding.empty() ? kMutedGrey : UITheme::ColorCyan());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4.0f * s, 3.0f * s});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ScopedFont font(LauncherFonts::Small);
    const std::string text = capturing ? "[ Press Key... ]" : binding.empty() ? "-" : binding;
    // The identifier leaves out the shown text, which changes with the
    // binding and the capture: the keyboard's focus stays on the slot.
    const std::string button_id = text + (secondary ? "###sec_" : "###pri_") + id;
    const bool clicked = ImGui::Button(button_id.c_str(), {ImGui::GetContentRegionAvail().x, 26.0f * s});
    *rect = ItemRect();
    bool changed = false;
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
        binding.clear();
        changed = true;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to rebind, right-click to clear");
    // The counts have to match the three style variables and five colours pushed above; adding a
    // push means raising them.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(5);
    // A click on the slot being captured stops the capture, while a click on another slot moves it
    // there without ending it first.
    if (clicked && ImGui::GetFrameCount() != capture_taken_frame_) {
        if (capturing) {
            EndBindingCapture();
        } else {
            rebinding_action_ = id;
            rebinding_is_secondary_ = secondary;
            rebinding_just_started_ = true;
            // Forgets a key noted for a previous slot, so it cannot count as input for this one.
            physical_key_down_ = 0;
        }
    }
    return changed;
}

}  // namespace ks
