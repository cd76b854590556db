// The runtime's environment and the launch command's display text, built
// from the settings.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/command_words.h"
#include "launcher/launcher_process/launch_command.h"
#include "launcher/launcher_process/process_manager.h"

namespace ks {
namespace {

using Env = std::map<std::string, std::string>;
using Edit = std::function<void(LauncherConfig&)>;

// Every case starts from a default LauncherConfig and changes only what it is about, so a table
// entry with nullptr for its edit tests the defaults.
LauncherConfig Edited(const Edit& edit) {
  LauncherConfig config;
  // A std::function made from nullptr is empty, and calling it would throw std::bad_function_call.
  if (edit) edit(config);
  return config;
}

// Each case: what the environment must hold (a null value: must be absent).
struct EnvCase {
  const char* name;
  Edit edit;
  // The value is a const char* and not a std::string because null has a meaning of its own here:
  // the variable must not be set at all, which differs from being set to an empty text.
  std::vector<std::pair<std::string, const char*>> expect;
};

// Builds the environment for each edited config and checks just the names the case lists, so a
// variable that changes unexpectedly is noticed only where a case names it.
TEST(RuntimeEnvironment, FollowsTheSettings) {
  // Sizes of zero or less drop their own variable and leave the partner alone: width 0 with height
  // 800 still gives KS_WINDOW_HEIGHT. A negative fps limit is raised to 0 instead of being
  // dropped. Memory is given in GB and passed in MB, so 12 becomes 12 * 1024 = 12288. The neo mode
  // is matched with its case, so "1440P_NEO" leaves KS_NEO_MODE at 0.
  const EnvCase cases[] = {
      {"defaults", nullptr,
       {{"KS_READBACKS", "1"}, {"KS_READBACK_LINEAR", "1"}, {"KS_READBACK_LINEAR_ASYNC", "1"},
        {"KS_NEO_MODE", "0"}, {"KS_FULLSCREEN", "0"}, {"KS_WINDOW_WIDTH", "1280"}, {"KS_WINDOW_HEIGHT", "720"},
        {"KS_INTERNAL_WIDTH", "1920"}, {"KS_INTERNAL_HEIGHT", "1080"}, {"KS_VBLANK_HZ", nullptr},
        {"KS_FPS_LIMIT", "0"}, {"KS_OCCLUDE_ALL", "0"}, {"KS_RED_ZONE", "0"}, {"KS_MOUSE_LOOK", "1"},
        {"KS_MOUSE_SENSITIVITY", "1.00"}, {"KS_MOUSE_INVERT_Y", "0"}, {"KS_LANGUAGE", "1"},
        {"KS_AUDIO_LANG", "1"}, {"KS_AUDIO_VOLUME", "100"}, {"KS_DMEM_MB", "5120"}, {"KS_CONFIG", nullptr}}},
      {"width 0, height 800", [](LauncherConfig& c) { c.graphics.window_width = 0; c.graphics.window_height = 800; },
       {{"KS_WINDOW_WIDTH", nullptr}, {"KS_WINDOW_HEIGHT", "800"}}},
      {"internal sizes off", [](LauncherConfig& c) { c.graphics.internal_width = -1; c.graphics.internal_height = 0; },
       {{"KS_INTERNAL_WIDTH", nullptr}, {"KS_INTERNAL_HEIGHT", nullptr}}},
      {"negative fps limit", [](LauncherConfig& c) { c.graphics.fps_limit = -5; }, {{"KS_FPS_LIMIT", "0"}}},
      {"sensitivity 1.04", [](LauncherConfig& c) { c.controls.mouse_sensitivity = 1.04f; },
       {{"KS_MOUSE_SENSITIVITY", "1.04"}}},
      {"sensitivity 1.06", [](LauncherConfig& c) { c.controls.mouse_sensitivity = 1.06f; },
       {{"KS_MOUSE_SENSITIVITY", "1.06"}}},
      {"neo mode", [](LauncherConfig& c) { c.graphics.resolution_mode = "1440p_neo"; }, {{"KS_NEO_MODE", "1"}}},
      {"neo in capitals", [](LauncherConfig& c) { c.graphics.resolution_mode = "1440P_NEO"; }, {{"KS_NEO_MODE", "0"}}},
      {"switches on",
       [](LauncherConfig& c) {
         // KS_VBLANK_HZ exists only while disable_vblank is on, and then holds 0; the defaults
         // case expects it to be absent.
         c.graphics.fullscreen = c.graphics.disable_vblank = true;
         // Filled by position, so reordering the members of this struct changes which switch each
         // value sets.
         c.experimental = {true, true, true};
         // Mouse look is on by default and the inverted axis is off, so each is set to the
         // opposite here to show that the value is really read.
         c.controls.mouse_look = false;
         c.controls.mouse_invert_y = true;
       },
       {{"KS_FULLSCREEN", "1"}, {"KS_VBLANK_HZ", "0"}, {"KS_OCCLUDE_ALL", "1"}, {"KS_RED_ZONE", "1"},
        {"KS_READBACK_LINEAR_ASYNC", "0"}, {"KS_MOUSE_LOOK", "0"}, {"KS_MOUSE_INVERT_Y", "1"}}},
      {"language, volume, memory",
       [](LauncherConfig& c) { c.language = 9; c.audio.volume = 35; c.graphics.direct_memory_gb = 12; },
       {{"KS_LANGUAGE", "9"}, {"KS_AUDIO_LANG", "9"}, {"KS_AUDIO_VOLUME", "35"}, {"KS_DMEM_MB", "12288"}}},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Env env = ProcessManager::BuildEnvironment(Edited(c.edit));
    for (const auto& [name, value] : c.expect) {
      if (value == nullptr) {
        EXPECT_EQ(env.count(name), 0u) << name;
      } else {
        // Must be an ASSERT: env.at below throws when the name is missing. A failure here ends the
        // whole test, so the later cases do not run.
        ASSERT_EQ(env.count(name), 1u) << name;
        EXPECT_EQ(env.at(name), value) << name;
      }
    }
  }
}

// Keeps kManagedEnvKeys in step with BuildEnvironment. The names are gathered from a real
// environment, so a variable added on one side and forgotten on the other fails the comparison.
TEST(RuntimeEnvironment, ManagedNamesAreEveryNameItCanHoldAndTheControlsFile) {
  // KS_CONFIG is put in by hand because BuildEnvironment does not set it, as the defaults case
  // above checks.
  std::set<std::string> can_hold = {"KS_CONFIG"};
  // The other names already appear with default settings; KS_VBLANK_HZ needs this switch. A new
  // variable that depends on a setting has to have that setting turned on here too, or its managed
  // name will look superfluous.
  const Edit all_on = [](LauncherConfig& c) { c.graphics.disable_vblank = true; };
  for (const auto& [name, value] : ProcessManager::BuildEnvironment(Edited(all_on))) can_hold.insert(name);
  const std::set<std::string> managed(kManagedEnvKeys.begin(), kManagedEnvKeys.end());
  // The set drops duplicates, so a name listed twice makes it smaller than the array.
  EXPECT_EQ(managed.size(), kManagedEnvKeys.size()) << "no name twice";
  EXPECT_EQ(managed, can_hold);
}

struct DisplayCase {
  const char* name;
  Edit edit;
  // The form is chosen by this argument and not by the host, so both forms are checked on
  // whichever platform the test runs.
  bool is_windows;
  bool ignore_override;
  std::string expect;
};

// The display text leaves out variables at their usual values, but KS_DMEM_MB is expected in every
// generated line. It can therefore show less than the environment holds: sensitivity 1.04 is
// hidden here although BuildEnvironment passes it, while 1.06 is shown, and a width of 0 also
// hides the height of 800.
TEST(LaunchCommandText, WindowsAndPosixForms) {
  // The arguments after the game folder while binary patches are off. The case that turns them on
  // spells out its own ending, since --no-patches becomes --patches patches.
  const std::string tail = " --content-profile content.bin --no-patches --user user --timeout 0";
  const DisplayCase cases[] = {
      {"defaults, Windows", nullptr, true, false,
       "set KS_DMEM_MB=5120 && dovo4-probe.exe gamecore.so --app0 \"game\\CUSA55501\"" + tail},
      {"defaults, POSIX", nullptr, false, false,
       "KS_DMEM_MB=5120 ./dovo4-probe gamecore.so --app0 \"game/CUSA55501\"" + tail},
      {"usual sizes shown as nothing",
       [](LauncherConfig& c) { c.graphics.window_width = 1280; c.graphics.internal_width = 1920; }, false, false,
       "KS_DMEM_MB=5120 ./dovo4-probe gamecore.so --app0 \"game/CUSA55501\"" + tail},
      {"width 0 hides the window pair", [](LauncherConfig& c) { c.graphics.window_width = 0; c.graphics.window_height = 800; },
       false, false, "KS_DMEM_MB=5120 ./dovo4-probe gamecore.so --app0 \"game/CUSA55501\"" + tail},
      {"negative fps and sensitivity 1.04 hidden",
       [](LauncherConfig& c) { c.graphics.fps_limit = -5; c.controls.mouse_sensitivity = 1.04f; }, true, false,
       "set KS_DMEM_MB=5120 && dovo4-probe.exe gamecore.so --app0 \"game\\CUSA55501\"" + tail},
      {"every pair in order",
       [](LauncherConfig& c) {
         // Each setting here differs from its default so that every optional variable is shown,
         // and the expected text fixes their order.
         c.graphics.resolution_mode = "1440p_neo";
         // use_binary_patches adds no variable; it changes the arguments at the end of the line.
         c.graphics.fullscreen = c.graphics.disable_vblank = c.graphics.use_binary_patches = true;
         c.graphics.window_width = 1600; c.graphics.window_height = 900;
         c.graphics.internal_width = 2560; c.graphics.internal_height = 1440;
         c.graphics.fps_limit = 60;
         c.experimental = {true, true, true};
         c.controls.mouse_look = false; c.controls.mouse_invert_y = true; c.controls.mouse_sensitivity = 1.06f;
         // Language 0 is shown because the default is 1, so zero does not count as unset. 6 GB
         // becomes 6 * 1024 = 6144.
         c.language = 0; c.audio.volume = 80; c.graphics.direct_memory_gb = 6;
       },
       false, false,
       "KS_NEO_MODE=1 KS_FULLSCREEN=1 KS_WINDOW_WIDTH=1600 KS_WINDOW_HEIGHT=900 KS_INTERNAL_WIDTH=2560 "
       "KS_INTERNAL_HEIGHT=1440 KS_VBLANK_HZ=0 KS_FPS_LIMIT=60 KS_OCCLUDE_ALL=1 KS_RED_ZONE=1 "
       "KS_READBACK_LINEAR_ASYNC=0 KS_MOUSE_LOOK=0 KS_MOUSE_INVERT_Y=1 KS_MOUSE_SENSITIVITY=1.06 KS_LANGUAGE=0 "
       "KS_AUDIO_VOLUME=80 KS_DMEM_MB=6144 ./dovo4-probe gamecore.so --app0 \"game/CUSA55501\" --content-profile "
       "content.bin --patches patches --user user --timeout 0"},
      {"override shown as written",
       [](LauncherConfig& c) { c.manual_override = {true, "A=1 ./x \"y z\""}; }, true, false, "A=1 ./x \"y z\""},
      {"override ignored on request",
       [](LauncherConfig& c) { c.manual_override = {true, "./x"}; }, true, true,
       "set KS_DMEM_MB=5120 && dovo4-probe.exe gamecore.so --app0 \"game\\CUSA55501\"" + tail},
      {"empty override is off", [](LauncherConfig& c) { c.manual_override = {true, ""}; }, false, false,
       "KS_DMEM_MB=5120 ./dovo4-probe gamecore.so --app0 \"game/CUSA55501\"" + tail},
      {"disabled override is off", [](LauncherConfig& c) { c.manual_override = {false, "./x"}; }, false, false,
       "KS_DMEM_MB=5120 ./dovo4-probe gamecore.so --app0 \"game/CUSA55501\"" + tail},
      {"POSIX form escapes what a shell reads in double quotes",
       [](LauncherConfig& c) { c.game_path = "/g/a \"b\" $(x) `y` \\z;"; }, false, false,
       "KS_DMEM_MB=5120 ./dovo4-probe gamecore.so --app0 \"/g/a \\\"b\\\" \\$(x) \\`y\\` \\\\z;\"" + tail},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProcessManager::GenerateCommandLine(Edited(c.edit), c.is_windows, c.ignore_override), c.expect);
  }
  // The bare file name; the "./" in the POSIX lines above is not part of it.
  EXPECT_EQ(ProcessManager::GetDefaultBinaryName(true), "dovo4-probe.exe");
  EXPECT_EQ(ProcessManager::GetDefaultBinaryName(false), "dovo4-probe");
}

// The POSIX display text pasted as a custom command runs what a start runs:
// the same arguments, and the displayed variables.
TEST(LaunchCommandText, PosixFormSplitsBackIntoTheStartsWords) {
  // The second path holds a space, both kinds of quote, a dollar sign, backticks, a semicolon and
  // a backslash, so one missed escape would split it, change it or leave a quote open.
  for (const char* game : {"game/CUSA55501", "/home/a b/it's \"x\" $HOME `id` ; \\ end"}) {
    LauncherConfig config;
    config.game_path = game;
    // A volume other than the default puts a second variable before KS_DMEM_MB, so the order of
    // the pairs is checked as well.
    config.audio.volume = 50;
    CommandWords words;
    std::string error;
    // The POSIX form is asked for on any host because SplitCommandWords reads POSIX quoting.
    ASSERT_TRUE(SplitCommandWords(ProcessManager::GenerateCommandLine(config, false, true), &words, &error)) << error;
    // The program is given as "./dovo4-probe" because that is how the display text names it, and
    // it becomes the first word.
    EXPECT_EQ(words.argv, RuntimeArguments(config, "./dovo4-probe"));
    const std::vector<std::pair<std::string, std::string>> env = {{"KS_AUDIO_VOLUME", "50"}, {"KS_DMEM_MB", "5120"}};
    EXPECT_EQ(words.env, env);
  }
}

}  // namespace
}  // namespace ks
