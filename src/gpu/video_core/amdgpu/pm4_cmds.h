// Rules of single packets that need no command-processor state: the
// WAIT_REG_MEM comparison, fence values and the GPU clock.
#pragma once

#include "gpu/shim/types.h"

namespace AmdGpu {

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
