// A parameter changed on the Patches page reaches the game at the next
// runtime start: dovo4-probe, started in the app folder with the patch
// folder as the launcher passes it, applies the value the page wrote.
#include <gtest/gtest.h>

#include "boot_image/exit_code_title.h"
#include "boot_image/run_probe.h"
#include "imgui_frame/imgui_frame.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher_fixture/screen_rect_centre.h"

namespace ks {
namespace {

using test::ExitCodeTitle;
using test::ImGuiFrameDriver;

// The patch replaces the four bytes 04 00 00 00 at 0x2008 with the parameter as a u32. The patched
// runs expect 3 plus that value, so 39 gives 42 and 50 gives 53.
constexpr const char* kExitCodePatch =
    "[meta]\ntitle = \"Exit code\"\n"
    "[param.code]\ntype = \"int\"\nmin = 0\nmax = 100\nvalue = 39 # added to the cell\n\n"
    "[[patch]]\nname = \"exit code\"\naddress = 0x2008\nexpect = \"04 00 00 00\"\n"
    "write = { u32 = \"{code}\" }\n";

using testing::Centre;

// The same image is started three times: before the patch is enabled, after its box is ticked, and
// after the value is changed. Only files in the app folder carry the page's work to the runtime.
TEST(PatchedStart, TheValueThePageWroteIsWhatTheRuntimeApplies) {
    const test::TempFolder app;
    ASSERT_TRUE(test::write_boot_image(ExitCodeTitle::Build(), app / "gamecore.so"));
    app.Write("patches/exit_code.toml", kExitCodePatch);
    LauncherConfig config;
    // The switch is saved before the window is built, so the page opens with a live list.
    config.graphics.use_binary_patches = true;
    ASSERT_TRUE(config.SaveToFile(app.path() / "kestrane_config.json"));

    const auto start = [&] {
        return test::run_probe(app.path().string(), {"gamecore.so", "--cpu-only", "--patches", "patches"});
    };
    EXPECT_EQ(start().exit_code, ExitCodeTitle::kUnpatched) << "nothing enabled yet";
    {
        LauncherUIDeps deps;
        deps.show_intel_hint = [] { return false; };
        LauncherUI ui(app.path(), deps);
        ui.SetTab(LauncherTab::Patches);
        ImGuiFrameDriver frames({1280.0f, 1200.0f});
        const auto draw = [&] { ui.Render(); };
        // A control has a rectangle only once it has been drawn, so frames come before the first
        // click.
        frames.Frames(3, draw);
        frames.Click(Centre(*ui.ControlRect("##cb_exit_code.toml")), draw);
        EXPECT_EQ(start().exit_code, 3 + 39) << "enabled with the file's value";

        // Ctrl+click the slider, type 50, Enter.
        frames.CtrlClick(Centre(*ui.ControlRect("exit_code.toml/code")), draw);
        // Selecting the old text makes the typed 50 replace 39 instead of joining it.
        frames.PressKey(ImGuiKey_A, draw, ImGuiMod_Ctrl);
        frames.Type("50", draw);
        frames.PressKey(ImGuiKey_Enter, draw);
        frames.Frames(2, draw);
        EXPECT_EQ(ui.LoadedPatches().at(0).params.at(0).current_value, "50");
    }
    // The window is gone by now, so 50 can only come from the patch file.
    const test::ProbeRun run = start();
    EXPECT_EQ(run.exit_code, 3 + 50) << run.out << run.err;
    EXPECT_NE(run.out.find("[Patch Engine] Loading patch 'Exit code' (exit_code.toml)"), std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace ks
