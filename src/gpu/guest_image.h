// The game image's range, for printing guest code addresses as image offsets.
// Defined with the page manager's fault tracker, which prints them.
#pragma once

#include <atomic>

#include "gpu/shim/types.h"

namespace VideoCore {

extern std::atomic<u64> g_guest_image_base;
extern std::atomic<u64> g_guest_image_size;

} // namespace VideoCore
