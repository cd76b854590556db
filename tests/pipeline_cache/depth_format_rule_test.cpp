// One depth-format rule for a depth target's image and for the pipelines
// that draw into it: from the same depth-target registers, the texture
// cache's image format and the pipeline's depth attachment format (or its
// refusal) agree on every device, whatever planes the target has.
#include <optional>

#include <gtest/gtest.h>

#include "format_support/fake_format_support.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/image_create_info.h"
#include "gpu/video_core/texture_cache/image_description.h"

namespace {

using F = vk::Format;
using AmdGpu::DepthBuffer;

enum class Planes { None, Z16, Z16S8, Z32F, Z32FS8, StencilOnly };

const char* Name(Planes p) {
    constexpr const char* names[] = {"no depth target", "Z16", "Z16 + S8", "Z32_FLOAT",
                                      "Z32_FLOAT + S8", "stencil only"};
    return names[static_cast<int>(p)];
}

/// The depth-target registers of a 64 x 64 target with the planes.
DepthBuffer Target(Planes planes) {
    DepthBuffer db{};
    const bool depth = planes != Planes::None && planes != Planes::StencilOnly;
    const bool stencil =
        planes == Planes::Z16S8 || planes == Planes::Z32FS8 || planes == Planes::StencilOnly;
    u32 z_format = 0;
    if (planes == Planes::Z16 || planes == Planes::Z16S8) {
        z_format = 1;
    } else if (planes == Planes::Z32F || planes == Planes::Z32FS8) {
        z_format = 3;
    }
    db.words[DepthBuffer::ZInfo] = z_format | (2u << 20);
    db.words[DepthBuffer::StencilInfo] = (stencil ? 1u : 0u) | (2u << 20);
    db.words[DepthBuffer::ZReadBase] = depth ? 0x1000 : 0;
    db.words[DepthBuffer::ZWriteBase] = depth ? 0x1000 : 0;
    db.words[DepthBuffer::StencilReadBase] = stencil ? 0x2000 : 0;
    db.words[DepthBuffer::StencilWriteBase] = stencil ? 0x2000 : 0;
    db.words[DepthBuffer::DepthSize] = (64 / 8 - 1) | ((64 / 8 - 1) << 11);
    db.words[DepthBuffer::DepthSlice] = 64 * 64 / 64 - 1;
    return db;
}

/// The pipeline's depth attachment format for the registers: from the key
/// the register file gives, as the graphics pipeline decides it.
std::optional<F> PipelineDecision(const Vulkan::FormatPropertiesMap& table, const DepthBuffer& db) {
    AmdGpu::Regs regs{};
    for (u32 i = 0; i < db.words.size(); ++i) {
        regs[AmdGpu::Reg::DbZInfo + i] = db.words[i];
    }
    Vulkan::GraphicsPipelineKey key;
    key.Clear();
    std::string error;
    EXPECT_TRUE(Vulkan::FillKeyFromRegisters(regs, {}, key, &error)) << error;
    return Vulkan::DepthAttachmentFormatIn(table, key.DepthFormat(), key.StencilEnabled());
}

/// The format the texture cache makes the target's image in (Undefined:
/// none is made); nothing when the registers describe no depth target.
std::optional<F> ImageDecision(const Vulkan::FormatPropertiesMap& table, const DepthBuffer& db) {
    const std::optional<VideoCore::ImageInfo> info =
        VideoCore::ImageInfoFromDepthBuffer(db, 1, 0, {}, false);
    if (!info) {
        return std::nullopt;
    }
    const VideoCore::ImageUse use = VideoCore::ImageUseFor(*info, {});
    return VideoCore::ImageFormatIn(table, *info, use);
}

TEST(DepthFormatRule, TheImageIsMadeInThePipelinesFormatOrNeitherIsMade) {
    using B = vk::FormatFeatureFlagBits2;
    const Vulkan::FormatFeatureFlags2 all = Vulkan::kDepthTargetFeatures | B::eColorAttachment |
                                            B::eStorageImage;
    const Vulkan::FormatFeatureFlags2 none{};
    struct Device {
        const char* name;
        Vulkan::FormatPropertiesMap table;
    };
    const Device devices[] = {
        {"every depth format", ks::test::FakeFormatSupport(all)},
        {"without D32_SFLOAT_S8_UINT",
         ks::test::FakeFormatSupport(all, {{F::eD32SfloatS8Uint, none}})},
        {"without D32_SFLOAT_S8_UINT and D16_UNORM_S8_UINT",
         ks::test::FakeFormatSupport(all, {{F::eD32SfloatS8Uint, none},
                                           {F::eD16UnormS8Uint, none}})},
        {"with D32_SFLOAT_S8_UINT only as an attachment",
         ks::test::FakeFormatSupport(all, {{F::eD32SfloatS8Uint, B::eDepthStencilAttachment}})},
        {"with no stencil format",
         ks::test::FakeFormatSupport(all, {{F::eD32SfloatS8Uint, none},
                                           {F::eD16UnormS8Uint, none},
                                           {F::eD24UnormS8Uint, none}})},
    };
    // The attachment format per device (columns in the order above);
    // Undefined: the pipeline is refused and no image is made.
    struct Row {
        Planes planes;
        F expected[5];
    };
    const Row rows[] = {
        {Planes::Z16, {F::eD16Unorm, F::eD16Unorm, F::eD16Unorm, F::eD16Unorm, F::eD16Unorm}},
        {Planes::Z16S8,
         {F::eD16UnormS8Uint, F::eD16UnormS8Uint, F::eD24UnormS8Uint, F::eD16UnormS8Uint,
          F::eUndefined}},
        {Planes::Z32F,
         {F::eD32Sfloat, F::eD32Sfloat, F::eD32Sfloat, F::eD32Sfloat, F::eD32Sfloat}},
        // D24 would clamp and coarsen the float depth: refused, image and pipeline.
        {Planes::Z32FS8,
         {F::eD32SfloatS8Uint, F::eUndefined, F::eUndefined, F::eUndefined, F::eUndefined}},
        // The stencil alone keeps its 8 bits in D24S8; its depth goes unused.
        {Planes::StencilOnly,
         {F::eD32SfloatS8Uint, F::eD24UnormS8Uint, F::eD24UnormS8Uint, F::eD24UnormS8Uint,
          F::eUndefined}},
    };
    for (u32 d = 0; d < std::size(devices); ++d) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string{Name(row.planes)} + " on a device " + devices[d].name);
            const DepthBuffer db = Target(row.planes);
            const std::optional<F> pipeline = PipelineDecision(devices[d].table, db);
            const std::optional<F> image = ImageDecision(devices[d].table, db);
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(pipeline.value_or(F::eUndefined), *image);
            EXPECT_EQ(*image, row.expected[d]);
            EXPECT_EQ(pipeline.has_value(), row.expected[d] != F::eUndefined);
        }
        // Without a depth target the pipeline has no depth attachment and
        // the texture cache no image.
        SCOPED_TRACE(devices[d].name);
        const DepthBuffer db = Target(Planes::None);
        EXPECT_EQ(PipelineDecision(devices[d].table, db), std::optional<F>{F::eUndefined});
        EXPECT_FALSE(ImageDecision(devices[d].table, db).has_value());
    }
}

// The texture cache refuses the request of an image the rule gives no
// format, with the reason, before it makes one.
TEST(DepthFormatRule, AnImageWithoutAFormatIsRefusedWithItsReason) {
    VideoCore::ImageInfo info =
        *VideoCore::ImageInfoFromDepthBuffer(Target(Planes::Z32FS8), 1, 0, {}, false);
    VideoCore::ImageLimits limits{.max_extent = {16384, 16384, 1},
                                  .max_mip_levels = 15,
                                  .max_array_layers = 2048,
                                  .max_framebuffer_width = 16384,
                                  .max_framebuffer_height = 16384};
    const vk::ImageUsageFlags usage = VideoCore::ImageUseFor(info, {}).usage;
    EXPECT_EQ(VideoCore::ImageBeyondLimits(info, usage, limits), "");
    limits.no_format = true;
    EXPECT_EQ(VideoCore::ImageBeyondLimits(info, usage, limits),
              "the device has no format for D32SfloatS8Uint that keeps its depth and stencil (a "
              "pipeline drawing into it is refused by the same rule)");
}

} // namespace
