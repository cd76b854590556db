// The graphics key from the register file: golden bytes at their offsets,
// colour targets, sample fix-ups and the stage plans of the stages-enable
// register.
#include <cstring>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"

namespace {

using Vulkan::GraphicsPipelineKey;
using Vulkan::KeyDeviceFeatures;
namespace KeyReg = Vulkan::KeyReg;

template <typename T>
T At(const GraphicsPipelineKey& key, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const u8*>(&key) + offset, sizeof(T));
    return value;
}

u32 ColorReg(u32 target, u32 word) {
    return KeyReg::CbColor0Base + 15 * target + word;
}

/// An 8_8_8_8 unorm target i (data format 10, number type 0, standard swap).
void AddTarget(AmdGpu::Regs& regs, u32 i, u32 samples_log2 = 0) {
    regs[ColorReg(i, 0)] = 0x1000 + i;
    regs[ColorReg(i, 4)] = 10u << 2;
    regs[ColorReg(i, 5)] = samples_log2 << 15;
    regs[KeyReg::CbTargetMask] |= 0xFu << (4 * i);
}

struct KeyTest : ::testing::Test {
    KeyTest() {
        regs[KeyReg::CbColorControl] = (1u << 4) | (0xCCu << 16);
        key.Clear();
    }
    bool Fill() {
        std::string error;
        return Vulkan::FillKeyFromRegisters(regs, features, key, &error);
    }
    AmdGpu::Regs regs{};
    KeyDeviceFeatures features{};
    GraphicsPipelineKey key;
};

TEST_F(KeyTest, RegisterFieldsLandAtTheirOffsets) {
    regs[KeyReg::DbZReadBase] = 0x100;
    regs[KeyReg::DbZInfo] = 3 | (2u << 2);          // Z format 3, 4 samples
    regs[KeyReg::DbStencilReadBase] = 0x200;
    regs[KeyReg::DbStencilInfo] = 1;
    regs[KeyReg::VgtPrimitiveType] = 4;              // triangle list
    regs[KeyReg::PaClClipCntl] = 1u << 19;           // depth range 0..1
    regs[KeyReg::PaSuScModeCntl] = 1u << 19;         // provoking vertex last
    regs[KeyReg::VgtShaderStagesEn] = 1u << 2;       // hull on
    regs[KeyReg::VgtLsHsConfig] = 5u << 8;
    regs[KeyReg::CbShaderMask] = 0xF;
    AddTarget(regs, 0);
    regs[KeyReg::SpiShaderColFormat] = 9;            // export format of target 0
    ASSERT_TRUE(Fill());

    EXPECT_EQ(At<u32>(key, 176), 5u);                         // patch control points
    EXPECT_EQ(At<u32>(key, 184), 10u | (9u << 13));           // data format, export format
    EXPECT_EQ(At<u32>(key, 188), 0x07060504u);                // R G B A selects
    EXPECT_EQ(At<u32>(key, 312), 0xFu);                       // shader colour mask
    EXPECT_EQ(At<u32>(key, 316), 0xCCu);                      // ROP3 copy
    EXPECT_EQ(At<u8>(key, 320), 4u);                          // num samples
    EXPECT_EQ(At<u8>(key, 321), 4u);                          // depth samples
    EXPECT_EQ(At<u32>(key, 336), 3u | 4u | 8u);               // Z format, stencil, clamp
    EXPECT_EQ(At<u32>(key, 340), 4u | (2u << 5) | (1u << 7) | (1u << 8) | (1u << 9));
    EXPECT_EQ(At<u16>(key, 330), 0u);                         // padding stays zero

    // Viewport clamp disabled and both clip planes off.
    regs[KeyReg::DbRenderOverride] = 1u << 16;
    regs[KeyReg::PaClClipCntl] = (1u << 26) | (1u << 27);
    regs[KeyReg::PaSuScModeCntl] = (1u << 3) | (1u << 5);     // polygon mode on, lines
    key.Clear();
    ASSERT_TRUE(Fill());
    EXPECT_EQ(key.depth_stencil, 3u | 4u);
    EXPECT_EQ(key.raster_state, 4u | (1u << 5));
}

// An sRGB target the device renders into its unorm twin carries the sRGB
// conversion, which the shader applies on export; one it renders as sRGB,
// or a unorm target, carries none.
TEST_F(KeyTest, SrgbTargetsHeldInTheirTwinAreEncodedByTheShader) {
    struct Row {
        const char* name;
        u32 data_format;
        u32 number_type; // 0 unorm, 6 sRGB
        u64 held_in_twin;
        u32 conversion;
    };
    const Row rows[] = {
        {"R8 sRGB held as unorm", 1, 6, 1u << 1, 7},
        {"R8G8 sRGB held as unorm", 3, 6, (1u << 1) | (1u << 3), 7},
        {"R8 sRGB rendered as sRGB", 1, 6, 1u << 3, 0},
        {"R8G8B8A8 sRGB rendered as sRGB", 10, 6, (1u << 1) | (1u << 3), 0},
        {"R8 unorm beside an R8 sRGB held as unorm", 1, 0, 1u << 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        regs = {};
        regs[KeyReg::CbColorControl] = (1u << 4) | (0xCCu << 16);
        AddTarget(regs, 0);
        regs[ColorReg(0, 4)] = (row.data_format << 2) | (row.number_type << 8);
        features.srgb_targets_encoded_by_shader = row.held_in_twin;
        key.Clear();
        ASSERT_TRUE(Fill());
        EXPECT_EQ(key.color_targets[0].DataFormat(), row.data_format);
        EXPECT_EQ(key.color_targets[0].NumberConversion(), row.conversion);
    }
}

// A plane is rendered when its format and its read base are both set: the
// key's attachment formats follow the rule the draw's attachments and the
// texture cache's image follow (AmdGpu::DepthBuffer::HasDepth, HasStencil).
TEST_F(KeyTest, DepthAndStencilPlanesNeedAFormatAndABase) {
    struct Row {
        const char* name;
        u32 z_format;
        u32 z_base;
        u32 stencil_format;
        u32 stencil_base;
        u32 depth_stencil; // without the clamp bit
    };
    const Row rows[] = {
        {"Z32_FLOAT and S8", 3, 0x100, 1, 0x200, 3 | 4},
        {"Z32_FLOAT, a stencil format with a zero base", 3, 0x100, 1, 0, 3},
        {"stencil only (Z_INVALID)", 0, 0x100, 1, 0x200, 4},
        {"stencil only (Z16 without a base)", 1, 0, 1, 0x200, 4},
        {"neither", 0, 0x100, 0, 0x200, 0},
    };
    for (const Row& row : rows) {
        regs[KeyReg::DbZInfo] = row.z_format | (2u << 2); // 4 samples
        regs[KeyReg::DbZReadBase] = row.z_base;
        regs[KeyReg::DbStencilInfo] = row.stencil_format;
        regs[KeyReg::DbStencilReadBase] = row.stencil_base;
        key.Clear();
        ASSERT_TRUE(Fill()) << row.name;
        EXPECT_EQ(key.depth_stencil & 7, row.depth_stencil) << row.name;
        EXPECT_EQ(key.depth_samples, row.depth_stencil != 0 ? 4u : 1u) << row.name;
    }
}

TEST_F(KeyTest, ShaderOutputsDecideTheAttachments) {
    AddTarget(regs, 0);
    AddTarget(regs, 1);
    AddTarget(regs, 2);
    regs[KeyReg::CbBlend0Control + 2] = (1u << 30) | 0x0102;
    ASSERT_TRUE(Fill());
    key.mrt_mask = 0b101;
    Vulkan::FinishColorTargets(regs, features, key);
    EXPECT_EQ(key.num_color_attachments, 3u);
    EXPECT_EQ(key.color_targets[1].format, 0u);
    EXPECT_EQ(key.color_targets[1].swizzle, 0u);
    EXPECT_NE(key.color_targets[0].format, 0u);
    EXPECT_EQ(key.write_masks[0], 0xFu);
    EXPECT_EQ(key.write_masks[1], 0u);
    EXPECT_EQ(key.blend_controls[2], (1u << 30) | 0x0102u);
    EXPECT_EQ(key.blend_controls[0], 0u);

    // No shader outputs: no attachments and nothing of the targets' blending.
    key.Clear();
    ASSERT_TRUE(Fill());
    Vulkan::FinishColorTargets(regs, features, key);
    EXPECT_EQ(key.num_color_attachments, 0u);
    EXPECT_EQ(key.blend_controls[2], 0u);
}

TEST_F(KeyTest, MixedSampleCountsFallBackToTheDepthCount) {
    AddTarget(regs, 0, 1);
    AddTarget(regs, 1, 2);
    struct Row {
        bool amd_mixed;
        u8 expect0;
        u8 expect1;
        u8 expect_num;
    };
    for (const Row row : {Row{false, 1, 1, 1}, Row{true, 2, 4, 4}}) {
        features.amd_mixed_attachment_samples = row.amd_mixed;
        key.Clear();
        ASSERT_TRUE(Fill());
        key.mrt_mask = 0b11;
        Vulkan::FinishColorTargets(regs, features, key);
        EXPECT_EQ(key.color_samples[0], row.expect0) << row.amd_mixed;
        EXPECT_EQ(key.color_samples[1], row.expect1) << row.amd_mixed;
        EXPECT_EQ(key.num_samples, row.expect_num) << row.amd_mixed;
    }
}

TEST(StagePlan, StagesEnableValues) {
    struct Row {
        u32 value;
        bool tessellation;
        bool geometry;
        bool ok;
        u32 count;
        const char* warning;
    };
    const Row rows[] = {
        {0, false, false, true, 1, ""},
        {0x45, false, false, false, 0, ""},
        {0x45, true, false, true, 3, ""},
        {0xB0, false, false, false, 0, "Geometry shader stage unsupported, skipping"},
        {0xB0, false, true, true, 2, ""},
        {0xAD, true, true, true, 4, ""},
        {0x99, true, true, false, 0, "unimplemented shader stage 153"},
    };
    for (const Row& row : rows) {
        AmdGpu::Regs regs{};
        regs[KeyReg::VgtShaderStagesEn] = row.value;
        const auto plan = Vulkan::PlanStages(regs, {.tessellation = row.tessellation,
                                                    .geometry = row.geometry});
        EXPECT_EQ(plan.ok, row.ok) << row.value;
        EXPECT_EQ(plan.count, row.count) << row.value;
        EXPECT_EQ(plan.warning, row.warning) << row.value;
    }
    AmdGpu::Regs regs{};
    regs[KeyReg::VgtShaderStagesEn] = 0xB0;
    regs[KeyReg::VgtStrmoutConfig] = 1;
    EXPECT_EQ(Vulkan::PlanStages(regs, {.geometry = true}).warning,
              "Geometry shader features unsupported, skipping");
}

} // namespace
