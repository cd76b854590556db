// PM4 packets: the header word every packet starts with and the type-3
// opcodes (pm4_opcodes.inc). Packets are runs of 32-bit words; word 0 is the
// header, word k the k-th word after it.
//
//   const PM4Header header{words[0]};
//   if (header.Type() == 3 && header.Opcode() == PM4ItOpcode::Nop) { ... }
//   words = words.subspan(header.PacketDwords());
#pragma once

#include "gpu/shim/types.h"

namespace AmdGpu {

enum class PM4ItOpcode : u32 {
#define KS_PM4_OPCODE(name, value) name = value,
#include "gpu/video_core/amdgpu/pm4_opcodes.inc"
#undef KS_PM4_OPCODE
};

/// Name of a known opcode ("SetContextReg"); "Unknown" otherwise.
const char* OpcodeName(PM4ItOpcode opcode);

struct PM4Header {
    u32 raw = 0;

    /// Packet type, bits 31..30 (0 and 1 unsupported, 2 filler, 3 command).
    constexpr u32 Type() const {
        return raw >> 30;
    }
    /// Type 3: body words minus one (bits 29..16).
    constexpr u32 Count() const {
        return (raw >> 16) & 0x3FFF;
    }
    constexpr PM4ItOpcode Opcode() const {
        return static_cast<PM4ItOpcode>((raw >> 8) & 0xFF);
    }
    /// Bit 1: the packet is aimed at the compute shader stage.
    constexpr bool ShaderType() const {
        return (raw & 2) != 0;
    }
    /// Bit 0: a predicated packet.
    constexpr bool Predicate() const {
        return (raw & 1) != 0;
    }
    /// Words of the whole packet: 1 for a type-2 filler, else Count() + 2.
    constexpr u32 PacketDwords() const {
        return Type() == 2 ? 1 : Count() + 2;
    }
    /// Type 0: first register (bits 15..0) and register count (bits 29..16 plus 1).
    constexpr u32 Type0BaseReg() const {
        return raw & 0xFFFF;
    }
    constexpr u32 Type0Count() const {
        return Count() + 1;
    }
};

/// The header of a type-3 packet with `body_dwords` words after the header.
constexpr u32 Type3Header(PM4ItOpcode opcode, u32 body_dwords, bool predicate = false,
                          bool compute = false) {
    return (3u << 30) | (((body_dwords - 1) & 0x3FFF) << 16) | (static_cast<u32>(opcode) << 8) |
           (compute ? 2u : 0u) | (predicate ? 1u : 0u);
}

/// A one-word type-2 filler packet.
inline constexpr u32 kType2Filler = 0x80000000u;

/// The one-word-body NOP the Gnm driver places behind target set-ups; its
/// body word is the target's size hint.
inline constexpr u32 kSizeHintNopHeader = 0xC0001000u;

/// Marker ids of NOP packets.
inline constexpr u32 kMarkerPush = 0x68750001u;
inline constexpr u32 kMarkerPop = 0x68750002u;
inline constexpr u32 kMarkerColor = 0x6875000Eu;
inline constexpr u32 kMarkerFlip = 0x68750776u;

/// An address of two packet words: low | (high & 0xFFFF) << 32.
constexpr u64 Address48(u32 low, u32 high) {
    return u64{low} | (u64{high & 0xFFFF} << 32);
}
/// A 64-bit value of two consecutive packet words.
constexpr u64 Value64(u32 low, u32 high) {
    return u64{low} | (u64{high} << 32);
}

} // namespace AmdGpu
