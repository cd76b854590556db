#pragma once
// The quit protocol: the game's patched menu asks the runtime to close
// through web-browser URLs ("dh:q" at once; "dh:p", "dh:d", "dh:t" arm and
// confirm a quit that may wait for save data to be unmounted).

#include <cstdint>

namespace dovo4::runtime::services {

// The file emulation's quit hooks (installed with runtime_set_quit_hooks):
// the guest path of every opened file, and each save-data unmount.
void quit_on_open(const char* path);
void quit_on_save_done();

inline constexpr int64_t kQuitArmWindowSeconds = 119;

// Handles one URL; false when it is not part of the protocol.
bool quit_protocol_url(const char* url);

// What ends the run: by default SDL's quit event for the window thread, or,
// without a window, the end of the process with exit code 0.
using QuitAction = void (*)();
void set_quit_action(QuitAction action);
// Seconds since 1970 (injectable for tests; null restores the system clock).
using QuitClock = int64_t (*)();
void set_quit_clock(QuitClock clock);
// Number of save-data slots in use (injectable; null restores the save-data
// emulation's answer, 0 without it).
using SavedataMounted = int32_t (*)();
void set_savedata_mounted(SavedataMounted mounted);
// Back to idle (tests).
void reset_quit_state();

// The default action.
void quit_to_desktop();

}  // namespace dovo4::runtime::services
