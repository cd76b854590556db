// End-of-pipe fences behind GPU-written buffer bytes. In the readbacks mode
// that brings those bytes back at every fence, an end-of-pipe fence records
// the copies and lets the command processor go on: a flip that follows is
// prepared while the GPU finishes. The bytes, then the fences' values and
// interrupts, land before the next packet that records GPU work or touches
// guest memory, at the end of the command buffer and before queued commands
// run; video out completes a flip behind them only once they landed. A
// WRITE_DATA into guest memory meanwhile (the game's label at the end of a
// flip packet) is held behind them and lands right after them: it stays
// after the fences in memory and before the flip's completion, and the flip
// marker after it is not held up by the GPU.
#include <chrono>

#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {
namespace {

/// Longest a flip's completion waits for its fences: past it the command
/// processor is taken to be stopped or stuck, and the flip goes on.
constexpr auto kFenceLandBound = std::chrono::seconds{2};

} // namespace

void Liverpool::LandDeferredFences(bool publish) {
    if (!deferred_fences.empty()) {
        if (rasterizer != nullptr) {
            rasterizer->LandGpuWrites();
        }
        std::vector<DeferredLanding> landings;
        landings.swap(deferred_fences);
        deferred_past_flip = false;
        for (const DeferredLanding& landing : landings) {
            if (const EopFence* fence = std::get_if<EopFence>(&landing)) {
                LandEopFence(*fence);
            } else {
                const HeldWrite& write = std::get<HeldWrite>(landing);
                StoreWriteData(write.address, write.words);
            }
        }
        // Every fence deferred so far: one deferred later is not among them.
        landed_unpublished = fences_deferred.load(std::memory_order_relaxed);
    }
    if (publish) {
        PublishLandedFences();
    }
}

void Liverpool::PublishLandedFences() {
    if (landed_unpublished == 0) {
        return;
    }
    {
        std::scoped_lock lock{fence_mutex};
        fences_landed = landed_unpublished;
    }
    landed_unpublished = 0;
    fences_landed_cv.notify_all();
}

bool Liverpool::RunsAheadOfDeferredFences(const u32* packet, PM4Header header) const {
    switch (header.Opcode()) {
    case PM4ItOpcode::Nop:
        return true;
    case PM4ItOpcode::WriteData: {
        // A flip packet's label write goes to video out's host memory.
        const u64 address = Value64(packet[2], packet[3]);
        const u32 bytes = (header.Count() - 2) * sizeof(u32);
        return IsLabelWrite(address, bytes);
    }
    default:
        return false;
    }
}

bool Liverpool::HoldBehindDeferredFences(const u32* packet, PM4Header header) {
    if (header.Opcode() != PM4ItOpcode::WriteData) {
        return false;
    }
    const u32 dst_sel = (packet[1] >> 8) & 0xF;
    const bool one_address = (packet[1] & (1u << 16)) != 0;
    if ((dst_sel != 2 && dst_sel != 5) || one_address) {
        return false; // not a plain memory write: it runs after the fences land
    }
    const u64 address = Value64(packet[2], packet[3]);
    const u32 words = header.Count() - 2;
    const u32* const data = packet + 4;
    deferred_fences.push_back(HeldWrite{address, {data, data + words}});
    fences_deferred.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void Liverpool::BeforeFlipMarker() {
    if (deferred_past_flip) {
        LandDeferredFences();
    }
    deferred_past_flip = !deferred_fences.empty();
}

u64 Liverpool::DeferredFenceMark() const {
    return fences_deferred.load(std::memory_order_relaxed);
}

void Liverpool::AwaitFencesLanded(u64 mark) {
    std::unique_lock lock{fence_mutex};
    if (!fences_landed_cv.wait_for(lock, kFenceLandBound,
                                   [&] { return fences_landed >= mark; })) {
        CP_LOG_WARNING(Render,
                       "End-of-pipe fences before a flip did not land in time; flip goes on");
    }
}

void Liverpool::ReleaseFenceWaiters() {
    {
        std::scoped_lock lock{fence_mutex};
        fences_landed = ~u64{0};
    }
    fences_landed_cv.notify_all();
}

} // namespace AmdGpu
