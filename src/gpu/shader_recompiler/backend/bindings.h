#pragma once

// Descriptor binding counters shared by every stage of one pipeline: the
// pipeline cache zeroes one record per pipeline and hands it to each stage's
// emission in stage order, so bindings continue across stages. The bind code
// walks the same resource lists in the same order.

#include "gpu/shim/types.h"

namespace Shader::Backend {

struct Bindings {
    /// Next binding of set 0 (buffers, images, samplers).
    u32 unified = 0;
    /// Next user-data dword handed out to push data.
    u32 user_data = 0;

    auto operator<=>(const Bindings&) const = default;
};

} // namespace Shader::Backend
