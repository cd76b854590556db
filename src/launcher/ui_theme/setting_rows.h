#pragma once
// The building blocks the launcher's pages share: the section panel, the
// two-line setting label and four setting rows. Sizes follow CurrentUiScale().
//
// Every row takes a visible label, a one-line description, hidden control
// identifiers ("##..."), and `out_changed`, which the row sets to true when
// the user changed the value in this frame and never sets to false.

#include <string>

#include <imgui.h>

namespace ks {

// A row is laid out side by side from this width of the line on (times the
// UI scale); below it the control stands under its label at full width.
inline constexpr float kSideBySideRowWidth = 440.0f;

// Opens a framed panel (child window `id`) with an optional title and
// description; close it with EndSectionPanel.
void BeginSectionPanel(const char* id, const char* title, const char* desc);
void EndSectionPanel();

// The label in the main text colour over `subtext` in the small muted font,
// wrapped at `max_width` when that is above 0.
void DrawSettingLabel(const char* label, const char* subtext, float max_width);

void RenderSettingRowCheckbox(const char* label, const char* subtext, const char* chk_id, bool* v,
                              bool* out_changed);
void RenderSettingRowDropdown(const char* label, const char* subtext, const char* combo_id,
                              int* current_idx, const char* const* items, int item_count,
                              bool* out_changed);
void RenderSettingRowIntSlider(const char* label, const char* subtext, const char* sld_id, int* v,
                               int min_v, int max_v, const char* unit, bool* out_changed);
// The floating-point slider row: linear, no text inside the slider, the
// value beside it in `value_format` (one double, e.g. "%.1fx").
void RenderSettingRowSlider(const char* label, const char* subtext, const char* sld_id, float* v,
                            float min_v, float max_v, const char* value_format, bool* out_changed);
void RenderSettingRowResolution(const char* label, const char* subtext, const char* id_w,
                                const char* id_h, int* w, int* h, bool* out_changed);

// The keyboard's focus mark for a control the page draws itself (an
// invisible button made with ImGuiButtonFlags_EnableNav, then painted):
// when the last item holds the navigation focus and its cursor is shown, a
// ring in the navigation colour just inside `lo`..`hi`, with a dark inner
// line so that it shows on a cyan fill too.
void DrawFocusMark(ImVec2 lo, ImVec2 hi);

// The header row of the current table, its headers left out of Tab and
// the arrows: pressing one does nothing.
void DrawTableHeaders();

// Whether the next button with identifier `id` (in the current window) holds
// the keyboard's focus with its cursor shown: Dear ImGui then fills it with
// its hovered colour, so its label needs the colour it has under the pointer.
bool KeyboardFocusIsOn(const char* id);

// What an integer slider shows beside itself: "Off" for 0 on a frame-rate
// slider (its unit names "FPS"), else the value followed by the unit.
std::string SliderValueText(int value, const char* unit);

}  // namespace ks
