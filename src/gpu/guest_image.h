// The game image's range, for printing guest code addresses as image offsets.
#pragma once

#include <atomic>

#include "gpu/shim/types.h"

namespace VideoCore {

inline std::atomic<u64> g_guest_image_base{0};
inline std::atomic<u64> g_guest_image_size{0};

} // namespace VideoCore
