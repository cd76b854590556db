// The buffer-image copy records of an image's resident levels (from
// first_mip) over data laid out as in guest memory from first_mip's offset:
// each level at its offset, rows of the level's pitch, the level's padded
// height per slice.
#pragma once

#include "gpu/common/small_vector.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {

using ResidentCopies = SmallVector<vk::BufferImageCopy, 8>;

/// Appends one record per resident level; returns the bytes they span.
u64 AppendResidentMipCopies(const ImageInfo& info, ResidentCopies& copies);

} // namespace VideoCore
