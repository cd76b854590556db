// The title a window shows, read back from the X server by window id.
#pragma once

#include <string>

namespace ks::test {

/// The window's ICCCM name (WM_NAME, as SDL sets it on every title change),
/// its bytes as stored (SDL stores UTF-8); "" when it has none.
std::string WindowName(unsigned long window);

} // namespace ks::test
