// The user's keyboard and mouse on the private X server, through xdotool:
// focus, keys, typing, clicks and resizes of one window (by X window id).
//
//   ks::test::TypeText(window, "Zarvik");
//   ks::test::TapKey(window, "Return");
#pragma once

#include <string>
#include <vector>

namespace ks::test {

/// Whether xdotool can be run.
bool HasXdotool();

/// Runs xdotool with the arguments; true on exit code 0.
bool RunXdotool(const std::vector<std::string>& arguments);

/// Focuses the window, then types the UTF-8 text / presses the key
/// (an X key name such as "Return", "Escape", "BackSpace", "F12").
bool TypeText(unsigned long window, const std::string& text);
bool TapKey(unsigned long window, const std::string& key);
/// Moves the pointer to (x, y) in the window and clicks the button (1 left).
bool ClickWindow(unsigned long window, int x, int y, int button = 1);
/// Resizes the window (as a user dragging its border would) and waits for it.
bool ResizeWindow(unsigned long window, int width, int height);

} // namespace ks::test
