#pragma once
// The gamepad's sticks: the neutral found at rest (or given), each axis's
// travel when the neutral sits far from zero, and the scaling of a raw axis
// into a record byte through the inner and outer dead zones.

#include <cstdint>

namespace dovo4::runtime::pad {

inline constexpr int kStickAxes = 4; // left x, left y, right x, right y

struct CalibrationSettings {
    bool loaded = false;
    bool enabled = true;     // automatic neutral
    int32_t inner = 5;       // dead zone in stick units
    int32_t outer = 127;     // outer edge
    bool manual = false;     // a neutral was given
    int32_t manual_center[kStickAxes] = {};
};

struct Calibration {
    CalibrationSettings settings;
    int32_t center[kStickAxes] = {};
    int32_t base[kStickAxes] = {};   // travel base per axis, 0 = none
    int32_t max[kStickAxes * 2] = {}; // largest deviation seen: [axis*2] below, [axis*2+1] at or above
    int32_t prev[kStickAxes] = {};
    int32_t quiet_count = 0;
    bool started = false;
    uint64_t since_us = 0;
    bool have_center = false;
};

// Reads the dead zones and switches from the environment, once.
void cal_load(CalibrationSettings& settings);
// A gamepad was opened: a new calibration run (the neutral is known at once
// when given or when calibration is off).
void cal_start(Calibration& cal);
// One read's raw axes (signed 16-bit).
void cal_sample(Calibration& cal, const int32_t raw[kStickAxes], uint64_t now_us);
// The record byte of one raw axis (128 = centre).
uint8_t stick_axis(const Calibration& cal, int axis, int32_t raw);

} // namespace dovo4::runtime::pad
