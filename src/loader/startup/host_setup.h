#pragma once
// Preparing the host process before anything of the game is touched.

#include <cstddef>

namespace ks {

inline constexpr unsigned kGuestMxcsr = 0x9FC0;  // FTZ, DAZ, all masked, nearest
inline constexpr unsigned short kGuestFpuControl = 0x37F;

// Unbuffered standard output and error, the floating-point control state the
// game expects, and the fault dispatcher. Returns the page size.
size_t PrepareHostProcess();

// Loads MXCSR and the x87 control word with the values above.
void SetGuestFloatingPointState();

}  // namespace ks
