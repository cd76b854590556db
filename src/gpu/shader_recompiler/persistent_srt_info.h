// The gather routine of a shader's extended user data, in the form the shader
// store keeps it: a fixed 24-byte header, the routine's code following it.
#pragma once

#include <type_traits>

#include "gpu/shim/types.h"

namespace Shader {

struct PersistentSrtInfo {
    /// Flattened user-data size of a shader without a routine: its 16 registers.
    static constexpr u32 USER_DATA_DWORDS = 16;

    /// Address of the routine in the process's code buffer; 0 without one.
    u64 walker_func = 0;
    /// Length of the routine's code in bytes.
    u64 walker_func_size = 0;
    /// Length of the flattened user data in dwords.
    u32 flattened_bufsize_dw = USER_DATA_DWORDS;
    u32 reserved = 0;
};
static_assert(sizeof(PersistentSrtInfo) == 24 && std::is_trivially_copyable_v<PersistentSrtInfo>);

} // namespace Shader
