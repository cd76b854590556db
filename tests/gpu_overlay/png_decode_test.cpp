// The overlay's PNG decoder on hostile input: size limits before decoding,
// and stb_image's allocations bounded by what the declared image and the
// input can need (a chunk length that lies, data that inflates past its image).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include "png_bytes.h"

#include "gpu/imgui/renderer/png_decode.h"

namespace {

namespace Manager = ImGui::Core::TextureManager;

using ks::test::MakePng;

void PutBigEndian(std::vector<u8>& bytes, std::size_t at, u32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<u8>(value >> (24 - 8 * i));
}

/// A PNG whose IHDR declares `width` × `height` over another image's data.
std::vector<u8> Relabelled(std::vector<u8> png, u32 width, u32 height) {
    PutBigEndian(png, 16, width);
    PutBigEndian(png, 20, height);
    return png;
}

/// Signature, a 1x1 RGBA header and an IDAT chunk that claims `length`
/// bytes but holds eight.
std::vector<u8> LyingIdat(u32 length) {
    std::vector<u8> png = MakePng(1, 1, 0);
    png.resize(8 + 8 + 13 + 4); // signature, IHDR chunk with its CRC
    const std::size_t at = png.size();
    png.resize(at + 8 + 8, 0);
    PutBigEndian(png, at, length);
    png[at + 4] = 'I';
    png[at + 5] = 'D';
    png[at + 6] = 'A';
    png[at + 7] = 'T';
    return png;
}

TEST(PngDecode, RefusalsAndBounds) {
    struct Case {
        const char* name;
        std::vector<u8> png;
        u32 max_side;
        std::size_t max_bytes;
        const char* error; ///< empty: decodes
    };
    const Case cases[] = {
        {"icon", MakePng(240, 240, 0x40), 1024, 2u << 20, ""},
        {"icon at the largest side", MakePng(1024, 8, 0x40), 1024, 2u << 20, ""},
        {"side over the limit", MakePng(1025, 1, 0), 1024, 2u << 20, "1025x1 is larger than 1024"},
        {"input over the limit", MakePng(64, 64, 0), 1024, 100, "bytes is more than the 100 allowed"},
        // stb would take the claimed length as its buffer size (1.25 GiB).
        {"IDAT length lies", LyingIdat(0x50000000), 1024, 2u << 20, "needs more memory than a 1x1 image"},
        // 4 MiB of zeros deflated to a few KiB, declared as one pixel.
        {"inflates past its image", Relabelled(MakePng(1024, 1024, 0), 1, 1), 4096, 64u << 20,
         "needs more memory than a 1x1 image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Manager::DecodedImage image = Manager::DecodeRgba(c.png, c.max_side, c.max_bytes);
        if (std::string(c.error).empty()) {
            EXPECT_EQ(image.error, "");
            EXPECT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 4);
        } else {
            EXPECT_TRUE(image.pixels.empty());
            EXPECT_NE(image.error.find(c.error), std::string::npos) << image.error;
        }
    }
}

} // namespace
