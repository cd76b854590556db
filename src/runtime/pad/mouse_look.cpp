// The mouse-look filter.
#include "runtime/pad/mouse_look.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/env_setting.h"

namespace dovo4::runtime::pad {

// Turns mouse motion into right stick bytes through a decaying filter. The settings are read once,
// and values out of range leave the defaults. Each apply_mouse_look call then decays the stored
// deflection by the time passed, adds the new motion, limits it to a circle of radius 127 and
// lifts it past the dead zone.
void mouse_look_load(MouseLook& look) {
    if (look.settings_read) return;
    look.settings_read = true;
    int32_t dead_zone = 0;
    if (parse_int(ks::env_setting_nonempty("KS_MOUSE_DEADZONE"), dead_zone) && dead_zone >= 0 && dead_zone <= 100)
        look.dead_zone = dead_zone;
    if (const char* text = std::getenv("KS_MOUSE_REF_SPEED"); text && *text) {
        const float speed = parse_float_invariant(text);
        if (speed >= 50.0f && speed <= 10000.0f) look.reference_speed = speed;
    }
}

void apply_mouse_look(MouseLook& look, const MouseSettings& settings, bool captured, double dx, double dy,
                      uint64_t now_us, uint8_t& right_x, uint8_t& right_y) {
    const uint64_t previous = look.last_us;
    look.last_us = now_us;
    if (!captured) {
        look.x = look.y = 0.0f;
        return;
    }
    const float tau = std::max(settings.tau_ms * 1000.0f, 500.0f);
    float dt = previous != 0 && now_us > previous ? static_cast<float>(now_us - previous) : 0.0f;
    // Capped at tau so that decay stays within 0..1 after a long pause.
    dt = std::min(dt, tau);
    const float decay = 1.0f - dt / tau;
    // With tau 10000 us, speed 400 and sensitivity 1 the gain is 127 / 4 = 31.75; 0.4 counts every
    // 1000 us then settle at 12.7 / 0.1 = 127.
    const float gain = 127.0f / (tau * look.reference_speed / 1'000'000.0f) * settings.sensitivity;
    if (settings.invert_y != 0) dy = -dy;
    look.x = decay * look.x + static_cast<float>(dx) * gain;
    look.y = decay * look.y + static_cast<float>(dy) * gain;
    const float r = std::sqrt(look.x * look.x + look.y * look.y);
    if (r > 127.0f) {
        look.x *= 127.0f / r;
        look.y *= 127.0f / r;
    }
    const float length = std::min(r, 127.0f);
    // Leaves the caller's stick values untouched and avoids dividing by zero below.
    if (length < 0.5f) return;
    const float dz = static_cast<float>(look.dead_zone);
    // With dead zone 16, length 127 stays 127 while 0.5 becomes about 16.4.
    const float scale = (dz + length * (127.0f - dz) / 127.0f) / length;
    auto byte = [&](float v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v * scale) + 128, 0, 255)); };
    right_x = byte(look.x);
    right_y = byte(look.y);
}

} // namespace dovo4::runtime::pad
