#include "xvfb/xvfb.h"

#include "xvfb/test_connection.h"


#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <utility>
#include <unistd.h>
#include <vector>

namespace ks::test {
namespace {

pid_t g_server = -1;
pid_t g_owner = -1;
std::string g_display;

// Only the process that started the server ends it (not a forked child).
void StopServer() {
    if (g_server > 0 && getpid() == g_owner) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

// Starts Xvfb on a free display number (the lowest, or `display_number` when it
// is not negative); its pid and ":<number>", or pid -1.
std::pair<pid_t, std::string> StartServer(int width, int height, int display_number = -1) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {-1, ""};
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd_text = std::to_string(pipe_fds[1]);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return {-1, ""};
    }
    if (child == 0) {
        // The server ends with the test program, also when that aborts: it
        // holds the program's output, which ctest reads to its end.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        close(pipe_fds[0]);
        if (display_number >= 0) {
            const std::string name = ":" + std::to_string(display_number);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0",
                   screen.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    // The server writes its display number and a newline once it accepts clients.
    std::string number;
    char c = 0;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    if (number.empty()) {
        waitpid(child, nullptr, 0);
        return {-1, ""};
    }
    return {child, ":" + number};
}

bool LaunchServer(int width, int height) {
    const auto [server, display] = StartServer(width, height);
    if (server < 0) return false;
    g_server = server;
    g_owner = getpid();
    std::atexit(StopServer);
    g_display = display;
    return true;
}

std::string WindowTitle(Display* display, Window window) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

void FindWindows(Display* display, Window parent, const std::string& title,
                 std::vector<Window>& found) {
    Window root = 0, parent_of = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parent_of, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        if (WindowTitle(display, children[i]) == title) found.push_back(children[i]);
        FindWindows(display, children[i], title, found);
    }
    if (children != nullptr) XFree(children);
}

std::vector<Window> Find(Display* display, const std::string& title) {
    std::vector<Window> found;
    FindWindows(display, DefaultRootWindow(display), title, found);
    return found;
}

} // namespace

bool StartPrivateXvfb(int width, int height) {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [&] {
        started = LaunchServer(width, height);
        // Before any program under test connects and sets its own handler.
        InstallTestXErrorHandler();
    });
    if (started) {
        setenv("DISPLAY", g_display.c_str(), 1);
        SetWindowTestEnvironment();
    }
    return started;
}

ScratchXvfb::ScratchXvfb(int width, int height) {
    std::tie(server_, display_) = StartServer(width, height);
    if (server_ < 0) display_.clear();
}

ScratchXvfb::ScratchXvfb(UnusedNumber, int width, int height) {
    for (int tries = 0; tries < 64 && server_ < 0; ++tries) {
        const int number = UnusedDisplayNumber();
        if (number < 0) break;
        std::tie(server_, display_) = StartServer(width, height, number);
    }
    if (server_ < 0) display_.clear();
}

int UnusedDisplayNumber() {
    // Far above the numbers servers take by default (the lowest free one),
    // spread by process so that test programs running side by side differ.
    static std::mutex mutex;
    static int next = 20000 + static_cast<int>(getpid() % 2000) * 16;
    std::scoped_lock lock{mutex};
    for (int tries = 0; tries < 4096; ++tries) {
        const int number = next;
        next = next + 1 < 60000 ? next + 1 : 20000;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::string lock_file = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock_file.c_str(), F_OK) == 0) continue;
        // A server may listen on the abstract socket alone.
        const std::string name = ":" + std::to_string(number);
        if (Display* display = XOpenDisplay(name.c_str())) {
            XCloseDisplay(display);
            continue;
        }
        return number;
    }
    return -1;
}

ScratchXvfb::~ScratchXvfb() {
    Kill();
}

void ScratchXvfb::Kill() {
    if (server_ > 0) {
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
        server_ = -1;
    }
}

void KillPrivateXvfb() {
    if (g_server > 0 && getpid() == g_owner) {
        kill(g_server, SIGKILL);
        waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

void SetWindowTestEnvironment() {
    constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    if (!std::getenv("VK_ICD_FILENAMES") && !std::getenv("VK_DRIVER_FILES") &&
        access(kLavapipe, R_OK) == 0) {
        setenv("VK_ICD_FILENAMES", kLavapipe, 0);
    }
}

static void SendClose(Display* display, const std::vector<Window>& windows) {
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (const Window window : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    }
    XSync(display, False);
}

int CloseWindowByTitle(const std::string& title, std::chrono::milliseconds wait) {
    // The windows may go away at any moment (that is the point): a request
    // on one that is gone fails harmlessly on this connection.
    const TestXConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<Window> windows = Find(display, title);
    while (windows.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
        windows = Find(display, title);
    }
    const int asked = static_cast<int>(windows.size());
    // A request that reaches a window still being set up may go unanswered:
    // ask again, as a user would click again, until the windows are gone.
    while (!windows.empty() && std::chrono::steady_clock::now() < deadline) {
        SendClose(display, windows);
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        windows = Find(display, title);
    }
    return asked;
}

bool WindowExists(const std::string& title) {
    return WindowByTitle(title) != 0;
}

unsigned long WindowByTitle(const std::string& title) {
    // The windows may go away at any moment (that is the point): a request
    // on one that is gone fails harmlessly on this connection.
    const TestXConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return 0;
    const std::vector<Window> windows = Find(display, title);
    return windows.empty() ? 0 : windows.front();
}

bool TakeWindowAway(const std::string& title, WindowTakeaway how) {
    // The windows may go away at any moment (that is the point): a request
    // on one that is gone fails harmlessly on this connection.
    const TestXConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return false;
    const std::vector<Window> windows = Find(display, title);
    if (!windows.empty()) {
        if (how == WindowTakeaway::DestroyWindow)
            XDestroyWindow(display, windows.front());
        else
            XKillClient(display, windows.front());
        XSync(display, False);
    }
    return !windows.empty();
}

bool FocusWindowByTitle(const std::string& title) {
    // The windows may go away at any moment (that is the point): a request
    // on one that is gone fails harmlessly on this connection.
    const TestXConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return false;
    const std::vector<Window> windows = Find(display, title);
    if (!windows.empty()) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, windows.front(), &attributes);
        XWarpPointer(display, None, windows.front(), 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
        XSetInputFocus(display, windows.front(), RevertToParent, CurrentTime);
        XSync(display, False);
    }
    return !windows.empty();
}

namespace {

// Runs `fake` on a connection that has the XTest extension, then flushes.
template <typename Fake>
bool WithXTest(Fake fake) {
    // The windows may go away at any moment (that is the point): a request
    // on one that is gone fails harmlessly on this connection.
    const TestXConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool ok = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) && fake(display);
    XSync(display, False);
    return ok;
}

} // namespace

bool PressKey(const std::string& keysym_name, bool down) {
    return WithXTest([&](Display* display) {
        const KeySym keysym = XStringToKeysym(keysym_name.c_str());
        const KeyCode code = keysym != NoSymbol ? XKeysymToKeycode(display, keysym) : 0;
        return code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    });
}

bool PressPointerButton(unsigned button, bool down) {
    return WithXTest([&](Display* display) {
        return XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime) != 0;
    });
}

} // namespace ks::test

