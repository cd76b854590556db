// VideoCore::TileManager: converts images between the guest's GCN tiled
// layouts and packed linear data on the GPU, one compute invocation per
// block of a micro tile (BlockShapeOf). DetileImage turns the tiled bytes of
// an image in a buffer into linear staging data for an upload; TileImage
// downloads an image into staging and tiles it into a buffer. One pipeline
// per (tile mode, element size, sample count, direction), specialised from
// the built-in tiling shaders on first use. Command-processor thread only.
//
// Dispatches are two-dimensional within the device's group-count limits and
// sized from the levels actually converted; the shader ignores invocations
// past them, so nothing outside those levels is written.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include <tsl/robin_map.h>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/texture_cache/cpu_tiling.h"

namespace Vulkan {
class Instance;
class Scheduler;
class Runtime;
struct StagingBufferRef;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class Image;
class StreamBuffer;
struct ImageInfo;

class TileManager {
public:
    struct TilingKey {
        u32 tile_mode = 0;
        u32 element_bits = 0;
        u32 sample_count = 1;
        bool is_tiler = false;

        bool operator==(const TilingKey&) const = default;
    };
    struct TilingKeyHash {
        size_t operator()(const TilingKey& key) const noexcept {
            return (u64{key.tile_mode} << 40) ^ (u64{key.element_bits} << 16) ^
                   (u64{key.sample_count} << 4) ^ u64{key.is_tiler};
        }
    };

    /// Bytes of the tiling info block the shaders read (scalar layout).
    static constexpr u32 kInfoBytes = 204;

    /// What one shader invocation converts: a block of `pixels` pixels of a
    /// micro tile in its pixel order, whose sample-0 bytes lie in whole
    /// pieces of `piece_bytes` contiguous tiled bytes.
    struct BlockShape {
        u32 pixels = 0;
        u32 piece_bytes = 0;
    };
    /// The block of a tiling: pieces of at most the 256-byte pipe
    /// interleave, the stored tile (one split slice of a split tile) and
    /// sample 0's bytes of a micro tile.
    static BlockShape BlockShapeOf(u32 element_bytes, u32 sample_count, bool depth_order,
                                   u32 thickness, u32 stored_tile_bytes);

    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, StreamBuffer& stream_buffer);
    ~TileManager();
    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    /// Whether the description's guest layout is tiled (not linear).
    static bool IsTiled(const ImageInfo& info);

    /// The pipeline of the description's key, made on first use; null, with
    /// an error, for tilings the shaders do not cover.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool is_tiler);

    /// The linear data of the image's levels from first_mip: a staging range
    /// of the detiled bytes, or {src, offset} unchanged for a linear image;
    /// {null, 0} when the shaders do not cover the levels.
    std::pair<Buffer*, u64> DetileImage(Buffer* src, u64 offset, const ImageInfo& info);

    /// Tiles the levels the copies name (one copy per level from first_mip,
    /// in order; buffer offsets relative to the packed linear data) into dst
    /// at offset, which holds the guest bytes from first_mip's offset. False,
    /// with nothing recorded, when the shaders do not cover the levels.
    bool TileImage(Image& image, std::span<vk::BufferImageCopy> copies, Buffer* dst, u64 offset);
    /// The same for a plane of the image laid out as `layout` (a stencil
    /// plane the image lays out apart).
    bool TileImage(Image& image, const ImageInfo& layout, std::span<vk::BufferImageCopy> copies,
                   Buffer* dst, u64 offset);

    /// Whether the tiling shaders convert every element of `count` levels
    /// from first_mip: each is a whole number of micro tiles in its rows,
    /// columns and thick tiles of slices. DetileImage and TileImage refuse
    /// other levels; the CPU converter takes them (CpuTilingPreferred).
    static bool ShadersCoverLevels(const ImageInfo& info, u32 count);

    /// Tiled images of at most this many packed bytes are converted on the
    /// CPU when their bytes are in host memory; larger ones on the GPU. On
    /// the software device the CPU converter takes less CPU time than the
    /// dispatch at every size measured (16 KiB to 16 MiB) and less wall
    /// time up to 4 MiB for every shape timed; between 4 and 16 MiB the
    /// device's threads catch up with the one converting thread, which also
    /// holds up the command-processor thread meanwhile.
    static constexpr u64 kCpuTilingMaxBytes = 4ull << 20;

    /// The CPU converter's tiling of the description's levels from
    /// first_mip (count of them); none for a linear image or a tiling only
    /// the shaders cover (several samples, or a key without a pipeline).
    static std::optional<CpuTiling::Params> CpuTilingOf(const ImageInfo& info, u32 count);
    /// The CPU converter's tiling of the description's levels from
    /// first_mip when they go to the CPU: tiled, covered by the converter
    /// and at most kCpuTilingMaxBytes, or of any size when some level is
    /// not whole micro tiles (the shaders leave such a level alone); none
    /// otherwise.
    static std::optional<CpuTiling::Params> CpuTilingPreferred(const ImageInfo& info);
    /// Whether CpuTilingPreferred gives a tiling.
    static bool PrefersCpu(const ImageInfo& info) {
        return CpuTilingPreferred(info).has_value();
    }

    /// Detiles the levels from first_mip of `tiled` (the guest bytes from
    /// first_mip's offset) into `linear` as DetileImage lays them out, on the
    /// CPU. False, with nothing written, when the CPU converter does not
    /// cover the tiling or a span is too short.
    static bool DetileOnCpu(const ImageInfo& info, std::span<const u8> tiled,
                            std::span<u8> linear);
    /// Tiles `count` levels from first_mip of packed `linear` data into
    /// `tiled` (the guest bytes from first_mip's offset), on the CPU.
    static bool TileOnCpu(const ImageInfo& info, u32 count, std::span<const u8> linear,
                          std::span<u8> tiled);
    /// The same two for a tiling already worked out (CpuTilingOf).
    static bool DetileOnCpu(const CpuTiling::Params& params, std::span<const u8> tiled,
                            std::span<u8> linear);
    static bool TileOnCpu(const CpuTiling::Params& params, std::span<const u8> linear,
                          std::span<u8> tiled);

    size_t PipelineCount() const {
        return pipelines.size();
    }

private:
    static constexpr u32 kSpecConstants = 14;

    struct TilingPipeline {
        vk::Pipeline pipeline;
        u32 block_pixels = 0;
    };
    struct InfoRange {
        u64 offset = 0;
        u64 bytes = 0;
        u64 blocks = 0;
    };

    /// The pipeline of the description's key with its block size, made on
    /// first use; null for tilings the shaders do not cover.
    const TilingPipeline* PipelineOf(const ImageInfo& info, bool is_tiler);
    /// Writes the info block of `count` levels from first_mip into the stream
    /// buffer: its offset, the bytes of those levels and their blocks.
    InfoRange WriteInfo(const ImageInfo& info, u32 count, u32 block_pixels);
    /// Device-local staging of `size` bytes whose start suits copies of the
    /// element size to and from images.
    Vulkan::StagingBufferRef RequestStaging(u64 size, u32 element_bytes);
    void Dispatch(vk::Pipeline pipeline, Buffer* tiled, u64 tiled_offset, Buffer* linear,
                  u64 linear_offset, u64 size, u64 info_offset, u64 blocks);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    StreamBuffer& stream_buffer;
    vk::DescriptorSetLayout descriptor_layout;
    vk::PipelineLayout pipeline_layout;
    tsl::robin_map<TilingKey, TilingPipeline, TilingKeyHash> pipelines;
};

} // namespace VideoCore
