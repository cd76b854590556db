/*
 * Copies a window's pixels from the X server into an RGB image, compares a rectangle of that image
 * with one colour, and writes the image as a PNG when the comparison failed. The steps share no
 * state: the image from the first goes into the other two, and the check from the second decides
 * whether the third writes anything.
 */
#include "xvfb/window_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "xvfb/test_connection.h"

namespace ks::test {

std::optional<WindowImage> ReadWindowPixels(unsigned long window) {
    // A window being mapped or resized can refuse the read for a moment: the
    // read then gives nothing instead of ending the process.
    const TestXConnection connection;
    Display* display = connection.get();
    if (display == nullptr) return std::nullopt;
    XWindowAttributes attributes{};
    std::optional<WindowImage> result;
    // XGetImage fails with BadMatch on a window that is not viewable, so the state is asked first.
    // It can still change between the two requests, which is why the image is checked for null as
    // well.
    if (XGetWindowAttributes(display, window, &attributes) && attributes.width > 0 &&
        attributes.height > 0 && attributes.map_state == IsViewable) {
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (image != nullptr) {
            WindowImage out;
            out.width = attributes.width;
            out.height = attributes.height;
            out.pixels.reserve(static_cast<size_t>(out.width) * out.height);
            for (int y = 0; y < out.height; ++y) {
                for (int x = 0; x < out.width; ++x) {
                    // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7:
                    // 0xFF8000 becomes (255, 128, 0).
                    const unsigned long p = XGetPixel(image, x, y);
                    out.pixels.push_back({static_cast<std::uint8_t>((p >> 16) & 0xFF),
                                          static_cast<std::uint8_t>((p >> 8) & 0xFF),
                                          static_cast<std::uint8_t>(p & 0xFF)});
                }
            }
            XDestroyImage(image);
            result = std::move(out);
        }
    }
    return result;
}

RegionCheck CheckRegion(const WindowImage& image, Region region, Rgb expected, int tolerance) {
    // The ends are exclusive: x = -4 with width 10 leaves columns 0 to 5.
    const int x0 = std::max(region.x, 0);
    const int y0 = std::max(region.y, 0);
    const int x1 = std::min(region.x + region.width, image.width);
    const int y1 = std::min(region.y + region.height, image.height);
    RegionCheck check;
    // Returns with ok still false, so a region wholly outside the window cannot pass for want of
    // pixels.
    if (x0 >= x1 || y0 >= y1) {
        check.message = "empty region in a " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + " window";
        return check;
    }
    long off = 0;
    // The channels widen to int, so the difference may be negative. The limit is inclusive:
    // tolerance 2 accepts 253 for 255.
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Rgb p = image.pixels[static_cast<size_t>(y) * image.width + x];
            if (near(p.r, expected.r) && near(p.g, expected.g) && near(p.b, expected.b)) continue;
            // Only the first pixel off, in row order, is described; later ones just raise the
            // count.
            if (off++ == 0) {
                check.message = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is (" +
                                std::to_string(p.r) + "," + std::to_string(p.g) + "," +
                                std::to_string(p.b) + "), expected (" + std::to_string(expected.r) +
                                "," + std::to_string(expected.g) + "," +
                                std::to_string(expected.b) + ")";
            }
        }
    }
    check.ok = off == 0;
    if (!check.ok) check.message += "; " + std::to_string(off) + " pixels off";
    return check;
}

std::string SavePngOnFailure(const WindowImage& image, const RegionCheck& check,
                             const std::string& name) {
    if (check.ok) return "";
    const std::string path = (std::filesystem::current_path() / (name + ".png")).string();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(image.pixels.size() * 3);
    // Packed as three bytes per pixel without row padding, to match the stride of width * 3 below.
    for (const Rgb& p : image.pixels) {
        bytes.insert(bytes.end(), {p.r, p.g, p.b});
    }
    if (!stbi_write_png(path.c_str(), image.width, image.height, 3, bytes.data(),
                        image.width * 3)) {
        return "\n(the window could not be saved)";
    }
    return "\nwindow saved to " + path;
}

} // namespace ks::test
