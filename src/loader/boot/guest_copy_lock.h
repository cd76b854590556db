#pragma once
// The GPU side's guest-copy scope over the memory emulation's copy lock.

namespace ks {

// Makes every guest-copy scope of the GPU side hold the memory emulation's
// copy lock, so that no mapping changes while the GPU side copies guest
// memory. Called at start-up, before any GPU-side thread runs.
void InstallGuestCopyLock();

}  // namespace ks
