#pragma once

#include <cstdint>
#include <optional>

#include "loader/patches/hex_tokens.h"
#include "loader/patches/patch_image.h"

namespace ks::patch {

// The image offset of the first match: segments in array order (each clipped
// to the image), the lowest position within a segment. Only bytes that must
// match are compared. Nothing for an empty pattern or no match.
std::optional<uint64_t> FindPattern(const PatchImage& image, const BytePattern& pattern);

} // namespace ks::patch
