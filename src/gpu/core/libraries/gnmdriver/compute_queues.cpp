// Mapping compute rings into the command processor's queue table, the
// doorbells and the handed-over offset of each virtual queue.
#include "gpu/core/libraries/gnmdriver/compute_queues.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <optional>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/submission_lock.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu/shim/log.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::GnmDriver {
namespace {

// With the top bit set these codes are negative as s32, so a caller can tell them from a mapped
// queue's number, which is returned as a positive value.
constexpr s32 kBadPipe = static_cast<s32>(0x80D17000);
constexpr s32 kBadQueue = static_cast<s32>(0x80D17001);
constexpr s32 kBadRingSize = static_cast<s32>(0x80D17002);
constexpr s32 kBadRingBase = static_cast<s32>(0x80D17003);
constexpr s32 kBadReadPointer = static_cast<s32>(0x80D17004);
constexpr u32 kMaxPipe = 6;
constexpr u32 kMaxQueueInPipe = 7;

// Offset (dwords) up to which each queue was handed over, index vqid - 1.
// Read and written by doorbells under m_submit_lock; a mapping stores 0.
std::array<std::atomic<u32>, AmdGpu::kMaxComputeQueues> asc_next_offs_dw{};

// Queue numbers start at 1 because 0 means that no queue was free. Checking the range first keeps
// vqid - 1 inside the offset array; a 0 would wrap around to a huge index.
bool MappableVqid(u32 vqid) {
    return vqid >= 1 && vqid <= AmdGpu::kMaxComputeQueues;
}

} // namespace

// On a ring of 1024 dwords, 1000 to 24 gives {1000, 24} and {0, 24}, while 1000 to 0 gives just
// {1000, 24}. From 1024 to 100 the first span is empty and dropped, leaving {0, 100}.
SmallVector<RingSpan, 2> DoorbellSpans(u32 previous, u32 next, u32 ring_dwords) {
    SmallVector<RingSpan, 2> spans;
    const auto add = [&](u32 start, u32 end) {
        if (end > start) spans.push_back({start, end - start});
    };
    previous = std::min(previous, ring_dwords);
    next = std::min(next, ring_dwords);
    if (next == previous) return spans;
    if (next != 0 && next < previous) {
        add(previous, ring_dwords);
        add(0, next);
    } else {
        add(previous, next == 0 ? ring_dwords : next);
    }
    return spans;
}

void ResetComputeOffsets() {
    for (std::atomic<u32>& offset : asc_next_offs_dw) offset.store(0);
}

// Checks the arguments, claims a queue, then clears the game's read pointer and the stored offset.
// A failure after the claim has to give the queue back. queue_id is checked and logged but takes
// no part in the choice of the virtual queue.
s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, const u32* ring_base_addr,
                          u32 ring_size_dw, u32* read_ptr_addr) {
    const auto base = reinterpret_cast<uintptr_t>(ring_base_addr);
    const auto read_ptr = reinterpret_cast<uintptr_t>(read_ptr_addr);
    if (pipe_id > kMaxPipe) return kBadPipe;
    if (queue_id > kMaxQueueInPipe) return kBadQueue;
    // The ring must start on a 256-byte boundary.
    if (base == 0 || (base & 0xFF) != 0) return kBadRingBase;
    // A power of two has a single set bit, so this test turns away a size of 0 as well.
    if (!std::has_single_bit(ring_size_dw)) return kBadRingSize;
    if (read_ptr == 0 || (read_ptr & 3) != 0) return kBadReadPointer;
    // The read pointer is written below: an address the game could not
    // write itself maps nothing.
    if (runtime_guest_prepare_variable(read_ptr_addr, sizeof(u32)) != 0) {
        LOG_ERROR(Lib_GnmDriver, "ASC pipe {} queue {}: read pointer {:#x} is not writable",
                  pipe_id, queue_id, read_ptr);
        return kBadReadPointer;
    }
    // The result is the virtual queue's number; 0 means the table is full, which the game sees as
    // the bad-pipe code.
    const u32 vqid = liverpool->MapComputeRing({base, read_ptr, ring_size_dw, pipe_id});
    if (vqid == 0) {
        LOG_ERROR(Lib_GnmDriver, "ASC pipe {} queue {}: all {} compute queues are mapped", pipe_id,
                  queue_id, AmdGpu::kMaxComputeQueues);
        return kBadPipe;
    }
    if (!dovo4::runtime::guest_store(read_ptr_addr, u32{0})) {
        // Gone since the check: the queue is mapped back out before anything
        // could be handed to it, and the game learns of no queue.
        liverpool->UnmapComputeRing(vqid);
        LOG_ERROR(Lib_GnmDriver, "ASC pipe {} queue {}: read pointer {:#x} went away; nothing mapped",
                  pipe_id, queue_id, read_ptr);
        return kBadReadPointer;
    }
    // A slot can be reused, so the offset of its former ring must go. With 512 left over, a first
    // doorbell of 64 would look like a wrap and hand over the ring's end before the new words.
    asc_next_offs_dw[vqid - 1].store(0);
    LOG_INFO(Lib_GnmDriver, "ASC pipe {} queue {} mapped to vqueue {}", pipe_id, queue_id, vqid);
    return static_cast<s32>(vqid);
}

// The priority has no effect on the mapping.
s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, const u32* ring_base_addr,
                                      u32 ring_size_dw, u32* read_ptr_addr, u32 /*priority*/) {
    return sceGnmMapComputeQueue(pipe_id, queue_id, ring_base_addr, ring_size_dw, read_ptr_addr);
}

// Returns 0 even when nothing was mapped under that number; the log is the only sign of it.
s32 sceGnmUnmapComputeQueue(u32 vqid) {
    if (!MappableVqid(vqid) || !liverpool->UnmapComputeRing(vqid)) {
        LOG_ERROR(Lib_GnmDriver, "vqueue {} is not mapped; nothing unmapped", vqid);
    }
    return 0;
}

void sceGnmDingDong(u32 vqid, u32 next_offs_dw) {
    LOG_DEBUG(Lib_GnmDriver, "vqid {}, offset_dw {}", vqid, next_offs_dw);
    if (!MappableVqid(vqid)) return;
    // Held to the end of the function, so reading the old offset, submitting the spans and storing
    // the new offset form one step. Without it two doorbells could start from the same offset and
    // hand over the same dwords twice.
    const auto lock = EnterSubmission();
    const std::optional<AmdGpu::ComputeRing> ring = liverpool->FindComputeRing(vqid);
    if (!ring) {
        LOG_ERROR(Lib_GnmDriver, "Doorbell of vqueue {}, which is not mapped", vqid);
        return;
    }
    std::atomic<u32>& handed_over = asc_next_offs_dw[vqid - 1];
    // Clamped before it is stored, so the next doorbell starts from an offset inside the ring or
    // at its end.
    const u32 next = std::min(next_offs_dw, ring->ring_size_dw);
    for (const RingSpan& span : DoorbellSpans(handed_over.load(), next, ring->ring_size_dw)) {
        // Span offsets count dwords and the ring base is a byte address, hence the factor 4,
        // computed in 64 bits.
        liverpool->SubmitAsc(vqid, {ring->ring_base + u64{span.start} * 4, span.dwords});
    }
    handed_over.store(next);
}

void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64 /*workload*/) {
    LOG_DEBUG(Lib_GnmDriver, "called, redirecting to sceGnmDingDong");
    sceGnmDingDong(vqid, next_offs_dw);
}

} // namespace Libraries::GnmDriver
