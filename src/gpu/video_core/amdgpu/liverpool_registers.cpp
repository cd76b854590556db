// The register-setting packets: SET_CONFIG_REG, SET_CONTEXT_REG, SET_SH_REG
// and SET_UCONFIG_REG, their runs, the per-queue compute block and the
// render-target size hints behind target set-ups.
#include <algorithm>
#include <cstring>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/liverpool.h"

namespace AmdGpu {
namespace {

// The base is added to the packet's 16-bit offset to give an index into the one register file. Any
// opcode other than the three named cases lands in the uconfig range, so callers must pass a
// register-setting packet.
u32 RangeBase(PM4ItOpcode opcode) {
    switch (opcode) {
    case PM4ItOpcode::SetConfigReg:
        return Reg::ConfigBase;
    case PM4ItOpcode::SetContextReg:
        return Reg::ContextBase;
    case PM4ItOpcode::SetShReg:
        return Reg::ShBase;
    default:
        return Reg::UconfigBase;
    }
}

// The first test has to come first: it keeps kNumRegisters - first from wrapping below zero. A
// write of 5 values starting at kNumRegisters - 2 returns 2, and the last 3 values are dropped.
[[gnu::cold, gnu::noinline]] u32 ClipToFileSlow(u32 first, u32 count) {
    if (first >= kNumRegisters) {
        CP_LOG_WARNING(Render, "Register write at {:#x} lies past the register file; dropped",
                       first);
        return 0;
    }
    if (count > kNumRegisters - first) {
        CP_LOG_WARNING(Render, "Register write at {:#x} of {} values clipped at the file's end",
                       first, count);
        return kNumRegisters - first;
    }
    return count;
}

/// Values of a register write that fit the file; the rest is dropped with a warning.
inline u32 ClipToFile(u32 first, u32 count) {
    if (first + count <= kNumRegisters) [[likely]] {
        return count;
    }
    return ClipToFileSlow(first, count);
}

// True only when the whole write fits the window. An empty write, or one that runs past the
// window's end, is refused and takes the caller's general path. The offset is tested before
// UserDataWindowRemaining is asked, so that call only sees offsets below kUserDataShEnd.
bool InsideUserDataWindow(u32 offset, u32 count) {
    return count != 0 && offset < kUserDataShEnd && count <= UserDataWindowRemaining(offset);
}

/// User data changes for every draw: stored without change detection.
void StoreUserData(u32* destination, const u32* values, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        destination[i] = values[i];
    }
}

} // namespace

// Tries the special SH destinations first, then stores through state_stamp, and last looks for a
// size hint behind the packet. The offset is the low half of packet[1] and the values start at
// packet[2]. buffer_end is needed because the hint lies beyond this packet's own values.
void Liverpool::ApplyRegisterPacket(const u32* packet, PM4Header header, const u32* buffer_end) {
    const PM4ItOpcode opcode = header.Opcode();
    const u32 offset = packet[1] & 0xFFFF;
    const u32* values = packet + 2;
    const u32 declared = header.Count();
    if (opcode == PM4ItOpcode::SetShReg) {
        if (offset >= kComputeShOffset && offset <= kComputeShOffset + kComputeProgramDwords) {
            // This path fills the compute block of queue 0; ApplyShRegCompute does the same for a
            // queue the caller names.
            SetShRegCompute(queues[0].cs_program, packet, header);
            return;
        }
        if (InsideUserDataWindow(offset, declared)) {
            StoreUserData(regs.WriteSpan(Reg::ShBase + offset, declared), values, declared);
            return;
        }
    }
    const u32 first = RangeBase(opcode) + offset;
    const u32 count = ClipToFile(first, declared);
    if (count == 0) {
        return;
    }
    // Only the clipped count is copied, so WriteSpan never gets a range beyond the file. The third
    // argument is a size in bytes, hence count * 4.
    state_stamp.WriteRegs(regs.WriteSpan(first, count), values, count * 4, first);
    if (opcode == PM4ItOpcode::SetContextReg) {
        // The unsigned subtraction lets one comparison test both ends of the target range: a
        // register just below CbColor0Base gives 0xFFFFFFFF, which fails the less-than test.
        const u32 in_targets = first - Reg::CbColor0Base;
        if (first == Reg::DbZInfo ||
            in_targets < Reg::CbColorStride * Reg::NumColorTargets) [[unlikely]] {
            const u32 slot = in_targets % Reg::CbColorStride;
            // Only the register the packet starts at matters. A write that begins elsewhere and
            // merely runs across one of these registers does not look for a hint.
            if (first == Reg::DbZInfo || slot == 0 ||
                slot == Reg::CbColor0Cmask - Reg::CbColor0Base) {
                SetContextRegExtentTail(first, header, values, buffer_end);
            }
        }
    }
}

// Uses the start register and the declared count to decide whether a hint follows. A depth or
// colour base write of another length stores a zero extent, which clears the previous target's
// hint, while a CMASK write of another length leaves the extent as it was.
void Liverpool::SetContextRegExtentTail(u32 first, PM4Header header, const u32* values,
                                        const u32* buffer_end) {
    const u32 count = header.Count();
    // The hint NOP sits at values[nop]; its body word is the hint.
    auto read_hint = [&](u32 nop, const char* message, CbDbExtent& hint) {
        // Both the NOP header and its body word must lie before buffer_end. On false the callers
        // return without storing, so the previous extent stays.
        if (values + nop + 1 >= buffer_end) {
            CP_LOG_WARNING(Render, "Size hint of the target set-up at {:#x} lies past the buffer",
                           first);
            return false;
        }
        ASSERT_MSG(values[nop] == kSizeHintNopHeader, "{}", message);
        hint.raw = values[nop + 1];
        return true;
    };
    auto store = [this](CbDbExtent& slot, CbDbExtent hint) {
        // The extents are kept apart from the register file, so a register write does not reveal
        // that they changed. Marking everything dirty only on a difference keeps repeated
        // identical set-ups cheap.
        if (slot != hint) {
            slot = hint;
            state_stamp.MarkAllDirty();
        }
    };
    if (first == Reg::DbZInfo) {
        CbDbExtent hint{};
        // With 8 values the hint NOP is expected at values[20], 12 words after the packet's last
        // value, so other words sit in between. For other counts the && skips the read and hint
        // stays zero.
        if (count == 8 && !read_hint(20, "NOP hint is missing in DB setup sequence", hint)) {
            return;
        }
        store(db_extent, hint);
        return;
    }
    const u32 target = (first - Reg::CbColor0Base) / Reg::CbColorStride;
    const bool is_base = (first - Reg::CbColor0Base) % Reg::CbColorStride == 0;
    CbDbExtent hint{};
    if (is_base) {
        // Here the NOP directly follows the packet, so count doubles as its index: with 11 values
        // (0 to 10) the header is values[11] and the hint values[12].
        if ((count == 11 || count == 13 || count == 14) &&
            !read_hint(count, "NOP hint is missing in CB setup sequence", hint)) {
            return;
        }
        store(cb_extents[target], hint);
    } else if (count == 4) {
        if (!read_hint(4, "NOP hint is missing in CB setup sequence", hint)) {
            return;
        }
        store(cb_extents[target], hint);
    }
}

// Copies into the block without touching the register file or state_stamp. Both callers have
// checked that the offset is at least kComputeShOffset, which keeps the subtraction for index from
// wrapping.
void Liverpool::SetShRegCompute(ComputeProgram& program, const u32* packet, PM4Header header) {
    const u32 count = header.Count();
    ASSERT(count <= kComputeProgramDwords);
    const u32 index = (packet[1] & 0xFFFF) - kComputeShOffset;
    // Testing index first protects the subtraction. An index equal to the block length gives 0 and
    // copies nothing; an index 2 short of the end with 5 values copies 2.
    const u32 fits = index < kComputeProgramDwords
                         ? std::min(count, kComputeProgramDwords - index)
                         : 0;
    if (fits != count) {
        CP_LOG_WARNING(Render,
                       "Compute register write at SH {:#x} of {} values clipped at the block's end",
                       packet[1] & 0xFFFF, count);
    }
    std::memcpy(program.words.data() + index, packet + 2, fits * sizeof(u32));
}

// Mirrors the SH part of ApplyRegisterPacket for a given queue. The program block is per queue,
// but user data and all other SH registers go to the shared register file.
void Liverpool::ApplyShRegCompute(const u32* packet, PM4Header header, u32 queue) {
    const u32 offset = packet[1] & 0xFFFF;
    const u32 declared = header.Count();
    if (offset >= kComputeShOffset && offset <= kComputeShOffset + kComputeProgramDwords) {
        SetShRegCompute(queues[queue].cs_program, packet, header);
        return;
    }
    if (InsideUserDataWindow(offset, declared)) {
        StoreUserData(regs.WriteSpan(Reg::ShBase + offset, declared), packet + 2, declared);
        return;
    }
    const u32 first = Reg::ShBase + offset;
    const u32 count = ClipToFile(first, declared);
    if (count != 0) {
        state_stamp.WriteRegsImmediate(regs.WriteSpan(first, count), packet + 2, count * 4, first);
    }
}

// Consumes consecutive register packets and returns what is left, starting at the first packet it
// did not handle. An empty result means the whole span was consumed; otherwise the caller has to
// deal with the packet at the front.
std::span<const u32> Liverpool::RunRegisterRun(std::span<const u32> span) {
    const u32* at = span.data();
    const u32* const end = span.data() + span.size();
    u64 consumed = 0;
    while (at < end) {
        const PM4Header header{at[0]};
        const u32 size = header.PacketDwords();
        // A packet that is cut off by the span's end is left unconsumed. The test precedes the
        // reads of at[1] and the values.
        if (static_cast<size_t>(end - at) < size) {
            break;
        }
        if (header.Type() == 3) {
            const PM4ItOpcode opcode = header.Opcode();
            const u32 offset = at[1] & 0xFFFF;
            const u32 count = header.Count();
            if (opcode == PM4ItOpcode::SetContextReg) {
                // Plain context registers: no size hint follows, the file holds them.
                const u32 first = Reg::ContextBase + offset;
                // Repeats the common case of ApplyRegisterPacket inline. Any start within the
                // colour target range goes the long way, even where no hint is due, because that
                // function sorts out the slots.
                if (first + count <= kNumRegisters && first != Reg::DbZInfo &&
                    first - Reg::CbColor0Base >= Reg::CbColorStride * Reg::NumColorTargets) {
                    state_stamp.WriteRegs(regs.WriteSpan(first, count), at + 2, count * 4, first);
                } else {
                    ApplyRegisterPacket(at, header, end);
                }
            } else if (opcode == PM4ItOpcode::SetShReg) {
                if (InsideUserDataWindow(offset, count)) {
                    StoreUserData(regs.WriteSpan(Reg::ShBase + offset, count), at + 2, count);
                } else {
                    ApplyRegisterPacket(at, header, end);
                }
            } else if (!(opcode == PM4ItOpcode::Nop && header.Count() == 0)) {
                // Counts which opcode ended the run. The break leaves the loop before at advances,
                // so this packet is the first one in the returned span.
                ++stats.run_breakers[static_cast<u32>(opcode) & 0xFF];
                break;
            }
        } else if (header.Type() != 2) {
            break;
        }
        at += size;
        ++consumed;
        // Tested after a packet is consumed, so a run makes progress even when commands are
        // already pending, and then hands control back after that packet.
        if (num_commands.load(std::memory_order_relaxed) != 0) {
            break;
        }
    }
    if (consumed != 0) {
        stats.register_run_packets += consumed;
        ++stats.register_runs;
    }
    return {at, static_cast<size_t>(end - at)};
}

} // namespace AmdGpu
