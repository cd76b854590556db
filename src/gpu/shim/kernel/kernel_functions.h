// Kernel functions that GPU-side code calls directly. Time and errno come
// from the runtime's kernel emulation; Neo mode and the SDK version are the
// GPU library's own answers.
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::Kernel {

u64 sceKernelGetTscFrequency();
/// The time-stamp counter, read between two load fences.
u64 sceKernelReadTsc();
/// Microseconds since the runtime started.
u64 sceKernelGetProcessTime();
/// Nanoseconds since the runtime started.
u64 sceKernelGetProcessTimeCounter();
u64 sceKernelGetProcessTimeCounterFrequency();

/// 1 when KS_NEO_MODE is set and does not begin with "0"; read once, the first
/// answer is printed ("[KS GPU] sceKernelIsNeoMode -> %d").
s32 sceKernelIsNeoMode();
s32 sceKernelHasNeoMode();
/// The rule behind sceKernelIsNeoMode, for a value of KS_NEO_MODE (null: unset).
bool NeoModeFromValue(const char* value);

/// The SDK version the game was compiled with (set by the library's start).
void SetCompiledSdkVersion(u32 version);
/// 0 with the version stored, 0x80020016 for a null out.
s32 sceKernelGetCompiledSdkVersion(u32* out);

/// Sleeps the microseconds (resumed after signals); always 0.
s32 sceKernelUsleep(u32 microseconds);

/// The calling guest thread's errno.
s32* __Error();

} // namespace Libraries::Kernel
