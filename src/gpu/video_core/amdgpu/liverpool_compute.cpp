// The compute queues: spans of compute rings (and their indirect buffers),
// the ring's read pointer, packets cut by a span's end, RELEASE_MEM with the
// compute pipe's interrupt, and DMA-patched dispatches turned indirect.
#include <x86intrin.h>

#include <fmt/format.h>

#include "gpu/common/small_vector.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/command_memory.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {
namespace {

// Maps and unmaps compute rings and runs their command words as a coroutine that executes one
// packet at a time. A queue id is the ring's slot index plus one, and it also picks the queue's
// register state and epoch. ProcessCompute looks up its ring once, handles packets in order and
// moves the guest's read pointer as words are used up. It yields when a packet has to wait, and
// runs an indirect buffer as a nested task. What a cut packet leaves behind is stored in the
// ring's slot, so the next span for that ring picks it up. Unmapping bumps the epoch, which tasks
// compare again before they touch the ring.
constexpr u32 kDispatchDirectHeaderMask = 0xC000FF00u;
// The mask keeps the packet type (top two bits) and the opcode (bits 8 to 15), so the count and
// the low flag bits don't matter: 0xC0031502 masks to 0xC0001500 and matches.
constexpr u32 kDispatchDirectHeader = 0xC0001500u;

/// A DISPATCH_DIRECT whose dimensions a DMA_DATA of the same buffer rewrites:
/// dispatched indirectly from the DMA's source instead.
struct IndirectPatch {
    // Address of the packet's header word, compared with the address of each DISPATCH_DIRECT
    // reached later in the same buffer.
    u64 header_address;
    u64 argument_address;
};

} // namespace

// Returns the queue id, or 0 when every slot is taken. Slot 0 becomes id 1, which keeps 0 free to
// mean failure.
u32 Liverpool::MapComputeRing(const ComputeRing& ring) {
    std::scoped_lock lock{asc_queue_lock};
    // Freed slots are reused first and fresh ones are taken in order, so with
    // fewer than kMaxComputeQueues rings mapped the slot is below it.
    if (asc_queues.Size() >= kMaxComputeQueues) {
        return 0;
    }
    AscQueueInfo info;
    info.ring_base = ring.ring_base;
    info.read_ptr_addr = ring.read_ptr_addr;
    info.ring_size_dw = ring.ring_size_dw;
    info.pipe = ring.pipe;
    return asc_queues.Insert(info).index + 1;
}

bool Liverpool::UnmapComputeRing(u32 vqid) {
    if (vqid == 0 || vqid > kMaxComputeQueues) {
        return false;
    }
    // Erased on the processor thread, between packets: work still queued or
    // running on the ring is detached from it first (the epoch), so it never
    // writes the read pointer of a ring mapped later into the same slot.
    bool erased = false;
    // The command writes the local erased through a reference and the result is returned right
    // after, so this relies on SendCommand<true> not returning before the command has run.
    SendCommand<true>([this, vqid, &erased] {
        std::scoped_lock lock{asc_queue_lock};
        const Common::SlotId slot{vqid - 1};
        if (!asc_queues.IsValid(slot)) {
            return;
        }
        queues[vqid].ring_epoch.fetch_add(1);
        asc_queues.Erase(slot);
        erased = true;
    });
    return erased;
}

// Gives the ring a task was started for, or null once that ring is unmapped. The epoch is compared
// first, because the slot may already hold a newer ring that looks just as valid. The pointer is
// used after the lock is released, which works because rings are erased on the processor thread
// between packets.
Liverpool::AscQueueInfo* Liverpool::TaskRing(u32 index, u32 ring_epoch) {
    if (queues[index + 1].ring_epoch.load(std::memory_order_relaxed) != ring_epoch) {
        return nullptr;
    }
    std::scoped_lock lock{asc_queue_lock};
    return asc_queues.IsValid(Common::SlotId{index}) ? &asc_queues[Common::SlotId{index}] : nullptr;
}

// Returns a copy, so the caller holds nothing that a later unmap could invalidate. For id 0 the
// slot index wraps around, but the zero test comes first and the slot is not looked up.
std::optional<ComputeRing> Liverpool::FindComputeRing(u32 vqid) const {
    std::scoped_lock lock{asc_queue_lock};
    const Common::SlotId slot{vqid - 1};
    if (vqid == 0 || !asc_queues.IsValid(slot)) {
        return std::nullopt;
    }
    const AscQueueInfo& info = asc_queues[slot];
    return ComputeRing{info.ring_base, info.read_ptr_addr, info.ring_size_dw, info.pipe};
}

// Adds to the value currently in guest memory instead of keeping a private copy. If the read or
// the write fails, it is logged and this advance is lost.
void Liverpool::AdvanceReadPointer(AscQueueInfo* ring, u32 dwords) {
    if (ring == nullptr || ring->read_ptr_addr == 0 || dwords == 0) {
        return;
    }
    u32 read_ptr = 0;
    if (!ReadGuestValue(ring->read_ptr_addr, read_ptr)) {
        CP_LOG_ERROR(Render, "Compute ring read pointer at {:#x} is unmapped or unreadable",
                     ring->read_ptr_addr);
        return;
    }
    read_ptr += dwords;
    // Wraps at the ring's end: with 1024 words, a pointer at 1020 advanced by 16 becomes 1036 and
    // then 12. A size of zero means no wrapping.
    if (ring->ring_size_dw != 0) {
        read_ptr %= ring->ring_size_dw;
    }
    if (!StoreChecked(ring->read_ptr_addr, &read_ptr, sizeof(read_ptr))) {
        CP_LOG_ERROR(Render, "Compute ring read pointer at {:#x} is not writable",
                     ring->read_ptr_addr);
    }
}

template <bool is_indirect>
Task Liverpool::ProcessCompute(std::span<const u32> acb, u32 index, u32 depth, u32 ring_epoch) {
    const u32 queue_id = index + 1;
    // Slots never move; an unmapped ring is seen by its epoch (detached).
    AscQueueInfo* ring = TaskRing(index, ring_epoch);
    const auto ring_unmapped = [&] {
        return queues[queue_id].ring_epoch.load(std::memory_order_relaxed) != ring_epoch;
    };
    SmallVector<IndirectPatch, 4> patches;
    const u64 buffer_begin = reinterpret_cast<u64>(acb.data());
    const u64 buffer_end = buffer_begin + acb.size_bytes();
    // Words of an indirect buffer are not ring words, so the nested form moves nothing; the outer
    // task advances past the INDIRECT_BUFFER packet itself. The epoch is tested again here because
    // the packet may have waited, and the ring may have been unmapped meanwhile.
    const auto advance = [&](u32 dwords) {
        if constexpr (!is_indirect) {
            if (ring != nullptr && ring_unmapped()) {
                ring = nullptr;
            }
            AdvanceReadPointer(ring, dwords);
        }
    };
    std::span<const u32> rest = acb;
    while (!rest.empty()) {
        // Drained commands can include an unmap, so the ring test has to come after this.
        if (num_commands.load(std::memory_order_relaxed) != 0) {
            DrainCommands();
        }
        if (ring != nullptr && ring_unmapped()) {
            ring = nullptr;
        }
        if (SubmissionCut(queue_id)) {
            // The ring's words are handed over all the same.
            advance(static_cast<u32>(rest.size()));
            break;
        }
        // Skips the tail of a packet that was too long to carry. The tail may cover several spans,
        // so whatever this one doesn't hold stays in drop_dwords.
        if (ring != nullptr && ring->drop_dwords != 0) {
            const u32 skip = std::min<u32>(ring->drop_dwords, static_cast<u32>(rest.size()));
            ring->drop_dwords -= skip;
            rest = rest.subspan(skip);
            advance(skip);
            continue;
        }
        const u32* p = nullptr;
        PM4Header header{};
        // Stays 0 for a packet completed from the carry buffer: its words were already advanced
        // span by span, and the advance after the switch then does nothing.
        u32 consumed = 0;
        if (ring != nullptr && ring->carry_dwords != 0) {
            // Complete the packet the last span cut.
            header = PM4Header{ring->carry_packet[0]};
            const u32 missing = header.PacketDwords() - ring->carry_dwords;
            const u32 taken = std::min<u32>(missing, static_cast<u32>(rest.size()));
            if (!CopyCommandWords(ring->carry_packet.data() + ring->carry_dwords, rest.data(),
                                  taken)) {
                CP_LOG_ERROR(Render, "Compute buffer at {} is not readable; abandoned",
                             fmt::ptr(rest.data()));
                co_return;
            }
            ring->carry_dwords += taken;
            rest = rest.subspan(taken);
            advance(taken);
            if (taken < missing) {
                continue;
            }
            ring->carry_dwords = 0;
            p = ring->carry_packet.data();
        } else {
            p = rest.data();
            // The length is known only from the header, so one word is probed first and the whole
            // packet once its size is known.
            if (!ProbeCommandWords(p, 1)) {
                CP_LOG_ERROR(Render, "Compute buffer at {} is not readable; abandoned",
                             fmt::ptr(p));
                co_return;
            }
            header = PM4Header{p[0]};
            const u32 size = header.PacketDwords();
            if (size > rest.size()) {
                const u32 have = static_cast<u32>(rest.size());
                if (ring == nullptr) {
                    rest = {};
                    CP_LOG_ERROR(Lib_GnmDriver,
                                 ": packet length exceeds remaining submission size. Packet dword "
                                 "count={}, remaining submission dwords={}",
                                 size, have);
                    break;
                }
                // The head of a cut packet is kept in the ring. With 4 words left of a 6-word
                // packet, 4 are carried and the read pointer passes them now; the next span
                // supplies the missing 2.
                if (size > AscQueueInfo::kCarryDwords) {
                    CP_LOG_ERROR(Render,
                                 "Compute packet of {} words cut by the span's end is longer than "
                                 "the carry buffer; dropped",
                                 size);
                    ring->drop_dwords = size - have;
                } else if (CopyCommandWords(ring->carry_packet.data(), p, have)) {
                    ring->carry_dwords = have;
                }
                advance(have);
                rest = {};
                break;
            }
            if (!ProbeCommandWords(p, size)) {
                CP_LOG_ERROR(Render, "Compute buffer at {} is not readable; abandoned",
                             fmt::ptr(p));
                co_return;
            }
            rest = rest.subspan(size);
            consumed = size;
        }

        if (header.Type() == 2) {
            advance(consumed);
            continue;
        }
        if (header.Type() != 3) {
            UNREACHABLE_MSG("Invalid PM4 type {}", header.Type());
        }
        // The handlers below index fixed words of p without checking the length, so a packet
        // shorter than its opcode's fields must not reach them.
        if (header.PacketDwords() < PacketFieldDwords(header.Opcode())) [[unlikely]] {
            LogShortPacket(header);
            advance(consumed);
            continue;
        }
        // Fences deferred earlier must reach memory before this packet can read guest memory or
        // record GPU work. Here even a NOP lands them.
        if (!deferred_fences.empty()) {
            LandDeferredFences();
        }
        switch (header.Opcode()) {
        case PM4ItOpcode::Nop:
        case PM4ItOpcode::EventWrite:
        case PM4ItOpcode::AcquireMem:
            break;
        case PM4ItOpcode::DispatchDirect: {
            const u64 address = reinterpret_cast<u64>(p);
            const IndirectPatch* patch = nullptr;
            // The search doesn't stop at the first match, so if several DMAs rewrote the same
            // dispatch, the last one recorded wins.
            for (const IndirectPatch& entry : patches) {
                if (entry.header_address == address) {
                    patch = &entry;
                }
            }
            if (patch != nullptr) {
                if (rasterizer != nullptr) {
                    // The 12 bytes are the three 32-bit group counts, read from the DMA's source.
                    rasterizer->DispatchIndirect(patch->argument_address, 0, 12);
                }
                break;
            }
            ComputeProgram& cs = queues[queue_id].cs_program;
            // The packet has the dimensions first and the initiator last, while words has the
            // initiator at index 0. DispatchEnabled is asked only after all four are stored.
            cs.words[1] = p[1];
            cs.words[2] = p[2];
            cs.words[3] = p[3];
            cs.words[0] = p[4];
            if (rasterizer != nullptr && cs.DispatchEnabled()) {
                if (settings.host_markers) {
                    rasterizer->ScopeMarkerBegin(
                        fmt::format("asc[{}]:{}:DispatchDirect", index, fmt::ptr(p)), false);
                }
                rasterizer->DispatchDirect();
                if (settings.host_markers) {
                    rasterizer->ScopeMarkerEnd(false);
                }
            }
            break;
        }
        case PM4ItOpcode::DispatchIndirect: {
            // Word 3, when the packet has it, is its own dispatch initiator.
            ComputeProgram& cs = queues[queue_id].cs_program;
            // A shorter packet leaves the initiator set earlier on this queue in place.
            if (header.PacketDwords() >= 4) {
                cs.words[0] = p[3];
            }
            if (rasterizer != nullptr && cs.DispatchEnabled()) {
                if (settings.host_markers) {
                    rasterizer->ScopeMarkerBegin(
                        fmt::format("asc[{}]:{}:DispatchIndirect", index, fmt::ptr(p)), false);
                }
                rasterizer->DispatchIndirect(Address48(p[1], p[2]), 0, 12);
                if (settings.host_markers) {
                    rasterizer->ScopeMarkerEnd(false);
                }
            }
            break;
        }
        case PM4ItOpcode::WriteData:
            WriteData(p, header);
            break;
        case PM4ItOpcode::MemSemaphore: {
            // Copied into the coroutine's frame because the test runs again after each suspension,
            // while p may point into the ring's carry buffer. WAIT_REG_MEM below does the same.
            const std::array<u32, 3> fields{p[0], p[1], p[2]};
            const auto take = [&] { return TrySemaphore(fields.data()); };
            for (QueueWait wait{*this, queue_id, take}; !wait.Passed();) {
                co_await wait;
            }
            break;
        }
        case PM4ItOpcode::WaitRegMem: {
            ASSERT((p[1] & 0x100) == 0);
            const std::array<u32, 6> fields{p[0], p[1], p[2], p[3], p[4], p[5]};
            const auto test = [&] { return TestWaitRegMem(fields.data()); };
            for (QueueWait wait{*this, queue_id, test}; !wait.Passed();) {
                co_await wait;
            }
            break;
        }
        case PM4ItOpcode::IndirectBuffer: {
            const std::span<const u32> words = IndirectTarget(p, depth, queue_id, false);
            if (words.empty()) {
                break;
            }
            // The nested task gets the same epoch, so it detaches from an unmapped ring just as
            // this one does. Each time it yields, this task yields too, and the read pointer stays
            // at the packet until the nested task is done.
            Task nested = ProcessCompute<true>(words, index, depth + 1, ring_epoch);
            while (!nested.Done()) {
                co_await ResumeInner{nested};
            }
            break;
        }
        case PM4ItOpcode::ReleaseMem:
            ReleaseMem(p, ring != nullptr ? ring->pipe : 0);
            break;
        case PM4ItOpcode::DmaData: {
            const u32 dst_sel = (p[1] >> 20) & 3;
            const u32 src_sel = (p[1] >> 29) & 3;
            const bool memory_to_memory =
                (src_sel == 0 || src_sel == 3) && (dst_sel == 0 || dst_sel == 3);
            const u64 destination = Value64(p[4], p[5]);
            u32 before = 0;
            // Catches a 12-byte copy that lands exactly on the dimensions of a DISPATCH_DIRECT in
            // this buffer. With the header at 0x1000 the destination is 0x1004, and the word at
            // 0x1000 must match. The lower bound of buffer_begin + 4 keeps that header inside the
            // buffer. The copy itself is then not carried out; the dispatch reads its counts from
            // the source when it is reached.
            if (rasterizer != nullptr && p[4] != 0x3022C && memory_to_memory &&
                (p[6] & 0x1FFFFF) == 12 && (destination & 3) == 0 &&
                destination >= buffer_begin + 4 && destination < buffer_end &&
                CopyCommandWords(&before, reinterpret_cast<const u32*>(destination - 4), 1) &&
                (before & kDispatchDirectHeaderMask) == kDispatchDirectHeader) {
                patches.push_back({destination - 4, Value64(p[2], p[3])});
                break;
            }
            DmaData(p);
            break;
        }
        case PM4ItOpcode::Rewind: {
            // The wait polls the packet's own words, which works only where the guest can still
            // change them. A packet put together in the carry buffer is a copy, so it goes on
            // without waiting.
            const bool in_buffer = ring == nullptr || p != ring->carry_packet.data();
            if (rasterizer == nullptr || !in_buffer) {
                break;
            }
            const auto valid = [&] { return RewindValid(p); };
            for (QueueWait wait{*this, queue_id, valid}; !wait.Passed();) {
                co_await wait;
            }
            break;
        }
        case PM4ItOpcode::SetShReg:
            ApplyShRegCompute(p, header, queue_id);
            break;
        case PM4ItOpcode::SetQueueReg:
            CP_LOG_WARNING(Render, "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                           (p[1] >> 16) & 0x3FF, p[1] & 0xFF);
            break;
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}",
                            static_cast<u32>(header.Opcode()), header.Count() + 1);
        }
        // Reached after the packet's waits and nested buffers are finished, so the guest doesn't
        // see the pointer pass a packet that is still waiting.
        advance(consumed);
    }
    co_return;
}

// The template's body is in this source file, so callers elsewhere need both forms instantiated
// here to link.
template Task Liverpool::ProcessCompute<false>(std::span<const u32>, u32, u32, u32);
template Task Liverpool::ProcessCompute<true>(std::span<const u32>, u32, u32, u32);

} // namespace AmdGpu
