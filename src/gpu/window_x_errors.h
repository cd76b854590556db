// What ends the game when the X server takes its window away: a request on
// the destroyed window or a lost connection. Xlib's own handlers call exit(),
// whose static teardown then waits on threads that wait on Xlib's lock; these
// print one clear line and end through the runtime's stop instead.
#pragma once

namespace Gpu {

/// Replaces Xlib's error and I/O-error handlers (process-wide). Harmless
/// when the window is not on X.
void InstallXErrorHandlers();

} // namespace Gpu
