#pragma once

// A register file for tests of the shader programs and later GPU work: the
// stages' program registers, user data and named context registers, over
// the descriptor packers of shader_records.
//
//   StageRegisterFile file;
//   file.SetProgram(HwStage::Fragment, 0x10000, rsrc1, rsrc2);
//   file.SetUserData(HwStage::Fragment, 0, PackBuffer({...}).words);
//   file.Set(StageReg::PsInputEna, 2);
//   auto inputs = file.Inputs();

#include <memory>
#include <span>

#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"

namespace ks::test {

class StageRegisterFile {
public:
    StageRegisterFile();

    void Set(u32 reg, u32 value) {
        (*regs_)[reg] = value;
    }
    u32 Get(u32 reg) const {
        return (*regs_)[reg];
    }
    /// Program address (256-byte aligned) and resource registers of a stage.
    void SetProgram(Shader::HwStage stage, u64 address, u32 rsrc1, u32 rsrc2);
    /// User-data words from `first` (0-15).
    void SetUserData(Shader::HwStage stage, u32 first, std::span<const u32> words);
    void SetThreads(u32 x, u32 y, u32 z);

    /// The record inputs over this file; the caller adds the rest.
    Vulkan::RuntimeInputs Inputs() const;

private:
    std::unique_ptr<AmdGpu::Regs> regs_;
    AmdGpu::ComputeProgram compute_{};
};

} // namespace ks::test
