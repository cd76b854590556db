/*
 * Fetches WM_NAME over a connection of its own and copies it by the property's length, not up to a
 * terminator, before Xlib's buffer is freed.
 */
#include "xvfb/window_title.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "xvfb/test_connection.h"

namespace ks::test {

std::string WindowName(unsigned long window) {
    const TestXConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return "";
    std::string name;
    XTextProperty property{};
    if (XGetWMName(display, window, &property) && property.value != nullptr) {
        name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return name;
}

} // namespace ks::test
