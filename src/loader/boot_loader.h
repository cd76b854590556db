#pragma once
// Where start-up hands over to the boot-image loader.

#include "loader/startup/startup_state.h"

namespace ks {

// Configures the emulated libraries from `state` (content profile, game
// folder, save-data folder name, network identity), starts the GPU library's
// kernel services, reads, maps and binds the boot image, applies the patch
// steps and enters the game. Does not return once the game runs; returns an
// exit code only when it stops before that. Start-up failures go through
// `fail` (exit code 1).
int LoadAndEnterGame(const StartupState& state);

// The "--vulkan-only" mode: a Vulkan device records, submits and reads back a
// small transfer. Returns the process exit code (0 = PASS).
int RunVulkanSmokeTest();

}  // namespace ks
