// A connection of the test's own to the X server, on which a failed request
// (a window that the program under test destroyed meanwhile) is ignored
// instead of ending the process: Xlib's error handler is one per process,
// and the program's (SDL's ends in Xlib's default) exits on any error.
#pragma once

#include <X11/Xlib.h>

namespace ks::test {

/// Puts the handler that ignores errors on test connections in front of the
/// process's handler, once. StartPrivateXvfb does it before any program
/// connects, so a program's own handler keeps it behind itself; every
/// TestXConnection does it too.
void InstallTestXErrorHandler();

class TestXConnection {
public:
    TestXConnection();  // to DISPLAY; get() is null when that fails
    ~TestXConnection();
    TestXConnection(const TestXConnection&) = delete;
    TestXConnection& operator=(const TestXConnection&) = delete;

    Display* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }

private:
    Display* display_ = nullptr;
};

} // namespace ks::test
