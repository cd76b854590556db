#pragma once

// How much of a compute shader's LDS the workgroup declares as its own
// shared memory: none once the shader's shared memory moved into a storage
// buffer (it is too large for the host, or of widths the host cannot alias).

#include <algorithm>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader {

inline u32 GuestSharedMemoryInWorkgroup(const Info& info, const RuntimeInfo& runtime_info) {
    const bool moved = std::any_of(info.buffers.begin(), info.buffers.end(),
                                   [](const BufferResource& buffer) {
                                       return buffer.buffer_type == BufferType::SharedMemory;
                                   });
    return moved ? 0 : runtime_info.cs.shared_memory_size;
}

} // namespace Shader
