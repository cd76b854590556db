#pragma once
// The launcher's look: one dark palette with a cyan accent, square corners,
// and Roboto Medium at four sizes, installed into Dear ImGui at a UI scale.

#include <imgui.h>

namespace ks {

// The four fonts of the atlas, filled by UITheme::LoadFonts (null before).
// Code that pushes one skips the push while it is null.
struct LauncherFonts {
    static inline ImFont* Regular = nullptr;  // 18 x scale, the default font
    static inline ImFont* Title = nullptr;    // 28 x scale
    static inline ImFont* Button = nullptr;   // 20 x scale
    static inline ImFont* Small = nullptr;    // 14.5 x scale
};

// The UI scale the frame is drawn at: the window sets it at the start of
// every frame, the setting rows read it. 1 until set.
float CurrentUiScale();
void SetCurrentUiScale(float scale);

class UITheme {
public:
    // Resets Dear ImGui's style to its defaults and applies the launcher's
    // sizes and colours at `scale` (0 or below counts as 1).
    static void ApplyStyle(float scale);
    // Rebuilds `io`'s font atlas with the four fonts at `scale` (0 or below
    // counts as 1); a second call replaces all four.
    static void LoadFonts(ImGuiIO& io, float scale);

    static ImVec4 BgWindow() { return {0.094f, 0.094f, 0.094f, 1.0f}; }
    static ImVec4 BgSidebar() { return {0.125f, 0.125f, 0.125f, 1.0f}; }
    static ImVec4 BgContent() { return {0.141f, 0.141f, 0.141f, 1.0f}; }
    static ImVec4 BgCard() { return {0.169f, 0.169f, 0.169f, 1.0f}; }
    static ImVec4 BgCardSub() { return {0.129f, 0.129f, 0.129f, 1.0f}; }
    static ImVec4 BgInput() { return {0.106f, 0.106f, 0.106f, 1.0f}; }
    static ImVec4 BgInputHover() { return {0.2f, 0.2f, 0.2f, 1.0f}; }
    static ImVec4 BgConsole() { return {0.071f, 0.071f, 0.071f, 1.0f}; }
    static ImVec4 BorderDim() { return {0.22f, 0.22f, 0.22f, 1.0f}; }
    static ImVec4 BorderBright() { return {0.306f, 0.306f, 0.306f, 1.0f}; }
    static ImVec4 ColorCyan() { return {0.0f, 0.824f, 1.0f, 1.0f}; }
    static ImVec4 ColorCyanHover() { return {0.22f, 0.863f, 1.0f, 1.0f}; }
    static ImVec4 ColorOrange() { return {1.0f, 0.549f, 0.0f, 1.0f}; }
    static ImVec4 ColorOrangeHover() { return {1.0f, 0.627f, 0.141f, 1.0f}; }
    static ImVec4 ColorGreen() { return {0.247f, 0.725f, 0.314f, 1.0f}; }
    static ImVec4 ColorWarn() { return {0.89f, 0.702f, 0.255f, 1.0f}; }
    static ImVec4 ColorRed() { return {0.973f, 0.318f, 0.286f, 1.0f}; }
    static ImVec4 TextPrimary() { return {1.0f, 1.0f, 1.0f, 1.0f}; }
    static ImVec4 TextSecondary() { return {0.816f, 0.816f, 0.816f, 1.0f}; }
    static ImVec4 TextMuted() { return {0.549f, 0.549f, 0.549f, 1.0f}; }
    static ImVec4 TextDisabled() { return {0.333f, 0.333f, 0.333f, 1.0f}; }
};

// Pushes `font` for the current scope when it is loaded.
class ScopedFont {
public:
    explicit ScopedFont(ImFont* font) : pushed_(font != nullptr) {
        if (pushed_) ImGui::PushFont(font, font->LegacySize);
    }
    ~ScopedFont() {
        if (pushed_) ImGui::PopFont();
    }
    ScopedFont(const ScopedFont&) = delete;
    ScopedFont& operator=(const ScopedFont&) = delete;

private:
    bool pushed_;
};

}  // namespace ks
