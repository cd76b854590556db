// A window without a display: events are whatever the test scripts, text
// input and mouse sums are set directly, and closing is a switch.
#pragma once

#include <mutex>

#include "gpu/shim/front/window_interface.h"

namespace ks::test {

class NullWindow final : public Frontend::WindowInterface {
public:
    bool PollEvents() override;
    void BeginTextInput(const std::string& initial_text, const std::string& title) override;
    Frontend::TextInputStatus PollTextInput(std::string& text) override;
    Frontend::MouseTake TakeMouse() override;
    bool IsMouseCaptured() const override;

    /// The next PollEvents reports the window closed.
    void Close();
    void SetText(const std::string& text, Frontend::TextInputStatus status);
    /// Adds to the mouse sums as motion and wheel events would.
    void AddMouse(f64 dx, f64 dy, s32 wheel_up, s32 wheel_down);
    void SetMouseCaptured(bool captured);
    std::string TextTitle() const;
    u32 PollCount() const;

private:
    mutable std::mutex mutex;
    bool open = true;
    u32 polls = 0;
    std::string text;
    std::string title;
    Frontend::TextInputStatus status = Frontend::TextInputStatus::Cancelled;
    Frontend::MouseTake mouse;
    bool captured = false;
};

} // namespace ks::test
