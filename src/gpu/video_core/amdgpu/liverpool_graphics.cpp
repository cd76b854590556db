// The graphics queue: draw command buffers (RunGraphicsPackets runs what can
// complete at once, ProcessGraphics handles the packets that may wait) and
// the constant engine (ProcessCeUpdate).
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "gpu/common/irq_controller.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/command_memory.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/fenced_tsc.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"
#include "platform/jump_buffer.h"
#include "runtime/memory/runtime_memory.h"

namespace AmdGpu {
namespace {

/// Stop packets are at most this long; their fields are kept across suspensions.
constexpr u32 kStopPacketWords = 8;

// Type 2 is handled by the draw loop before this is called, so types 0 and 1 end up here. Type 0
// gets its own message because its header carries a base register and a size.
[[noreturn]] void UnhandledPm4Type(PM4Header header) {
    if (header.Type() == 0) {
        UNREACHABLE_MSG("Unimplemented PM4 type 0, base reg: {}, size: {}", header.Type0BaseReg(),
                        header.Type0Count());
    }
    UNREACHABLE_MSG("Wrong PM4 type {}", header.Type());
}

// The printed count is the count field plus one, which is the number of words behind the header: a
// packet with count 2 holds three of them and is four dwords long.
[[noreturn]] void UnknownPm4Opcode(PM4Header header) {
    UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}",
                    static_cast<u32>(header.Opcode()), header.Count() + 1);
}

// Returns an empty span, which ends the buffer for the caller. A length that runs past the buffer
// leaves no place where the next header could be looked for.
std::span<const u32> NextPacketOverflow(size_t needed, size_t left) {
    CP_LOG_ERROR(Lib_GnmDriver,
                 ": packet length exceeds remaining submission size. Packet dword count={}, "
                 "remaining submission dwords={}",
                 needed, left);
    return {};
}

/// Loads the packet's words while the recovery point is armed, so a hole in
/// the buffer faults here and not in the packet's action.
void TouchPacket(const u32* packet, u32 size) {
    // The caller has already read word 0, this reads the last word, and the loop steps one page of
    // words at a time in between, so each page the packet covers is read once or more. The size
    // must be at least 1.
    u32 sink = __atomic_load_n(packet + size - 1, __ATOMIC_RELAXED);
    for (u32 at = kPageWords; at < size; at += kPageWords) {
        sink ^= __atomic_load_n(packet + at, __ATOMIC_RELAXED);
    }
    // The empty assembly statement uses up the value, so the compiler has to keep the loads, whose
    // result nothing else needs.
    asm volatile("" : : "r"(sink));
}

// These packets may suspend or start a nested buffer, which a plain function cannot do, so
// RunGraphicsPackets hands them back to ProcessGraphics. The set must match the cases of the
// switch there, as its default is unreachable.
bool IsStopPacket(PM4ItOpcode opcode) {
    return opcode == PM4ItOpcode::MemSemaphore || opcode == PM4ItOpcode::WaitRegMem ||
           opcode == PM4ItOpcode::IndirectBuffer || opcode == PM4ItOpcode::Rewind;
}

const char* StrmoutSourceName(u32 select) {
    // The mask keeps the index within the four names.
    static constexpr const char* kNames[] = {"BufferOffset", "VgtStrmoutBufferFilledSize",
                                             "SrcAddress", "None"};
    return kNames[select & 3];
}

} // namespace

// Without a rasterizer the action is dropped, which is why the lambdas passed in use the
// rasterizer pointer unchecked. Registers and counters set by the caller before this still change.
// The label text is formatted only when host markers are on.
template <typename Fn>
void Liverpool::WithMarker(const u32* packet, const char* name, Fn&& fn) {
    if (rasterizer == nullptr) {
        return;
    }
    if (settings.host_markers) {
        rasterizer->ScopeMarkerBegin(fmt::format("gfx:{}:{}", fmt::ptr(packet), name), false);
        fn();
        rasterizer->ScopeMarkerEnd(false);
    } else {
        fn();
    }
}

// Called by the draw cases before they write their own registers. A predicated draw is only
// counted: the draw itself is still issued.
void Liverpool::DrawPreamble(PM4Header header) {
    ++stats.draw_count;
    if (header.Predicate()) {
        ++stats.predicated_draw_count;
    }
    state_stamp.Fold();
}

// The raised counter is how ProcessGraphics finds out at the end of a submission whether a flip
// ran. BeforeFlipMarker has to finish before the interrupt announces the flip.
void Liverpool::RaiseFlip() {
    ++flip_markers;
    BeforeFlipMarker();
    SignalInterrupt(static_cast<u32>(Platform::InterruptId::GfxFlip));
}

// Word 1 is the marker id and count words follow it. With count 0 there is nothing behind word 1,
// and the packet is taken as plain padding.
void Liverpool::NopMarker(const u32* packet, PM4Header header) {
    if (header.Count() == 0) {
        return;
    }
    const u32 marker = packet[1];
    // Tested ahead of the rasterizer and settings checks, since a flip has to complete even when
    // nothing is rendered and guest markers are off.
    if (marker == kMarkerFlip) {
        RaiseFlip();
        return;
    }
    if (rasterizer == nullptr || !settings.guest_markers) {
        return;
    }
    // The label is the first 2 * count bytes of the count words after the id.
    size_t label_bytes = 2 * header.Count();
    const char* label = reinterpret_cast<const char*>(packet + 2);
    // Strips the zero padding from the end. With count 4 the label starts at 8 bytes, and "ab"
    // followed by six zeros shrinks to 2. A label of zeros alone becomes empty.
    while (label_bytes != 0 && label[label_bytes - 1] == '\0') {
        --label_bytes;
    }
    const std::string_view text{label, label_bytes};
    switch (marker) {
    case kMarkerPush:
        rasterizer->ScopeMarkerBegin(text, true);
        break;
    case kMarkerPop:
        rasterizer->ScopeMarkerEnd(true);
        break;
    case kMarkerColor: {
        // The name ends at its zero byte; the colour follows eight bytes after it.
        const size_t packet_bytes = (header.Count() + 2) * 4;
        const size_t name_bytes = header.Count() * 4;
        const std::string_view name{label, strnlen(label, name_bytes)};
        // Counted from the packet's start: 8 bytes of header and id, the name, its zero byte and
        // eight more. A 4-character name puts the colour at 21, which fits a 32-byte packet. An
        // 8-character name gives 25, and 25 + 4 does not fit a 28-byte packet, so that marker is
        // dropped.
        const size_t color_offset = 8 + name.size() + 9;
        if (color_offset + 4 > packet_bytes) {
            CP_LOG_WARNING(Render, "Marker colour lies past the packet; marker dropped");
            break;
        }
        u32 color = 0;
        // Copied bytewise because the offset depends on the name's length and need not be a
        // multiple of 4.
        std::memcpy(&color, reinterpret_cast<const u8*>(packet) + color_offset, sizeof(color));
        rasterizer->ScopedMarkerInsertColor(name, color, true);
        break;
    }
    default:
        break;
    }
}

void Liverpool::ReportCommandBufferFault(u64 base, bool unreadable) {
    // fetch_add returns the count before this fault, so the first 20 are printed and later ones
    // are only counted. This keeps a game that faults in each frame from flooding the output.
    if (recover_count.fetch_add(1) >= 20) {
        return;
    }
    std::fprintf(stderr,
                 unreadable ? "Liverpool: recovered from unreadable command buffer fault "
                              "(base=0x%llx)\n"
                            : "Liverpool: recovered from unmapped command buffer fault "
                              "(base=0x%llx)\n",
                 static_cast<unsigned long long>(base));
    std::fflush(stderr);
}

// Runs packets until the buffer ends, a stop packet comes up or a read of the buffer faults. The
// returned span begins at the stop packet, still unconsumed, or is empty when this buffer is
// finished. The base is used only for the fault report.
std::span<const u32> Liverpool::RunGraphicsPackets(std::span<const u32> dcb, Task& ce_task,
                                                   u64 base) {
    // Copied once so that BeginPacketRun and EndPacketRun go to the same object. It is set before
    // ks_setjmp and not changed after, so its value still holds when a fault jumps back.
    RasterizerInterface* const run_rasterizer = rasterizer;
    if (run_rasterizer != nullptr) {
        run_rasterizer->BeginPacketRun();
    }
    KsJmpBuf recovery;
    // The recovery point that was set on entry is put back whenever this one is disarmed, so an
    // outer one is not lost.
    void* const previous = runtime_get_fault_recover();
    // A nonzero result means a fault while armed jumped back here. Locals changed since the first
    // return, such as the read position and the armed flag, may hold stale values, so this branch
    // must use only what was fixed before the call.
    if (ks_setjmp(&recovery) != 0) {
        runtime_set_fault_recover(previous);
        // By the game's own mappings: covered whole, the buffer faulted on
        // a page the game made unreadable; otherwise the game has not mapped
        // all of it, whatever the host holds there.
        ReportCommandBufferFault(base, CommandBufferGameUnreadable(reinterpret_cast<u64>(dcb.data()),
                                                                   dcb.size_bytes()));
        // The packets ahead of the fault did run, so their fences still land and the packet run is
        // still closed. The empty span then makes ProcessGraphics treat the buffer as ended.
        LandDeferredFences();
        if (run_rasterizer != nullptr) {
            run_rasterizer->EndPacketRun();
        }
        return {};
    }
    const u32* const end = dcb.data() + dcb.size();
    std::span<const u32> rest = dcb;
    // Armed only while the command buffer alone is read (register runs stay
    // armed); disarmed before anything else runs.
    bool armed = false;
    // May be called when already disarmed. Packet actions must not run armed: a jump out of them
    // would skip the destructors of their frames and could leave a lock held.
    const auto disarm = [&] {
        if (armed) {
            runtime_set_fault_recover(previous);
            armed = false;
        }
    };
    while (!rest.empty()) {
        // A relaxed load keeps the check cheap enough to make before each packet or register run.
        // Queued commands are arbitrary work, so the recovery point comes off first and is armed
        // again below.
        if (num_commands.load(std::memory_order_relaxed) != 0) {
            disarm();
            if (rasterizer != nullptr) {
                rasterizer->DropCopyHoldForCommands();
            }
            DrainCommands();
        }
        if (!armed) {
            runtime_set_fault_recover(&recovery);
            armed = true;
        }
        const u32* const packet = rest.data();
        // Prefetches are only hints and do not fault, so reaching past the end of the buffer here
        // does no harm.
        __builtin_prefetch(reinterpret_cast<const u8*>(packet) + 256);
        __builtin_prefetch(reinterpret_cast<const u8*>(packet) + 512);
        const PM4Header header{packet[0]};
        // A type 2 packet is a single filler dword without a count, so it must be stepped over
        // before the length is worked out from the header.
        if (header.Type() == 2) {
            ++stats.packet_count;
            rest = rest.subspan(1);
            continue;
        }
        if (header.Type() != 3) {
            disarm();
            UnhandledPm4Type(header);
        }
        const u32 size = header.PacketDwords();
        // A 5-dword packet with 3 dwords left is refused before any of its words beyond the header
        // are touched, and the rest of the buffer is given up.
        if (size > rest.size()) {
            disarm();
            rest = NextPacketOverflow(size, rest.size());
            break;
        }
        TouchPacket(packet, size);
        const PM4ItOpcode opcode = header.Opcode();
        // The length in the header is smaller than the fields this opcode's handler reads.
        // Skipping the packet by its own length keeps the handlers' fixed indices inside the
        // packet.
        if (size < PacketFieldDwords(opcode)) [[unlikely]] {
            disarm();
            LogShortPacket(header);
            rest = rest.subspan(size);
            continue;
        }
        if (opcode == PM4ItOpcode::SetContextReg || opcode == PM4ItOpcode::SetShReg) {
            const std::span<const u32> left = RunRegisterRun(rest);
            // An unmoved start means the run handler took nothing. The one packet is then applied
            // here, and without this the loop would stay on the same header.
            if (left.data() != rest.data()) {
                rest = left;
            } else {
                ApplyRegisterPacket(packet, header, end);
                rest = rest.subspan(size);
            }
            continue;
        }
        disarm();
        // Left in place and uncounted: ProcessGraphics reads it from the head of the returned span
        // and steps over it once its wait is done.
        if (IsStopPacket(opcode)) {
            break;
        }
        ++stats.packet_count;
        // Moved on before the packet executes, because COND_EXEC shortens the span further,
        // counting from the word behind itself.
        rest = rest.subspan(size);
        // A flip behind the fences completes once this packet ran too.
        const bool landing =
            !deferred_fences.empty() && !RunsAheadOfDeferredFences(packet, header);
        // A true result means the packet was put behind the waiting fences, so it must not execute
        // here as well.
        if (landing && HoldBehindDeferredFences(packet, header)) {
            continue;
        }
        if (landing) {
            // The packet may depend on the fences, so their values land before it runs, while
            // PublishLandedFences waits until it has run.
            LandDeferredFences(false);
        }
        ExecuteGraphicsPacket(packet, header, rest);
        if (landing) {
            PublishLandedFences();
        }
        // ExecuteGraphicsPacket does nothing for this opcode; the wait happens here, where the
        // task is at hand. With both counters at 0, the constant engine is resumed until it has
        // counted to 1 or has ended.
        if (opcode == PM4ItOpcode::WaitOnCeCounter && ce_task) {
            // Let the constant engine count past the draw engine.
            while (ce_count <= de_count && !ce_task.Done()) {
                const u32 before = ce_count;
                ce_task.Resume();
                // It came back without counting, so it is suspended on a draw engine counter that
                // cannot move while this loop runs. Leaving the loop avoids a deadlock.
                if (!ce_task.Done() && ce_count == before) {
                    CP_LOG_WARNING(Render,
                                   "Constant engine waits on the draw engine that waits on it; "
                                   "draw engine goes on");
                    break;
                }
            }
        }
    }
    disarm();
    // Fences still pending must land before the caller looks at a stop packet, since a
    // WAIT_REG_MEM there may be waiting for just such a value.
    LandDeferredFences();
    if (run_rasterizer != nullptr) {
        run_rasterizer->EndPacketRun();
    }
    return rest;
}

// The caller has checked that the packet is long enough for its opcode and has moved the span
// behind it. Only COND_EXEC changes that span. State packets just store into registers or members,
// which later draws and dispatches pick up.
void Liverpool::ExecuteGraphicsPacket(const u32* p, PM4Header header, std::span<const u32>& rest) {
    switch (header.Opcode()) {
    case PM4ItOpcode::Nop:
        NopMarker(p, header);
        break;
    case PM4ItOpcode::SetBase:
        ASSERT((p[1] & 0xE) == 0);
        // Later indirect draws and dispatches pass this base along with the offset from their own
        // packet, so it has to be set ahead of them.
        indirect_args_base = Address48(p[2], p[3]);
        break;
    case PM4ItOpcode::ClearState:
        regs.SetDefaults();
        // The defaults replace the registers wholesale, so no state derived from the old values
        // may be reused.
        state_stamp.MarkAllDirty();
        break;
    case PM4ItOpcode::IndexBufferSize:
        index_buffer_size = p[1];
        break;
    case PM4ItOpcode::DispatchDirect: {
        ++stats.dispatch_count;
        state_stamp.Fold();
        // A negative queue id means no queue is selected, and queue 0 is used. The words are
        // stored before DispatchEnabled is asked, so it judges this packet's initiator, and they
        // stay stored when the dispatch is dropped.
        ComputeProgram& cs = queues[curr_qid < 0 ? 0 : curr_qid].cs_program;
        cs.words[1] = p[1];
        cs.words[2] = p[2];
        cs.words[3] = p[3];
        cs.words[0] = p[4];
        if (cs.DispatchEnabled()) {
            WithMarker(p, "DispatchDirect", [this] { rasterizer->DispatchDirect(); });
        }
        break;
    }
    case PM4ItOpcode::DispatchIndirect: {
        state_stamp.Fold();
        // Word 2 is the packet's own dispatch initiator: it decides, and it
        // stays as the queue's initiator, as a direct dispatch's does.
        ComputeProgram& cs = queues[curr_qid < 0 ? 0 : curr_qid].cs_program;
        cs.words[0] = p[2];
        if (cs.DispatchEnabled()) {
            // The 12 bytes are three 32-bit group counts, read at the packet's offset from the
            // base that SET_BASE stored.
            WithMarker(p, "DispatchIndirect",
                       [&] { rasterizer->DispatchIndirect(indirect_args_base, p[1], 12); });
        }
        break;
    }
    case PM4ItOpcode::SetPredication:
        ++stats.predication_count;
        CP_LOG_WARNING(Render, "Unimplemented IT_SET_PREDICATION");
        break;
    case PM4ItOpcode::CondExec: {
        if (p[2] >= 0x10000000) {
            CP_LOG_WARNING(Render, "IT_COND_EXEC used a reserved command");
        }
        // The low two bits are dropped and 16 high bits added: words 0x1003 and 2 give
        // 0x200001000.
        const u64 address = u64{p[1] & ~3u} | (u64{p[2] & 0xFFFF} << 32);
        u8 value = 0;
        // When the read fails nothing is skipped, so the packets guarded by the condition run as
        // if it held.
        if (!ReadGuestValue(address, value)) {
            CP_LOG_ERROR(Render, "IT_COND_EXEC reads {:#x}, which is unmapped or unreadable; packet skipped",
                         address);
            break;
        }
        if (value == 0) {
            // The skip counts dwords behind this packet and is clamped to what is left, because
            // subspan must not go past the end. A skip of 10 with 6 dwords left ends the buffer.
            const size_t skip = std::min<size_t>(p[3] & 0x3FFF, rest.size());
            rest = rest.subspan(skip);
        }
        break;
    }
    case PM4ItOpcode::DrawIndirect:
        DrawPreamble(header);
        // A single draw whose arguments are four words, 16 bytes. The indexed form has five words,
        // 20 bytes. The zero is the address of a draw count in memory, which these packets do not
        // have.
        WithMarker(p, "DrawIndirect", [&] {
            rasterizer->DrawIndirect(false, indirect_args_base, p[1], 16, 1, 0, p[2] & 0xFFFF,
                                     p[3] & 0xFFFF);
        });
        break;
    case PM4ItOpcode::DrawIndexIndirect:
        DrawPreamble(header);
        // This packet carries no index buffer size, so the one from the last INDEX_BUFFER_SIZE
        // packet is used. DRAW_INDEX_2 brings its own.
        regs[Reg::VgtDmaMaxSize] = index_buffer_size;
        WithMarker(p, "DrawIndexIndirect", [&] {
            rasterizer->DrawIndirect(true, indirect_args_base, p[1], 20, 1, 0, p[2] & 0xFFFF,
                                     p[3] & 0xFFFF);
        });
        break;
    case PM4ItOpcode::IndexBase:
        regs[Reg::VgtDmaBase] = p[1];
        // Only the low 8 bits belong to the address, making it 40 bits wide with the low word. The
        // upper 24 bits of the register are kept.
        regs[Reg::VgtDmaBaseHi] = (regs[Reg::VgtDmaBaseHi] & ~0xFFu) | (p[2] & 0xFF);
        break;
    case PM4ItOpcode::DrawIndex2:
        DrawPreamble(header);
        regs[Reg::VgtDmaMaxSize] = p[1];
        regs[Reg::VgtDmaBase] = p[2];
        regs[Reg::VgtDmaBaseHi] = (regs[Reg::VgtDmaBaseHi] & ~0xFFu) | (p[3] & 0xFF);
        regs[Reg::VgtNumIndices] = p[4];
        regs[Reg::VgtDrawInitiator] = p[5];
        WithMarker(p, "DrawIndex2", [this] { rasterizer->Draw(true, 0); });
        break;
    // These have no action here. PFP_SYNC_ME, for one, lines up two hardware front ends, while
    // here a single loop both reads and runs the packets.
    case PM4ItOpcode::ContextControl:
    case PM4ItOpcode::PfpSyncMe:
    case PM4ItOpcode::AcquireMem:
        break;
    case PM4ItOpcode::IndexType:
        // Marking everything dirty is costly, so a packet that repeats the current index type
        // changes nothing.
        if (regs[Reg::VgtDmaIndexType] != p[1]) {
            regs[Reg::VgtDmaIndexType] = p[1];
            state_stamp.MarkAllDirty();
        }
        break;
    case PM4ItOpcode::DrawIndirectMulti:
        DrawPreamble(header);
        // Unlike the single draw, the count (word 4) and the stride between argument records (word
        // 5) come from the packet.
        WithMarker(p, "DrawIndirectMulti", [&] {
            rasterizer->DrawIndirect(false, indirect_args_base, p[1], p[5], p[4], 0,
                                     p[2] & 0xFFFF, p[3] & 0xFFFF);
        });
        break;
    case PM4ItOpcode::DrawIndexAuto:
        DrawPreamble(header);
        regs[Reg::VgtNumIndices] = p[1];
        regs[Reg::VgtDrawInitiator] = p[2];
        WithMarker(p, "DrawIndexAuto", [this] { rasterizer->Draw(false, 0); });
        break;
    case PM4ItOpcode::NumInstances:
        regs[Reg::VgtNumInstances] = p[1];
        break;
    case PM4ItOpcode::StrmoutBufferUpdate:
        CP_LOG_WARNING(
            Render_Vulkan,
            "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, source_select = "
            "{}, buffer_select = {}",
            p[1] & 1, StrmoutSourceName((p[1] >> 1) & 3), (p[1] >> 8) & 3);
        break;
    // The packet has no index address. The base registers keep what the last INDEX_BASE or
    // DRAW_INDEX_2 stored, and word 2 is the offset handed to the draw.
    case PM4ItOpcode::DrawIndexOffset2:
        DrawPreamble(header);
        regs[Reg::VgtDmaMaxSize] = p[1];
        regs[Reg::VgtNumIndices] = p[3];
        regs[Reg::VgtDrawInitiator] = p[4];
        WithMarker(p, "DrawIndexOffset2", [&] { rasterizer->Draw(true, p[2]); });
        break;
    case PM4ItOpcode::WriteData:
        WriteData(p, header);
        break;
    case PM4ItOpcode::DrawIndexIndirectMulti:
        DrawPreamble(header);
        regs[Reg::VgtDmaMaxSize] = index_buffer_size;
        WithMarker(p, "DrawIndexIndirectMulti", [&] {
            rasterizer->DrawIndirect(true, indirect_args_base, p[1], p[5], p[4], 0,
                                     p[2] & 0xFFFF, p[3] & 0xFFFF);
        });
        break;
    case PM4ItOpcode::CopyData:
        CP_LOG_WARNING(Render,
                       "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, "
                       "wr_confirm = {}, engine_sel = {}",
                       p[1] & 0xF, (p[1] >> 8) & 0xF, (p[1] >> 16) & 1, (p[1] >> 20) & 1,
                       p[1] >> 30);
        break;
    case PM4ItOpcode::EventWrite:
        EventWrite(p, header);
        break;
    case PM4ItOpcode::EventWriteEop:
        EventWriteEop(p);
        break;
    case PM4ItOpcode::EventWriteEos:
        EventWriteEos(p);
        break;
    case PM4ItOpcode::DmaData:
        DmaData(p);
        break;
    case PM4ItOpcode::SetConfigReg:
    case PM4ItOpcode::SetUconfigReg:
        // The limit passed is this packet's own end, as the end of the buffer is not known here.
        ApplyRegisterPacket(p, header, p + header.PacketDwords());
        break;
    case PM4ItOpcode::IncrementDeCounter:
        // This alone does not wake the constant engine. It sees the new count when it is next
        // resumed, at a WAIT_ON_CE_COUNTER or at the end of the draw buffer.
        ++de_count;
        break;
    case PM4ItOpcode::WaitOnCeCounter:
        break; // the caller resumes the constant engine
    case PM4ItOpcode::GetLodStats:
        CP_LOG_WARNING(Render_Vulkan, "Unimplemented IT_GET_LOD_STATS");
        break;
    case PM4ItOpcode::DrawIndirectCountMulti:
        DrawPreamble(header);
        WithMarker(p, "DrawIndirectCountMulti", [&] {
            rasterizer->DrawIndirect(false, indirect_args_base, p[1], p[8], p[5],
                                     Value64(p[6], p[7]), p[2] & 0xFFFF, p[3] & 0xFFFF);
        });
        break;
    case PM4ItOpcode::DrawIndexIndirectCountMulti:
        DrawPreamble(header);
        regs[Reg::VgtDmaMaxSize] = index_buffer_size;
        WithMarker(p, "DrawIndexIndirectCountMulti", [&] {
            // Bit 30 says whether the draw count is read from memory. When it is clear, 0 is
            // passed, as the draws without such a count do.
            const u64 count_address = (p[4] & (1u << 30)) != 0 ? Value64(p[6], p[7]) : 0;
            rasterizer->DrawIndirect(true, indirect_args_base, p[1], p[8], p[5], count_address,
                                     p[2] & 0xFFFF, p[3] & 0xFFFF);
        });
        break;
    default:
        UnknownPm4Opcode(header);
    }
}

// Blocks the thread briefly on the video-out labels in place of suspending the task. True means
// the caller may leave its wait, and false that it should suspend as usual, either because this
// path does not apply or because the label has not changed in time.
bool Liverpool::WaitRegMemOnVideoOut(const u32* p) {
    const VideoOutLabelPort* port = vo_port.load();
    if (port == nullptr || port->labels == nullptr) {
        return false;
    }
    const u64 address = u64{p[2] & ~3u} | (u64{p[3]} << 32);
    const u64 first = reinterpret_cast<u64>(port->labels);
    // There are 16 labels of 8 bytes, so offsets 0 to 120 from the first are accepted and anything
    // beyond goes to the ordinary wait.
    if (address < first || address > first + 15 * sizeof(u64)) {
        return false;
    }
    // The current submission counts as one. With another one queued, or a command waiting,
    // blocking the thread here would hold that work up.
    if (num_submits.load() > 1 || num_commands.load() != 0) {
        return false;
    }
    // Raised before the label is first tested, so that the flag already shows while the thread is
    // about to sleep.
    vo_waiting.store(true);
    const u64 park_start = ReadTsc();
    bool passed = false;
    {
        std::unique_lock lock{*port->label_lock};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        // The lock is held during each test and released while sleeping. New commands, new
        // submissions and a stop request also end the wait, and the 1 ms deadline limits the delay
        // if a notification is missed. The separate flag tells a passed test from those other
        // reasons.
        port->label_cv->wait_until(lock, deadline, [&] {
            passed = TestWaitRegMem(p);
            return passed || num_commands.load() != 0 || num_submits.load() > 1 ||
                   stop_token.stop_requested();
        });
    }
    vo_waiting.store(false);
    VideoCore::g_perf_stats.vo_wait_count.fetch_add(1, std::memory_order_relaxed);
    VideoCore::g_perf_stats.vo_wait_ticks.fetch_add(ReadTsc() - park_start,
                                                    std::memory_order_relaxed);
    // A stop request counts as done, so that the caller does not go on waiting for a label nobody
    // may write any more.
    return passed || stop_token.stop_requested();
}

// Alternates between RunGraphicsPackets, which runs until a stop packet, and the switch below,
// which carries out that packet and may suspend. A null constant engine task marks the outermost
// buffer of a submission; nested buffers get the outer task and share its counters.
Task Liverpool::ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u32 depth,
                                bool carries_flip, Task* submission_ce) {
    const u64 flips_before = flip_markers;
    Task own_ce;
    Task& ce_task = submission_ce != nullptr ? *submission_ce : own_ce;
    if (submission_ce == nullptr) {
        // An indirect buffer counts on with its submission's engines.
        ce_count = 0;
        de_count = 0;
        if (!ccb.empty()) {
            own_ce = ProcessCeUpdate(ccb, 0);
            // The constant engine gets a head start and runs to its first suspension or its end
            // before the first draw packet is read.
            own_ce.Resume();
        }
    }
    const u64 base = reinterpret_cast<u64>(dcb.data());
    std::span<const u32> rest = RunGraphicsPackets(dcb, ce_task, base);
    while (!rest.empty() && !SubmissionCut(0)) {
        // RunGraphicsPackets has read the whole packet; keep its fields.
        std::array<u32, kStopPacketWords> p{};
        const PM4Header header{rest[0]};
        const u32 size = header.PacketDwords();
        // The fields are tested again after each resume, so they are taken from this copy and not
        // from guest memory. Words beyond a shorter packet stay zero. If the copy fails, the
        // buffer is treated as ended.
        if (!CopyCommandWords(p.data(), rest.data(), std::min(size, kStopPacketWords))) {
            rest = {};
            break;
        }
        switch (header.Opcode()) {
        case PM4ItOpcode::MemSemaphore: {
            const auto take = [&] { return TrySemaphore(p.data()); };
            for (QueueWait wait{*this, 0, take}; !wait.Passed();) {
                co_await wait;
            }
            break;
        }
        case PM4ItOpcode::WaitRegMem: {
            const auto test = [&] { return TestWaitRegMem(p.data()); };
            // Tested once before the clock starts, so a wait that is already satisfied adds
            // nothing to the wait statistics.
            QueueWait wait{*this, 0, test};
            if (wait.Passed()) {
                break;
            }
            const u64 wait_start = ReadTsc();
            while (true) {
                if (wait.Passed()) {
                    VideoCore::g_perf_stats.reg_wait_count.fetch_add(1, std::memory_order_relaxed);
                    VideoCore::g_perf_stats.reg_wait_ticks.fetch_add(ReadTsc() - wait_start,
                                                                     std::memory_order_relaxed);
                    break;
                }
                // Tried before suspending. This path keeps its own statistics, so leaving here
                // does not count as a register wait.
                if (WaitRegMemOnVideoOut(p.data())) {
                    break;
                }
                co_await wait;
            }
            break;
        }
        case PM4ItOpcode::IndirectBuffer: {
            const std::span<const u32> words = IndirectTarget(p.data(), depth, 0, true);
            if (words.empty()) {
                break;
            }
            // The flip flag is false because only the outermost buffer checks for a missing flip,
            // and the counter it compares also covers flips raised in nested buffers. An empty
            // constant buffer is passed, as the shared task is already running.
            Task nested = ProcessGraphics(words, {}, depth + 1, false, &ce_task);
            while (!nested.Done()) {
                co_await ResumeInner{nested};
            }
            break;
        }
        case PM4ItOpcode::Rewind: {
            if (rasterizer == nullptr) {
                break;
            }
            // Here the test needs the packet in guest memory and not the copy: what is waited for
            // is a change in the buffer itself.
            const u32* const packet = rest.data();
            const auto valid = [&] { return RewindValid(packet); };
            for (QueueWait wait{*this, 0, valid}; !wait.Passed();) {
                co_await wait;
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Unstoppable PM4 opcode {:#x}", static_cast<u32>(header.Opcode()));
        }
        // The submission may have been cut while the task was suspended, in which case nothing
        // behind the stop packet may run.
        if (SubmissionCut(0)) {
            break;
        }
        rest = rest.subspan(size);
        // The base stays the start of the whole buffer, so a fault report names the buffer and not
        // the place where it was resumed.
        rest = RunGraphicsPackets(rest, ce_task, base);
    }
    // A last resume lets the constant engine finish what the final draw counter released. Nested
    // buffers skip this, since the outer draw buffer still goes on.
    if (submission_ce == nullptr && ce_task && !ce_task.Done()) {
        ce_task.Resume();
        if (!ce_task.Done()) {
            CP_LOG_WARNING(Render, "Constant engine still waits on the draw engine after its "
                                   "draw buffer ended; abandoned");
        }
    }
    if (carries_flip && flip_markers == flips_before) {
        // Left queued, video out's flip would be taken by the next frame's
        // marker and show this frame's buffer there.
        CP_LOG_ERROR(Render,
                     "Draw buffer at {} ended before its flip marker; flip completed at "
                     "the end of its submission",
                     fmt::ptr(dcb.data()));
        RaiseFlip();
    }
    co_return;
}

// Runs constant engine packets as a coroutine that the draw engine resumes. Reads are probed
// beforehand instead of being covered by a fault recovery point, and an unreadable buffer is given
// up at the packet where the probe failed.
Task Liverpool::ProcessCeUpdate(std::span<const u32> ccb, u32 depth) {
    std::span<const u32> rest = ccb;
    while (!rest.empty() && !SubmissionCut(0)) {
        if (num_commands.load(std::memory_order_relaxed) != 0) {
            DrainCommands();
        }
        const u32* const p = rest.data();
        // The length is known only once the header is read, so the header is probed by itself
        // first and the whole packet afterwards.
        if (!ProbeCommandWords(p, 1)) {
            CP_LOG_ERROR(Render, "Constant buffer at {} is not readable; abandoned", fmt::ptr(p));
            co_return;
        }
        const PM4Header header{p[0]};
        if (header.Type() != 3) {
            UNREACHABLE_MSG("Invalid PM4 type {}", header.Type());
        }
        const u32 size = header.PacketDwords();
        if (size > rest.size()) {
            rest = NextPacketOverflow(size, rest.size());
            break;
        }
        if (!ProbeCommandWords(p, size)) {
            CP_LOG_ERROR(Render, "Constant buffer at {} is not readable; abandoned", fmt::ptr(p));
            co_return;
        }
        // Moved on before the switch, so that each case can simply break and a short packet can be
        // skipped.
        rest = rest.subspan(size);
        if (size < PacketFieldDwords(header.Opcode())) [[unlikely]] {
            LogShortPacket(header);
            continue;
        }
        switch (header.Opcode()) {
        case PM4ItOpcode::Nop:
            break;
        case PM4ItOpcode::IndirectBufferConst: {
            const std::span<const u32> words = IndirectTarget(p, depth, 0, false);
            if (words.empty()) {
                break;
            }
            Task nested = ProcessCeUpdate(words, depth + 1);
            while (!nested.Done()) {
                co_await ResumeInner{nested};
            }
            break;
        }
        case PM4ItOpcode::WriteConstRam: {
            // One of the count + 1 words behind the header is the offset, which leaves count words
            // of data.
            const u32 offset = p[1] & 0xFFFF;
            u32 bytes = header.Count() * 4;
            if (offset >= kConstantRamBytes) {
                CP_LOG_WARNING(Render, "WRITE_CONST_RAM at {:#x} lies past constant memory",
                               offset);
                break;
            }
            // The offset has been checked to lie inside constant memory, so the subtraction cannot
            // wrap. With 16 bytes of room, a 24-byte write stores its first 16.
            if (bytes > kConstantRamBytes - offset) {
                CP_LOG_WARNING(Render, "WRITE_CONST_RAM of {} bytes at {:#x} clipped", bytes,
                               offset);
                bytes = kConstantRamBytes - offset;
            }
            std::memcpy(constants_heap->data() + offset, p + 2, bytes);
            break;
        }
        case PM4ItOpcode::DumpConstRam:
            // Copies out what earlier WRITE_CONST_RAM packets stored, so the two must run in
            // packet order.
            DumpConstRam(p);
            break;
        case PM4ItOpcode::IncrementCeCounter:
            // This is the progress RunGraphicsPackets looks for while it resumes this task on a
            // WAIT_ON_CE_COUNTER.
            ++ce_count;
            break;
        case PM4ItOpcode::WaitOnDeCounterDiff: {
            // A wait on the draw engine of the same task, which resumes this
            // one; it never holds the queue, so it is no wait on the game.
            const u32 difference = p[1];
            const auto ready = [&] { return de_count - ce_count < difference; };
            for (bool go = ready() || SpinUntil(ready); !go; go = ready()) {
                // Hands control straight back to whoever resumed the task, and the condition is
                // tested again on each resume.
                co_await std::suspend_always{};
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}",
                            static_cast<u32>(header.Opcode()), header.Count() + 1);
        }
    }
    co_return;
}

} // namespace AmdGpu
