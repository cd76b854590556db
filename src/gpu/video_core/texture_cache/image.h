// VideoCore::Image: the record of one guest image, the Vulkan images that
// hold its pixels (one backing per sample count) and the layout/access state
// from which GetBarriersSlow derives the barriers a new use needs.
//
// Tracking is whole-image until a partial transition needs a barrier; then
// each (level, layer) keeps its own state until a whole-image transition, or
// until no subresource differs from the whole-image state again. A backing
// also remembers the last request found to need nothing (the no-op memo),
// which Vulkan::Runtime::Transit compares before calling GetBarriersSlow.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "gpu/common/small_vector.h"
#include "gpu/shim/types.h"
#include "gpu/common/slot_vector.h"
#include "gpu/video_core/texture_cache/image_layout.h"
#include "gpu/video_core/texture_cache/image_view_info.h"
#include "gpu/video_core/texture_cache/subresource_range.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"
#include "gpu/video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

class ImageView;

/// The image's flag word. The two lowest bits say why guest memory must be
/// read again after a CPU write (a completed GPU write supersedes them);
/// GpuModified marks texels the GPU wrote. Writes by other GPU work over the
/// image's bytes are told by its stamps (`Image::seen_stamp`).
enum ImageFlagBits : u32 {
    /// The CPU wrote near the image or into a page it stopped watching; the
    /// content hash decides on next use.
    MaybeCpuDirty = 1 << 0,
    /// The CPU wrote into the image's bytes.
    CpuDirty = 1 << 1,
    GpuModified = 1 << 3,
    /// A buffer over the image was obtained for writing; cleared on lookup.
    MaybeGpuDirty = 1 << 4,
    /// The image is in the texture cache's page buckets.
    Registered = 1 << 6,
};
inline constexpr u32 kCpuDirtyBits = MaybeCpuDirty | CpuDirty;

/// The description fields the image and its users read.
struct ImageInfo {
    vk::Format format = vk::Format::eUndefined;
    vk::ImageType type = vk::ImageType::e2D;
    u32 width = 1;
    u32 height = 1;
    u32 depth = 1;
    u16 mip_count = 1;
    u16 layer_count = 1;
    u32 sample_count = 1;
    bool is_depth = false;
    bool has_stencil = false;
    /// A stencil-only target: guest memory holds its stencil plane alone,
    /// and its depth aspect is unused; its texels are its stencil.
    bool stencil_only = false;
    u64 guest_address = 0;
    u64 guest_size = 0;
    /// Row pitch of level 0 in elements (0: the width).
    u32 pitch = 0;
    /// Index into the guest GPU's tile-mode table (31: linear).
    u32 tile_mode = 31;
    /// Sizes count 4 x 4 blocks.
    bool is_block_compressed = false;
    /// Bits per texel, or per 4 x 4 block of block-compressed data.
    u32 element_bits = 0;
    /// Dimensions are rounded up to powers of two in guest memory.
    bool pow2_padded = false;
    /// Laid out by the console's alternate tiling configuration.
    bool alt_tile = false;
    /// Bank swizzle bits carried by a tiled texture descriptor.
    u8 bank_swizzle = 0;
    /// First level a texture descriptor reads (0 unless within the chain).
    u32 first_mip = 0;
    /// Offset of `first_mip` from `guest_address`.
    u32 first_mip_offset = 0;
    /// Bit i: level i of a macro-tiled image uses micro tiles.
    u32 micro_tiled_mips = 0;
    /// Guest addresses of a colour target's CMASK and FMASK metadata and of a
    /// depth target's HTILE; 0 when none.
    u64 cmask_address = 0;
    u64 fmask_address = 0;
    u64 htile_address = 0;
    /// The separate stencil plane of a depth target (one byte per element):
    /// its address, its bytes, and its level as a one-byte surface of its
    /// own padding (none given: the depth's pitch and rows).
    u64 stencil_address = 0;
    u32 stencil_size = 0;
    MipInfo stencil_layout{};
    /// The guest layout of each level; the first `mip_count` are meaningful.
    std::array<MipInfo, kMaxMipLevels> mip_layout{};

    /// Row pitch of a level in elements, from the raw pitch (a texture
    /// descriptor may give its width, a target its padded pitch).
    u32 LevelPitch(u32 level) const {
        const u32 base = pitch != 0 ? pitch : width;
        return std::max(base >> level, 1u);
    }
    /// Row pitch of a level as the guest layout pads it: what two
    /// descriptions of the same memory agree on, whichever raw pitch they
    /// carry. LevelPitch when the layout is not known.
    u32 PaddedPitch(u32 level) const {
        const u32 laid_out = level < kMaxMipLevels ? mip_layout[level].pitch : 0;
        return laid_out != 0 ? laid_out : LevelPitch(level);
    }
    /// The tile mode a level's texels are placed in: the image's own, or for
    /// a level of a macro-tiled image smaller than one macro tile, the 1D
    /// mode of the same micro-tile order its layout falls back to.
    u32 LevelTileMode(u32 level) const;

    /// The two descriptions can read each other's texels: formats of one
    /// family (either way), equal sample counts and element sizes.
    bool IsCompatible(const ImageInfo& other) const;
    /// The two descriptions place a level's texels at the same bytes from
    /// where the level starts: one tile mode, or rows of a linear mode both
    /// (whose pitches are compared apart). Two descriptions of one address,
    /// extent and format in other tile modes are other images: the bytes
    /// one reads are not the texels the other holds.
    bool SameTiling(const ImageInfo& other) const {
        return SameTileModes(tile_mode, other.tile_mode);
    }
    static bool SameTileModes(u32 a, u32 b);
    /// Every resident byte of the two descriptions holds the same part of
    /// the same texel: one size, tiling, element size, sample count, and
    /// levels and layers at the same offsets with the same padded pitches,
    /// whatever raw pitch each carries. A copy of the bytes of one onto the
    /// other's is then a copy of the texels.
    bool LaidOutAs(const ImageInfo& other) const;
    /// Which level of the larger image `other` this single-level image is
    /// (same place, layer boundary, padded pitch, size and type, in the
    /// level's own tile mode or in `other`'s array mode); -1 when none.
    s32 MipOf(const ImageInfo& other) const;
    /// Which layer of `other` at `level` this image is; -1 when none.
    s32 SliceOf(const ImageInfo& other, s32 level) const;
};

/// Guest address where the image's resident levels begin (past a first
/// level that is not kept), and their bytes.
inline u64 ResidentStart(const ImageInfo& info) {
    return info.guest_address + info.first_mip_offset;
}
inline u64 ResidentSize(const ImageInfo& info) {
    return info.guest_size > info.first_mip_offset ? info.guest_size - info.first_mip_offset : 0;
}

/// Whether the description is a depth target with depth whose stencil plane
/// lies apart at its stencil base.
inline bool HasSeparateStencilPlane(const ImageInfo& info) {
    return info.is_depth && info.has_stencil && !info.stencil_only &&
           info.stencil_address != 0 && info.stencil_size != 0;
}

/// The stencil plane of a depth target as the one-byte image it lays out in
/// memory (`stencil_only`, its texels the stencil): a stencil-only target's
/// is the target itself; a depth target's with depth lies at its stencil
/// base, in its tile mode, at the plane's own pitch and rows. The plane
/// is written back and taken in through this description, whichever
/// target it belongs to.
ImageInfo StencilPlaneOf(const ImageInfo& info);

/// Owns one allocated Vulkan image.
class UniqueImage {
public:
    UniqueImage() = default;
    UniqueImage(vk::Device device, VmaAllocator allocator);
    ~UniqueImage();
    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&& other) noexcept;

    /// Allocates device-local memory; one retry over budget, then a failed
    /// assertion.
    void Create(const vk::ImageCreateInfo& info);
    void Destroy();

    vk::Device device{};
    VmaAllocator allocator = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    vk::Image image{};
    vk::ImageCreateInfo create_info{};
    u64 allocation_size = 0;
};

class Image {
public:
    struct State {
        vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
        vk::AccessFlags2 access{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;

        bool operator==(const State&) const = default;
    };

    struct BackingImage {
        UniqueImage image;
        State state{};
        u64 state_stamp = 1;
        // The last request found to need no barrier, and the stamp then.
        u64 noop_stamp = 0;
        vk::ImageLayout noop_layout = vk::ImageLayout::eUndefined;
        vk::AccessFlags2 noop_access{};
        vk::PipelineStageFlags2 noop_stage{};
        u64 noop_range = 0;
        /// Per (level, layer), index layer + level * layer_count; empty while
        /// the whole image shares `state`.
        std::vector<State> subresource_states;
        u32 divergent_count = 0;
        vk::PipelineStageFlags2 pending_stages{};
        /// The views made on this backing, and their slots in the owner's
        /// view slot vector, in the same order.
        struct ViewRecord {
            ImageViewInfo info;
            vk::ImageView handle;
        };
        SmallVector<ViewRecord, 2> views;
        SmallVector<Common::SlotId, 2> view_ids;
        u32 num_samples = 1;
    };

    using Barriers = SmallVector<vk::ImageMemoryBarrier2, 32>;

    /// The record alone: no Vulkan image until a backing is added.
    explicit Image(const ImageInfo& info);
    /// Creates the first backing: a Vulkan image of the description's
    /// format, extent, levels, layers and samples, usable as a transfer
    /// source and destination, sampled, and as a colour or depth attachment.
    Image(const Vulkan::Instance& instance, const ImageInfo& info);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    /// The image in the view slot vector `view_slots` for the description,
    /// made on the current backing on first request (equal descriptions
    /// share one view).
    ImageView& FindView(const ImageViewInfo& view_info);
    vk::ImageView FindViewHandle(const ImageViewInfo& view_info);
    /// Creates a view of the current backing in `view_slots` and records it.
    Common::SlotId InsertView(const ImageViewInfo& view_info);

    /// Appends a backing; the first one becomes current.
    BackingImage& AddBacking(UniqueImage image, u32 num_samples);

    /// Appends the barriers that bring the current backing (or range of it)
    /// to {layout, access, stages} and records the new state; records the
    /// no-op memo when none is needed.
    void GetBarriersSlow(Barriers& barriers, vk::ImageLayout layout, vk::AccessFlags2 access,
                         vk::PipelineStageFlags2 stages,
                         std::optional<SubresourceRange> range = std::nullopt);
    /// Records that the transition needs no barrier at the current stamp.
    void RecordNoopBarrier(vk::ImageLayout layout, vk::AccessFlags2 access,
                           vk::PipelineStageFlags2 stages,
                           std::optional<SubresourceRange> range = std::nullopt);

    /// Another writer wrote the image's bytes after its contents were last
    /// made current.
    bool IsStale() const {
        return seen_stamp > synced_stamp;
    }
    /// Exactly GpuModified of the four lowest flag bits, and no write by
    /// another since.
    bool IsGpuCurrent() const {
        return (flags & (kCpuDirtyBits | GpuModified)) == GpuModified && !IsStale();
    }

    ImageInfo info;
    /// The device the backings live on (null for a record alone).
    const Vulkan::Instance* instance = nullptr;
    /// Where InsertView puts views; the owner (the texture cache) sets it and
    /// frees the views.
    Common::SlotVector<ImageView>* view_slots = nullptr;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    /// Sample counts the device offers for the image's backings.
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    /// ImageFlagBits; changed under `mutex` unless the caller's policy says.
    u32 flags = 0;
    std::mutex mutex;

    // Words of the texture cache (its registry, tracking and collector).
    /// Guest bytes watched for CPU writes: [tracked_start, tracked_end), both
    /// 0 when untracked. Changed under `mutex`.
    u64 tracked_start = 0;
    u64 tracked_end = 0;
    /// Bytes registered from the resident start when non-zero (else the
    /// resident size of the description).
    u64 tracked_size = 0;
    /// Hash of the guest bytes taken when they stopped being watched; 0 when
    /// none.
    u64 content_hash = 0;
    /// (tick << 2) | 2 when found clean and fully tracked at that tick; an
    /// invalidation sets bit 0.
    std::atomic<u64> fast_state{0};
    u64 last_use_tick = 0;
    u64 last_collector_tick = 0;
    /// Bound as a texture (0x1), referenced by a render-target memo (0x2),
    /// replaced while referenced (0x4), bound as a storage image (0x8).
    u32 bind_flags = 0;
    /// Bound as a colour target (0x4), a depth target (0x8), registered as a
    /// video-out buffer (0x10).
    u32 target_flags = 0;
    // Stamps of the texture cache's write order (WriteOrder), changed under
    // `mutex` on the command-processor thread.
    /// The stamp of the GPU's last write into the image (0: none).
    u64 write_stamp = 0;
    /// The order's stamp when the image's contents last took in every
    /// writer of its bytes (an upload, or its own write).
    u64 synced_stamp = 0;
    /// The newest stamp of another writer over the image's bytes.
    u64 seen_stamp = 0;
    /// For a separate stencil plane: the depth image it belongs to and its uid.
    Common::SlotId stencil_of{};
    u64 stencil_of_uid = 0;
    /// Charged with the backings' memory when set (the texture cache's budget).
    u64* memory_counter = nullptr;
    vk::ImageUsageFlags usage{};
    /// Format features the backings' format must offer for `usage`.
    vk::Flags<vk::FormatFeatureFlagBits2> format_features{};
    u64 uid = 0;
    SmallVector<BackingImage, 2> backing_images;
    BackingImage* backing = nullptr;
    u64 backing_stamp = 0;
    u32 backing_samples = 1;
    /// The format the backings are made in: the description's, or what
    /// stands in for it on the device (none made: undefined).
    vk::Format host_format = vk::Format::eUndefined;

    static std::atomic<u64> global_image_uid;

private:
    void BumpStamp();
};

} // namespace VideoCore
