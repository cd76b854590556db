/*
 * Each user action becomes one or two runs of the xdotool program, started and waited for by
 * RunXdotool. Typing and key taps focus the window first and stop when that fails; a click moves
 * the pointer there instead. HasXdotool only searches PATH and starts nothing.
 */
#include "xvfb/xdotool.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

// Handed to the child, so xdotool finds the server through the DISPLAY set in this process.
extern char** environ;

namespace ks::test {
namespace {

std::string Id(unsigned long window) {
    return std::to_string(window);
}

bool Focus(unsigned long window) {
    return RunXdotool({"windowfocus", "--sync", Id(window)});
}

} // namespace

bool RunXdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> owned{"xdotool"};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `owned`, which must not change until the spawn.
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HasXdotool() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        // Without a further colon, find gives npos and min makes it the length: "/a:/b" yields
        // ends 2 and 5, then start 6 ends the loop.
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/xdotool";
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool TypeText(unsigned long window, const std::string& text) {
    return Focus(window) && RunXdotool({"type", "--delay", "20", text});
}

bool TapKey(unsigned long window, const std::string& key) {
    return Focus(window) && RunXdotool({"key", key});
}

bool ClickWindow(unsigned long window, int x, int y, int button) {
    return RunXdotool({"mousemove", "--window", Id(window), "--sync", std::to_string(x),
                       std::to_string(y)}) &&
           RunXdotool({"click", std::to_string(button)});
}

bool ResizeWindow(unsigned long window, int width, int height) {
    return RunXdotool(
        {"windowsize", "--sync", Id(window), std::to_string(width), std::to_string(height)});
}

} // namespace ks::test
