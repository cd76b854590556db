// SDL virtual joysticks of gamepad type standing in for real pads: axes,
// buttons and touch-pad fingers set by the test, rumble recorded.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>

namespace ks::test {

// Attaches a virtual SDL joystick that presents itself as a gamepad and keeps its own open handle
// to it. The setters write through that handle, and SDL applies the values at its next joystick
// update; rumble comes back through a callback that stores the motor strengths in the object.
// SDL's joystick subsystem must be running before construction, and attached() tells whether
// attaching and opening worked.
class VirtualGamepad {
public:
    VirtualGamepad(const char* name, uint16_t vendor, uint16_t product) {
        SDL_VirtualJoystickTouchpadDesc touchpad{};
        touchpad.nfingers = 3;
        SDL_VirtualJoystickDesc desc;
        // Clears the structure and fills in its version, so it has to come before the fields are
        // set.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.ntouchpads = 1;
        desc.touchpads = &touchpad;
        desc.name = name;
        // SDL passes this pointer to Rumble, so the object must stay at its address while
        // attached; copying is deleted for that reason too.
        desc.userdata = this;
        desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
            static_cast<VirtualGamepad*>(self)->rumble_low = low;
            static_cast<VirtualGamepad*>(self)->rumble_high = high;
            return true;
        };
        id_ = SDL_AttachVirtualJoystick(&desc);
        joystick_ = id_ != 0 ? SDL_OpenJoystick(id_) : nullptr;
    }
    ~VirtualGamepad() { unplug(); }
    VirtualGamepad(const VirtualGamepad&) = delete;
    VirtualGamepad& operator=(const VirtualGamepad&) = delete;

    bool attached() const { return joystick_ != nullptr; }
    std::string guid() const {
        char text[33] = {};
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(id_), text, sizeof text);
        return text;
    }
    void axes(int16_t lx, int16_t ly, int16_t rx, int16_t ry) {
        const int16_t values[4] = {lx, ly, rx, ry};
        // Indices 0 to 3 match SDL's gamepad axis order: left x, left y, right x, right y.
        for (int a = 0; a < 4; ++a) SDL_SetJoystickVirtualAxis(joystick_, a, values[a]);
    }
    void axis(SDL_GamepadAxis axis, int16_t value) { SDL_SetJoystickVirtualAxis(joystick_, axis, value); }
    void button(SDL_GamepadButton button, bool down) { SDL_SetJoystickVirtualButton(joystick_, button, down); }
    void finger(int finger, bool down, float x, float y) {
        SDL_SetJoystickVirtualTouchpad(joystick_, 0, finger, down, x, y, down ? 1.0f : 0.0f);
    }
    void unplug() {
        // Lets a test unplug early: the destructor's second call then finds null and does nothing.
        if (joystick_ != nullptr) {
            SDL_CloseJoystick(joystick_);
            SDL_DetachVirtualJoystick(id_);
            joystick_ = nullptr;
        }
    }

    uint16_t rumble_low = 0, rumble_high = 0;

private:
    SDL_JoystickID id_ = 0;
    SDL_Joystick* joystick_ = nullptr;
};

} // namespace ks::test
