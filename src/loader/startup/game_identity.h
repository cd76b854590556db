#pragma once
// What start-up learns about the game from its param.sfo.

#include <cstdint>
#include <optional>
#include <string>

#include "loader/startup/folder_name.h"

namespace ks {

struct GameIdentity {
  // From the game folder's param.sfo; only read with "--app0".
  std::optional<std::string> save_dir_name;  // INSTALL_DIR_SAVEDATA, else TITLE_ID
  std::string title_id;                      // empty when absent
  std::string title;
  std::string app_ver;
};

// What the GPU library's start record needs; param.sfo is read from the
// game folder, or from "." without one.
struct GpuStartInfo {
  std::string title = "Zarvik & Brimbo";
  std::string title_id = "UNKNOWN";
  std::string user_dir = "user";
  uint32_t attribute = 0;
};

// "<dir>/sce_sys/param.sfo".
std::string ParamSfoPath(const std::string& game_dir);

// Reads the game folder's identity. An unusable folder name is replaced by
// "UNKNOWN" and a warning goes to `warn` (one line each).
GameIdentity ReadGameIdentity(const std::string& game_dir, std::string* warnings);

GpuStartInfo ReadGpuStartInfo(const std::string& sfo_path, const std::string& user_dir,
                              std::string* warnings);

}  // namespace ks
