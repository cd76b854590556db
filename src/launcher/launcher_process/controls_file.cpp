// Writing the controls file.
#include "launcher/launcher_process/controls_file.h"

#include <string_view>

#include "platform/file_replace.h"
#include "launcher/config/launcher_config.h"
#include "launcher/config/path_state.h"
#include "launcher/launcher_process/launch_command.h"

namespace ks {
namespace {

// The reader's longest line, without its line feed.
constexpr size_t kLongestLine = 511;

bool HasLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

std::string Usable(const std::string& name) { return HasLineBreak(name) ? std::string() : name; }

std::string BindingText(const KeyBinding& binding) {
  const std::string primary = Usable(binding.first);
  const std::string secondary = Usable(binding.second);
  if (!primary.empty() && !secondary.empty()) return primary + "," + secondary;
  return primary.empty() ? secondary : primary;
}

}  // namespace

std::string ControlsFileText(const ControlsConfig& controls) {
  std::string text = "# Kestrane Control & Mouse Settings\n";
  text += controls.mouse_look ? "mouse_look=1\n" : "mouse_look=0\n";
  text += controls.mouse_invert_y ? "mouse_invert_y=1\n" : "mouse_invert_y=0\n";
  text += "mouse_sensitivity=" + TwoDecimals(controls.mouse_sensitivity) + "\n";
  text += "\n# Key & Mouse Bindings\n";
  for (const auto& [id, binding] : controls.key_bindings) {
    if (id.find('=') != std::string::npos || HasLineBreak(id)) continue;
    std::string line = "key." + id + "=" + BindingText(binding);
    if (line.size() > kLongestLine) continue;
    text += line + "\n";
  }
  return text;
}

bool WriteKestraneIni(const LauncherConfig& config, const std::filesystem::path& ini_path, std::string* error) {
  // A controls file the user keeps as a link stays one: the file it leads
  // to gets the text. A link that cannot be followed is left as it is.
  const std::error_code failure =
      platform::ReplaceFileContents(ini_path, ControlsFileText(config.controls), {.through_links = true});
  if (failure && error != nullptr) {
    *error = OpenFailureReason(ini_path, failure);
    if (error->empty()) *error = ErrorWords(failure);
  }
  return !failure;
}

}  // namespace ks
