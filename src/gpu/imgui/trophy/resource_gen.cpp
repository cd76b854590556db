// Build-time generator of the trophy pop-up's built-in resources: four
// 200x200 RGBA grade icons (a shaded medal in the grade's colour) and a short
// two-note chime as 16-bit stereo PCM at 44,100 Hz.
//
//   trophy_resource_gen <output folder>
//   -> platinum.png gold.png silver.png bronze.png trophy.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace {

constexpr int kSide = 200;
constexpr double kPi = 3.14159265358979323846;

struct Grade {
    const char* file;
    std::uint8_t r, g, b;
};

// Draws one medal pixel by pixel and writes it as a PNG; false when the write fails. Pixels start
// as transparent black, so those outside the medal need no work.
bool WriteIcon(const std::string& path, const Grade& grade) {
    std::vector<std::uint8_t> pixels(kSide * kSide * 4, 0);
    // 99.5, midway between pixels 99 and 100, which keeps the medal symmetric in an even-sized
    // image.
    const double centre = (kSide - 1) / 2.0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double dx = x - centre;
            const double dy = y - centre;
            const double distance = std::sqrt(dx * dx + dy * dy);
            std::uint8_t* p = &pixels[(y * kSide + x) * 4];
            if (distance > 96.0) {
                continue; // transparent outside the medal
            }
            // Rim darker, face lit from the top left, a star-shaped emboss.
            double shade = distance > 84.0 ? 0.65 : 1.0 - 0.25 * (dx + dy) / (2.0 * 84.0);
            const double angle = std::atan2(dy, dx);
            // The outline's radius swings five times per turn between 22 and 58 pixels, which
            // gives the star its five points.
            const double star = 40.0 + 18.0 * std::cos(5.0 * angle);
            if (distance < star && distance <= 84.0) {
                shade *= 1.15;
            }
            const auto channel = [&](std::uint8_t value) {
                const double v = value * shade;
                // Shade can exceed 1: near the centre it is about 1.15, so a blue of 230 becomes
                // about 264 and must be capped before the narrowing cast.
                return static_cast<std::uint8_t>(v > 255.0 ? 255.0 : v);
            };
            p[0] = channel(grade.r);
            p[1] = channel(grade.g);
            p[2] = channel(grade.b);
            // The outermost pixel of the radius is half transparent to soften the edge.
            p[3] = distance > 95.0 ? 128 : 255;
        }
    }
    return stbi_write_png(path.c_str(), kSide, kSide, 4, pixels.data(), kSide * 4) != 0;
}

// Appends the low `bytes` bytes, lowest first, whatever the host's byte order: 44100 (0xAC44) in
// four bytes is 44 AC 00 00.
void PutLe(std::vector<char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The samples are built before the header because two of its fields depend on their size: 52,920
// frames of 4 bytes make 211,680.
bool WriteChime(const std::string& path) {
    constexpr std::uint32_t kRate = 44100;
    constexpr std::uint32_t kChannels = 2;
    constexpr std::uint32_t kFrames = kRate * 6 / 5; // 1.2 s
    std::vector<char> samples;
    samples.reserve(kFrames * kChannels * 2);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double frequency = t < 0.15 ? 880.0 : 1318.5; // A5, then E6
        const double start = t < 0.15 ? 0.0 : 0.15;
        // Each note restarts the envelope: a 5 ms linear rise, which avoids a click at the start,
        // multiplied by an exponential decay.
        const double envelope = std::exp(-4.0 * (t - start)) * std::min(1.0, (t - start) * 200.0);
        const double value = 0.35 * envelope * std::sin(2.0 * kPi * frequency * t);
        // The 0.35 gain keeps the peak below 11,469, well inside the 16-bit range.
        const auto sample = static_cast<std::int16_t>(value * 32767.0);
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            PutLe(samples, static_cast<std::uint16_t>(sample), 2);
        }
    }
    std::vector<char> file;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes of tag and length: 44 header bytes minus 8 is 36,
    // plus the samples.
    PutLe(file, static_cast<std::uint32_t>(36 + samples.size()), 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(file, 16, 4);
    PutLe(file, 1, 2); // PCM
    PutLe(file, kChannels, 2);
    PutLe(file, kRate, 4);
    // Bytes per second, 176,400; the next field is the bytes per frame, 4.
    PutLe(file, kRate * kChannels * 2, 4);
    PutLe(file, kChannels * 2, 2);
    PutLe(file, 16, 2);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    PutLe(file, static_cast<std::uint32_t>(samples.size()), 4);
    file.insert(file.end(), samples.begin(), samples.end());
    std::ofstream out{path, std::ios::binary};
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

} // namespace

// Stops at the first file that fails and returns 1; wrong usage returns 2. The output folder must
// already exist, as nothing here creates it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const Grade grades[] = {{"platinum.png", 200, 215, 230},
                            {"gold.png", 230, 180, 40},
                            {"silver.png", 185, 190, 195},
                            {"bronze.png", 190, 115, 60}};
    for (const Grade& grade : grades) {
        if (!WriteIcon(folder + "/" + grade.file, grade)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), grade.file);
            return 1;
        }
    }
    if (!WriteChime(folder + "/trophy.wav")) {
        std::fprintf(stderr, "cannot write %s/trophy.wav\n", folder.c_str());
        return 1;
    }
    return 0;
}
