// Type-3 packet headers as the Gnm driver writes them.
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

/// A type-3 header for a packet of body_dwords body words (at least 1).
constexpr u32 Pm4Type3(u32 opcode, u32 body_dwords, u32 low_bits = 0) {
    return 0xC0000000u | ((body_dwords - 1) << 16) | (opcode << 8) | low_bits;
}

/// A NOP whose header covers `total_dwords` (header included, at least 2).
constexpr u32 Pm4NopCovering(u32 total_dwords) {
    return Pm4Type3(0x10, total_dwords - 1);
}

// What a packet writer returns for arguments it refuses.
inline constexpr s32 kRejected = -1;

inline constexpr u32 kOpNop = 0x10;
inline constexpr u32 kOpClearState = 0x12;
inline constexpr u32 kOpContextControl = 0x28;
inline constexpr u32 kOpNumInstances = 0x2F;
inline constexpr u32 kOpAcquireMem = 0x58;
inline constexpr u32 kOpSetContextReg = 0x69;
inline constexpr u32 kOpSetShReg = 0x76;
inline constexpr u32 kOpSetUconfigReg = 0x79;

} // namespace Libraries::GnmDriver
