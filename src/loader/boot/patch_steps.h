#pragma once
// The patch steps of start-up, run between binding the imports and setting
// the page protections, while the whole image is writable.

#include "loader/boot/boot_session.h"
#include "loader/startup/startup_state.h"

namespace ks {

// In order: the TOML patch files (or the binary patch file the "--patches"
// path names), then, with the GPU library running, its own image patch. A defect in a binary patch file ends start-up through `fail`.
void apply_patches(const StartupState& state, loader::BootSession& session);

} // namespace ks
