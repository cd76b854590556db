#pragma once

// A draw into a colour target for end-to-end tests and benchmarks whose
// programs the caller placed in guest memory: one full-screen triangle into
// an R32 target, every pixel taking a word of the pixel stage's user data,
// over the target's columns left of a scissor.
//
//   AppendR32TargetDraw(dcb, {.vertex_program = vs, .pixel_program = ps,
//                             .vertices = triangle, .address = target,
//                             .tile_mode = 14, .width = 64, .height = 64,
//                             .pitch = 128, .rows = 64, .value = 7,
//                             .covered = 32});

#include <bit>
#include <vector>

#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "pm4/pm4_builder.h"
#include "shader_records/descriptors.h"
#include "stage_registers/plain_draw_state.h"
#include "stage_registers/stage_registers.h"

namespace ks::test {

struct R32TargetDraw {
    /// Loads xyzw from the V# in user data 0-3, exports pos0 and param0.
    u64 vertex_program = 0;
    /// Exports the word in user data 0 to mrt0.
    u64 pixel_program = 0;
    /// Three xyzw float vertices covering the target.
    u64 vertices = 0;
    u64 address = 0;
    u32 tile_mode = 8;
    /// The texels, and the pitch and rows the layout pads them to.
    u32 width = 0;
    u32 height = 0;
    u32 pitch = 0;
    u32 rows = 0;
    u32 value = 0;
    /// Columns drawn, from the left.
    u32 covered = 0;
    /// Vertices the V# holds.
    u32 vertex_records = 3;
    /// When set, the draw is DRAW_INDIRECT of the 16-byte record there, or
    /// with `indirect_count` DRAW_INDIRECT_COUNT_MULTI of up to one record,
    /// its count read from that dword.
    u64 indirect_record = 0;
    u64 indirect_count = 0;
    /// When set (and no indirect record), DRAW_INDEX_2 of three 16-bit
    /// indices read from there.
    u64 indices = 0;
    /// CB_COLOR0_INFO (format and number type) and SPI_SHADER_COL_FORMAT:
    /// a 32-bit uint target taking 32-bit ABGR.
    u32 color_info = (4u << 2) | (4u << 8);
    u32 col_format = 9;
};

/// Appends the draw's registers, without the draw: a caller sets more
/// registers (blending, masks, more targets) before its own draw packet. The
/// target's set-up is written again with the texels' extent behind it as its
/// size hint (the slice always written, so that a larger target's does not
/// stay).
inline void AppendR32TargetState(Pm4Builder& b, const R32TargetDraw& draw) {
    using namespace Vulkan::RasterizerRegs;
    using Shader::HwStage;
    StageRegisterFile file;
    file.SetProgram(HwStage::Vertex, draw.vertex_program, 0x0F, 4u << 1);
    file.SetProgram(HwStage::Fragment, draw.pixel_program, 0x0F, 1u << 1);
    const AmdGpu::Buffer vsharp = Shader::Testing::PackBuffer(
        {.base = draw.vertices, .stride = 16, .num_records = draw.vertex_records,
         .nfmt = AmdGpu::NumberFormat::Float, .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
    file.SetUserData(HwStage::Vertex, 0, vsharp.words);
    file.SetUserData(HwStage::Fragment, 0, std::vector<u32>{draw.value});
    file.Set(Vulkan::StageReg::PsInputEna, 2);
    file.Set(Vulkan::StageReg::PsInputAddr, 2);
    file.Set(0xA1C5, draw.col_format); // SPI_SHADER_COL_FORMAT of target 0
    const u32 cb = AmdGpu::Reg::CbColor0Base;
    const u32 slice = draw.pitch * draw.rows / 64 - 1;
    file.Set(cb + AmdGpu::ColorBuffer::Base, static_cast<u32>(draw.address >> 8));
    file.Set(cb + AmdGpu::ColorBuffer::Pitch, draw.pitch / 8 - 1);
    file.Set(cb + AmdGpu::ColorBuffer::Slice, slice);
    file.Set(cb + AmdGpu::ColorBuffer::Info, draw.color_info);
    file.Set(cb + AmdGpu::ColorBuffer::Attrib, draw.tile_mode);
    SetPlainDrawState(file);
    const float viewport[] = {draw.width / 2.0f,  draw.width / 2.0f, draw.height / 2.0f,
                              draw.height / 2.0f, 1.0f,              0.0f};
    for (u32 i = 0; i < 6; ++i) {
        file.Set(PaClVportXscale + i, std::bit_cast<u32>(viewport[i]));
    }
    file.Set(PaScScreenScissorBr, (draw.height << 16) | draw.covered);
    file.Set(PaScWindowScissorBr, 0x40004000);
    file.Set(PaScGenericScissorBr, 0x40004000);
    b.SetRegisters(*file.Inputs().regs);
    const AmdGpu::Regs& regs = *file.Inputs().regs;
    std::vector<u32> words(14);
    for (u32 i = 0; i < words.size(); ++i) {
        words[i] = regs[cb + i];
    }
    words[AmdGpu::ColorBuffer::Slice] = slice;
    b.SetContextReg(cb - AmdGpu::Reg::ContextBase, words)
        .SizeHint((draw.height << 16) | draw.width);
}

/// Appends the draw's registers and the draw.
inline void AppendR32TargetDraw(Pm4Builder& b, const R32TargetDraw& draw) {
    AppendR32TargetState(b, draw);
    if (draw.indirect_record == 0 && draw.indices != 0) {
        b.Packet(AmdGpu::PM4ItOpcode::IndexType, {0});
        b.DrawIndex2(3, draw.indices, 3);
        return;
    }
    if (draw.indirect_record == 0) {
        b.DrawIndexAuto(3);
        return;
    }
    b.Packet(AmdGpu::PM4ItOpcode::SetBase, {1, static_cast<u32>(draw.indirect_record),
                                            static_cast<u32>(draw.indirect_record >> 32), 0});
    if (draw.indirect_count == 0) {
        b.Packet(AmdGpu::PM4ItOpcode::DrawIndirect, {0, 0, 0, 2});
        return;
    }
    b.Packet(AmdGpu::PM4ItOpcode::DrawIndirectCountMulti,
             {0, 0, 0, 1u << 30, 1, static_cast<u32>(draw.indirect_count),
              static_cast<u32>(draw.indirect_count >> 32), 16, 2});
}

} // namespace ks::test
