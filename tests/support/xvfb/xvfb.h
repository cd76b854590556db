// A private X server for a test program, and the user's hand on its windows.
//
//   TEST(Window, Closes) {
//       if (!ks::test::StartPrivateXvfb()) GTEST_SKIP() << "no Xvfb";
//       ... a window titled "Game" opens ...
//       EXPECT_EQ(ks::test::CloseWindowByTitle("Game", std::chrono::seconds{5}), 1);
//   }
//
// The server is started once per process on a free display number, DISPLAY
// names it for this process and its children, and it is ended when the
// process exits.
#pragma once

#include <chrono>
#include <string>

namespace ks::test {

/// Starts the program's server (once, 3840x2160x24 so that 2560- and
/// 3440-wide windows fit) and points DISPLAY at it (on every call, so a test
/// may unset it in between); also sets the window test environment below.
/// False when Xvfb cannot be started.
bool StartPrivateXvfb(int width = 3840, int height = 2160);

/// Kills the program's server at once (SIGKILL), as when the X server
/// crashes or is killed under a running game; its clients are left with a
/// dead connection. StartPrivateXvfb starts no other one afterwards.
void KillPrivateXvfb();

/// A server of a test's own beside the program's, for a test that kills it
/// under a running program: started on a free display number (DISPLAY is not
/// changed), killed when the object goes.
class ScratchXvfb {
public:
    explicit ScratchXvfb(int width = 1920, int height = 1080);
    /// On a number of UnusedDisplayNumber: once killed, no server started the
    /// usual way (on the lowest free number) takes its number, so a program
    /// that connects afterwards finds no server there, never another one.
    enum UnusedNumber { kUnusedNumber };
    explicit ScratchXvfb(UnusedNumber, int width = 1920, int height = 1080);
    ~ScratchXvfb();
    ScratchXvfb(const ScratchXvfb&) = delete;
    ScratchXvfb& operator=(const ScratchXvfb&) = delete;

    /// ":<number>"; empty when the server could not be started.
    const std::string& Name() const { return display_; }
    /// Kills the server at once (SIGKILL), as a crash of the X server.
    void Kill();

private:
    int server_ = -1;
    std::string display_;
};

/// A display number far above those servers take by default, with no
/// server, socket or lock file now; -1 when none was found.
int UnusedDisplayNumber();

/// SDL on X11 with the dummy audio driver, Vulkan on lavapipe unless the
/// caller chose a driver.
void SetWindowTestEnvironment();

/// Asks every window titled `title` to close as a window manager would
/// (WM_DELETE_WINDOW), again every 200 ms while one is left. Waits up to
/// `wait` for such a window to appear and to go; returns how many were asked.
int CloseWindowByTitle(const std::string& title, std::chrono::milliseconds wait);

/// Whether a window titled `title` exists now.
bool WindowExists(const std::string& title);

/// The first window titled `title` (for ReadWindowPixels); 0 when none.
unsigned long WindowByTitle(const std::string& title);

enum class WindowTakeaway {
    DestroyWindow, ///< another client destroys the window (XDestroyWindow)
    KillClient,    ///< the server drops the window owner's connection (XKillClient, as xkill)
};

/// Takes the first window titled `title` from its program, as another client
/// can. False when none exists.
bool TakeWindowAway(const std::string& title, WindowTakeaway how);

/// Gives the keyboard focus to the first window titled `title` and puts the
/// pointer in its middle, as a user's click would. False when none exists.
bool FocusWindowByTitle(const std::string& title);

/// Presses (down) or releases a key through the XTest extension, named by
/// its X key symbol ("w", "space", "F9"). False for an unknown name or
/// without the extension.
bool PressKey(const std::string& keysym_name, bool down);

/// Presses or releases a pointer button (1 left, 2 middle, 3 right, 8 and 9
/// the side buttons) through XTest.
bool PressPointerButton(unsigned button, bool down);

} // namespace ks::test
