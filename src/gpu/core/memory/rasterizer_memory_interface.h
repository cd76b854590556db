// What the memory front tells the rasterizer about guest mappings. The
// rasterizer implements it; tests attach a recorder.
#pragma once

#include "gpu/shim/types.h"

namespace Core {

class RasterizerMemoryInterface {
public:
    virtual ~RasterizerMemoryInterface() = default;
    /// A guest mapping appeared: RegisterMemory, then MapMemory.
    virtual void RegisterMemory(u64 address, u64 size) = 0;
    virtual void MapMemory(u64 address, u64 size) = 0;
    /// A mapping went away (after the stream copies reading it were drained).
    virtual void UnmapMemory(u64 address, u64 size) = 0;
    /// The CPU wrote the range; cached GPU copies of it are stale.
    virtual void InvalidateMemory(u64 address, u64 size, bool from_gpu) = 0;
    /// The GPU side is about to read the range from guest memory (program
    /// code, descriptor tables, indirect arguments, the command processor's
    /// own reads: wait and condition values, indirect buffers): bytes GPU
    /// work wrote there and holds newer than guest memory (through buffers,
    /// or drawn into images) come back first. Only the command processor's
    /// reads are answered; others read guest memory as it is.
    virtual void PrepareGpuRead(u64 /*address*/, u64 /*size*/) {}
};

} // namespace Core
