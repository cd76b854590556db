// Pixels of a window on the private X server, read back with XGetImage, and
// region checks with a per-channel tolerance. A failed check can leave a PNG
// of the whole window for the reader of the test log.
//
//   const auto image = ks::test::ReadWindowPixels(window_id);
//   const auto check = ks::test::CheckRegion(*image, {0, 0, 64, 64}, {255, 0, 0}, 2);
//   EXPECT_TRUE(check.ok) << check.message << ks::test::SavePngOnFailure(*image, check, "red");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // row by row
};

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

struct RegionCheck {
    bool ok = false;
    std::string message; // the first pixel off and how many were off
};

/// The window's current pixels; nothing when it cannot be read.
std::optional<WindowImage> ReadWindowPixels(unsigned long window);

/// Every pixel of the region (clipped to the image) within `tolerance` of
/// `expected` in each channel; an empty region fails.
RegionCheck CheckRegion(const WindowImage& image, Region region, Rgb expected, int tolerance);

/// When the check failed, writes the image to "<name>.png" in the working
/// folder and returns a line naming it; otherwise returns "".
std::string SavePngOnFailure(const WindowImage& image, const RegionCheck& check,
                             const std::string& name);

} // namespace ks::test
