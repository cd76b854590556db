/*
 * Plays the window from state that the test sets: text, mouse sums, capture and the open flag go
 * in through the scripting calls and come out through the polling ones. One mutex covers both
 * sides, so they may run on different threads.
 */
#include "gpu_front/null_window.h"

#include <utility>

namespace ks::test {

bool NullWindow::PollEvents() {
    std::scoped_lock lock{mutex};
    // Counted even after Close, so a test can see how often the loop still polled.
    ++polls;
    return open;
}

void NullWindow::BeginTextInput(const std::string& initial_text, const std::string& new_title) {
    std::scoped_lock lock{mutex};
    text = initial_text;
    title = new_title;
    status = Frontend::TextInputStatus::Editing;
}

Frontend::TextInputStatus NullWindow::PollTextInput(std::string& out) {
    std::scoped_lock lock{mutex};
    // Text and status are read under one lock, so a poll never pairs new text with an old status.
    out = text;
    return status;
}

Frontend::MouseTake NullWindow::TakeMouse() {
    std::scoped_lock lock{mutex};
    // Reading and resetting are one step, so motion is delivered once: adding dx 3 and then 4
    // gives 7, and the next take starts afresh.
    return std::exchange(mouse, Frontend::MouseTake{});
}

bool NullWindow::IsMouseCaptured() const {
    std::scoped_lock lock{mutex};
    return captured;
}

void NullWindow::Close() {
    std::scoped_lock lock{mutex};
    open = false;
}

void NullWindow::SetText(const std::string& new_text, Frontend::TextInputStatus new_status) {
    std::scoped_lock lock{mutex};
    text = new_text;
    status = new_status;
}

void NullWindow::AddMouse(f64 dx, f64 dy, s32 wheel_up, s32 wheel_down) {
    std::scoped_lock lock{mutex};
    mouse.dx += dx;
    mouse.dy += dy;
    mouse.wheel_up += wheel_up;
    mouse.wheel_down += wheel_down;
}

void NullWindow::SetMouseCaptured(bool value) {
    std::scoped_lock lock{mutex};
    captured = value;
}

std::string NullWindow::TextTitle() const {
    std::scoped_lock lock{mutex};
    return title;
}

u32 NullWindow::PollCount() const {
    std::scoped_lock lock{mutex};
    return polls;
}

} // namespace ks::test
