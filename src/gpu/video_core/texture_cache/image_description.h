// Image descriptions made from guest sources. A texture descriptor (T#) is
// guest data: what it cannot mean (unknown tile modes, linear general
// layouts, a depth reading of a format without a depth twin, sample counts
// above 8, sizes past 32 bits) gives no description and a warning, never a
// stop; the caller then refuses the binding.
#pragma once

#include <optional>

#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {

/// Recomputes the description's level layout, its guest size and the offset
/// of its first level from the other fields. False when the layout cannot
/// be computed; the description is then left unchanged.
bool UpdateSize(ImageInfo& info);

/// The description of the image a texture descriptor reads; with
/// `promote_depth`, the depth format of the same layout. `neo_mode` says the
/// console runs its enhanced configuration, whose alternate tiling a
/// descriptor may then select. Descriptions are memoised per thread (256
/// slots keyed by the descriptor's bytes and the two flags).
std::optional<ImageInfo> ImageInfoFromTexture(const AmdGpu::Image& tsharp, bool promote_depth,
                                              bool neo_mode = false);

} // namespace VideoCore
