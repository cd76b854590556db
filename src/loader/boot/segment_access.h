#pragma once
// The access a range of the image has once the protections are set: the
// image is made inaccessible, then each segment (rounded up to whole pages)
// gets the access of its flags, in segment order, so where segments share a
// page the later one decides. Any flag gives read access (execute and write
// imply it); no flag leaves the page inaccessible.

#include <cstdint>
#include <vector>

#include "loader/boot/boot_image.h"

namespace ks::loader {

// Every byte of [offset, offset + length) lies in the image and may be read
// (length 0: true when offset is within the image).
bool range_readable(const std::vector<LoaderSegment>& segments, uint64_t image_size,
                    uint64_t page_size, uint64_t offset, uint64_t length);

// Every byte of [offset, offset + length) lies in the image and may be executed.
bool range_executable(const std::vector<LoaderSegment>& segments, uint64_t image_size,
                      uint64_t page_size, uint64_t offset, uint64_t length);

} // namespace ks::loader
