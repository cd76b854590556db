// The SDL gamepad: choice by preference, connection changes, and its part of
// a read.
#include <SDL3/SDL.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "common/env_setting.h"
#include "runtime/pad/pad_state.h"

namespace dovo4::runtime::pad {
namespace {

// Keeps at most one SDL gamepad open and turns its inputs into pad data. current_gamepad runs
// first: it updates SDL, drops a disconnected pad, rescans when needed and returns the handle that
// read_gamepad then samples. The choice, calibration and displayed name live in PadState, where
// name_lock guards changes to the name.
constexpr uint64_t kRescanUs = 1'000'000;
// On the 0..255 scale of pad_value: a raw trigger axis of 3968 gives 3968 >> 7 = 31 and counts as
// pressed, 3967 gives 30 and does not.
constexpr int kPressedAt = 31;
constexpr uint16_t kLargestTouchX = 1919, kLargestTouchY = 942;

bool contains_ignoring_case(const std::string& text, const std::string& part) {
    // Takes unsigned char because std::tolower is undefined for negative char values, which
    // non-ASCII name bytes can be.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

// The preference matches either as the whole GUID or as any part of the name, ignoring case.
bool is_preferred(const std::string& preferred, SDL_JoystickID id) {
    if (preferred.empty()) return false;
    char guid[33] = {};
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), guid, sizeof guid);
    if (strcasecmp(guid, preferred.c_str()) == 0) return true;
    const char* name = SDL_GetGamepadNameForID(id);
    return name != nullptr && contains_ignoring_case(name, preferred);
}

bool bring_up_sdl(GamepadChoice& choice) {
    // 0 means not tried yet, 1 ready and -1 failed; a failure is remembered, so later reads do not
    // try again.
    if (choice.sdl_ready == 0)
        choice.sdl_ready = SDL_WasInit(SDL_INIT_GAMEPAD) || SDL_InitSubSystem(SDL_INIT_GAMEPAD) ? 1 : -1;
    return choice.sdl_ready == 1;
}

void open_gamepad(PadState& state, SDL_JoystickID id, bool chosen) {
    GamepadChoice& choice = state.choice;
    SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
    if (gamepad == nullptr) return;
    // The old pad is closed only once the new one has opened, so a failed open leaves the old one
    // in use. This also comes before the new name is stored, since closing clears the name.
    close_gamepad(state);
    choice.gamepad = gamepad;
    cal_load(state.cal.settings);
    cal_start(state.cal);
    ++choice.connected_count;
    const char* name = SDL_GetGamepadName(gamepad);
    {
        std::lock_guard guard(state.name_lock);
        state.gamepad_name = name != nullptr ? name : "(unnamed)";
    }
    const char* note = choice.preferred.empty() ? "" : chosen ? " (the chosen one)" : " (the chosen one is not connected)";
    std::printf("Runtime: gamepad connected: %s%s\n", name != nullptr ? name : "(unnamed)", note);
}

void scan(PadState& state, uint64_t now_us) {
    GamepadChoice& choice = state.choice;
    choice.scanned = true;
    choice.last_scan_us = now_us;
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (ids == nullptr) return;
    bool matched = false;
    // The first match wins; without a preference the loop does not run at all.
    for (int i = 0; i < count && !choice.preferred.empty(); ++i) {
        if (!is_preferred(choice.preferred, ids[i])) continue;
        matched = true;
        // A preferred pad that is already open is left alone, so its calibration is not restarted
        // and connected_count does not rise.
        if (choice.gamepad == nullptr || SDL_GetGamepadID(choice.gamepad) != ids[i]) open_gamepad(state, ids[i], true);
        break;
    }
    // Without a match, the first listed pad is a fallback only when none is open; an open fallback
    // stays until the preferred pad appears.
    if (!matched && choice.gamepad == nullptr && count > 0) open_gamepad(state, ids[0], false);
    SDL_free(ids);
}

} // namespace

void close_gamepad(PadState& state) {
    GamepadChoice& choice = state.choice;
    if (choice.gamepad == nullptr) return;
    SDL_CloseGamepad(choice.gamepad);
    choice.gamepad = nullptr;
    std::lock_guard guard(state.name_lock);
    state.gamepad_name.clear();
}

SDL_Gamepad* current_gamepad(PadState& state, uint64_t now_us) {
    GamepadChoice& choice = state.choice;
    if (!bring_up_sdl(choice)) return nullptr;
    SDL_UpdateGamepads();
    // Done before the keep test, so a lost pad can be replaced within the same call.
    if (choice.gamepad != nullptr && !SDL_GamepadConnected(choice.gamepad)) close_gamepad(state);
    if (!choice.preference_read) {
        choice.preference_read = true;
        const char* preferred = ks::env_setting_nonempty("KS_GAMEPAD");
        choice.preferred = preferred != nullptr ? preferred : "";
    }
    // An open pad is kept without a scan if there is no preference, if it is the preferred one, or
    // if the last scan was at most a second ago. With no pad open, each call scans.
    const bool keep = choice.gamepad != nullptr &&
                      (choice.preferred.empty() || is_preferred(choice.preferred, SDL_GetGamepadID(choice.gamepad)) ||
                       (choice.scanned && now_us - choice.last_scan_us <= kRescanUs));
    if (!keep) scan(state, now_us);
    return choice.gamepad;
}

// The strongest of the bound inputs wins, and no bindings give 0.
int pad_value(SDL_Gamepad* gamepad, const Binding& binding) {
    int value = 0;
    for (int i = 0; i < binding.pad_count; ++i) {
        const int32_t code = binding.pads[i];
        if (code == kLeftTrigger || code == kRightTrigger) {
            const Sint16 axis = SDL_GetGamepadAxis(
                gamepad, code == kLeftTrigger ? SDL_GAMEPAD_AXIS_LEFT_TRIGGER : SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
            // Scales 0..32767 to 0..255, as 32767 >> 7 = 255; negative readings count as released.
            value = std::max(value, axis >= 0 ? axis >> 7 : 0);
        } else if (SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(code))) {
            value = 255;
        }
    }
    return value;
}

void read_gamepad(PadState& state, SDL_Gamepad* gamepad, PadData& data, uint64_t now_us) {
    bool right_touch = false;
    for (int i = 0; i < kPadBindableInputs; ++i) {
        const int value = pad_value(gamepad, state.bindings.inputs[i]);
        const bool pressed = value >= kPressedAt;
        // Triggers report their analogue value even below the press threshold; the button bit is
        // added only from 31 up.
        if (i == index_of(PadInput::l2) || i == index_of(PadInput::r2)) {
            (i == index_of(PadInput::l2) ? data.l2 : data.r2) = static_cast<uint8_t>(value);
            if (pressed) data.buttons |= kInputButtons[i];
        } else if (i == index_of(PadInput::touchpad_right)) {
            right_touch = right_touch || pressed;
        } else if (pressed) {
            data.buttons |= kInputButtons[i];
        }
    }
    static constexpr SDL_GamepadAxis kAxes[kStickAxes] = {SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY,
                                                          SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY};
    int32_t raw[kStickAxes];
    for (int a = 0; a < kStickAxes; ++a) raw[a] = SDL_GetGamepadAxis(gamepad, kAxes[a]);
    // The calibration gets all four raw axes before stick_axis converts any of them with the same
    // state.
    cal_sample(state.cal, raw, now_us);
    uint8_t* sticks[kStickAxes] = {&data.left_x, &data.left_y, &data.right_x, &data.right_y};
    for (int a = 0; a < kStickAxes; ++a) *sticks[a] = stick_axis(state.cal, a, raw[a]);

    const int fingers = SDL_GetNumGamepadTouchpads(gamepad) > 0 ? SDL_GetNumGamepadTouchpadFingers(gamepad, 0) : 0;
    // Counts on from touches already in the record and stops at two, the size of data.touch.
    for (int f = 0; f < fingers && data.touch_count < 2; ++f) {
        bool down = false;
        float x = 0, y = 0, pressure = 0;
        if (!SDL_GetGamepadTouchpadFinger(gamepad, 0, f, &down, &x, &y, &pressure) || !down) continue;
        PadTouchPoint& point = data.touch[data.touch_count++];
        point.x = touch_axis(x, kLargestTouchX);
        point.y = touch_axis(y, kLargestTouchY);
    }
    const uint32_t touchpad_bit = kInputButtons[index_of(PadInput::touchpad)];
    // A touchpad press with no finger reported still needs a position, so one is placed on the
    // left. The right-hand binding is handled last and places its touch even when fingers were
    // reported.
    if ((data.buttons & touchpad_bit) && data.touch_count == 0) place_touch(data, kTouchLeft);
    if (right_touch) {
        data.buttons |= touchpad_bit;
        place_touch(data, kTouchRight);
    }
}

} // namespace dovo4::runtime::pad
