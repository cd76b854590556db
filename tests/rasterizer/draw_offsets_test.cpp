// First vertex, first instance and the auto-vertex clamp of a direct draw,
// from the registers and the pipeline's offset user-data slots.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/rasterizer/draw_offsets.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"

namespace {

// Index of user-data slot 0, so slot n is register kVsUserData + n. The cases that name slot 2 or
// 3 get the 0x100 or 5 stored there.
constexpr u32 kVsUserData = 0x2C4C;

TEST(DrawOffsets, FromRegistersUserDataAndTheClamp) {
    struct Case {
        const char* name;
        u32 indx_offset;
        u32 indices;
        // The clamp is expected for 0 as well as 1, but not for 2.
        u32 instances;
        bool fetch;
        // -1 in either slot field means the pipeline has no such offset. The vertex slot counts
        // only when the register offset is 0.
        s32 vertex_slot;
        s32 instance_slot;
        bool indexed;
        bool clamp;
        // In order: vertex offset, instance offset, max_vertices. The last is one past the final
        // vertex, 0x10 + 6 = 0x16, and 0 stands for no clamp.
        Vulkan::DrawOffsets expected;
    } cases[] = {
        {"register offset, clamped", 0x10, 6, 1, true, -1, -1, false, true, {0x10, 0, 0x16}},
        {"user-data offset when the register is 0", 0, 6, 0, true, 2, -1, false, true,
         {0x100, 0, 0x106}},
        {"the register wins over user data", 0x20, 6, 1, true, 2, -1, false, true,
         {0x20, 0, 0x26}},
        {"an instance offset turns the clamp off", 0, 6, 1, true, -1, 3, false, true,
         {0, 5, 0}},
        {"offset + count past 32 bits: no clamp", 0xFFFFFFF0u, 0x20, 1, true, -1, -1, false,
         true, {0xFFFFFFF0u, 0, 0}},
        {"indexed: no clamp", 0x10, 6, 1, true, -1, -1, true, true, {0x10, 0, 0}},
        {"two instances: no clamp", 0x10, 6, 2, true, -1, -1, false, true, {0x10, 0, 0}},
        {"clamp switched off", 0x10, 6, 1, true, -1, -1, false, false, {0x10, 0, 0}},
        {"no fetch: user data ignored", 0, 6, 1, false, 2, 3, false, true, {0, 0, 0}},
        {"slots past the user-data window read nothing", 0, 6, 1, true, 16, 40, false, true,
         {0, 0, 6}},
    };
    auto regs = std::make_unique<AmdGpu::Regs>();
    for (const Case& c : cases) {
        // The rows share one register block, so each starts from zeros and reads 0 from any
        // register not set below.
        std::fill_n(regs->data(), AmdGpu::kNumRegisters, 0u);
        (*regs)[Vulkan::RasterizerRegs::VgtIndxOffset] = c.indx_offset;
        (*regs)[AmdGpu::Reg::VgtNumIndices] = c.indices;
        (*regs)[AmdGpu::Reg::VgtNumInstances] = c.instances;
        (*regs)[kVsUserData + 2] = 0x100;
        (*regs)[kVsUserData + 3] = 5;
        (*regs)[kVsUserData + 16] = 0x777; // the next stage's window
        Vulkan::GraphicsPipelineView pipeline{};
        pipeline.has_vertex_fetch = c.fetch;
        pipeline.vertex_offset_sgpr = c.vertex_slot;
        pipeline.instance_offset_sgpr = c.instance_slot;
        // Slot 16 must yield 0, not the 0x777 stored there, which leaves the clamp at 0 + 6.
        const Vulkan::DrawOffsets got =
            Vulkan::ComputeDrawOffsets(*regs, pipeline, c.indexed, c.clamp);
        EXPECT_EQ(got.vertex_offset, c.expected.vertex_offset) << c.name;
        EXPECT_EQ(got.instance_offset, c.expected.instance_offset) << c.name;
        // For 0xFFFFFFF0 + 0x20 a wrapped sum would be 0x10, below the first vertex, so 0 is
        // expected.
        EXPECT_EQ(got.max_vertices, c.expected.max_vertices) << c.name;
    }
}

} // namespace
