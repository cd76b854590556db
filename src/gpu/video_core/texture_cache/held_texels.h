// Which texels of an image lie wholly within given guest byte ranges: the
// texels a writer holds the newest bytes of, where its bytes are taken in
// over an image filled from memory (a drawn stencil plane laid over a
// one-byte texture of the plane's layout). Rectangles of level 0 by layer,
// found through the image's own CPU tiling, so that a byte range and a
// texel agree exactly as the upload places them.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gpu/shim/types.h"

namespace VideoCore {

struct ImageInfo;

/// Texels [x, x + width) x [y, y + height) of layers
/// [layer, layer + layers) of level 0.
struct TexelRect {
    u32 x = 0;
    u32 y = 0;
    u32 width = 0;
    u32 height = 0;
    u32 layer = 0;
    u32 layers = 1;

    bool operator==(const TexelRect&) const = default;
};

/// Guest bytes [first, second).
using ByteRange = std::pair<u64, u64>;

/// The texels of the single-level image whose every byte lies in one of
/// `ranges` (in address order, apart), as rectangles: rows of texels
/// joined with the rows below them that have the same runs. Ranges
/// covering every resident byte give the whole level in one. None when
/// the image's layout is one the CPU tiling does not cover.
std::optional<std::vector<TexelRect>> TexelsWithin(const ImageInfo& info,
                                                   std::span<const ByteRange> ranges);

} // namespace VideoCore
