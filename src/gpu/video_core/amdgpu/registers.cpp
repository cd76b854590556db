#include "gpu/video_core/amdgpu/registers.h"

#include <algorithm>
#include <bit>

namespace AmdGpu {
namespace {

/// Power-on values of registers 0xA080..0xA0D4.
constexpr u32 kArrayDefaultFirst = 0xA080;

constexpr std::array<u32, 85> MakeArrayDefaults() {
    std::array<u32, 85> values{};
    values[0x00] = 0;                                  // window offset
    values[0x01] = 0x80000000;                         // window scissor top-left
    values[0x02] = 0x40004000;                         // window scissor bottom-right
    values[0x03] = 0xDEADBEEF;
    for (u32 pair = 0; pair < 4; ++pair) {             // clip rectangles
        values[0x04 + 2 * pair] = 0;
        values[0x05 + 2 * pair] = 0x40004000;
    }
    values[0x0C] = 0xAA99AAAA;
    values[0x0D] = 0;
    values[0x0E] = 0xDEADBEEF;
    values[0x0F] = 0xDEADBEEF;
    values[0x10] = 0x80000000;                         // generic scissor
    values[0x11] = 0x40004000;
    values[0x12] = 0;
    values[0x13] = 0;
    for (u32 vp = 0; vp < 16; ++vp) {                  // viewport scissors
        values[0x14 + 2 * vp] = 0x80000000;
        values[0x15 + 2 * vp] = 0x40004000;
    }
    for (u32 vp = 0; vp < 16; ++vp) {                  // viewport depth range 0.0 .. 1.0
        values[0x34 + 2 * vp] = 0;
        values[0x35 + 2 * vp] = 0x3F800000;
    }
    values[0x54] = 0x2A00161A;
    return values;
}

constexpr std::array<u32, 85> kArrayDefaults = MakeArrayDefaults();

struct SingleDefault {
    u32 index;
    u32 value;
};

constexpr SingleDefault kSingleDefaults[] = {
    {0xA00D, 0x40004000}, {0xA1B6, 2},          {0xA204, 0x00090000}, {0xA205, 4},
    {0xA295, 0x100},      {0xA296, 0x80},       {0xA297, 2},          {0xA2AA, 0x1000},
    {0xA2F7, 0x1000},     {0xA2F9, 5},          {0xA2FA, 0x3F800000}, {0xA2FB, 0x3F800000},
    {0xA2FC, 0x3F800000}, {0xA2FD, 0x3F800000}, {0xA316, 0xE},        {0xA317, 0x10},
};

} // namespace

void Regs::SetDefaults() {
    // A block nobody wrote since the last reset already holds its power-on
    // values; the others are zeroed, then every power-on value is stored
    // again (a no-op in the untouched blocks).
    u32 reset = 0;
    for (u32 word = 0; word < written.size(); ++word) {
        for (u64 bits = written[word]; bits != 0; bits &= bits - 1) {
            const u32 block = word * 64 + static_cast<u32>(std::countr_zero(bits));
            if (block < kBlocks) {
                std::fill_n(reg.begin() + block * kBlockRegs, kBlockRegs, 0u);
                reset += kBlockRegs;
            }
        }
    }
    written.fill(0);
    last_reset_registers = reset;
    std::copy(kArrayDefaults.begin(), kArrayDefaults.end(), reg.begin() + kArrayDefaultFirst);
    for (const SingleDefault& entry : kSingleDefaults) {
        reg[entry.index] = entry.value;
    }
}

} // namespace AmdGpu
