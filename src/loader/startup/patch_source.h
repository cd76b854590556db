#pragma once
// Which patch files start-up applies.

#include <string>

#include "loader/startup/startup_options.h"
#include "loader/startup/startup_switches.h"

namespace ks {

enum class PatchSourceKind {
  Disabled,     // "--no-patches", "--patches none|off" or KS_NO_PATCHES
  DefaultToml,  // no "--patches": the folder "patches"
  Toml,         // "--patches <folder or TOML file/list>"
  Binary,       // "--patches <file>" starting with "KSPATCH2" or "DHPATCH2"
};

struct PatchSource {
  PatchSourceKind kind = PatchSourceKind::DefaultToml;
  std::string path;  // "patches" for DefaultToml
};

// True when `path` is a regular file whose first 8 bytes are a binary patch
// magic.
bool IsBinaryPatchFile(const std::string& path);

// A binary patch file is recognised before anything else looks at the path,
// so it is never handed to the TOML reader as a list of file names.
PatchSource ChoosePatchSource(const StartupOptions& options, const StartupSwitches& switches);

}  // namespace ks
