/*
 * Sorts Vulkan formats into numbered families and answers whether two formats share one. One list
 * of format and number pairs is the source for both lookup paths: a 256-entry table built from it
 * for low format values, and a walk of the list itself for values past the table. The
 * compatibility test goes through the same lookup for both of its formats, and treats family 0 as
 * no family. The data is constant once the table is built, so the queries change no state.
 */
#include "gpu/video_core/texture_cache/format_compatibility.h"

#include <array>
#include <utility>

namespace VideoCore {
namespace {

// Equal numbers mean compatible; the size or order of a number has no meaning. A new family needs
// a nonzero number that no other family uses, and it must fit in u8. Component order splits the
// 8-bit RGBA and BGRA formats into 13 and 14, while the packed 16-bit families 6, 7 and 8 each
// hold several orders. A family with one entry, such as 42, matches nothing but its own format.
constexpr std::pair<vk::Format, u8> kFormatClasses[] = {
    {vk::Format::eR8Unorm, 1},
    {vk::Format::eR8Snorm, 1},
    {vk::Format::eR8Uscaled, 1},
    {vk::Format::eR8Sscaled, 1},
    {vk::Format::eR8Uint, 1},
    {vk::Format::eR8Sint, 1},
    {vk::Format::eR8Srgb, 1},
    {vk::Format::eR4G4UnormPack8, 2},
    {vk::Format::eS8Uint, 3},
    {vk::Format::eR16Unorm, 4},
    {vk::Format::eR16Snorm, 4},
    {vk::Format::eR16Uscaled, 4},
    {vk::Format::eR16Sscaled, 4},
    {vk::Format::eR16Uint, 4},
    {vk::Format::eR16Sint, 4},
    {vk::Format::eR16Sfloat, 4},
    {vk::Format::eR8G8Unorm, 5},
    {vk::Format::eR8G8Snorm, 5},
    {vk::Format::eR8G8Uscaled, 5},
    {vk::Format::eR8G8Sscaled, 5},
    {vk::Format::eR8G8Uint, 5},
    {vk::Format::eR8G8Sint, 5},
    {vk::Format::eR8G8Srgb, 5},
    {vk::Format::eR4G4B4A4UnormPack16, 6},
    {vk::Format::eB4G4R4A4UnormPack16, 6},
    {vk::Format::eA4R4G4B4UnormPack16, 6},
    {vk::Format::eA4B4G4R4UnormPack16, 6},
    {vk::Format::eR5G6B5UnormPack16, 7},
    {vk::Format::eB5G6R5UnormPack16, 7},
    {vk::Format::eR5G5B5A1UnormPack16, 8},
    {vk::Format::eB5G5R5A1UnormPack16, 8},
    {vk::Format::eA1R5G5B5UnormPack16, 8},
    {vk::Format::eR10X6UnormPack16, 9},
    {vk::Format::eR12X4UnormPack16, 10},
    {vk::Format::eR8G8B8Unorm, 11},
    {vk::Format::eR8G8B8Snorm, 11},
    {vk::Format::eR8G8B8Uscaled, 11},
    {vk::Format::eR8G8B8Sscaled, 11},
    {vk::Format::eR8G8B8Uint, 11},
    {vk::Format::eR8G8B8Sint, 11},
    {vk::Format::eR8G8B8Srgb, 11},
    {vk::Format::eB8G8R8Unorm, 12},
    {vk::Format::eB8G8R8Snorm, 12},
    {vk::Format::eB8G8R8Uscaled, 12},
    {vk::Format::eB8G8R8Sscaled, 12},
    {vk::Format::eB8G8R8Uint, 12},
    {vk::Format::eB8G8R8Sint, 12},
    {vk::Format::eB8G8R8Srgb, 12},
    {vk::Format::eR8G8B8A8Unorm, 13},
    {vk::Format::eR8G8B8A8Snorm, 13},
    {vk::Format::eR8G8B8A8Uscaled, 13},
    {vk::Format::eR8G8B8A8Sscaled, 13},
    {vk::Format::eR8G8B8A8Uint, 13},
    {vk::Format::eR8G8B8A8Sint, 13},
    {vk::Format::eR8G8B8A8Srgb, 13},
    {vk::Format::eB8G8R8A8Unorm, 14},
    {vk::Format::eB8G8R8A8Snorm, 14},
    {vk::Format::eB8G8R8A8Uscaled, 14},
    {vk::Format::eB8G8R8A8Sscaled, 14},
    {vk::Format::eB8G8R8A8Uint, 14},
    {vk::Format::eB8G8R8A8Sint, 14},
    {vk::Format::eB8G8R8A8Srgb, 14},
    {vk::Format::eA8B8G8R8UnormPack32, 15},
    {vk::Format::eA8B8G8R8SnormPack32, 15},
    {vk::Format::eA8B8G8R8UscaledPack32, 15},
    {vk::Format::eA8B8G8R8SscaledPack32, 15},
    {vk::Format::eA8B8G8R8UintPack32, 15},
    {vk::Format::eA8B8G8R8SintPack32, 15},
    {vk::Format::eA8B8G8R8SrgbPack32, 15},
    {vk::Format::eR16G16Unorm, 16},
    {vk::Format::eR16G16Snorm, 16},
    {vk::Format::eR16G16Uscaled, 16},
    {vk::Format::eR16G16Sscaled, 16},
    {vk::Format::eR16G16Uint, 16},
    {vk::Format::eR16G16Sint, 16},
    {vk::Format::eR16G16Sfloat, 16},
    {vk::Format::eR32Uint, 17},
    {vk::Format::eR32Sint, 17},
    {vk::Format::eR32Sfloat, 17},
    {vk::Format::eA2B10G10R10UnormPack32, 18},
    {vk::Format::eA2B10G10R10SnormPack32, 18},
    {vk::Format::eA2B10G10R10UscaledPack32, 18},
    {vk::Format::eA2B10G10R10SscaledPack32, 18},
    {vk::Format::eA2B10G10R10UintPack32, 18},
    {vk::Format::eA2B10G10R10SintPack32, 18},
    {vk::Format::eA2R10G10B10UnormPack32, 19},
    {vk::Format::eA2R10G10B10SnormPack32, 19},
    {vk::Format::eA2R10G10B10UscaledPack32, 19},
    {vk::Format::eA2R10G10B10SscaledPack32, 19},
    {vk::Format::eA2R10G10B10UintPack32, 19},
    {vk::Format::eA2R10G10B10SintPack32, 19},
    {vk::Format::eB10G11R11UfloatPack32, 20},
    {vk::Format::eE5B9G9R9UfloatPack32, 21},
    {vk::Format::eR10X6G10X6Unorm2Pack16, 22},
    {vk::Format::eR12X4G12X4Unorm2Pack16, 23},
    {vk::Format::eR16G16B16Unorm, 24},
    {vk::Format::eR16G16B16Snorm, 24},
    {vk::Format::eR16G16B16Uscaled, 24},
    {vk::Format::eR16G16B16Sscaled, 24},
    {vk::Format::eR16G16B16Uint, 24},
    {vk::Format::eR16G16B16Sint, 24},
    {vk::Format::eR16G16B16Sfloat, 24},
    {vk::Format::eR16G16B16A16Unorm, 25},
    {vk::Format::eR16G16B16A16Snorm, 25},
    {vk::Format::eR16G16B16A16Uscaled, 25},
    {vk::Format::eR16G16B16A16Sscaled, 25},
    {vk::Format::eR16G16B16A16Uint, 25},
    {vk::Format::eR16G16B16A16Sint, 25},
    {vk::Format::eR16G16B16A16Sfloat, 25},
    {vk::Format::eR32G32Uint, 26},
    {vk::Format::eR32G32Sint, 26},
    {vk::Format::eR32G32Sfloat, 26},
    {vk::Format::eR64Uint, 27},
    {vk::Format::eR64Sint, 27},
    {vk::Format::eR64Sfloat, 27},
    {vk::Format::eR32G32B32Uint, 28},
    {vk::Format::eR32G32B32Sint, 28},
    {vk::Format::eR32G32B32Sfloat, 28},
    {vk::Format::eR32G32B32A32Uint, 29},
    {vk::Format::eR32G32B32A32Sint, 29},
    {vk::Format::eR32G32B32A32Sfloat, 29},
    {vk::Format::eR64G64Uint, 30},
    {vk::Format::eR64G64Sint, 30},
    {vk::Format::eR64G64Sfloat, 30},
    {vk::Format::eR64G64B64Uint, 31},
    {vk::Format::eR64G64B64Sint, 31},
    {vk::Format::eR64G64B64Sfloat, 31},
    {vk::Format::eR64G64B64A64Uint, 32},
    {vk::Format::eR64G64B64A64Sint, 32},
    {vk::Format::eR64G64B64A64Sfloat, 32},
    {vk::Format::eBc1RgbUnormBlock, 33},
    {vk::Format::eBc1RgbSrgbBlock, 33},
    {vk::Format::eBc1RgbaUnormBlock, 33},
    {vk::Format::eBc1RgbaSrgbBlock, 33},
    {vk::Format::eBc2UnormBlock, 34},
    {vk::Format::eBc2SrgbBlock, 34},
    {vk::Format::eBc3UnormBlock, 35},
    {vk::Format::eBc3SrgbBlock, 35},
    {vk::Format::eBc4UnormBlock, 36},
    {vk::Format::eBc4SnormBlock, 36},
    {vk::Format::eBc5UnormBlock, 37},
    {vk::Format::eBc5SnormBlock, 37},
    {vk::Format::eBc6HUfloatBlock, 38},
    {vk::Format::eBc6HSfloatBlock, 38},
    {vk::Format::eBc7UnormBlock, 39},
    {vk::Format::eBc7SrgbBlock, 39},
    {vk::Format::eD16Unorm, 40},
    {vk::Format::eD16UnormS8Uint, 41},
    {vk::Format::eX8D24UnormPack32, 42},
    {vk::Format::eD24UnormS8Uint, 43},
    {vk::Format::eD32Sfloat, 44},
    {vk::Format::eD32SfloatS8Uint, 45},
};

/// Classes of the format values 0-255; the extension formats above them are
/// looked up in the list.
const std::array<u8, 256> kClassFlat = [] {
    // Value-initialized to 0, so a low format value missing from the list reads as having no
    // family.
    std::array<u8, 256> flat{};
    for (const auto& [format, cls] : kFormatClasses) {
        const auto value = static_cast<u32>(format);
        // Extension formats have values around a billion and would index far outside the table.
        // They are skipped here and found by the list walk in CompatibilityClassOf.
        if (value < flat.size()) {
            // If a format were listed twice, the last entry would win here, but the first would
            // win in the list walk, so keep each format in the list once.
            flat[value] = cls;
        }
    }
    return flat;
}();

} // namespace

// Low values cost one array read. For example, eR8G8B8A8Srgb is value 43, so flat entry 43 gives
// 13.
u32 CompatibilityClassOf(vk::Format format) {
    const auto value = static_cast<u32>(format);
    if (value < kClassFlat.size()) {
        // A 0 from the table is final: the table was filled from the same list, so walking the
        // list could not find more.
        return kClassFlat[value];
    }
    // Reached by values of 256 and up, such as eR10X6UnormPack16, which the walk finds as family
    // 9.
    for (const auto& [listed, cls] : kFormatClasses) {
        if (listed == format) {
            return cls;
        }
    }
    return 0;
}

// The relation is symmetric. eR8G8B8A8Unorm and eR8G8B8A8Srgb are both 13 and match;
// eR8G8B8A8Unorm and eB8G8R8A8Unorm are 13 and 14 and do not.
bool IsVulkanFormatCompatible(vk::Format a, vk::Format b) {
    // Must come before the family test, because a format in no family is still compatible with
    // itself and the test below would reject it.
    if (a == b) {
        return true;
    }
    const u32 class_a = CompatibilityClassOf(a);
    // Without the check for 0, two different unlisted formats would both give 0 and pass as
    // compatible.
    return class_a != 0 && class_a == CompatibilityClassOf(b);
}

} // namespace VideoCore
