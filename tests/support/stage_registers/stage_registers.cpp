/*
 * Keeps graphics and compute state apart: graphics stages write through Set into the heap-held
 * register array, while compute writes into compute_.words. Inputs hands out pointers to both
 * without copying them, so the file has to outlive their use.
 */
#include "stage_registers/stage_registers.h"

#include <cassert>

namespace ks::test {

StageRegisterFile::StageRegisterFile() : regs_{std::make_unique<AmdGpu::Regs>()} {}

void StageRegisterFile::SetProgram(Shader::HwStage stage, u64 address, u32 rsrc1, u32 rsrc2) {
    assert(address % 256 == 0);
    // The registers take the address in 256-byte units, low word first: 0x10000 is written as
    // 0x100, then 0.
    const u64 field = address >> 8;
    if (stage == Shader::HwStage::Compute) {
        compute_.words[Vulkan::kComputeProgramWord] = static_cast<u32>(field);
        compute_.words[Vulkan::kComputeProgramWord + 1] = static_cast<u32>(field >> 32);
        compute_.words[Vulkan::kComputeRsrc1Word] = rsrc1;
        compute_.words[Vulkan::kComputeRsrc2Word] = rsrc2;
        return;
    }
    const u32 base = Vulkan::ProgramRegisterBase(stage);
    Set(base, static_cast<u32>(field));
    Set(base + 1, static_cast<u32>(field >> 32));
    Set(base + 2, rsrc1);
    Set(base + 3, rsrc2);
}

void StageRegisterFile::SetUserData(Shader::HwStage stage, u32 first, std::span<const u32> words) {
    // Words past register 15 are dropped: four words from first = 14 write only 14 and 15.
    for (u32 i = 0; i < words.size() && first + i < 16; ++i) {
        if (stage == Shader::HwStage::Compute) {
            compute_.words[Vulkan::kComputeUserDataWord + first + i] = words[i];
        } else {
            // User data starts after the four program registers, at base + 4.
            Set(Vulkan::ProgramRegisterBase(stage) + 4 + first + i, words[i]);
        }
    }
}

void StageRegisterFile::SetThreads(u32 x, u32 y, u32 z) {
    compute_.words[Vulkan::kComputeNumThreadWord] = x;
    compute_.words[Vulkan::kComputeNumThreadWord + 1] = y;
    compute_.words[Vulkan::kComputeNumThreadWord + 2] = z;
}

Vulkan::RuntimeInputs StageRegisterFile::Inputs() const {
    Vulkan::RuntimeInputs inputs;
    inputs.regs = regs_.get();
    inputs.compute = &compute_;
    return inputs;
}

} // namespace ks::test
