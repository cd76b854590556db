// What ends the game when its display is missing or the X server takes its
// window away: no server to open the window on, a request on the destroyed
// window or a lost connection, at start or later. Xlib's own handlers call
// exit(), whose static teardown then waits on threads that wait on Xlib's
// lock or on the window's start; these print one clear line and end through
// the runtime's stop instead.
#pragma once

namespace Gpu {

/// Replaces Xlib's error and I/O-error handlers (process-wide). Installed
/// before SDL's video starts, so a server lost at any point of the start is
/// caught too. Harmless when the window is not on X.
void InstallXErrorHandlers();

/// Stops the runtime when the window could not be opened (`reason`: SDL's),
/// naming the display: "no X server at DISPLAY=:N" when none answers there.
[[noreturn]] void StopOnUnopenedWindow(const char* reason);

} // namespace Gpu
