// The input bridge: the pad and IME emulations read the window's text input
// and mouse through these entries, which answer sensibly without a window.
#include <algorithm>
#include <cstring>
#include <string>

#include "gpu/gpu_library.h"
#include "gpu/shim/window/window_sdl.h"
#include "gpu/window_thread.h"

namespace {

constexpr int kNoWindowStatus = 2;
// The game's texts are read no further than this, terminated or not.
constexpr std::size_t kTextInputLimit = 4096;

// Null selects the fallback, while an empty string stays empty. A 5000-byte text is cut to its
// first 4096 bytes.
std::string BoundedText(const char* text, const char* fallback) {
    if (text == nullptr) {
        return fallback;
    }
    return std::string(text, strnlen(text, kTextInputLimit));
}

} // namespace

extern "C" int ksgpu_text_input_begin(const char* initial_text, const char* title) {
    Frontend::WindowInterface* window = Gpu::CurrentWindow();
    if (window == nullptr) {
        return 0;
    }
    // Both texts are copied into strings here, before the window gets them.
    window->BeginTextInput(BoundedText(initial_text, ""), BoundedText(title, "Text"));
    return 1;
}
KS_GPU_DH_ALIAS(text_input_begin);

extern "C" int ksgpu_text_input_poll(char* buffer, std::uint32_t capacity) {
    Frontend::WindowInterface* window = Gpu::CurrentWindow();
    if (window == nullptr) {
        // The caller's buffer is made an empty string even without a window, so it never keeps
        // stale text.
        if (buffer != nullptr && capacity != 0) {
            buffer[0] = '\0';
        }
        return kNoWindowStatus;
    }
    std::string text;
    const auto status = window->PollTextInput(text);
    if (buffer != nullptr && capacity != 0) {
        // The zero-capacity check above keeps `capacity - 1` from wrapping. Capacity 8 leaves 7
        // bytes of text plus the terminator, and capacity 1 only the terminator. The cut counts
        // bytes, so it can split a multi-byte character.
        const std::size_t length = std::min<std::size_t>(text.size(), capacity - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
    return static_cast<int>(status);
}
KS_GPU_DH_ALIAS(text_input_poll);

extern "C" int ksgpu_overlay_captures_input() {
    return 0;
}
KS_GPU_DH_ALIAS(overlay_captures_input);

extern "C" void ksgpu_mouse_take(double* dx, double* dy, std::int32_t* wheel_up,
                                 std::int32_t* wheel_down) {
    Frontend::MouseTake take;
    if (Frontend::WindowInterface* window = Gpu::CurrentWindow()) {
        take = window->TakeMouse();
    }
    // Each output is optional; a null pointer skips just that value.
    if (dx != nullptr) *dx = take.dx;
    if (dy != nullptr) *dy = take.dy;
    if (wheel_up != nullptr) *wheel_up = take.wheel_up;
    if (wheel_down != nullptr) *wheel_down = take.wheel_down;
}
KS_GPU_DH_ALIAS(mouse_take);

extern "C" int ksgpu_mouse_captured() {
    Frontend::WindowInterface* window = Gpu::CurrentWindow();
    // No window counts as not captured.
    return window != nullptr && window->IsMouseCaptured() ? 1 : 0;
}
KS_GPU_DH_ALIAS(mouse_captured);

extern "C" int ksgpu_mouse_look_enable(int flag) {
    // The flag is a static member, so it can be set before a window exists. Relaxed order is
    // enough for a lone flag that publishes no other data.
    Frontend::WindowSDL::mouse_look.store(flag != 0, std::memory_order_relaxed);
    return flag != 0 ? 1 : 0;
}
KS_GPU_DH_ALIAS(mouse_look_enable);
