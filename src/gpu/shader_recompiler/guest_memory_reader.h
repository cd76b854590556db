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

    /// The same for program code (a program, its trailer, a fetch or copy
    /// subroutine): a reader that can tell bytes GPU work wrote brings them
    /// back first, as a program placed by a dispatch or a DMA copy is the one
    /// that runs. Descriptors and constants, read on every draw, go through
    /// Read: GPU writes are known by page, and a table beside a buffer the
    /// GPU writes each frame would cost a readback on every draw.
    [[nodiscard]] virtual bool ReadCode(u64 address, std::span<u8> out) const {
        return Read(address, out);
    }
};

} // namespace Shader
