// The image description of a registered video-out buffer: 32-bit pixels,
// tiled in the display 2D mode (pitch a multiple of 128) or linear.
#pragma once

#include <optional>

#include "gpu/core/libraries/videoout/video_out_records.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {

/// The Vulkan format of a video-out pixel format; none for values the
/// display library does not define.
std::optional<vk::Format> ConvertPixelFormat(u32 pixel_format);

/// The description of a video-out buffer at `address`. An unknown pixel
/// format, a zero or oversized extent gives no description and a warning.
std::optional<ImageInfo> ImageInfoFromVideoOut(const Libraries::VideoOut::BufferAttribute& attrib,
                                               u64 address);

} // namespace VideoCore
