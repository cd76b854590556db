// What the command processor calls on a bound rasterizer: exactly the draw,
// dispatch, DMA, fence, flush and marker operations its packets need. The
// Vulkan rasterizer implements it; tests bind a spy. With none bound the
// command processor still parses packets, writes registers and fences and
// raises interrupts.
#pragma once

#include <string_view>

#include "gpu/shim/types.h"

namespace AmdGpu {

class RasterizerInterface {
public:
    virtual ~RasterizerInterface() = default;

    // Draws and dispatches (registers already hold the state).
    virtual void Draw(bool is_indexed, u32 index_offset) = 0;
    /// count_address 0: no count buffer.
    virtual void DrawIndirect(bool is_indexed, u64 arg_base, u32 arg_offset, u32 stride,
                              u32 max_count, u64 count_address, u32 base_vertex_reg,
                              u32 start_instance_reg) = 0;
    virtual void DispatchDirect() = 0;
    virtual void DispatchIndirect(u64 arg_base, u32 arg_offset, u32 arg_size) = 0;

    // DMA and GDS.
    virtual void FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) = 0;
    virtual void CopyBuffer(u64 destination, u64 source, u32 bytes, bool dst_gds,
                            bool src_gds) = 0;
    virtual u32 ReadDataFromGds(u32 gds_offset) = 0;
    /// Stores the bytes into guest memory so that what the rasterizer caches
    /// of the range is renewed, as after a game thread's store; false: the
    /// caller writes (and finds the range unbacked).
    virtual bool TryCpWriteBacking(u64 address, const void* data, u32 bytes) = 0;

    // Fences and submission ends.
    virtual void OnFence() = 0;
    /// Before a fence value or interrupt the game may act on: what GPU work
    /// wrote through buffers is in guest memory when the value lands.
    virtual void ReadBackGpuWrites() = 0;
    /// ReadBackGpuWrites without waiting for the GPU: true when bytes are
    /// in flight, to be written by LandGpuWrites before the fence's value
    /// lands and before any further GPU work is recorded.
    virtual bool StartReadBackGpuWrites() {
        ReadBackGpuWrites();
        return false;
    }
    virtual void LandGpuWrites() {}
    virtual void OnSubmit() = 0;
    /// The command processor ran out of work and is about to sleep.
    virtual void OnIdle() {}
    /// Submits the recorded work (flush reason 1: frame end).
    virtual void Flush() = 0;
    /// Submits and waits for the GPU; false (logged) when the wait failed and
    /// the GPU may not have finished.
    [[nodiscard]] virtual bool Finish() = 0;

    // Packet runs and markers.
    virtual void BeginPacketRun() = 0;
    virtual void EndPacketRun() = 0;
    /// Releases a held guest-copy scope before queued commands run.
    virtual void DropCopyHoldForCommands() = 0;
    virtual void ScopeMarkerBegin(std::string_view text, bool from_guest) = 0;
    virtual void ScopeMarkerEnd(bool from_guest) = 0;
    virtual void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) = 0;
};

} // namespace AmdGpu
