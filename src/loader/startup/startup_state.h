#pragma once
// Everything start-up has settled before the boot image is loaded, handed to
// the loader in one record, and the process-wide flags later stages set.

#include <atomic>
#include <cstddef>
#include <optional>

#include "loader/startup/content_profile.h"
#include "loader/startup/game_identity.h"
#include "loader/startup/patch_source.h"
#include "loader/startup/startup_options.h"
#include "loader/startup/startup_switches.h"

namespace ks {

struct StartupState {
  StartupOptions options;
  StartupSwitches switches;
  PatchSource patches;
  // With "--content-profile": checked for size and magic; the content
  // emulation checks the version.
  std::optional<ContentProfile> content_profile;
  // With "--app0": for the file system, save-data and network emulations.
  std::optional<GameIdentity> game;
  // For the GPU library's start record (param.sfo of the game folder or ".").
  GpuStartInfo gpu;
  bool host_has_sse4a = false;
  size_t page_size = 4096;
};

// Set just before the jump into the game (for the import trap's report).
extern std::atomic<bool> entered_game;

}  // namespace ks
