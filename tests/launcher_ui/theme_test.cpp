// The launcher's style, fonts and setting rows, drawn in headless frames.
#include <gtest/gtest.h>

#include "imgui_frame/imgui_frame.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"

namespace ks {
namespace {

using test::ImGuiFrameDriver;

// Checks the launcher's look at several UI scales: style sizes and colours, the four fonts, and
// where a setting row puts its control. Each drawing test makes an ImGuiFrameDriver first, then
// applies the style and loads the fonts, and only then draws, because the measured positions
// depend on both. DrawRow renders a single row in a bare window and hands its measurements back in
// a RowProbe, which the layout test compares with a table of widths around the stacking limit. The
// last two tests cover the slider's value text and typing into a resolution field.
struct ScaleCase {
    float requested;
    float effective;
};

TEST(LauncherTheme, StyleAndFontsFollowTheScaleWithZeroAndNegativeAsOne) {
    const ScaleCase cases[] = {{0.0f, 1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}};
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.requested);
        // The driver must exist before ApplyStyle and GetStyle run, since the style belongs to the
        // current ImGui context; a new one for each case also keeps the sizes of one scale out of
        // the next.
        ImGuiFrameDriver frames;
        UITheme::ApplyStyle(c.requested);
        UITheme::LoadFonts(frames.io(), c.requested);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float s = c.effective;
        // Sizes are expected as base times effective scale: a request of 2 gives a padding of 24
        // by 16, while requests of 0 and -1 give the unscaled 12 by 8.
        EXPECT_EQ(style.FramePadding.x, 12.0f * s);
        EXPECT_EQ(style.FramePadding.y, 8.0f * s);
        EXPECT_EQ(style.ItemSpacing.x, 12.0f * s);
        EXPECT_EQ(style.ItemInnerSpacing.x, 10.0f * s);
        EXPECT_EQ(style.ItemInnerSpacing.y, 8.0f * s);
        EXPECT_EQ(style.ScrollbarSize, 12.0f * s);
        EXPECT_EQ(style.FrameBorderSize, s);
        // These two are zero at every scale. DrawRow relies on the zero window padding to give a
        // row the full window width.
        EXPECT_EQ(style.WindowPadding.x, 0.0f);
        EXPECT_EQ(style.FrameRounding, 0.0f);
        EXPECT_EQ(style.Colors[ImGuiCol_WindowBg].x, UITheme::BgWindow().x);
        EXPECT_EQ(style.Colors[ImGuiCol_CheckMark].z, UITheme::ColorCyan().z);
        EXPECT_EQ(style.Colors[ImGuiCol_TableRowBgAlt].w, 0.02f);
        // Untouched slots keep Dear ImGui's defaults.
        EXPECT_EQ(style.Colors[ImGuiCol_PlotLines].x, ImGuiStyle().Colors[ImGuiCol_PlotLines].x);

        ASSERT_NE(LauncherFonts::Regular, nullptr);
        EXPECT_EQ(LauncherFonts::Regular->LegacySize, 18.0f * s);
        EXPECT_EQ(LauncherFonts::Title->LegacySize, 28.0f * s);
        EXPECT_EQ(LauncherFonts::Button->LegacySize, 20.0f * s);
        EXPECT_EQ(LauncherFonts::Small->LegacySize, 14.5f * s);
        EXPECT_EQ(frames.io().FontDefault, LauncherFonts::Regular);
        // Draws Latin and Cyrillic letters in one line, so the loaded fonts go through a real
        // frame and not just a size check.
        frames.Frame([] { ImGui::Text("Kestrane Ж"); });
    }
}

TEST(LauncherTheme, SecondFontLoadReplacesAllFourFonts) {
    ImGuiFrameDriver frames;
    UITheme::LoadFonts(frames.io(), 1.0f);
    frames.Frame([] { ImGui::Text("one"); });
    UITheme::LoadFonts(frames.io(), 2.0f);
    UITheme::ApplyStyle(2.0f);
    // Four and not eight: the second load must clear the first set instead of adding to it.
    EXPECT_EQ(frames.io().Fonts->Fonts.Size, 4);
    EXPECT_EQ(LauncherFonts::Regular->LegacySize, 36.0f);
    EXPECT_EQ(frames.io().Fonts->Fonts[0], LauncherFonts::Regular);
    // The font pointers are read inside the frame, after the second load, so they name the new
    // fonts; Title is 28 x 2 = 56 units.
    frames.Frame([] {
        ScopedFont title(LauncherFonts::Title);
        ImGui::Text("two");
        EXPECT_EQ(ImGui::GetFontSize(), 56.0f);
    });
}

enum class RowKind { Checkbox, Dropdown, Slider, Resolution };

// Draws one row of `kind` on a line `width` wide and reports whether its
// control (the row's last item) stands on the row's first line.
struct RowProbe {
    float avail = 0.0f;
    bool control_beside_label = false;
    float control_right = 0.0f;
    float row_right = 0.0f;
};

RowProbe DrawRow(ImGuiFrameDriver& frames, RowKind kind, float width) {
    RowProbe probe;
    bool flag = false;
    int index = 0;
    int value = 30;
    int w = 1280, h = 720;
    const char* items[] = {"One", "Two"};
    frames.Frame([&] {
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize({width, 600.0f});
        ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
        // Width and cursor are read before the row is drawn, because drawing it moves the cursor
        // on.
        probe.avail = ImGui::GetContentRegionAvail().x;
        const ImVec2 start = ImGui::GetCursorScreenPos();
        probe.row_right = start.x + probe.avail;
        bool changed = false;
        switch (kind) {
        case RowKind::Checkbox:
            RenderSettingRowCheckbox("Label", "Text below", "##chk", &flag, &changed);
            break;
        case RowKind::Dropdown:
            RenderSettingRowDropdown("Label", "Text below", "##combo", &index, items, 2, &changed);
            break;
        case RowKind::Slider:
            RenderSettingRowIntSlider("Label", "Text below", "##sld", &value, 0, 60, " FPS",
                                      &changed);
            break;
        case RowKind::Resolution:
            RenderSettingRowResolution("Label", "Text below", "##w", "##h", &w, &h, &changed);
            break;
        }
        // The item rectangle is that of the last item submitted, so it must be read before End.
        // The control counts as beside the label when its top lies less than one text height below
        // the row's start, which is 18 units at scale 1.
        probe.control_beside_label = ImGui::GetItemRectMin().y < start.y + ImGui::GetFontSize();
        probe.control_right = ImGui::GetItemRectMax().x;
        ImGui::End();
    });
    return probe;
}

TEST(LauncherTheme, RowsStackUnderTheirLabelBelow440UnitsExceptCheckboxes) {
    struct Case {
        RowKind kind;
        float scale;
        float width_delta;  // from 440 x scale
        bool beside;
    };
    // The limit itself belongs to the side-by-side layout: a delta of 0 expects the control beside
    // the label, and -1 expects it below. Checkbox rows stay on one line on either side of the
    // limit.
    const Case cases[] = {
        {RowKind::Dropdown, 1.0f, -1.0f, false},  {RowKind::Dropdown, 1.0f, 0.0f, true},
        {RowKind::Dropdown, 1.0f, 1.0f, true},    {RowKind::Slider, 1.0f, -1.0f, false},
        {RowKind::Slider, 1.0f, 0.0f, true},      {RowKind::Slider, 2.0f, 1.0f, true},
        {RowKind::Resolution, 2.0f, -1.0f, false}, {RowKind::Resolution, 1.0f, 0.0f, true},
        {RowKind::Resolution, 1.0f, 1.0f, true},  {RowKind::Checkbox, 1.0f, -1.0f, true},
        {RowKind::Checkbox, 2.0f, -1.0f, true},   {RowKind::Checkbox, 1.0f, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " scale "
                                        << c.scale << " delta " << c.width_delta);
        ImGuiFrameDriver frames;
        UITheme::ApplyStyle(c.scale);
        UITheme::LoadFonts(frames.io(), c.scale);
        SetCurrentUiScale(c.scale);
        // At scale 2 the limit is 440 x 2 = 880, so a delta of -1 draws at 879 and stacks, and a
        // delta of 1 draws at 881 and does not.
        const float width = kSideBySideRowWidth * c.scale + c.width_delta;
        const RowProbe probe = DrawRow(frames, c.kind, width);
        // If padding took part of the line, the row would see less than the width under test and
        // the cases at the limit would prove nothing.
        ASSERT_EQ(probe.avail, width);  // the row gets the whole line
        EXPECT_EQ(probe.control_beside_label, c.beside);
        // Dropdowns and checkboxes end at the line's end, right-aligned or at
        // full width (the slider's value text and the height field need not).
        if (c.kind == RowKind::Dropdown || c.kind == RowKind::Checkbox) {
            EXPECT_NEAR(probe.control_right, probe.row_right, 1.0f);
        }
    }
    // The scale is set apart from the frame driver, so it is put back to 1 for the tests that
    // follow.
    SetCurrentUiScale(1.0f);
}

TEST(LauncherTheme, SliderShowsOffOnlyForAFrameRateAtZero) {
    struct Case {
        int value;
        const char* unit;
        const char* shown;
    };
    // "Off" needs both a zero and the " FPS" unit: a zero with "%" stays "0%". A null unit reads
    // like an empty one.
    const Case cases[] = {
        {0, " FPS", "Off"}, {30, " FPS", "30 FPS"}, {0, "%", "0%"}, {100, "%", "100%"},
        {0, "", "0"},       {0, nullptr, "0"},      {-5, " ms", "-5 ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(SliderValueText(c.value, c.unit), c.shown);
}

TEST(LauncherTheme, TypedNegativeResolutionIsStoredAsZeroAndReportedAsAChange) {
    ImGuiFrameDriver frames;
    UITheme::ApplyStyle(1.0f);
    UITheme::LoadFonts(frames.io(), 1.0f);
    int w = 1280, h = 720;
    bool changed = false;
    bool focus_width = true;
    auto draw = [&] {
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize({800.0f, 400.0f});
        ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
        // Focus is asked for in the first frame only; asking again in later frames would interfere
        // with the typing.
        if (focus_width) ImGui::SetKeyboardFocusHere(0);  // lands on the first field
        focus_width = false;
        RenderSettingRowResolution("Window", "Size", "##w", "##h", &w, &h, &changed);
        ImGui::End();
    };
    // ImGui grants requested keyboard focus a frame later, so two frames pass before any key is
    // sent. Gaining focus alone must not count as a change.
    frames.Frames(2, draw);
    EXPECT_FALSE(changed);
    frames.Type("-5", draw);
    frames.PressKey(ImGuiKey_Enter, draw);
    // The typed -5 ends up as 0 in the width, and the untouched height keeps its 720.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 720);
    EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace ks
