#include "gpu/window_x_errors.h"

#include <X11/Xlib.h>
#include <csignal>
#include <cstdlib>

#include "runtime/registry/runtime_stop.h"

namespace Gpu {
namespace {

// The error codes of a request on a window or drawable that no longer exists.
constexpr int kBadWindow = 3;
constexpr int kBadDrawable = 9;

// Runs on whichever thread read the error, with Xlib's lock held: no Xlib
// call here.
int StopOnXError(Display*, XErrorEvent* error) {
    if (error->error_code == kBadWindow || error->error_code == kBadDrawable) {
        runtime_stop_with(kLibraryStopCode,
                          "STOP: the game's window was destroyed from outside (X error %d on "
                          "request %d.%d, resource 0x%lx)\n",
                          error->error_code, error->request_code, error->minor_code,
                          error->resourceid);
    }
    runtime_stop_with(kLibraryStopCode,
                      "STOP: the X server refused a request of the game's window (X error %d on "
                      "request %d.%d, resource 0x%lx)\n",
                      error->error_code, error->request_code, error->minor_code, error->resourceid);
}

int StopOnXConnectionLoss(Display*) {
    runtime_stop_with(kLibraryStopCode,
                      "STOP: the connection to the X server was lost; the game's window is gone\n");
}

} // namespace

void StopOnUnopenedWindow(const char* reason) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        runtime_stop_with(kLibraryStopCode,
                          "STOP: the game's window cannot be opened: DISPLAY is not set (%s)\n",
                          reason);
    }
    // Whether the server is there now tells a missing or lost server from a
    // refusal of a server that answers.
    if (Display* probe = XOpenDisplay(name)) {
        XCloseDisplay(probe);
        runtime_stop_with(kLibraryStopCode, "STOP: the game's window cannot be opened on %s (%s)\n",
                          name, reason);
    }
    runtime_stop_with(kLibraryStopCode,
                      "STOP: the game's window cannot be opened: no X server at DISPLAY=%s (%s)\n",
                      name, reason);
}

void InstallXErrorHandlers() {
    XSetErrorHandler(StopOnXError);
    XSetIOErrorHandler(StopOnXConnectionLoss);
    // A request written to a server that has gone would otherwise end the
    // process by SIGPIPE, before Xlib reads the end of the connection and
    // calls the handler above; ignored, the write fails and the handler runs.
    // Programs started from here get the default back (platform/process.cpp).
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace Gpu
