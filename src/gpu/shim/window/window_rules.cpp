/*
 * Decisions about the window, kept as functions of their arguments that touch no window
 * themselves. Text settings are parsed strictly, and an unusable size or display setting falls
 * back to the caller's value. The rest edits and shows the typed text in the title and keeps mouse
 * wheel sums within range.
 */
#include "gpu/shim/window/window_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace Frontend {
namespace {

std::optional<u32> WholeNumber(std::string_view text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    u32 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12px" stops at the p and is refused, and 4294967296 is
    // refused because it does not fit a u32.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

std::optional<s32> ParseWindowDimension(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto number = WholeNumber(value);
    if (!number || *number == 0 || *number > static_cast<u32>(INT_MAX)) {
        return std::nullopt;
    }
    return static_cast<s32>(*number);
}

WindowSize ChooseWindowSize(WindowSize requested, const char* width_setting,
                            const char* height_setting) {
    const auto width = ParseWindowDimension(width_setting);
    const auto height = ParseWindowDimension(height_setting);
    // The settings count only as a pair: a width of "1280" with no valid height leaves the
    // requested size unchanged.
    if (width && height) {
        return {*width, *height};
    }
    return requested;
}

u32 ChooseDisplay(const char* setting, const std::vector<DisplayEntry>& displays, u32 primary) {
    if (setting == nullptr || *setting == '\0') {
        return primary;
    }
    const std::string_view value{setting};
    // A setting made of digits alone is a position and is not tried as a name, even when it is out
    // of range.
    if (std::all_of(value.begin(), value.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
        const auto index = WholeNumber(value);
        if (!index || *index < 1 || *index > displays.size()) {
            return primary;
        }
        // Positions count from 1, so "2" takes displays[1]. An id of 0 stands for no usable
        // display and gives the primary.
        const u32 id = displays[*index - 1].id;
        return id != 0 ? id : primary;
    }
    const std::string wanted = Lower(value);
    for (const DisplayEntry& display : displays) {
        // Any part of the name matches, ignoring case, and the first display in list order wins.
        if (Lower(display.name).find(wanted) != std::string::npos) {
            return display.id;
        }
    }
    return primary;
}

bool IsFullscreenSetting(const char* value) {
    return value != nullptr && value[0] == '1';
}

void PopUtf8Character(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes have the form 10xxxxxx, so removal goes on until a byte of another
        // form is gone. For C3 A9 it drops A9, then C3, and stops.
        if ((byte & 0xC0) != 0x80) {
            return;
        }
    }
}

std::string TextEntryTitle(const std::string& title, const std::string& prompt,
                           const std::string& text, bool active) {
    if (!active) {
        return title;
    }
    return title + " \u2014 " + prompt + ": " + text + "_  (Enter = OK, Esc = cancel)";
}

s32 SaturatingAdd(s32 sum, s32 amount) {
    s32 result = 0;
    if (__builtin_add_overflow(sum, amount, &result)) {
        // A sum overflows only when both numbers have the same sign, so the sign of amount tells
        // which limit was passed.
        return amount > 0 ? INT_MAX : INT_MIN;
    }
    return result;
}

s32 WheelSteps(float amount) {
    const float magnitude = std::fabs(amount);
    // INT_MAX as a float rounds up to 2147483648, so anything below it fits an s32. The negated
    // test is also true for NaN, which compares false with everything.
    if (!(magnitude < static_cast<float>(INT_MAX))) { // also NaN and infinity
        return std::isnan(magnitude) ? 0 : INT_MAX;
    }
    // The sign is gone and the fraction is cut off: -2.7 gives 2, and 0.9 gives 0.
    return static_cast<s32>(magnitude);
}

} // namespace Frontend
