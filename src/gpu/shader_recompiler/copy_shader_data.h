// What the copy shader of a geometry program tells about its ring: for every
// ring byte offset, the output attribute and component stored there.
#pragma once

#include <map>
#include <utility>

#include "gpu/shader_recompiler/ir/attribute.h"
#include "gpu/shim/types.h"

namespace Shader {

struct CopyShaderData {
    /// Ring byte offset -> {export target, component 0..3}.
    std::map<u32, std::pair<IR::Attribute, u32>> attr_map;
    /// Highest parameter exported + 1; 0 when only positions are exported.
    u32 num_attrs = 0;
    /// Distance of the two lowest ring offsets / 64 (0 with fewer than two).
    u32 vertex_stride = 0;
    /// Dwords per vertex: the number of ring loads of the copy shader.
    u32 num_comps = 0;
};

} // namespace Shader
