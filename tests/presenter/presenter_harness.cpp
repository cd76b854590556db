/*
 * Runs a presenter against a real SDL window, with a byte array in place of guest memory. One
 * thread owns the window and polls its events, and two work threads take the parts of the command
 * processor and the present thread. A test fills a buffer in the array and flips it: the frame is
 * prepared on the first work thread, then presented on the second, and the caller waits for both.
 * The presenter reaches the array through two callbacks that translate guest addresses. Results
 * are checked by polling the window's pixels.
 */
#include "presenter_harness.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include <SDL3/SDL.h>
#include <dlfcn.h>

#include "gpu/shim/window/window_sdl.h"

namespace ks::test {

using namespace std::chrono_literals;

HarnessWindow::HarnessWindow(s32 width, s32 height) {
    thread = std::thread([this, width, height] {
        Run(width, height);
        // Frees what SDL keeps per thread. It comes after Run, when the window is gone and this
        // thread makes no more SDL calls.
        SDL_CleanupTLS();
    });
    std::unique_lock lock{mutex};
    // Returns once the window exists, so Window() and XWindow() can use the pointer unchecked. The
    // condition also covers a notification sent before the wait began.
    ready.wait(lock, [&] { return window != nullptr; });
}

// Both flags are set under one lock, so the thread leaves its polling loop and passes its final
// wait on a single notification. The join returns after the window is destroyed.
HarnessWindow::~HarnessWindow() {
    {
        std::scoped_lock lock{mutex};
        stop = true;
        released = true;
    }
    ready.notify_all();
    thread.join();
}

// The surface pointer holds the X window's number rather than an address, so it is converted and
// not dereferenced.
unsigned long HarnessWindow::XWindow() const {
    return static_cast<unsigned long>(
        reinterpret_cast<std::uintptr_t>(window->GetWindowInfo().render_surface));
}

void HarnessWindow::Run(s32 width, s32 height) {
    // The window lives on this thread's stack, so it is made, polled and destroyed on one thread.
    // The shared pointer is cleared before Run returns.
    Frontend::WindowSDL made{width, height, "ks presenter"};
    {
        std::scoped_lock lock{mutex};
        window = &made;
    }
    ready.notify_all();
    for (;;) {
        {
            std::scoped_lock lock{mutex};
            if (stop) {
                break;
            }
        }
        made.PollEvents();
        SDL_Delay(2);
    }
    std::unique_lock lock{mutex};
    window = nullptr;
    ready.wait(lock, [&] { return released; });
}

WorkThread::WorkThread() {
    thread = std::thread([this] {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock{mutex};
                cv.wait(lock, [&] { return stop || !queue.empty(); });
                // The thread ends when the queue is empty, not as soon as stop is set, so work
                // posted before destruction still runs.
                if (queue.empty()) {
                    return;
                }
                work = std::move(queue.front());
                queue.pop_front();
            }
            // Runs without the lock, so work may post more work to the same thread.
            work();
        }
    });
}

WorkThread::~WorkThread() {
    {
        std::scoped_lock lock{mutex};
        stop = true;
    }
    cv.notify_all();
    thread.join();
}

void WorkThread::Post(std::function<void()> work) {
    {
        std::scoped_lock lock{mutex};
        queue.push_back(std::move(work));
    }
    cv.notify_all();
}

// The posted lambda refers to this function's locals, which works because the function does not
// return until it is done. Calling it from the work thread itself would wait forever.
void WorkThread::Run(std::function<void()> work) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    Post([&] {
        work();
        std::scoped_lock lock{done_mutex};
        done = true;
        // Notified with the lock held, so the waiting caller cannot return and destroy the
        // condition variable while it is still in use here.
        done_cv.notify_all();
    });
    std::unique_lock lock{done_mutex};
    done_cv.wait(lock, [&] { return done; });
}

namespace {

// Each presenter makes and destroys its own instance, and the loader then
// unloads the driver and the layer; kept loaded, what they leave at exit
// stays attributable to them (and to the leak checker's list of them).
void KeepVulkanLibrariesLoaded() {
    // The handles are dropped because RTLD_NODELETE keeps the libraries loaded. A library that is
    // not installed is simply passed over.
    for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
}

} // namespace

PresenterHarness::PresenterHarness(s32 width, s32 height, u32 buffers,
                                   Vulkan::Presenter::Options options)
    : guest(buffers * kBufferStride), window{width, height} {
    KeepVulkanLibrariesLoaded();
    // Let the window report its pixel size before the swapchain is made.
    std::this_thread::sleep_for(100ms);
    options.memory = VideoCore::GuestMemoryAccess{
        .read =
            [this](u64 address, void* out, u64 size) {
                // Bytes outside the array read as zero. A read of 8192 bytes starting 4096 before
                // the end gets 4096 bytes of data and 4096 zeros.
                std::memset(out, 0, size);
                if (address >= kGuestBase && address - kGuestBase < guest.size()) {
                    const u64 offset = address - kGuestBase;
                    std::memcpy(out, &guest[offset], std::min<u64>(size, guest.size() - offset));
                }
            },
        .write =
            [this](u64 address, const void* in, u64 size) {
                // Unlike reads, a write that does not fit is refused whole, and nothing is copied.
                if (address < kGuestBase || address - kGuestBase + size > guest.size()) {
                    return false;
                }
                std::memcpy(&guest[address - kGuestBase], in, size);
                return true;
            },
    };
    presenter = std::make_unique<Vulkan::Presenter>(window.Window(), nullptr, std::move(options));
}

// Members go in reverse order of declaration: the work threads finish their queues and join, then
// the presenter goes, then the window and the array it used.
PresenterHarness::~PresenterHarness() = default;

Libraries::VideoOut::BufferAttributeGroup PresenterHarness::Attribute(u32 pixel_format, u32 width,
                                                                     u32 height) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.is_occupied = true;
    group.attrib.pixel_format = static_cast<s32>(pixel_format);
    group.attrib.tiling_mode = 1; // linear
    group.attrib.width = width;
    group.attrib.height = height;
    group.attrib.pitch_in_pixel = width;
    return group;
}

u64 PresenterHarness::FillBuffer(u32 index, u32 pixel_format, u32 width, u32 height, u32 r, u32 g,
                                 u32 b) {
    return FillBufferWith(index, pixel_format, width, height,
                          [&](u32, u32) { return std::array<u32, 3>{r, g, b}; });
}

u64 PresenterHarness::FillBufferWith(u32 index, u32 pixel_format, u32 width, u32 height,
                                     const std::function<std::array<u32, 3>(u32, u32)>& colour) {
    const u64 offset = index * kBufferStride;
    // Stops at the end of the buffer's 16 MiB, room for 4194304 pixels, so a larger image is cut
    // off instead of running into the next buffer.
    for (u64 i = 0; i < u64{width} * height && (i + 1) * 4 <= kBufferStride; ++i) {
        const auto [r, g, b] = colour(static_cast<u32>(i % width), static_cast<u32>(i / width));
        u32 pixel = 0;
        // Full red gives 0xFFFF0000, 0xFF0000FF and, with 1023 in a 10-bit format, 0xFFF00000.
        // Channel values are not masked, so one above its range would spill into the neighbouring
        // channel.
        switch (pixel_format) {
        case kA8R8G8B8Srgb:
            pixel = 0xFF000000u | (r << 16) | (g << 8) | b;
            break;
        case kA8B8G8R8Srgb:
            pixel = 0xFF000000u | (b << 16) | (g << 8) | r;
            break;
        default: // the 10-bit formats
            pixel = 0xC0000000u | (r << 20) | (g << 10) | b;
            break;
        }
        std::memcpy(&guest[offset + i * 4], &pixel, 4);
    }
    return kGuestBase + offset;
}

void PresenterHarness::Flip(const Libraries::VideoOut::BufferAttributeGroup& group, u64 address,
                            bool hdr) {
    Vulkan::Frame* frame = nullptr;
    // Run waits, so the frame pointer is set before the second thread reads it.
    command_processor.Run([&] { frame = presenter->PrepareFrame(group, address); });
    present_thread.Run([&] {
        if (presenter->IsHdrSupported()) {
            presenter->SetHdr(hdr);
        }
        presenter->Present(frame, false, true);
        presenter->AcquireNextImageAhead();
    });
}

bool PresenterHarness::WaitForWindowSize(s32 width, s32 height) {
    // Looks at the size up to 400 times, 10 ms apart, so it gives up after about four seconds.
    for (int i = 0; i < 400; ++i) {
        if (Window().GetWidth() == width && Window().GetHeight() == height) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

RegionCheck PresenterHarness::WaitForPixels(
    const std::function<RegionCheck(const WindowImage&)>& check,
    const std::function<void()>& between, const char* name) {
    RegionCheck result;
    for (int i = 0; i < 100; ++i) {
        if (between) {
            between();
        }
        const auto image = ReadWindowPixels(XWindow());
        // The window may not be readable yet. Such a try still counts towards the 100, and the
        // result of the last check is kept.
        if (!image) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        result = check(*image);
        if (result.ok) {
            return result;
        }
        // The picture is saved on the last try alone, so mismatches on the way to a pass leave no
        // files behind.
        if (i == 99) {
            result.message += SavePngOnFailure(*image, result, name);
        }
        std::this_thread::sleep_for(20ms);
    }
    return result;
}

} // namespace ks::test
