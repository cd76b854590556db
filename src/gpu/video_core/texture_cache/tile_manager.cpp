/*
 * Converts guest images between tiled and linear layout, on the GPU with compute shaders or on the
 * CPU through CpuTiling. On the GPU path a pipeline specialised for the image's tile mode, element
 * width, sample count and direction is taken from a cache or built, the levels are checked, their
 * table is written to the stream buffer, and a dispatch runs between the guest buffer and a
 * staging buffer. Detiling returns the linear staging range, whereas tiling first downloads the
 * image into staging. The CPU path derives the same level geometry and handles only single-sample
 * images.
 */
#include "gpu/video_core/texture_cache/tile_manager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#include "gpu/shim/assert.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/buffer_cache/stream_buffer.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_object_name.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/image.h"

namespace VideoCore {
namespace {

// Each array takes its SPIR-V words from the included file. The micro set serves tiled modes that
// are not macro tiled, the macro set those that are; ShaderFor picks by element width.
constexpr u32 TILING_MICRO_8_COMP[] = {
#include "host_shaders/tiling_micro_8.comp.spv.inc"
};
constexpr u32 TILING_MICRO_16_COMP[] = {
#include "host_shaders/tiling_micro_16.comp.spv.inc"
};
constexpr u32 TILING_MICRO_32_COMP[] = {
#include "host_shaders/tiling_micro_32.comp.spv.inc"
};
constexpr u32 TILING_MICRO_64_COMP[] = {
#include "host_shaders/tiling_micro_64.comp.spv.inc"
};
constexpr u32 TILING_MICRO_96_COMP[] = {
#include "host_shaders/tiling_micro_96.comp.spv.inc"
};
constexpr u32 TILING_MICRO_128_COMP[] = {
#include "host_shaders/tiling_micro_128.comp.spv.inc"
};
constexpr u32 TILING_MACRO_8_COMP[] = {
#include "host_shaders/tiling_macro_8.comp.spv.inc"
};
constexpr u32 TILING_MACRO_16_COMP[] = {
#include "host_shaders/tiling_macro_16.comp.spv.inc"
};
constexpr u32 TILING_MACRO_32_COMP[] = {
#include "host_shaders/tiling_macro_32.comp.spv.inc"
};
constexpr u32 TILING_MACRO_64_COMP[] = {
#include "host_shaders/tiling_macro_64.comp.spv.inc"
};
constexpr u32 TILING_MACRO_96_COMP[] = {
#include "host_shaders/tiling_macro_96.comp.spv.inc"
};
constexpr u32 TILING_MACRO_128_COMP[] = {
#include "host_shaders/tiling_macro_128.comp.spv.inc"
};

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

/// The shader of an element size; empty for sizes without one.
std::span<const u32> ShaderFor(u32 element_bits, bool macro_tiled) {
    switch (element_bits) {
    case 8:
        // The explicit span on one arm gives both arms a common type; two arrays of different
        // lengths would not convert to each other.
        return macro_tiled ? std::span<const u32>{TILING_MACRO_8_COMP} : TILING_MICRO_8_COMP;
    case 16:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_16_COMP} : TILING_MICRO_16_COMP;
    case 32:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_32_COMP} : TILING_MICRO_32_COMP;
    case 64:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_64_COMP} : TILING_MICRO_64_COMP;
    case 96:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_96_COMP} : TILING_MICRO_96_COMP;
    case 128:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_128_COMP} : TILING_MICRO_128_COMP;
    default:
        // The empty span is the refusal that PipelineOf and CpuTilingOf test for.
        return {};
    }
}

/// The info block's level entry.
struct LevelEntry {
    // Bytes of the whole level, as the guest layout stores it.
    u32 size;
    // Pitch in the low 16 bits and height in the high 16, in elements, which are 4x4 blocks for
    // compressed formats. Pitch 256 and height 128 give 0x00800100.
    u32 pitch_height;
    // Counted from the first converted level, not from the start of the image.
    u32 offset;
};

// Read by the shaders as uniform binding 2, so the order and width of the fields are part of their
// interface. Entries from num_mips on stay zero.
struct InfoBlock {
    u32 bank_swizzle;
    // Bit i belongs to entry i of mips, so the image's mask is shifted down by its first level
    // before it is stored.
    u32 micro_tiled_mips;
    u32 num_mips;
    std::array<LevelEntry, kMaxMipLevels> mips;
};
// WriteInfo copies kInfoBytes out of this struct and Dispatch binds a range of that size, so the
// two must agree.
static_assert(sizeof(InfoBlock) == TileManager::kInfoBytes);

// Turns texels into 4x4 blocks, rounding up so that a partial block still counts: 10 texels make 3
// blocks. Other formats pass through unchanged.
u32 Packed(u32 value, bool block_compressed) {
    return block_compressed ? (value + 3) / 4 : value;
}

} // namespace

TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, StreamBuffer& stream_buffer_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      stream_buffer{stream_buffer_} {
    const vk::Device device = instance.GetDevice();
    // Binding 0 is the tiled buffer, 1 the linear one and 2 the level table. Dispatch fills them
    // in this order for both directions.
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // With push descriptors no pool or set is allocated; Dispatch writes the buffers straight into
    // the command buffer.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        .flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
        .bindingCount = static_cast<u32>(bindings.size()),
        .pBindings = bindings.data(),
    };
    vk::Result result =
        device.createDescriptorSetLayout(&set_info, nullptr, &descriptor_layout, Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(result));
    const vk::PipelineLayoutCreateInfo layout_info{.setLayoutCount = 1,
                                                   .pSetLayouts = &descriptor_layout};
    result = device.createPipelineLayout(&layout_info, nullptr, &pipeline_layout,
                                         Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               Vulkan::ResultName(result));
    pipelines.max_load_factor(1.0f);
}

// Vulkan requires that submitted work using these pipelines has finished before they are
// destroyed, so the GPU must be done with them by the time this runs.
TileManager::~TileManager() {
    const vk::Device device = instance.GetDevice();
    for (const auto& [key, entry] : pipelines) {
        device.destroyPipeline(entry.pipeline, nullptr, Vulkan::Dispatcher());
    }
    device.destroyPipelineLayout(pipeline_layout, nullptr, Vulkan::Dispatcher());
    device.destroyDescriptorSetLayout(descriptor_layout, nullptr, Vulkan::Dispatcher());
}

// Unknown tile modes count as not tiled, so DetileImage hands their bytes back untouched and
// TileImage copies them directly. Relies on the linear modes coming first in the enum.
bool TileManager::IsTiled(const ImageInfo& info) {
    if (!IsKnownTileMode(info.tile_mode)) {
        return false;
    }
    const auto array_mode = AmdGpu::GetArrayMode(static_cast<AmdGpu::TileMode>(info.tile_mode));
    return static_cast<u32>(array_mode) > static_cast<u32>(AmdGpu::ArrayMode::ArrayLinearAligned);
}

// Builds the pipeline if this combination has not been asked for yet; a null handle means that it
// is not supported.
vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool is_tiler) {
    const TilingPipeline* entry = PipelineOf(info, is_tiler);
    return entry != nullptr ? entry->pipeline : vk::Pipeline{};
}

// Chooses how many pixels one shader invocation moves and how long its contiguous pieces are. A
// thin single-sample tile of 4-byte elements has a stride of 4 and a piece of min(256, 256, 256),
// so a block is 64 pixels. In depth order with 4 samples the stride is 16 and the piece still 256,
// so a block is 16 pixels.
TileManager::BlockShape TileManager::BlockShapeOf(u32 element_bytes, u32 sample_count,
                                                  bool depth_order, u32 thickness,
                                                  u32 stored_tile_bytes) {
    // Sample 0 of a pixel: the pixels of a depth tile keep their samples
    // together, other tiles keep each sample's pixels together.
    const u32 pixel_stride = element_bytes * (depth_order ? sample_count : 1);
    // Levels of extra-thick images that fall back to micro tiling are 4
    // slices thick; a block stays inside sample 0 of those tiles too.
    const u32 sample_zero_bytes = 64 * std::min(thickness, 4u) * pixel_stride;
    const u32 piece = std::min({256u, stored_tile_bytes, sample_zero_bytes});
    // Whole pieces and whole pixels (12-byte pixels: 64 of them in 768 bytes).
    return {std::lcm(piece, pixel_stride) / pixel_stride, piece};
}

// Looks the pipeline up by tile mode, element width, sample count and direction, and builds it on
// a miss. Refusals return null and are not cached, so an unsupported image is checked and logged
// again on each call.
const TileManager::TilingPipeline* TileManager::PipelineOf(const ImageInfo& info, bool is_tiler) {
    const TilingKey key{info.tile_mode, info.element_bits, info.sample_count, is_tiler};
    if (const auto it = pipelines.find(key); it != pipelines.end()) {
        return &it->second;
    }
    const auto tile_mode = static_cast<AmdGpu::TileMode>(info.tile_mode);
    // Accepts 1, 2, 4 and 8 samples; a count of 0 has no bit set and fails too.
    const bool sample_count_ok = std::has_single_bit(info.sample_count) && info.sample_count <= 8;
    if (!IsTiled(info) || !sample_count_ok) {
        LOG_ERROR(Render_Vulkan, "No tiling for tile mode {} with {} samples", info.tile_mode,
                  info.sample_count);
        return nullptr;
    }
    const auto array_mode = AmdGpu::GetArrayMode(tile_mode);
    const bool macro_tiled = AmdGpu::IsMacroTiled(array_mode);
    const std::span<const u32> code = ShaderFor(info.element_bits, macro_tiled);
    if (code.empty()) {
        LOG_ERROR(Render_Vulkan, "Unsupported tiling pixel width {}", info.element_bits);
        return nullptr;
    }

    const auto micro_mode = AmdGpu::GetMicroTileMode(tile_mode);
    const u32 element_bytes = info.element_bits / 8;
    const u32 thickness = AmdGpu::GetMicroTileThickness(array_mode);
    // Bytes of one whole micro tile of 8x8 pixels with all its slices and samples: a thin 32-bit
    // tile with 4 samples takes 64 * 1 * 4 * 4 = 1024.
    u32 stored_tile_bytes = 64 * thickness * element_bytes * info.sample_count;
    // The index is the shader's constant id, and the map entries below derive the byte offset from
    // it, so a value cannot move without changing the shaders.
    std::array<u32, kSpecConstants> spec_data{};
    spec_data[0] = info.sample_count;
    spec_data[1] = static_cast<u32>(micro_mode);
    spec_data[2] = thickness;
    spec_data[3] = is_tiler ? 1 : 0;
    if (macro_tiled) {
        const auto macro_mode =
            AmdGpu::CalculateMacrotileMode(tile_mode, info.element_bits, info.sample_count);
        spec_data[4] = static_cast<u32>(array_mode);
        spec_data[5] = AmdGpu::GetPipeConfig(tile_mode);
        spec_data[6] = AmdGpu::GetBankWidth(macro_mode);
        spec_data[7] = AmdGpu::GetBankHeight(macro_mode);
        spec_data[8] = AmdGpu::GetNumBanks(macro_mode);
        // The base-2 logarithm of the bank count, which holds only for powers of two: 8 banks give
        // 3.
        spec_data[9] = static_cast<u32>(std::countr_zero(spec_data[8]));
        spec_data[10] =
            AmdGpu::CalculateTileSplit(tile_mode, array_mode, micro_mode, info.element_bits);
        spec_data[11] = AmdGpu::GetMacrotileAspect(macro_mode);
        // A thin micro tile larger than the tile split is stored in whole
        // split slices; one the split does not divide (12-byte elements
        // under a 512-byte split, or two samples of them under 1 KiB) would
        // spill into the next slice's bytes.
        const u32 split = spec_data[10];
        // A 32-bit tile with 8 samples is 2048 bytes; under a split of 1024 it divides evenly and
        // the stored piece becomes 1024. Three quarters of a KiB under a split of 512 leaves 256
        // over and is refused. The zero test comes first because it guards the remainder.
        if (thickness == 1 && stored_tile_bytes > split) {
            if (split == 0 || stored_tile_bytes % split != 0) {
                LOG_ERROR(Render_Vulkan,
                          "No tiling for {}-bit elements with {} samples in tile mode {}",
                          info.element_bits, info.sample_count, info.tile_mode);
                return nullptr;
            }
            stored_tile_bytes = split;
        }
    }
    const BlockShape block =
        BlockShapeOf(element_bytes, info.sample_count, micro_mode == AmdGpu::MicroTileMode::Depth,
                     thickness, stored_tile_bytes);
    // The same pixel count is kept with the cached pipeline, where WriteInfo uses it to count
    // blocks. The two must match, or the dispatch would not fit the work each invocation does.
    spec_data[12] = block.pixels;
    spec_data[13] = block.piece_bytes;
    // Micro shaders have no macro constants (ids 4 to 11).
    std::array<vk::SpecializationMapEntry, kSpecConstants> entries{};
    u32 num_entries = 0;
    for (u32 id = 0; id < kSpecConstants; ++id) {
        // The data array keeps its full length in both cases, so the offset id * 4 stays right
        // although micro pipelines skip the ids in between.
        if (macro_tiled || id < 4 || id >= 12) {
            entries[num_entries++] = vk::SpecializationMapEntry{id, id * 4, 4};
        }
    }
    const vk::SpecializationInfo specialization{
        .mapEntryCount = num_entries,
        .pMapEntries = entries.data(),
        .dataSize = kSpecConstants * 4,
        .pData = spec_data.data(),
    };

    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    const std::string name = fmt::format("{}_{} {}", AmdGpu::NameOf(tile_mode), info.element_bits,
                                         is_tiler ? "tiler" : "detiler");
    Vulkan::SetObjectName(device, module, "{}", name);
    LOG_INFO(Render_Vulkan, "Creating tiling pipeline {}", name);
    const vk::ComputePipelineCreateInfo create{
        .stage = {.stage = vk::ShaderStageFlagBits::eCompute,
                  .module = module,
                  .pName = "main",
                  .pSpecializationInfo = &specialization},
        .layout = pipeline_layout,
    };
    vk::Pipeline pipeline;
    const vk::Result result =
        device.createComputePipelines({}, 1, &create, nullptr, &pipeline, Vulkan::Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}",
               Vulkan::ResultName(result));
    // Vulkan needs the module only while the pipeline is being created, so it can go now.
    device.destroyShaderModule(module, nullptr, Vulkan::Dispatcher());
    Vulkan::SetObjectName(device, pipeline, "{}", name);
    return &pipelines.emplace(key, TilingPipeline{pipeline, block.pixels}).first->second;
}

// Describes count levels from first_mip on for the CPU converter. Refuses linear and multisampled
// images, element widths that are not whole bytes, and level ranges past kMaxMipLevels.
std::optional<CpuTiling::Params> TileManager::CpuTilingOf(const ImageInfo& info, u32 count) {
    if (!IsTiled(info) || info.sample_count != 1 || info.first_mip + count > kMaxMipLevels ||
        info.element_bits % 8 != 0) {
        return std::nullopt;
    }
    const auto tile_mode = static_cast<AmdGpu::TileMode>(info.tile_mode);
    const auto array_mode = AmdGpu::GetArrayMode(tile_mode);
    CpuTiling::Params params{
        .element_bytes = info.element_bits / 8,
        .micro_mode = static_cast<u32>(AmdGpu::GetMicroTileMode(tile_mode)),
        .thickness = AmdGpu::GetMicroTileThickness(array_mode),
        .macro_tiled = AmdGpu::IsMacroTiled(array_mode),
        .bank_swizzle = info.bank_swizzle,
        .micro_tiled_mips = info.micro_tiled_mips >> info.first_mip,
        .level_count = count,
    };
    // The shader is not run here; the lookup limits the CPU path to the element widths that the
    // GPU path knows.
    if (ShaderFor(info.element_bits, params.macro_tiled).empty()) {
        return std::nullopt;
    }
    if (params.macro_tiled) {
        // The sample count can be a plain 1 because other counts were refused above.
        const auto macro_mode = AmdGpu::CalculateMacrotileMode(tile_mode, info.element_bits, 1);
        params.array_mode = static_cast<u32>(array_mode);
        params.pipe_config = AmdGpu::GetPipeConfig(tile_mode);
        params.bank_width = AmdGpu::GetBankWidth(macro_mode);
        params.bank_height = AmdGpu::GetBankHeight(macro_mode);
        params.num_banks = AmdGpu::GetNumBanks(macro_mode);
        params.tile_split_bytes = AmdGpu::CalculateTileSplit(
            tile_mode, array_mode, AmdGpu::GetMicroTileMode(tile_mode), info.element_bits);
        params.macro_aspect = AmdGpu::GetMacrotileAspect(macro_mode);
    }
    for (u32 i = 0; i < count; ++i) {
        const MipInfo& mip = info.mip_layout[info.first_mip + i];
        // Offsets are made relative to the first level, since the spans handed to the converter
        // begin there: an offset of 0x18000 with a first offset of 0x10000 becomes 0x8000.
        params.levels[i] = {mip.size, Packed(mip.pitch, info.is_block_compressed),
                            Packed(mip.height, info.is_block_compressed),
                            mip.offset - info.first_mip_offset};
    }
    // Asked last, when the macro values and all levels are filled in.
    if (!CpuTiling::Supported(params)) {
        return std::nullopt;
    }
    return params;
}

// Returns parameters only when the CPU should do the detiling. An empty result covers both an
// image that the CPU cannot convert and one that is better left to the shaders.
std::optional<CpuTiling::Params> TileManager::CpuTilingPreferred(const ImageInfo& info) {
    // Keeps the level count in the subtraction below above zero and within the level table.
    if (info.first_mip >= info.mip_count || info.mip_count > kMaxMipLevels) {
        return std::nullopt;
    }
    auto params = CpuTilingOf(info, info.mip_count - info.first_mip);
    if (params && !CpuTiling::WholeMicroTiles(*params)) {
        // The shaders would leave some level alone: the CPU converts it
        // whatever its size.
        return params;
    }
    // Thick tiles of 1- and 2-byte elements move byte or pair at a time
    // over four slices: several times slower than the dispatch even on the
    // software device.
    if (!params || (params->thickness > 1 && params->element_bytes <= 2) ||
        CpuTiling::LinearBytes(*params) > kCpuTilingMaxBytes) {
        return std::nullopt;
    }
    return params;
}

// True only if each level consists of whole 8x8 micro tiles and whole thick slices. DetileImage
// and TileImage refuse the GPU path otherwise.
bool TileManager::ShadersCoverLevels(const ImageInfo& info, u32 count) {
    const u32 element_bytes = info.element_bits / 8;
    if (!IsKnownTileMode(info.tile_mode) || element_bytes == 0 ||
        info.first_mip + count > kMaxMipLevels) {
        return false;
    }
    const auto array_mode = AmdGpu::GetArrayMode(static_cast<AmdGpu::TileMode>(info.tile_mode));
    const bool macro_tiled = AmdGpu::IsMacroTiled(array_mode);
    const u32 array_thickness = AmdGpu::GetMicroTileThickness(array_mode);
    for (u32 i = 0; i < count; ++i) {
        const MipInfo& mip = info.mip_layout[info.first_mip + i];
        // The mask is not shifted here, so it is tested with the image's own level number, unlike
        // the shifted copy given to the shaders.
        const bool micro = !macro_tiled || ((info.micro_tiled_mips >> (info.first_mip + i)) & 1);
        // Extra-thick levels that fall back to micro tiling are 4 slices thick.
        const u32 thickness = macro_tiled && micro ? std::min(array_thickness, 4u)
                                                   : array_thickness;
        const u32 pitch = Packed(mip.pitch, info.is_block_compressed);
        const u32 height = Packed(mip.height, info.is_block_compressed);
        // Elements per plane gives the stored slices times samples. A 32-bit level of 65536 bytes
        // with pitch and height 128 holds 16384 elements in one plane: enough for thickness 1,
        // refused for thickness 4.
        const u64 elements = mip.size / element_bytes;
        const u64 plane = u64{pitch} * height;
        // The test for an empty plane must stay ahead of the remainder and the division, which
        // would otherwise divide by zero.
        if (pitch % 8 != 0 || height % 8 != 0 || plane == 0 || plane > elements ||
            elements % plane != 0 || (elements / plane) % thickness != 0) {
            return false;
        }
    }
    return true;
}

// Converts all levels from first_mip to the last. False means that the image or the spans were
// refused and the caller needs another way.
bool TileManager::DetileOnCpu(const ImageInfo& info, std::span<const u8> tiled,
                              std::span<u8> linear) {
    if (info.first_mip >= info.mip_count || info.mip_count > kMaxMipLevels) {
        return false;
    }
    const auto params = CpuTilingOf(info, info.mip_count - info.first_mip);
    return params && DetileOnCpu(*params, tiled, linear);
}

// Takes a level count because a write-back may cover fewer levels than the image has; zero levels
// are refused.
bool TileManager::TileOnCpu(const ImageInfo& info, u32 count, std::span<const u8> linear,
                            std::span<u8> tiled) {
    if (count == 0 || info.first_mip + count > info.mip_count) {
        return false;
    }
    const auto params = CpuTilingOf(info, count);
    return params && TileOnCpu(*params, linear, tiled);
}

bool TileManager::DetileOnCpu(const CpuTiling::Params& params, std::span<const u8> tiled,
                              std::span<u8> linear) {
    if (!CpuTiling::Detile(params, tiled, linear)) {
        return false;
    }
    // Reached only after a successful conversion, so refused attempts do not show in the
    // statistics.
    g_perf_stats.cpu_detiles.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool TileManager::TileOnCpu(const CpuTiling::Params& params, std::span<const u8> linear,
                            std::span<u8> tiled) {
    if (!CpuTiling::Tile(params, linear, tiled)) {
        return false;
    }
    g_perf_stats.cpu_tiles.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Fills the level table for count levels and places it in the stream buffer. Returns its offset
// there, the total bytes of those levels, which size the staging and binding ranges, and the
// number of blocks to dispatch.
TileManager::InfoRange TileManager::WriteInfo(const ImageInfo& info, u32 count,
                                             u32 block_pixels) {
    InfoBlock block{};
    block.bank_swizzle = info.bank_swizzle;
    // Shifted so that bit 0 is the first converted level: a mask of 0b1100 with first_mip 2
    // becomes 0b11.
    block.micro_tiled_mips = info.micro_tiled_mips >> info.first_mip;
    block.num_mips = count;
    const u32 element_bytes = info.element_bits / 8;
    u64 bytes = 0;
    u64 blocks = 0;
    for (u32 i = 0; i < count; ++i) {
        const MipInfo& mip = info.mip_layout[info.first_mip + i];
        const u32 pitch = Packed(mip.pitch, info.is_block_compressed);
        const u32 height = Packed(mip.height, info.is_block_compressed);
        // Pitch and height share one word, so each must fit in 16 bits; a larger pitch would run
        // into the height.
        block.mips[i] = {mip.size, pitch | (height << 16), mip.offset - info.first_mip_offset};
        bytes += mip.size;
        // Counted per level, as a block does not span two levels. A 32-bit level of 65536 bytes
        // has 16384 elements, which is 256 blocks of 64 pixels.
        blocks += mip.size / element_bytes / block_pixels;
    }
    // Vulkan demands this alignment for the offset of a uniform buffer binding.
    const u64 alignment = instance.properties.limits.minUniformBufferOffsetAlignment;
    const auto [pointer, offset] = stream_buffer.Map(kInfoBytes, alignment, true);
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", kInfoBytes);
    std::memcpy(pointer, &block, kInfoBytes);
    stream_buffer.Commit();
    return {offset, bytes, blocks};
}

// Records the bind, the push and the dispatch only. Barriers are the callers' part: they flush
// what is pending before this call and report the shader's accesses after it.
void TileManager::Dispatch(vk::Pipeline pipeline, Buffer* tiled, u64 tiled_offset, Buffer* linear,
                           u64 linear_offset, u64 size, u64 info_offset, u64 blocks) {
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline, Vulkan::Dispatcher());
    // Tiled and linear data get a range of the same size, because the linear levels keep the
    // offsets and sizes of the tiled ones.
    const std::array<vk::DescriptorBufferInfo, 3> infos{{
        {tiled->Handle(), tiled_offset, size},
        {linear->Handle(), linear_offset, size},
        {stream_buffer.Handle(), info_offset, kInfoBytes},
    }};
    std::array<vk::WriteDescriptorSet, 3> writes{};
    for (u32 i = 0; i < 3; ++i) {
        writes[i] = {.dstBinding = i,
                     .descriptorCount = 1,
                     .descriptorType = i == 2 ? vk::DescriptorType::eUniformBuffer
                                              : vk::DescriptorType::eStorageBuffer,
                     .pBufferInfo = &infos[i]};
    }
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0,
                                static_cast<u32>(writes.size()), writes.data(),
                                Vulkan::Dispatcher());
    // Whoever binds compute work next must bind its pipeline and sets again.
    Skipcache::Framework::Instance().NoteForeignBind(Skipcache::BindPoint::Compute);
    // One invocation per block, 64 per group, in rows of groups within the
    // device's limit; the shader skips invocations past the last level.
    const u64 groups = (blocks + 63) / 64;
    const u64 max_x = std::max(instance.properties.limits.maxComputeWorkGroupCount[0], 1u);
    const u64 groups_x = std::min(groups, max_x);
    // With a limit of 65535, 100000 groups become 2 rows of 65535, and the shader skips the
    // surplus. No blocks give no groups, which would divide by zero here, so the row count is set
    // to 0 and nothing is dispatched.
    const u64 groups_y = groups_x == 0 ? 0 : (groups + groups_x - 1) / groups_x;
    if (groups_y != 0) {
        cmdbuf.dispatch(static_cast<u32>(groups_x), static_cast<u32>(groups_y), 1,
                        Vulkan::Dispatcher());
    }
}

Vulkan::StagingBufferRef TileManager::RequestStaging(u64 size, u32 element_bytes) {
    // Copies between the staging data and an image start at multiples of
    // the element size, so 12-byte elements need a start that is a multiple
    // of both 12 and the 256-byte alignment.
    const u64 alignment = std::lcm<u64>(256, element_bytes);
    Vulkan::StagingBufferRef staging = runtime.GetStagingBufferPool().Request(
        std::max<u64>(size, 256) + (alignment - 256), MemoryType::DeviceLocal, 256);
    // Moves the start up to the next multiple: an offset of 1024 under an alignment of 768 leaves
    // 256, so 512 bytes are skipped and the data starts at 1536.
    const u64 padding = (alignment - staging.offset % alignment) % alignment;
    staging.offset += padding;
    // The minimum keeps the unsigned size from wrapping below zero.
    staging.size -= std::min(staging.size, padding);
    return staging;
}

// Returns the buffer and offset where the linear data can be read: the source itself for a linear
// image, a staging range for a tiled one. A null buffer means that the GPU cannot convert the
// image, which the caller must check for. The offset points at the first converted level.
std::pair<Buffer*, u64> TileManager::DetileImage(Buffer* src, u64 offset, const ImageInfo& info) {
    if (!IsTiled(info)) {
        return {src, offset};
    }
    const TilingPipeline* entry = PipelineOf(info, false);
    if (entry == nullptr || info.first_mip >= info.mip_count) {
        return {nullptr, 0};
    }
    const u32 count = info.mip_count - info.first_mip;
    if (!ShadersCoverLevels(info, count)) {
        LOG_WARNING(Render_Vulkan, "Image at {:#x} has a level of partial micro tiles; not "
                    "detiled on the GPU", info.guest_address);
        return {nullptr, 0};
    }
    const auto [info_offset, size, blocks] = WriteInfo(info, count, entry->block_pixels);
    // The shader reads size bytes from offset, so a range that runs past the buffer is refused
    // before staging is requested.
    if (offset + size > src->SizeBytes()) {
        LOG_ERROR(Render_Vulkan, "Tiled image of {:#x} bytes past its buffer at {:#x}", size,
                  offset);
        return {nullptr, 0};
    }
    const Vulkan::StagingBufferRef staging = RequestStaging(size, info.element_bits / 8);
    // Vulkan does not allow a compute dispatch while rendering is active.
    scheduler.EndRendering();
    // An earlier write to the source must be visible before the shader reads it. The cheap test
    // comes first and spares the range lookup in most cases where nothing is pending.
    if (size != 0 && runtime.MayNeedBarrier(src, false) &&
        runtime.IsBufferAccessedSlow(src, offset, size, false, Stage::eComputeShader,
                                     Access::eShaderRead)) {
        runtime.FlushBarriers();
    }
    // A size figure for the profiler zone only, clamped to 32 bits; Dispatch works out the real
    // group count from the blocks.
    const u32 groups = static_cast<u32>(std::min<u64>(size / (info.element_bits / 8) / 64, ~0u));
    const u32 zone = scheduler.ProfOpenZone(Vulkan::GpuProfKind::Comp, Vulkan::kDetileKey, groups);
    Dispatch(entry->pipeline, src, offset, staging.buffer, staging.offset, size, info_offset,
             blocks);
    scheduler.ProfCloseZone(zone);
    g_perf_stats.detile_dispatches.fetch_add(1, std::memory_order_relaxed);
    // Reported after the dispatch, so that whoever uses the staging range next can find the
    // shader's write and wait for it.
    runtime.AccessBuffer(src, offset, size, Stage::eComputeShader, Access::eShaderRead);
    runtime.AccessBuffer(staging.buffer, staging.offset, size, Stage::eComputeShader,
                         Access::eShaderWrite);
    return {staging.buffer, staging.offset};
}

// Uses the layout in the image's own info; the overload below lets the caller supply another one.
bool TileManager::TileImage(Image& image, std::span<vk::BufferImageCopy> copies, Buffer* dst,
                            u64 offset) {
    return TileImage(image, image.info, copies, dst, offset);
}

// Writes the image to dst in the guest layout that info describes. The copies are changed in
// place, their buffer offsets moved to the real destination, so the caller must not pass the same
// span again. Each refusal returns before that change and before any command is recorded.
bool TileManager::TileImage(Image& image, const ImageInfo& info,
                            std::span<vk::BufferImageCopy> copies, Buffer* dst, u64 offset) {
    if (!IsTiled(info)) {
        for (vk::BufferImageCopy& copy : copies) {
            copy.bufferOffset += offset;
        }
        // A linear image needs no shader, so it is copied straight into dst without staging.
        runtime.DownloadImage(&image, dst, copies);
        return true;
    }
    const TilingPipeline* entry = PipelineOf(info, true);
    // One copy stands for one level, starting at first_mip, so the span must hold them in that way
    // for the level table to fit.
    const u32 count = static_cast<u32>(copies.size());
    if (entry == nullptr || count == 0 || info.first_mip + count > info.mip_count) {
        return false;
    }
    if (!ShadersCoverLevels(info, count)) {
        LOG_WARNING(Render_Vulkan, "Image at {:#x} has a level of partial micro tiles; not "
                    "tiled on the GPU", info.guest_address);
        return false;
    }
    // Sized from the copied levels: nothing past them is read or written.
    const auto [info_offset, size, blocks] = WriteInfo(info, count, entry->block_pixels);
    if (offset + size > dst->SizeBytes()) {
        LOG_ERROR(Render_Vulkan, "Tiled image of {:#x} bytes past its buffer at {:#x}", size,
                  offset);
        return false;
    }
    const Vulkan::StagingBufferRef staging = RequestStaging(size, info.element_bits / 8);
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset += staging.offset;
    }
    // Puts the linear texels into staging, where the tiling shader reads them next.
    runtime.DownloadImage(&image, staging.buffer, copies);
    if (size != 0) {
        bool flush = false;
        // The shader must see the download's write to staging, and its own write to dst must wait
        // for earlier uses of that range. Both checks are made first so that one flush serves
        // them.
        if (runtime.MayNeedBarrier(staging.buffer, false)) {
            flush |= runtime.IsBufferAccessedSlow(staging.buffer, staging.offset, size, false,
                                                  Stage::eComputeShader, Access::eShaderRead);
        }
        if (runtime.MayNeedBarrier(dst, true)) {
            flush |= runtime.IsBufferAccessedSlow(dst, offset, size, true, Stage::eComputeShader,
                                                  Access::eShaderWrite);
        }
        if (flush) {
            runtime.FlushBarriers();
        }
    }
    const u32 groups = static_cast<u32>(std::min<u64>(size / (info.element_bits / 8) / 64, ~0u));
    const u32 zone = scheduler.ProfOpenZone(Vulkan::GpuProfKind::Comp, Vulkan::kTileKey, groups);
    // The guest buffer is again the tiled argument, although data now flows the other way; the
    // direction comes from the pipeline, through specialisation constant 3.
    Dispatch(entry->pipeline, dst, offset, staging.buffer, staging.offset, size, info_offset,
             blocks);
    scheduler.ProfCloseZone(zone);
    g_perf_stats.tile_dispatches.fetch_add(1, std::memory_order_relaxed);
    runtime.AccessBuffer(staging.buffer, staging.offset, size, Stage::eComputeShader,
                         Access::eShaderRead);
    // The write to dst is reported so that later readers of the guest buffer can synchronise with
    // it.
    runtime.AccessBuffer(dst, offset, size, Stage::eComputeShader, Access::eShaderWrite);
    return true;
}

} // namespace VideoCore

