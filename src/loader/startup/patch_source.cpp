/*
 * Settles the patch source from the command line, the environment switches and, for an explicit
 * path, the file's first bytes. ChoosePatchSource tests the ways to disable patches first, so they
 * win over a path given with "--patches".
 */
#include "loader/startup/patch_source.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "loader/patches/binary_patch_magic.h"

namespace ks {

bool IsBinaryPatchFile(const std::string& path) {
  struct stat st;
  // Checked before opening, because a folder is a valid TOML source and opening a pipe could
  // block.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  char magic[8];
  // A file shorter than 8 bytes is not binary and so goes to the TOML reader.
  if (std::fread(magic, 1, sizeof(magic), f.get()) != sizeof(magic)) return false;
  return patch::IsBinaryPatchMagic(magic);
}

PatchSource ChoosePatchSource(const StartupOptions& options, const StartupSwitches& switches) {
  PatchSource src;
  const bool off_word = options.patches && (*options.patches == "none" || *options.patches == "off");
  if (options.no_patches_flag || switches.no_patches || off_word) {
    src.kind = PatchSourceKind::Disabled;
    return src;
  }
  if (!options.patches) {
    src.kind = PatchSourceKind::DefaultToml;
    src.path = "patches";
    return src;
  }
  src.path = *options.patches;
  src.kind = IsBinaryPatchFile(src.path) ? PatchSourceKind::Binary : PatchSourceKind::Toml;
  return src;
}

}  // namespace ks
