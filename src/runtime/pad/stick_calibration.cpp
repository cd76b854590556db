// Neutral calibration, travel base and stick scaling.
#include "runtime/pad/stick_calibration.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/env_setting.h"
#include "runtime/pad/pad_bindings.h"

namespace dovo4::runtime::pad {
namespace {

// An axis counts as far from zero only above this value; a reading of exactly 8191 still counts as
// near.
constexpr int32_t kFarFromZero = 8191;
constexpr int32_t kQuietStep = 512;
constexpr int32_t kQuietReadsNeeded = 8;
constexpr uint64_t kZeroWindowUs = 3'000'000;

// Derives the travel bases from the centre and forgets the deviations seen so far, so the centre
// has to be in place before the call.
void cal_set_base(Calibration& cal) {
    bool any = false;
    for (int a = 0; a < kStickAxes; ++a) {
        // The neutral's distance from zero is the first estimate of the travel: a centre of -20000
        // gives base 20000, while a centre of 300 gives 0 and leaves the axis on the fixed 32768
        // scale.
        cal.base[a] = std::abs(cal.center[a]) > kFarFromZero ? std::abs(cal.center[a]) : 0;
        any = any || cal.base[a] != 0;
    }
    std::fill(std::begin(cal.max), std::end(cal.max), 0);
    if (!any) return;
    auto shown = [&](int a) { return cal.base[a] != 0 ? cal.base[a] : 32768; };
    std::printf("Runtime: pad travel (biased neutral, per-axis scaling): lx=%d ly=%d rx=%d ry=%d\n", shown(0),
                shown(1), shown(2), shown(3));
}

void decide_neutral(Calibration& cal, const int32_t raw[kStickAxes]) {
    int off = 0;
    for (int a = 0; a < kStickAxes; ++a) off += std::abs(raw[a]) > kFarFromZero ? 1 : 0;
    // The reading becomes the neutral only when all four axes are far out; with one to three,
    // adopting it would turn a held stick into the rest position.
    if (off == kStickAxes) {
        std::copy(raw, raw + kStickAxes, cal.center);
        std::printf("Runtime: pad neutral: lx=%d ly=%d rx=%d ry=%d\n", raw[0], raw[1], raw[2], raw[3]);
    } else {
        std::fill(std::begin(cal.center), std::end(cal.center), 0);
        if (off > 0)
            std::printf("Runtime: pad neutral 0 (%d of 4 axes off-center at open: a stick held, not a biased pad)\n",
                        off);
    }
    cal.have_center = true;
    cal_set_base(cal);
}

} // namespace

void cal_load(CalibrationSettings& s) {
    if (s.loaded) return;
    s = CalibrationSettings{};
    s.loaded = true;
    if (const char* text = ks::env_setting_nonempty("KS_PAD_CENTER_CAL"); text && text[0] == '0')
        s.enabled = false;
    int32_t value = 0;
    if (parse_int(ks::env_setting_nonempty("KS_PAD_DEADZONE"), value)) s.inner = std::clamp(value, 0, 126);
    if (parse_int(ks::env_setting_nonempty("KS_PAD_DEADZONE_OUTER"), value)) s.outer = std::min(value, 127);
    // stick_axis divides by outer minus inner, so outer is kept at least one above: inner 50 with
    // outer 40 becomes 50 and 51.
    if (s.outer <= s.inner) s.outer = std::min(s.inner + 1, 127);
    if (const char* text = ks::env_setting_nonempty("KS_PAD_CENTER"); text && *text) {
        int32_t c[kStickAxes] = {};
        int consumed = -1;
        // The %n records where parsing stopped, so "1,2,3,4x" is refused just like a list with
        // fewer than four numbers.
        if (std::sscanf(text, "%d,%d,%d,%d%n", &c[0], &c[1], &c[2], &c[3], &consumed) == 4 &&
            text[consumed] == '\0') {
            s.manual = true;
            std::copy(c, c + kStickAxes, s.manual_center);
            std::printf("Runtime: pad center (KS_PAD_CENTER): lx=%d ly=%d rx=%d ry=%d\n", c[0], c[1], c[2], c[3]);
        }
    }
}

void cal_start(Calibration& cal) {
    // The settings are read from the environment once, so they must be carried across the reset.
    const CalibrationSettings settings = cal.settings;
    cal = Calibration{};
    cal.settings = settings;
    if (settings.manual || !settings.enabled) {
        if (settings.manual) std::copy(settings.manual_center, settings.manual_center + kStickAxes, cal.center);
        cal.have_center = true;
        cal_set_base(cal);
    }
}

// Works in two phases: until a neutral is known it waits for a run of quiet reads, and afterwards
// it only records the largest deviation on each side of biased axes, which stick_axis uses as
// scale.
void cal_sample(Calibration& cal, const int32_t raw[kStickAxes], uint64_t now_us) {
    if (cal.have_center) {
        for (int a = 0; a < kStickAxes; ++a) {
            if (cal.base[a] == 0) continue;
            const int32_t diff = raw[a] - cal.center[a];
            int32_t& seen = cal.max[a * 2 + (diff < 0 ? 0 : 1)];
            seen = std::max(seen, std::abs(diff));
        }
        return;
    }
    bool quiet = true, all_zero = true;
    for (int a = 0; a < kStickAxes; ++a) {
        // The very first read has no predecessor to compare with and therefore counts as quiet.
        if (cal.started && std::abs(raw[a] - cal.prev[a]) > kQuietStep) quiet = false;
        if (raw[a] != 0) all_zero = false;
    }
    if (!cal.started) {
        cal.started = true;
        cal.since_us = now_us;
    }
    // All-zero reads do not count during the first three seconds, so a neutral of zero is settled
    // later than a steady non-zero one, which is decided on the eighth quiet read. A jump above
    // 512 on one axis starts the count again.
    if ((all_zero && now_us - cal.since_us < kZeroWindowUs) || !quiet) {
        cal.quiet_count = 0;
    } else if (++cal.quiet_count == kQuietReadsNeeded) {
        decide_neutral(cal, raw);
    }
    std::copy(raw, raw + kStickAxes, cal.prev);
}

uint8_t stick_axis(const Calibration& cal, int axis, int32_t raw) {
    const int32_t diff = raw - cal.center[axis];
    int32_t v = 0;
    if (cal.base[axis] == 0) {
        v = diff * 128 / 32768;
    } else {
        const int32_t seen = cal.max[axis * 2 + (diff < 0 ? 0 : 1)];
        // The observed travel replaces the base once it reaches 90 percent of it. With base 20000,
        // a seen deviation of 18000 becomes the scale and a deviation of 9000 then gives 64; below
        // that mark a small first movement would otherwise read as full travel.
        const int64_t scale = int64_t{seen} * 100 >= int64_t{cal.base[axis]} * 90 ? seen : cal.base[axis];
        v = scale <= 0 ? 0 : static_cast<int32_t>(int64_t{diff} * 128 / scale);
    }
    v = std::clamp(v, -128, 127);
    const int32_t m = std::abs(v);
    const int32_t inner = cal.settings.inner, outer = cal.settings.outer;
    if (m <= inner || inner >= outer) return 128;
    // Stretches the range between the dead zones to 0 to 128: with inner 5 and outer 127, a
    // magnitude of 66 gives 61 * 128 / 122 = 64, which ends as byte 192, or 64 when negative.
    int32_t out = static_cast<int32_t>((m - inner) * 128.0 / (outer - inner));
    out = std::min(out, 128);
    if (v < 0) out = -out;
    // Full positive travel would be 256 and is cut to 255 to fit the byte; full negative travel
    // gives 0.
    return static_cast<uint8_t>(std::min(out + 128, 255));
}

} // namespace dovo4::runtime::pad
