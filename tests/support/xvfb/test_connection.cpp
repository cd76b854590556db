#include "xvfb/test_connection.h"

#include <mutex>
#include <set>

namespace ks::test {
namespace {

std::mutex g_mutex;
std::set<Display*> g_connections;  // the test's own, guarded by g_mutex
XErrorHandler g_behind = nullptr;   // the handler that was in force before

int IgnoreOnTestConnections(Display* display, XErrorEvent* error) {
    {
        std::lock_guard lock(g_mutex);
        if (g_connections.count(display) != 0) return 0;
    }
    return g_behind != nullptr ? g_behind(display, error) : 0;
}

} // namespace

void InstallTestXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { g_behind = XSetErrorHandler(&IgnoreOnTestConnections); });
}

TestXConnection::TestXConnection() {
    InstallTestXErrorHandler();
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    std::lock_guard lock(g_mutex);
    g_connections.insert(display_);
}

TestXConnection::~TestXConnection() {
    if (display_ == nullptr) return;
    // Errors of requests still on their way come in before the close.
    XSync(display_, False);
    XCloseDisplay(display_);
    std::lock_guard lock(g_mutex);
    g_connections.erase(display_);
}

} // namespace ks::test
