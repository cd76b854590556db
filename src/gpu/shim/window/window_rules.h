// The runtime window's pure rules, apart from SDL: the size and display
// settings, the text-entry edits and title, and the saturating mouse sums.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gpu/shim/types.h"

namespace Frontend {

/// A window size setting: a whole decimal number from 1 to INT_MAX, else
/// nothing (unset, empty, signs, trailing text, zero, overflow).
std::optional<s32> ParseWindowDimension(const char* value);

struct WindowSize {
    s32 width;
    s32 height;
};

/// Both settings valid replace the requested size; otherwise it stands.
WindowSize ChooseWindowSize(WindowSize requested, const char* width_setting,
                            const char* height_setting);

struct DisplayEntry {
    u32 id;
    std::string name;
};

/// The display to open on: a whole number n in 1..count picks the n-th entry
/// (a zero identifier keeps the primary), other numbers keep the primary; a
/// text picks the first entry whose name contains it in any letter case;
/// unset, empty or no match keeps the primary.
u32 ChooseDisplay(const char* setting, const std::vector<DisplayEntry>& displays, u32 primary);

/// Fullscreen only when the value begins with "1".
bool IsFullscreenSetting(const char* value);

/// Removes the last UTF-8 character: the last byte that is not a
/// continuation byte and everything after it (never more than the text).
void PopUtf8Character(std::string& text);

/// The title during text entry, or the plain title when none is active.
std::string TextEntryTitle(const std::string& title, const std::string& prompt,
                           const std::string& text, bool active);

/// sum + amount, held at the ends of the s32 range.
s32 SaturatingAdd(s32 sum, s32 amount);

/// The whole steps of one wheel amount's magnitude, held at INT_MAX.
s32 WheelSteps(float amount);

} // namespace Frontend
