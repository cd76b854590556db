// Rules of single packets that need no command-processor state: the words a
// packet must have, the WAIT_REG_MEM comparison, fence values and the GPU clock.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/pm4_header.h"

namespace AmdGpu {

/// Words (header included) a type-3 packet of the opcode needs for the fixed
/// fields the command processor reads from it; a shorter packet is skipped
/// with an error instead of reading past its end. 1 for opcodes without
/// fixed fields and for unknown ones.
u32 PacketFieldDwords(PM4ItOpcode opcode);
/// The error line for a packet shorter than PacketFieldDwords asks.
void LogShortPacket(PM4Header header);

/// WAIT_REG_MEM: (value & mask) compared with reference by function 0..6
/// (0 always, 1 <, 2 <=, 3 ==, 4 !=, 5 >=, 6 >); 7 is a stop.
bool WaitRegMemCompare(u32 function, u32 value, u32 mask, u32 reference);

/// The emulated GPU core clock in Hz.
constexpr u64 GpuCoreClockFrequency(bool neo_mode) {
    return neo_mode ? 911000000ull : 800000000ull;
}

/// floor(tsc * gpu_frequency / tsc_frequency) without overflow.
constexpr u64 GpuClockTicks(u64 tsc, u64 tsc_frequency, u64 gpu_frequency) {
    const u64 whole = tsc / tsc_frequency;
    const u64 part = tsc % tsc_frequency;
    return whole * gpu_frequency + (gpu_frequency / tsc_frequency) * part +
           ((gpu_frequency % tsc_frequency) * part) / tsc_frequency;
}

/// A fence value by data select: 1 the 32-bit data, 2 the 64-bit data, 3 the
/// host clock in nanoseconds, 4 the GPU clock. Its size in bytes through
/// `bytes` (0 for select 0). Selects above 4 are the caller's to reject.
u64 FenceValue(u32 data_select, u32 data_lo, u32 data_hi, bool neo_mode, u32& bytes);

} // namespace AmdGpu
