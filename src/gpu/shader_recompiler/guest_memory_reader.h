// The one way the recompiler reads guest memory: a checked copy of a range.
// The runtime answers it over the memory emulation (a range is read only when
// it is mapped whole); tests answer it over registered host buffers.
#pragma once

#include <span>

#include "gpu/shim/types.h"

namespace Shader {

class GuestMemoryReader {
public:
    virtual ~GuestMemoryReader() = default;

    /// Copies out.size() bytes from guest `address` into `out`. False, with
    /// `out` unspecified, when any byte of the range cannot be read.
    [[nodiscard]] virtual bool Read(u64 address, std::span<u8> out) const = 0;
};

} // namespace Shader
