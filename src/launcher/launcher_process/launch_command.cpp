// The runtime's command line and environment, built from the settings.
#include "launcher/launcher_process/launch_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "launcher/config/launcher_config.h"
#include "launcher/launcher_process/process_manager.h"

namespace ks {
namespace {

// Builds what the runtime is started with from one LauncherConfig, in two forms. RuntimeArguments
// and BuildEnvironment give the argument list and variables a generated start hands to the child
// process, while GenerateCommandLine gives a single line of text for people to read. The text
// lists only the settings that differ from fixed values, the map also those that do not. The two
// forms are written out separately, so a changed argument or variable has to be changed in both.
constexpr const char* kNeoMode = "1440p_neo";

const char* Flag(bool on) { return on ? "1" : "0"; }

// The text form of the choice RuntimeArguments makes; there the flag and its folder are two
// separate arguments.
std::string PatchesArgument(const LauncherConfig& config) {
  return config.graphics.use_binary_patches ? "--patches patches" : "--no-patches";
}

// An enabled override with an empty command counts as none. ProcessManager::Launch picks the
// custom command by the same condition, and the two must agree or the log would show a command
// other than the one run.
bool OverrideApplies(const LauncherConfig& config) {
  return config.manual_override.enabled && !config.manual_override.custom_command.empty();
}

// The variables worth showing: those whose value differs from what the
// runtime does without them, in a fixed order.
std::vector<std::pair<std::string, std::string>> DisplayedSettings(const LauncherConfig& config) {
  const GraphicsConfig& g = config.graphics;
  const ControlsConfig& c = config.controls;
  std::vector<std::pair<std::string, std::string>> pairs;
  auto add = [&](const char* name, std::string value) { pairs.emplace_back(name, std::move(value)); };
  if (g.resolution_mode == kNeoMode) add("KS_NEO_MODE", "1");
  if (g.fullscreen) add("KS_FULLSCREEN", "1");
  // Width and height are shown as a pair: 1280x720 adds nothing, 1280x800 adds both. If either is
  // zero or less, neither is shown.
  if (g.window_width > 0 && g.window_height > 0 && !(g.window_width == 1280 && g.window_height == 720)) {
    add("KS_WINDOW_WIDTH", std::to_string(g.window_width));
    add("KS_WINDOW_HEIGHT", std::to_string(g.window_height));
  }
  if (g.internal_width > 0 && g.internal_height > 0 &&
      !(g.internal_width == 1920 && g.internal_height == 1080)) {
    add("KS_INTERNAL_WIDTH", std::to_string(g.internal_width));
    add("KS_INTERNAL_HEIGHT", std::to_string(g.internal_height));
  }
  if (g.disable_vblank) add("KS_VBLANK_HZ", "0");
  if (g.fps_limit > 0) add("KS_FPS_LIMIT", std::to_string(g.fps_limit));
  if (config.experimental.occlude_all) add("KS_OCCLUDE_ALL", "1");
  if (config.experimental.red_zone) add("KS_RED_ZONE", "1");
  // The sense is reversed: synchronous readbacks on means the ASYNC variable is 0.
  if (config.experimental.sync_readbacks) add("KS_READBACK_LINEAR_ASYNC", "0");
  if (!c.mouse_look) add("KS_MOUSE_LOOK", "0");
  if (c.mouse_invert_y) add("KS_MOUSE_INVERT_Y", "1");
  // The tolerance hides small differences: 1.04 is not shown, 1.10 is. BuildEnvironment passes the
  // value in both cases.
  if (std::fabs(c.mouse_sensitivity - 1.0f) > 0.05f) add("KS_MOUSE_SENSITIVITY", TwoDecimals(c.mouse_sensitivity));
  if (config.language != 1) add("KS_LANGUAGE", std::to_string(config.language));
  if (config.audio.volume != 100) add("KS_AUDIO_VOLUME", std::to_string(config.audio.volume));
  // Added whatever its value, so the list is never empty. The cast comes before the
  // multiplication, so the product is formed as long long; 8 gives 8192.
  add("KS_DMEM_MB", std::to_string(static_cast<long long>(g.direct_memory_gb) * 1024));
  return pairs;
}

// Inside double quotes a POSIX shell still gives \ " $ and ` a meaning;
// each is escaped so the path reads back as written.
std::string DoubleQuotedForShell(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '\\' || ch == '"' || ch == '$' || ch == '`') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

// fmt ignores the locale here, so the separator is a point even where the user's language writes a
// comma.
std::string TwoDecimals(float value) { return fmt::format("{:.2f}", value); }

std::string QuoteWord(std::string_view word) {
  // An empty word is not plain, so it comes out as '' instead of vanishing from the line. '=' is
  // not in the set either, so an argument such as A=1 gets quoted and does not split back as a
  // variable.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("_-+./:,@%^").find(ch) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (const char ch : word) {
    if (ch == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
      // written and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

std::vector<std::string> RuntimeArguments(const LauncherConfig& config, const std::string& runtime) {
  // No quoting here: each element is one argument as it stands, and added quotes would become part
  // of the path.
  std::vector<std::string> argv = {runtime, "gamecore.so", "--app0", config.game_path,
                                   "--content-profile", "content.bin"};
  if (config.graphics.use_binary_patches) {
    argv.insert(argv.end(), {"--patches", "patches"});
  } else {
    argv.emplace_back("--no-patches");
  }
  argv.insert(argv.end(), {"--user", "user", "--timeout", "0"});
  return argv;
}

std::map<std::string, std::string> ProcessManager::BuildEnvironment(const LauncherConfig& config) {
  const GraphicsConfig& g = config.graphics;
  const ControlsConfig& c = config.controls;
  std::map<std::string, std::string> env;
  env["KS_READBACKS"] = "1";
  env["KS_READBACK_LINEAR"] = "1";
  env["KS_READBACK_LINEAR_ASYNC"] = config.experimental.sync_readbacks ? "0" : "1";
  env["KS_NEO_MODE"] = Flag(g.resolution_mode == kNeoMode);
  env["KS_FULLSCREEN"] = Flag(g.fullscreen);
  // Unlike in the displayed text, each size is tested alone, so a width can be set without a
  // height.
  if (g.window_width > 0) env["KS_WINDOW_WIDTH"] = std::to_string(g.window_width);
  if (g.window_height > 0) env["KS_WINDOW_HEIGHT"] = std::to_string(g.window_height);
  if (g.internal_width > 0) env["KS_INTERNAL_WIDTH"] = std::to_string(g.internal_width);
  if (g.internal_height > 0) env["KS_INTERNAL_HEIGHT"] = std::to_string(g.internal_height);
  if (g.disable_vblank) env["KS_VBLANK_HZ"] = "0";
  // A negative limit is passed as 0.
  env["KS_FPS_LIMIT"] = std::to_string(std::max(g.fps_limit, 0));
  env["KS_OCCLUDE_ALL"] = Flag(config.experimental.occlude_all);
  env["KS_RED_ZONE"] = Flag(config.experimental.red_zone);
  env["KS_MOUSE_LOOK"] = Flag(c.mouse_look);
  env["KS_MOUSE_SENSITIVITY"] = TwoDecimals(c.mouse_sensitivity);
  env["KS_MOUSE_INVERT_Y"] = Flag(c.mouse_invert_y);
  env["KS_LANGUAGE"] = std::to_string(config.language);
  // The one language setting drives both variables; this second one does not appear in the
  // displayed text.
  env["KS_AUDIO_LANG"] = std::to_string(config.language);
  env["KS_AUDIO_VOLUME"] = std::to_string(config.audio.volume);
  env["KS_DMEM_MB"] = std::to_string(static_cast<long long>(g.direct_memory_gb) * 1024);
  return env;
}

std::string ProcessManager::GetDefaultBinaryName(bool is_windows) {
  return is_windows ? "dovo4-probe.exe" : "dovo4-probe";
}

std::string ProcessManager::GenerateCommandLine(const LauncherConfig& config, bool is_windows,
                                                bool ignore_manual_override) {
  // The custom command is returned exactly as typed, not split and joined again.
  if (!ignore_manual_override && OverrideApplies(config)) return config.manual_override.custom_command;
  std::string text;
  for (const auto& [name, value] : DisplayedSettings(config)) {
    // Values go in unquoted, since the ones DisplayedSettings makes are formatted numbers without
    // blanks.
    text += is_windows ? "set " + name + "=" + value + " && " : name + "=" + value + " ";
  }
  std::string game = config.game_path;
  if (is_windows) {
    // Only the displayed path gets backslashes; RuntimeArguments passes game_path unchanged.
    std::replace(game.begin(), game.end(), '/', '\\');
    text += GetDefaultBinaryName(true) + " gamecore.so --app0 \"" + game + "\"";
  } else {
    text += "./" + GetDefaultBinaryName(false) + " gamecore.so --app0 " + DoubleQuotedForShell(game);
  }
  return text + " --content-profile content.bin " + PatchesArgument(config) + " --user user --timeout 0";
}

}  // namespace ks
