// The draw's primitive type codes, as the command processor receives them and
// the geometry stage's run-time record stores its input primitive.
#pragma once

#include "gpu/shim/types.h"

namespace AmdGpu {

enum class PrimitiveType : u32 {
    None = 0,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 6,
    AdjLineList = 10,
    AdjLineStrip = 11,
    AdjTriangleList = 12,
    AdjTriangleStrip = 13,
    RectList = 17,
    QuadList = 19,
};

} // namespace AmdGpu
