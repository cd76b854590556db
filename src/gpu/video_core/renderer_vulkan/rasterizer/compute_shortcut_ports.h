// What the compute shortcuts (recognised shaders replaced by copies, clears
// or metadata updates) act through: the caches, the transfer runtime and the
// memory front's checked calls. The rasterizer hands in its own; tests hand
// in theirs.
#pragma once

#include "gpu/shim/types.h"

namespace AmdGpu {
struct ComputeProgram;
}

namespace Core {
class MemoryManager;
}

namespace Shader {
struct Info;
}

namespace Vulkan {

class GpuCaches;
class Runtime;

struct ComputeShortcutPorts {
    GpuCaches& caches;
    Runtime& runtime;
    Core::MemoryManager& memory;
};

} // namespace Vulkan
