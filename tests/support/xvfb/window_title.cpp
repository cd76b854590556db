#include "xvfb/window_title.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ks::test {

std::string WindowName(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return "";
    std::string name;
    XTextProperty property{};
    if (XGetWMName(display, window, &property) && property.value != nullptr) {
        name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    XCloseDisplay(display);
    return name;
}

} // namespace ks::test
