#include "loader/startup/game_identity.h"

#include "loader/startup/param_sfo.h"

namespace ks {
namespace {

// Read wider than the 15 characters kept, so that a longer name is seen as
// too long instead of being cut into a different, valid-looking one.
constexpr size_t kNameProbe = 64;

// Printable form of an untrusted name for a warning line.
std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::string CheckedName(const char* key, const std::string& value, std::string* warnings) {
  if (IsSafeFolderName(value)) return value;
  if (warnings) {
    *warnings += std::string("Runtime: warning: param.sfo ") + key + " '" + Printable(value) +
                 "' is not a usable folder name; using UNKNOWN\n";
  }
  return "UNKNOWN";
}

}  // namespace

std::string ParamSfoPath(const std::string& game_dir) { return game_dir + "/sce_sys/param.sfo"; }

GameIdentity ReadGameIdentity(const std::string& game_dir, std::string* warnings) {
  const std::string sfo = ParamSfoPath(game_dir);
  GameIdentity id;
  std::string name;
  if (SfoText(sfo, "INSTALL_DIR_SAVEDATA", kNameProbe, &name)) {
    id.save_dir_name = CheckedName("INSTALL_DIR_SAVEDATA", name, warnings);
  } else if (SfoText(sfo, "TITLE_ID", kNameProbe, &name)) {
    id.save_dir_name = CheckedName("TITLE_ID", name, warnings);
  }
  std::string title_id;
  if (SfoText(sfo, "TITLE_ID", kNameProbe, &title_id)) {
    // Only a name that also makes a safe path component goes on.
    id.title_id = IsSafeFolderName(title_id) ? title_id : "UNKNOWN";
  }
  SfoText(sfo, "TITLE", 128, &id.title);
  SfoText(sfo, "APP_VER", 16, &id.app_ver);
  return id;
}

GpuStartInfo ReadGpuStartInfo(const std::string& sfo_path, const std::string& user_dir,
                              std::string* warnings) {
  GpuStartInfo info;
  info.user_dir = user_dir;
  std::string text;
  if (SfoText(sfo_path, "TITLE", 128, &text)) info.title = text;
  if (SfoText(sfo_path, "TITLE_ID", kNameProbe, &text)) {
    info.title_id = CheckedName("TITLE_ID", text, warnings);
  }
  uint32_t attribute = 0;
  if (SfoInteger(sfo_path, "ATTRIBUTE", &attribute)) info.attribute = attribute;
  return info;
}

}  // namespace ks
