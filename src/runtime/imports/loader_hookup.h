#pragma once
// How the loader binds the game's imports through this component: the
// resolve chain and the import trap go into the boot sequence, and once the
// image is loaded the trap and the crash report learn where it lies.

#include <atomic>

#include "loader/boot/boot_sequence.h"

namespace dovo4::runtime {

// Installs the fault handling (recovery and crash report), sets the
// sequence's resolver and trap routine, and extends its `before_binding`
// step (keeping what it did) to describe the loaded game to the import trap
// and the crash report. `entered` is the flag set before the jump into the
// game.
void use_import_resolution(ks::loader::BootSequence& sequence,
                           const std::atomic<bool>* entered);

} // namespace dovo4::runtime
