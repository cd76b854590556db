// The start record's defaults.
#pragma once

#include "gpu/shim/types.h"

namespace Gpu {

inline constexpr const char* kDefaultTitle = "Zarvik & Brimbo";
inline constexpr const char* kDefaultTitleId = "CUSA55501";
inline constexpr u32 kDefaultWidth = 1280;
inline constexpr u32 kDefaultHeight = 720;

} // namespace Gpu
