// PNG bytes through the overlay's decoder with the limits of a trophy icon,
// the one image the runtime takes from the game's dump. A decoded image must
// keep to those limits; stb_image's allocations stay within what the
// declared image and the input can need (the memory limits of the run catch
// anything past them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gpu/imgui/renderer/png_decode.h"

namespace {
namespace Manager = ImGui::Core::TextureManager;
constexpr size_t kMaxInput = Manager::kTrophyIconLimits.max_bytes + 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const Manager::ImageLimits& limits = Manager::kTrophyIconLimits;
    const Manager::DecodedImage image = Manager::DecodeRgba(std::span(data, size), limits.max_side, limits.max_bytes);
    if (image.pixels.empty()) {
        if (image.error.empty()) std::abort();
        return 0;
    }
    if (image.width == 0 || image.height == 0 || image.width > limits.max_side || image.height > limits.max_side ||
        image.pixels.size() != size_t{image.width} * image.height * 4)
        std::abort();
    return 0;
}
