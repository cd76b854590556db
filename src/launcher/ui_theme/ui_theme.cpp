/*
 * Turns one table of colours, a handful of sizes and one embedded typeface into Dear ImGui's
 * global style and font atlas. ApplyStyle and LoadFonts are independent of each other and both
 * pass their scale argument through Effective, so a change of scale needs both calls to keep text
 * and spacing in proportion. The stored UI scale is separate state that neither of them reads or
 * sets. ApplyStyle works on the current ImGui context, which must exist by then.
 */
#include "launcher/ui_theme/ui_theme.h"

#include "common/fonts/embedded_fonts.h"

namespace ks {
namespace {

// Stored exactly as given, so a reader gets back a zero or negative value unchanged; only
// ApplyStyle and LoadFonts correct such values, and only in their own argument.
float g_ui_scale = 1.0f;

// NaN also ends up as 1, because the comparison is false for it; 1.5 stays 1.5.
float Effective(float scale) { return scale > 0.0f ? scale : 1.0f; }

struct ColourSlot {
    ImGuiCol slot;
    ImVec4 rgba;
};

// These constants repeat the numbers of the UITheme accessors in the header, for example kGrey094
// and BgWindow, so a shade has to be changed in both places. The digits in a grey's name are its
// level in thousandths.
constexpr ImVec4 kCyan{0.0f, 0.824f, 1.0f, 1.0f};
constexpr ImVec4 kGrey071{0.071f, 0.071f, 0.071f, 1.0f};
constexpr ImVec4 kGrey094{0.094f, 0.094f, 0.094f, 1.0f};
constexpr ImVec4 kGrey106{0.106f, 0.106f, 0.106f, 1.0f};
constexpr ImVec4 kGrey125{0.125f, 0.125f, 0.125f, 1.0f};
constexpr ImVec4 kGrey129{0.129f, 0.129f, 0.129f, 1.0f};
constexpr ImVec4 kGrey141{0.141f, 0.141f, 0.141f, 1.0f};
constexpr ImVec4 kGrey169{0.169f, 0.169f, 0.169f, 1.0f};
constexpr ImVec4 kGrey200{0.2f, 0.2f, 0.2f, 1.0f};
constexpr ImVec4 kGrey220{0.22f, 0.22f, 0.22f, 1.0f};
constexpr ImVec4 kGrey306{0.306f, 0.306f, 0.306f, 1.0f};

// A slot not listed here keeps the colour that a default-constructed ImGuiStyle gives it. Order is
// free, since each entry carries its own slot index.
constexpr ColourSlot kColours[] = {
    {ImGuiCol_Text, {1.0f, 1.0f, 1.0f, 1.0f}},
    {ImGuiCol_TextDisabled, {0.333f, 0.333f, 0.333f, 1.0f}},
    {ImGuiCol_WindowBg, kGrey094},
    {ImGuiCol_ChildBg, kGrey141},
    {ImGuiCol_PopupBg, kGrey169},
    {ImGuiCol_Border, kGrey220},
    {ImGuiCol_BorderShadow, {0.0f, 0.0f, 0.0f, 0.0f}},
    {ImGuiCol_FrameBg, kGrey106},
    {ImGuiCol_FrameBgHovered, kGrey200},
    {ImGuiCol_FrameBgActive, kGrey200},
    {ImGuiCol_TitleBg, kGrey125},
    {ImGuiCol_TitleBgActive, kGrey125},
    {ImGuiCol_TitleBgCollapsed, kGrey125},
    {ImGuiCol_MenuBarBg, kGrey125},
    {ImGuiCol_ScrollbarBg, kGrey071},
    {ImGuiCol_ScrollbarGrab, kGrey220},
    {ImGuiCol_ScrollbarGrabHovered, kGrey306},
    {ImGuiCol_ScrollbarGrabActive, kCyan},
    {ImGuiCol_CheckMark, kCyan},
    {ImGuiCol_SliderGrab, kCyan},
    {ImGuiCol_SliderGrabActive, {0.22f, 0.863f, 1.0f, 1.0f}},
    {ImGuiCol_Button, kGrey169},
    {ImGuiCol_ButtonHovered, kGrey200},
    {ImGuiCol_ButtonActive, kGrey129},
    {ImGuiCol_Header, kGrey129},
    {ImGuiCol_HeaderHovered, kGrey200},
    {ImGuiCol_HeaderActive, kGrey141},
    {ImGuiCol_Separator, kGrey220},
    {ImGuiCol_SeparatorHovered, kGrey306},
    {ImGuiCol_SeparatorActive, kCyan},
    {ImGuiCol_ResizeGrip, kGrey220},
    {ImGuiCol_ResizeGripHovered, kGrey306},
    {ImGuiCol_ResizeGripActive, kCyan},
    {ImGuiCol_TabHovered, kGrey200},
    {ImGuiCol_Tab, kGrey129},
    {ImGuiCol_TabSelected, kGrey141},
    {ImGuiCol_TabDimmed, kGrey129},
    {ImGuiCol_TabDimmedSelected, kGrey169},
    {ImGuiCol_TableHeaderBg, kGrey129},
    {ImGuiCol_TableBorderStrong, kGrey220},
    {ImGuiCol_TableBorderLight, kGrey220},
    {ImGuiCol_TableRowBg, {0.0f, 0.0f, 0.0f, 0.0f}},
    {ImGuiCol_TableRowBgAlt, {1.0f, 1.0f, 1.0f, 0.02f}},
    {ImGuiCol_NavCursor, kCyan},
};

}  // namespace

float CurrentUiScale() { return g_ui_scale; }
void SetCurrentUiScale(float scale) { g_ui_scale = scale; }

void UITheme::ApplyStyle(float scale) {
    const float s = Effective(scale);
    ImGuiStyle& style = ImGui::GetStyle();
    // The reset comes first, because it would wipe anything set before it. Sizes are then computed
    // from fixed base values, so repeated calls do not multiply the scale.
    style = ImGuiStyle();
    style.WindowRounding = style.ChildRounding = style.PopupRounding = 0.0f;
    style.FrameRounding = style.ScrollbarRounding = style.GrabRounding = style.TabRounding = 0.0f;
    style.WindowBorderSize = style.ChildBorderSize = style.PopupBorderSize = s;
    style.FrameBorderSize = style.TabBorderSize = s;
    // With no window padding, content starts at the window's edge, and a window that wants a
    // margin has to push its own.
    style.WindowPadding = {0.0f, 0.0f};
    style.FramePadding = {12.0f * s, 8.0f * s};
    style.ItemSpacing = {12.0f * s, 12.0f * s};
    style.ItemInnerSpacing = {10.0f * s, 8.0f * s};
    style.ScrollbarSize = 12.0f * s;
    for (const ColourSlot& c : kColours) style.Colors[c.slot] = c.rgba;
}

void UITheme::LoadFonts(ImGuiIO& io, float scale) {
    const float s = Effective(scale);
    // This destroys the fonts of an earlier call, so ImFont pointers copied from LauncherFonts
    // before it must not be used afterwards.
    io.Fonts->Clear();
    ImFontConfig config;
    config.PixelSnapH = true;
    config.OversampleH = 2;
    config.OversampleV = 2;
    config.FontDataOwnedByAtlas = false;  // the bytes are the program's own
    const auto ttf = RobotoMediumTtf();
    // ImGui takes a non-const pointer. The four fonts share these bytes, which is why the atlas
    // must not own and free them.
    void* data = const_cast<std::byte*>(ttf.data());
    const int size = static_cast<int>(ttf.size());
    const ImWchar* ranges = io.Fonts->GetGlyphRangesCyrillic();
    // At scale 1.5 the four sizes come out as 27, 42, 30 and 21.75.
    LauncherFonts::Regular = io.Fonts->AddFontFromMemoryTTF(data, size, 18.0f * s, &config, ranges);
    LauncherFonts::Title = io.Fonts->AddFontFromMemoryTTF(data, size, 28.0f * s, &config, ranges);
    LauncherFonts::Button = io.Fonts->AddFontFromMemoryTTF(data, size, 20.0f * s, &config, ranges);
    LauncherFonts::Small = io.Fonts->AddFontFromMemoryTTF(data, size, 14.5f * s, &config, ranges);
    io.FontDefault = LauncherFonts::Regular;
}

}  // namespace ks
