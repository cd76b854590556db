// The Controls page in headless frames: the capture of a binding, the key
// names, clearing, resetting and saving; and a captured binding read back
// by the runtime's own controls-file reader.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "imgui_frame/imgui_frame.h"
#include "launcher/launcher_process/controls_file.h"
#include "launcher/ui/key_names.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/screen_rect_centre.h"
#include "runtime/pad/pad_bindings.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

namespace fs = std::filesystem;
using test::ImGuiFrameDriver;

LauncherUIDeps NoIntelHint() {
    LauncherUIDeps deps;
    deps.show_intel_hint = [] { return false; };
    return deps;
}

using testing::Centre;

struct ControlsPage {
    ControlsPage() {
        ui = std::make_unique<LauncherUI>(dir.path(), NoIntelHint());
        ui->SetTab(LauncherTab::Controls);
        frames.Frames(3, draw);
    }
    const BindingRowRects& Row(const std::string& id) const {
        const auto& rows = ui->ControlsRects().rows;
        return *std::find_if(rows.begin(), rows.end(), [&](const BindingRowRects& r) { return r.id == id; });
    }
    const KeyBinding& Binding(const std::string& id) const { return ui->Config().controls.key_bindings.at(id); }
    // Clicks a slot, then lets the frame that reads nothing pass.
    void StartCapture(const std::string& id, bool secondary) {
        frames.Frame(draw);  // the table's place once a banner has gone
        frames.Click(Centre(secondary ? Row(id).secondary : Row(id).primary), draw);
        ASSERT_EQ(ui->RebindingAction(), id);
        frames.Frame(draw);
    }
    void Wheel(float amount) {
        frames.io().AddMouseWheelEvent(0.0f, amount);
        frames.Frame(draw);
        frames.Frame(draw);
    }
    fs::path SettingsFile() const { return dir.path() / "kestrane_config.json"; }
    testing::TempDir dir{"ks_controls_page"};
    ImGuiFrameDriver frames{{1600, 1000}};
    std::unique_ptr<LauncherUI> ui;
    ImGuiFrameDriver::Draw draw = [this] { ui->Render(); };
};

TEST(ControlsPage, CaptureReadsNothingInTheClickFramesThenRecordsTheKey) {
    ControlsPage page;
    page.frames.Click(Centre(page.Row("triangle").secondary), page.draw);
    EXPECT_EQ(page.ui->RebindingAction(), "triangle");
    page.frames.PressKey(ImGuiKey_W, page.draw);  // down in the frame that reads nothing
    EXPECT_EQ(page.ui->RebindingAction(), "triangle");
    EXPECT_EQ(page.Binding("triangle").second, "");
    page.frames.PressKey(ImGuiKey_Q, page.draw);
    EXPECT_EQ(page.ui->RebindingAction(), "");
    EXPECT_EQ(page.Binding("triangle"), (KeyBinding{"Q", "Q"}));  // duplicates are allowed
    EXPECT_EQ(LauncherConfig::LoadFromFile(page.SettingsFile()).controls.key_bindings.at("triangle").second, "Q");
}

TEST(ControlsPage, CaptureRecordsThePhysicalKeyWhateverTheLayoutCallsIt) {
    // On a French layout the key where US keyboards have Q types "a": the
    // window sees SDL's scancode Q, Dear ImGui the layout's key A. The
    // runtime matches scancodes, so Q is what must be recorded.
    ControlsPage page;
    page.StartCapture("triangle", false);
    page.ui->NotePhysicalKeyDown(SDL_SCANCODE_Q);
    page.frames.PressKey(ImGuiKey_A, page.draw);
    EXPECT_EQ(page.ui->RebindingAction(), "");
    EXPECT_EQ(page.Binding("triangle").first, "Q");

    // A key noted while nothing waits is not taken by the next capture.
    page.ui->NotePhysicalKeyDown(SDL_SCANCODE_W);
    page.StartCapture("triangle", false);
    page.frames.PressKey(ImGuiKey_Z, page.draw);
    EXPECT_EQ(page.Binding("triangle").first, "Z");

    // Escape by its position cancels too.
    page.StartCapture("triangle", false);
    page.ui->NotePhysicalKeyDown(SDL_SCANCODE_ESCAPE);
    page.frames.Frame(page.draw);
    EXPECT_EQ(page.ui->RebindingAction(), "");
    EXPECT_EQ(page.Binding("triangle").first, "Z");
}

TEST(ControlsPage, EscapeCancelAndTheWheelThreshold) {
    ControlsPage page;
    page.StartCapture("cross", false);
    page.frames.PressKey(ImGuiKey_Escape, page.draw);
    EXPECT_EQ(page.ui->RebindingAction(), "");
    EXPECT_EQ(page.Binding("cross").first, "Space");

    page.StartCapture("cross", false);
    page.frames.Click(Centre(page.ui->ControlsRects().cancel), page.draw);
    EXPECT_EQ(page.ui->RebindingAction(), "");
    EXPECT_EQ(page.Binding("cross").first, "Space");  // the press on Cancel was no input

    page.StartCapture("cross", true);
    page.Wheel(0.3f);
    EXPECT_EQ(page.ui->RebindingAction(), "cross");
    page.Wheel(0.5f);
    EXPECT_EQ(page.Binding("cross").second, "Wheel Up");
    page.StartCapture("cross", true);
    page.Wheel(-0.5f);
    EXPECT_EQ(page.Binding("cross").second, "Wheel Down");
}

TEST(ControlsPage, MouseButtonsAreRecordedByName) {
    ControlsPage page;
    const char* names[] = {"Mouse Left", "Mouse Right", "Mouse Middle", "Mouse X1", "Mouse X2"};
    for (int button = 0; button < 5; ++button) {
        SCOPED_TRACE(names[button]);
        page.StartCapture("square", true);
        page.frames.MoveMouse({900, 20}, page.draw);  // over the header, away from every button
        page.frames.MouseButton(button, true, page.draw);
        page.frames.MouseButton(button, false, page.draw);
        EXPECT_EQ(page.Binding("square").second, names[button]);
        EXPECT_EQ(page.ui->RebindingAction(), "");
    }
}

TEST(ControlsPage, KeyNamesForEveryNamedKey) {
    ImGuiFrameDriver frames;  // Dear ImGui's key names need a context
    struct Case {
        ImGuiKey key;
        const char* name;
    };
    const Case cases[] = {
        {ImGuiKey_1, "1"},          {ImGuiKey_0, "0"},          {ImGuiKey_Keypad1, "Keypad 1"},
        {ImGuiKey_Keypad0, "Keypad 0"}, {ImGuiKey_Q, "Q"},      {ImGuiKey_Enter, "Return"},
        {ImGuiKey_LeftCtrl, "Left Ctrl"}, {ImGuiKey_LeftSuper, "Left GUI"}, {ImGuiKey_Menu, "Application"},
        {ImGuiKey_NumLock, "Numlock"}, {ImGuiKey_KeypadDecimal, "Keypad ."}, {ImGuiKey_F12, "F12"},
        {ImGuiKey_F13, "F13"},      {ImGuiKey_F24, "F24"},      {ImGuiKey_AppBack, ""},
        {ImGuiKey_Oem102, ""},      {ImGuiKey_GamepadStart, ""}, {ImGuiKey_MouseLeft, ""},
        {ImGuiKey_ReservedForModCtrl, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(BindingNameForKey(c.key), c.name) << ImGui::GetKeyName(c.key);
    // Every name the page can record resolves back to one scancode.
    int named = 0;
    for (int k = kFirstCaptureKey; k < kCaptureKeyEnd; ++k) {
        const std::string name = BindingNameForKey(static_cast<ImGuiKey>(k));
        if (name.empty()) continue;
        ++named;
        const SDL_Scancode scancode = SDL_GetScancodeFromName(name.c_str());
        EXPECT_NE(scancode, SDL_SCANCODE_UNKNOWN) << name;
        EXPECT_EQ(SDL_GetScancodeName(scancode), name);
    }
    EXPECT_GT(named, 100);
}

TEST(ControlsPage, ClearOrderResetAndAMissingEntry) {
    ControlsPage page;
    ASSERT_EQ(page.Binding("circle"), (KeyBinding{"Left Ctrl", "Mouse Left"}));
    page.frames.Click(Centre(page.Row("circle").clear), page.draw);
    EXPECT_EQ(page.Binding("circle"), (KeyBinding{"Left Ctrl", ""}));
    page.frames.Click(Centre(page.Row("circle").clear), page.draw);
    EXPECT_EQ(page.Binding("circle"), (KeyBinding{"", ""}));
    page.frames.Frame(page.draw);
    EXPECT_EQ(page.Row("circle").clear.max_x, 0.0f);  // no X for an empty row
    page.frames.Click(Centre(page.Row("r1").clear), page.draw);  // only a primary
    EXPECT_EQ(page.Binding("r1"), (KeyBinding{"", ""}));

    ControlsConfig& controls = page.ui->MutableConfig().controls;
    controls.mouse_look = false;
    controls.mouse_sensitivity = 3.5f;
    page.frames.Click(Centre(page.ui->ControlsRects().reset), page.draw);
    EXPECT_EQ(page.ui->Config().controls.key_bindings, ControlsConfig::GetDefaultKeyBindings());
    EXPECT_EQ(page.ui->StatusMessage(), "Keybindings reset to defaults.");
    EXPECT_FALSE(page.ui->Config().controls.mouse_look);
    EXPECT_EQ(page.ui->Config().controls.mouse_sensitivity, 3.5f);

    // A map without "touchpad" and with an unknown id: the row shows the
    // default, which is added without a save; the unknown id stays.
    controls.key_bindings.erase("touchpad");
    controls.key_bindings["no_such_action"] = {"K", ""};
    fs::remove(page.SettingsFile());
    page.frames.Frames(2, page.draw);
    EXPECT_EQ(page.Binding("touchpad"), (KeyBinding{"Tab", ""}));
    EXPECT_EQ(page.Binding("no_such_action").first, "K");
    EXPECT_FALSE(fs::exists(page.SettingsFile()));
}

TEST(ControlsPage, OneSaveInEachFrameThatChangesSomething) {
    ControlsPage page;
    fs::remove(page.SettingsFile());
    page.frames.Frames(3, page.draw);
    EXPECT_FALSE(fs::exists(page.SettingsFile()));
    page.frames.Click(Centre(page.Row("l3").clear), page.draw);
    EXPECT_TRUE(fs::exists(page.SettingsFile()));
    fs::remove(page.SettingsFile());
    page.frames.Frames(2, page.draw);
    EXPECT_FALSE(fs::exists(page.SettingsFile()));
}

TEST(ControlsPage, ACapturedBindingReachesTheRuntimesPadReader) {
    ControlsPage page;
    page.StartCapture("cross", true);
    page.frames.PressKey(ImGuiKey_F13, page.draw);
    ASSERT_EQ(page.Binding("cross").second, "F13");
    const fs::path ini = page.dir.path() / "kestrane.ini";
    ASSERT_TRUE(WriteKestraneIni(page.ui->Config(), ini));
    using namespace dovo4::runtime::pad;
    Bindings bindings;
    bind_defaults(bindings);
    ASSERT_TRUE(read_controls_file(ini.c_str(), bindings, false));
    const Binding& cross = bindings.inputs[index_of(PadInput::cross)];
    EXPECT_EQ(std::vector<int32_t>(cross.keys, cross.keys + cross.key_count),
              (std::vector<int32_t>{SDL_SCANCODE_SPACE, SDL_SCANCODE_F13}));
}

}  // namespace
}  // namespace ks
