// The emulated GPU's register file: 0xD000 32-bit registers addressed by
// their dword offsets, the compute-shader block every queue keeps for
// itself, and the render-target size hints.
//
//   regs[Reg::VgtNumIndices] = count;
//   regs.SetDefaults();                 // CLEAR_STATE
//
// The command processor is the only writer; everything runs on its thread.
#pragma once

#include <array>

#include "gpu/shim/front/liverpool_interface.h"
#include "gpu/shim/types.h"

namespace AmdGpu {

/// Register offsets (dword indices) named by their AMD names.
namespace Reg {
inline constexpr u32 ConfigBase = 0x2000;
inline constexpr u32 ShBase = 0x2C00;
inline constexpr u32 ContextBase = 0xA000;
inline constexpr u32 UconfigBase = 0xC000;

inline constexpr u32 DbDepthView = 0xA002;
inline constexpr u32 DbHtileBase = 0xA005;
inline constexpr u32 DbZInfo = 0xA010;            ///< first of the 8 depth-target registers
inline constexpr u32 CbColor0Base = 0xA318;       ///< colour target i at + 15 * i
inline constexpr u32 CbColor0Cmask = 0xA31F;      ///< CMASK address of target i at + 15 * i
inline constexpr u32 CbColorStride = 15;
inline constexpr u32 NumColorTargets = 8;
inline constexpr u32 VgtDmaBaseHi = 0xA1F9;
inline constexpr u32 VgtDmaBase = 0xA1FA;
inline constexpr u32 VgtDrawInitiator = 0xA1FC;
inline constexpr u32 VgtDmaMaxSize = 0xA29E;
inline constexpr u32 VgtDmaIndexType = 0xA29F;
inline constexpr u32 CpStrmoutCntl = 0xC03F;
inline constexpr u32 VgtPrimitiveType = 0xC242;
inline constexpr u32 VgtNumIndices = 0xC24C;
inline constexpr u32 VgtNumInstances = 0xC24D;
} // namespace Reg

/// SH offsets 0x200..0x24F: the compute-shader registers, kept per queue.
inline constexpr u32 kComputeShOffset = 0x200;
inline constexpr u32 kComputeProgramDwords = 80;
/// SH offsets below this may lie in a user-data window.
inline constexpr u32 kUserDataShEnd = 0x160;

/// The register file. CLEAR_STATE resets only the blocks of registers
/// written since the last reset: every write marks its block (a write
/// through the mutable operator[], WriteSpan or data()), and an unmarked
/// block still holds its power-on values.
class Regs {
public:
    static constexpr u32 kBlockRegs = 256;
    static constexpr u32 kBlocks = kNumRegisters / kBlockRegs;
    static_assert(kNumRegisters % kBlockRegs == 0);

    /// Mutable access marks the register's block as written.
    u32& operator[](u32 index) {
        MarkBlock(index / kBlockRegs);
        return reg[index];
    }
    u32 operator[](u32 index) const {
        return reg[index];
    }
    /// Registers [first, first + count) for writing; count >= 1 and the
    /// range inside the file.
    u32* WriteSpan(u32 first, u32 count) {
        for (u32 block = first / kBlockRegs; block <= (first + count - 1) / kBlockRegs; ++block) {
            MarkBlock(block);
        }
        return reg.data() + first;
    }
    /// The whole file for writing (every block counts as written).
    u32* data() {
        written.fill(~u64{0});
        return reg.data();
    }
    const u32* data() const {
        return reg.data();
    }
    const std::array<u32, kNumRegisters>& Array() const {
        return reg;
    }

    /// Zeroes the file and loads the power-on values of CLEAR_STATE.
    void SetDefaults();
    /// Registers the last SetDefaults reset (whole blocks).
    u32 LastResetRegisters() const {
        return last_reset_registers;
    }

private:
    void MarkBlock(u32 block) {
        written[block / 64] |= u64{1} << (block % 64);
    }

    std::array<u32, kNumRegisters> reg{};
    /// Blocks written since the last reset; all at first, as the zeroed file
    /// does not yet hold the power-on values.
    std::array<u64, (kBlocks + 63) / 64> written = MakeAllWritten();
    u32 last_reset_registers = 0;

    static constexpr std::array<u64, (kBlocks + 63) / 64> MakeAllWritten() {
        std::array<u64, (kBlocks + 63) / 64> all{};
        all.fill(~u64{0});
        return all;
    }
};

/// One queue's compute-shader registers (SH 0x200..0x24F).
struct ComputeProgram {
    std::array<u32, kComputeProgramDwords> words{};

    /// Word 0, bit 0: compute shader enable.
    u32 DispatchInitiator() const {
        return words[0];
    }
    bool DispatchEnabled() const {
        return (words[0] & 1) != 0;
    }
    u32 DimX() const {
        return words[1];
    }
    u32 DimY() const {
        return words[2];
    }
    u32 DimZ() const {
        return words[3];
    }
};

/// A render target's size hint: width bits 15..0, height bits 31..16; 0 none.
struct CbDbExtent {
    u32 raw = 0;
    u32 Width() const {
        return raw & 0xFFFF;
    }
    u32 Height() const {
        return raw >> 16;
    }
    bool operator==(const CbDbExtent&) const = default;
};

} // namespace AmdGpu
