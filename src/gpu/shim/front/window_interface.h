// The game window as the library front and the presenter see it: events,
// the text input and the mouse. WindowSDL is the real one.
#pragma once

#include <string>

#include "gpu/shim/types.h"

namespace Frontend {

/// Text-input status: 0 still editing, 1 accepted, anything else cancelled.
enum class TextInputStatus : s32 { Editing = 0, Accepted = 1, Cancelled = 2 };

/// Mouse motion and wheel notches accumulated since the last take.
struct MouseTake {
    f64 dx = 0;
    f64 dy = 0;
    s32 wheel_up = 0;
    s32 wheel_down = 0;
};

class WindowInterface {
public:
    virtual ~WindowInterface() = default;

    /// Handles pending events; false once the window has been closed.
    virtual bool PollEvents() = 0;
    /// Opens the text input with these texts; its status becomes Editing.
    virtual void BeginTextInput(const std::string& initial_text, const std::string& title) = 0;
    /// Copies the current text and returns the status.
    virtual TextInputStatus PollTextInput(std::string& text) = 0;
    /// Returns and clears the accumulated mouse motion and wheel notches.
    virtual MouseTake TakeMouse() = 0;
    virtual bool IsMouseCaptured() const = 0;
};

} // namespace Frontend
