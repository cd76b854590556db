// A presenter in a real window on the private X server, flipping display
// buffers kept in an array that stands for guest memory, as the runtime
// does: a command-processor-like thread prepares each flip's frame, a
// present thread shows it; the window thread polls SDL.
//
//   PresenterHarness harness{320, 200};
//   const u64 buffer = harness.FillBuffer(0, kA8R8G8B8Srgb, 320, 180, {255, 0, 0});
//   harness.Flip(harness.Attribute(kA8R8G8B8Srgb, 320, 180), buffer);
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/core/libraries/videoout/video_out_records.h"
#include "gpu/video_core/renderer_vulkan/presenter/presenter.h"
#include "xvfb/window_pixels.h"

namespace ks::test {

inline constexpr u32 kA8R8G8B8Srgb = 0x80000000u;
inline constexpr u32 kA8B8G8R8Srgb = 0x80002200u;
inline constexpr u32 kA2R10G10B10Srgb = 0x88000000u;
inline constexpr u32 kA2R10G10B10 = 0x88060000u;
inline constexpr u32 kA2R10G10B10Bt2020Pq = 0x88740000u;
inline constexpr u32 kA16R16G16B16Float = 0xC1060000u;

/// The window thread: makes and polls the window until destroyed.
class HarnessWindow {
public:
    HarnessWindow(s32 width, s32 height);
    ~HarnessWindow();
    Frontend::WindowSDL& Window() {
        return *window;
    }
    unsigned long XWindow() const;

private:
    void Run(s32 width, s32 height);
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ready;
    Frontend::WindowSDL* window = nullptr;
    bool stop = false;
    bool released = false;
};

/// One thread running posted work in order.
class WorkThread {
public:
    WorkThread();
    ~WorkThread();
    void Post(std::function<void()> work);
    /// Runs the work on the thread and waits for it.
    void Run(std::function<void()> work);

private:
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stop = false;
};

class PresenterHarness {
public:
    static constexpr u64 kGuestBase = 0x2'0000'0000ull;
    static constexpr u64 kBufferStride = 16ull << 20;

    /// `options` stand in for parts of the presenter's surroundings; the
    /// harness supplies the guest memory.
    PresenterHarness(s32 width, s32 height, u32 buffers = 4,
                     Vulkan::Presenter::Options options = {});
    ~PresenterHarness();

    Vulkan::Presenter& Presenter() {
        return *presenter;
    }
    Frontend::WindowSDL& Window() {
        return window.Window();
    }
    unsigned long XWindow() const {
        return window.XWindow();
    }

    static Libraries::VideoOut::BufferAttributeGroup Attribute(u32 pixel_format, u32 width,
                                                               u32 height);
    /// Fills buffer `index` (linear, pitch = width) with one colour in the
    /// pixel format; 10-bit formats take their channel values as given
    /// (0..1023), 8-bit ones as given (0..255). Returns its guest address.
    u64 FillBuffer(u32 index, u32 pixel_format, u32 width, u32 height, u32 r, u32 g, u32 b);
    /// The same with each pixel's (r, g, b) from `colour` (x, y).
    u64 FillBufferWith(u32 index, u32 pixel_format, u32 width, u32 height,
                       const std::function<std::array<u32, 3>(u32 x, u32 y)>& colour);

    /// One flip: the frame prepared on the command-processor thread, shown
    /// on the present thread (the port's HDR flag, Present and the next
    /// swapchain image acquired ahead, as video out does); returns once
    /// presented.
    void Flip(const Libraries::VideoOut::BufferAttributeGroup& group, u64 address,
              bool hdr = false);
    /// Runs on the command-processor thread / the present thread.
    void OnCommandProcessor(std::function<void()> work) {
        command_processor.Run(std::move(work));
    }
    void OnPresentThread(std::function<void()> work) {
        present_thread.Run(std::move(work));
    }
    /// Pumps flips of the buffer until the window's size is width x height
    /// as the presenter sees it (false on time-out).
    bool WaitForWindowSize(s32 width, s32 height);

    /// Polls the window's pixels until `check` passes on them (up to ~4 s).
    RegionCheck WaitForPixels(const std::function<RegionCheck(const WindowImage&)>& check,
                              const std::function<void()>& between, const char* name);

private:
    std::vector<u8> guest;
    HarnessWindow window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    WorkThread command_processor;
    WorkThread present_thread;
};

} // namespace ks::test
