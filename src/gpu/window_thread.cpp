#include "gpu/window_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "gpu/common/thread.h"
#include "gpu/shim/log.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/window_x_errors.h"
#include "runtime/registry/runtime_stop.h"

namespace Gpu {
namespace {

/// The longest a wait for window events lasts without one.
constexpr s32 kWaitBoundMs = 1000;

std::mutex g_window_mutex;
std::condition_variable g_window_cv;
bool g_window_ready = false;
std::atomic<Frontend::WindowInterface*> g_window{nullptr};
std::atomic<Frontend::WindowSDL*> g_sdl_window{nullptr};

[[noreturn]] void WindowThread(u32 width, u32 height, std::string title) {
    Common::SetCurrentThreadName("ks:window");
    // Before SDL talks to the server: a server lost while the window is made
    // ends the runtime with its line, not through Xlib's exit.
    InstallXErrorHandlers();
    Frontend::WindowSDL* window = nullptr;
    try {
        window = new Frontend::WindowSDL(static_cast<s32>(width), static_cast<s32>(height), title);
    } catch (const Frontend::WindowOpenError& error) {
        StopOnUnopenedWindow(error.what());
    }
    g_sdl_window.store(window, std::memory_order_release);
    PublishWindow(window);
    // Sleeps until an event (or the cursor's hiding time): no wake-ups while
    // nothing happens.
    while (window->WaitEvents(kWaitBoundMs)) {
    }
    LOG_INFO(Frontend, "Window closed by user");
    runtime_stop(0);
}

} // namespace

void StartWindowThread(u32 width, u32 height, const std::string& title) {
    std::thread{WindowThread, width, height, title}.detach();
    std::unique_lock lock{g_window_mutex};
    g_window_cv.wait(lock, [] { return g_window_ready; });
}

Frontend::WindowInterface* CurrentWindow() {
    return g_window.load(std::memory_order_acquire);
}

Frontend::WindowSDL* RuntimeWindow() {
    return g_sdl_window.load(std::memory_order_acquire);
}

void PublishWindow(Frontend::WindowInterface* window) {
    {
        std::scoped_lock lock{g_window_mutex};
        g_window.store(window, std::memory_order_release);
        g_window_ready = window != nullptr;
    }
    g_window_cv.notify_all();
}

} // namespace Gpu
