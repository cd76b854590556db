// The shader-stage register blocks: SET_SH_REG packets for the program and
// its resources, SET_CONTEXT_REG packets for the stage's context registers
// (inside marked NOPs for the update variants) and a NOP filler over the rest
// of the block. The embedded-shader setters write the VS and PS blocks too.
#pragma once

#include <array>
#include <initializer_list>

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

// Block sizes in dwords: a setter needs at least this much space and writes exactly it.
inline constexpr u32 kVsBlockDwords = 29;
inline constexpr u32 kPsBlockDwords = 40;
inline constexpr u32 kCsBlockDwords = 25;
inline constexpr u32 kEsBlockDwords = 20;
inline constexpr u32 kGsBlockDwords = 29;
inline constexpr u32 kHsBlockDwords = 30;
inline constexpr u32 kLsBlockDwords = 23;

/// The first body dword of an update variant's NOP: this or-ed with the register.
inline constexpr u32 kMarkedContextNop = 0xC01E0000;

/// How context-register writes are emitted.
enum class ContextWrites { Set, MarkedNop };

/// Writes packets from cmd[0] on; the caller checked the space.
class RegisterBlockWriter {
public:
    RegisterBlockWriter(u32* cmd, ContextWrites context) : cmd{cmd}, context{context} {}

    void Sh(u32 reg, std::initializer_list<u32> values);
    /// SET_CONTEXT_REG, or the same words inside a marked NOP.
    void Context(u32 reg, std::initializer_list<u32> values);
    /// SET_CONTEXT_REG whatever the block's mode.
    void SetContext(u32 reg, std::initializer_list<u32> values);
    /// A NOP from here to the block's end (header and one 0 body dword written).
    void Filler(u32 block_dwords);

    u32 Position() const {
        return at;
    }

private:
    void Packet(u32 header, u32 first, std::initializer_list<u32> values);

    u32* cmd;
    ContextWrites context;
    u32 at = 0;
};

/// Vertex-stage record words: address, address high, resources 1 and 2, context 0x1B1, 0x1C3, 0x207.
using VsRecord = std::array<u32, 7>;
/// Pixel-stage record words, in the record's order.
using PsRecord = std::array<u32, 12>;

/// The VS block with resource word 1 already modified.
void WriteVsBlock(u32* cmd, const VsRecord& regs, u32 resource1, ContextWrites context);
void WritePsBlock(u32* cmd, const PsRecord& regs, ContextWrites context);

} // namespace Libraries::GnmDriver
