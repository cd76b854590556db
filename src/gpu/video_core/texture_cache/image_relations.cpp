// How one image description sits inside another: the relations the texture
// cache's overlap resolution asks before it reuses an image for a request,
// and the stencil plane a depth target lays out apart.
#include <algorithm>

#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/texture_cache/format_compatibility.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/image_layout.h"

namespace VideoCore {

namespace {

/// Block-compressed sizes count 4 x 4 blocks: extents shift by two more.
u32 BlockExtentShift(const ImageInfo& info) {
    return info.is_block_compressed ? 2 : 0;
}

u64 FirstResidentAddress(const ImageInfo& info) {
    return info.guest_address + info.first_mip_offset;
}

u32 ArrayModeOf(const ImageInfo& info) {
    return static_cast<u32>(AmdGpu::GetArrayMode(static_cast<AmdGpu::TileMode>(info.tile_mode)));
}

/// A 2D image over depth slices of a 3D one (a target drawing into slices
/// of a volume).
bool SlicesOfVolume(const ImageInfo& self, const ImageInfo& other) {
    return other.type == vk::ImageType::e3D && self.type == vk::ImageType::e2D;
}

/// What the level's bytes divide into: the volume's depth slices at the level
/// for a 2D image over a volume, else the layers.
u32 PartsOfLevel(const ImageInfo& self, const ImageInfo& other, u32 level) {
    return SlicesOfVolume(self, other) ? std::max(other.depth >> level, 1u) : other.layer_count;
}

bool SameExtentAtLevel(const ImageInfo& self, const ImageInfo& other, u32 level) {
    const u32 ss = BlockExtentShift(self);
    const u32 so = BlockExtentShift(other);
    return std::max(other.width >> (level + so), 1u) == std::max(self.width >> ss, 1u) &&
           std::max(other.height >> (level + so), 1u) == std::max(self.height >> ss, 1u);
}

} // namespace

u32 ImageInfo::LevelTileMode(u32 level) const {
    if (level >= kMaxMipLevels || ((micro_tiled_mips >> level) & 1) == 0) {
        return tile_mode;
    }
    return static_cast<u32>(MicroTiledFallback(static_cast<AmdGpu::TileMode>(tile_mode)));
}

bool ImageInfo::SameTileModes(u32 a, u32 b) {
    if (a == b) {
        return true;
    }
    // Linear general and linear aligned rows lie alike.
    const auto linear = [](u32 mode) {
        return mode == static_cast<u32>(AmdGpu::TileMode::DisplayLinearAligned) ||
               mode == static_cast<u32>(AmdGpu::TileMode::DisplayLinearGeneral);
    };
    return linear(a) && linear(b);
}

bool ImageInfo::LaidOutAs(const ImageInfo& other) const {
    if (guest_size != other.guest_size || first_mip_offset != other.first_mip_offset ||
        !SameTiling(other) || element_bits != other.element_bits ||
        sample_count != other.sample_count || is_block_compressed != other.is_block_compressed ||
        mip_count != other.mip_count || layer_count != other.layer_count ||
        first_mip != other.first_mip) {
        return false;
    }
    for (u32 level = first_mip; level < std::min<u32>(mip_count, kMaxMipLevels); ++level) {
        if (PaddedPitch(level) != other.PaddedPitch(level) ||
            LevelTileMode(level) != other.LevelTileMode(level) ||
            mip_layout[level].size != other.mip_layout[level].size ||
            mip_layout[level].offset != other.mip_layout[level].offset) {
            return false;
        }
    }
    return true;
}

bool ImageInfo::IsCompatible(const ImageInfo& other) const {
    return (IsVulkanFormatCompatible(format, other.format) ||
            IsVulkanFormatCompatible(other.format, format)) &&
           sample_count == other.sample_count && element_bits == other.element_bits;
}

s32 ImageInfo::MipOf(const ImageInfo& other) const {
    if (!IsCompatible(other) || mip_count != 1) {
        return -1;
    }
    const bool same_mode = ArrayModeOf(*this) == ArrayModeOf(other);
    const u64 start = FirstResidentAddress(*this);
    const u32 levels = std::min<u32>(other.mip_count, kMaxMipLevels);
    for (u32 i = other.first_mip; i < levels; ++i) {
        // A level smaller than a macro tile lies in 1D micro tiles: a target
        // or texture names it in that mode, or in the image's own.
        if (!same_mode && tile_mode != other.LevelTileMode(i)) {
            continue;
        }
        const MipInfo& level = other.mip_layout[i];
        const u64 level_start = other.guest_address + level.offset;
        const u32 parts = PartsOfLevel(*this, other, i);
        const u64 layer_bytes = parts != 0 ? level.size / parts : 0;
        if (start < level_start || start >= level_start + level.size || layer_bytes == 0 ||
            (start - level_start) % layer_bytes != 0) {
            continue;
        }
        if ((PaddedPitch(0) >> BlockExtentShift(*this)) !=
            (other.PaddedPitch(i) >> BlockExtentShift(other))) {
            continue;
        }
        if (!SameExtentAtLevel(*this, other, i)) {
            return -1;
        }
        if (SlicesOfVolume(*this, other)) {
            // Which slices, SliceOf says.
            return layer_count <= std::max(other.depth >> i, 1u) ? static_cast<s32>(i) : -1;
        }
        return other.type == type ? static_cast<s32>(i) : -1;
    }
    return -1;
}

s32 ImageInfo::SliceOf(const ImageInfo& other, s32 level) const {
    if (!IsCompatible(other) || (type != other.type && !SlicesOfVolume(*this, other)) ||
        level < 0 ||
        level >= static_cast<s32>(std::min<u32>(other.mip_count, kMaxMipLevels))) {
        return -1;
    }
    const u32 l = static_cast<u32>(level);
    const MipInfo& mip = other.mip_layout[l];
    if (!SameExtentAtLevel(*this, other, l) ||
        std::max(other.PaddedPitch(l) >> BlockExtentShift(other), 1u) !=
            std::max(PaddedPitch(0) >> BlockExtentShift(*this), 1u)) {
        return -1;
    }
    const u32 parts = PartsOfLevel(*this, other, l);
    const u64 layer_bytes = parts != 0 ? mip.size / parts : 0;
    if (layer_bytes == 0 || guest_size == 0 || guest_size % layer_bytes != 0) {
        return -1;
    }
    // Unsigned: an image placed before the level wraps to a huge distance,
    // which the bound below refuses. The first layer (or slice) is counted in
    // the level's layers, however many this image spans.
    const u64 distance = FirstResidentAddress(*this) - mip.offset - other.guest_address;
    if (distance % layer_bytes != 0 || distance / layer_bytes >= parts ||
        distance / layer_bytes + guest_size / layer_bytes > parts) {
        return -1;
    }
    // Thick tiles interleave four or eight slices: a volume's slices lie
    // apart only in thin modes.
    const auto thickness = [](const ImageInfo& info) {
        return AmdGpu::GetMicroTileThickness(
            AmdGpu::GetArrayMode(static_cast<AmdGpu::TileMode>(info.tile_mode)));
    };
    if (SlicesOfVolume(*this, other) && distance != 0 && IsKnownTileMode(other.tile_mode) &&
        thickness(other) > 1) {
        return -1;
    }
    return static_cast<s32>(distance / layer_bytes);
}

ImageInfo StencilPlaneOf(const ImageInfo& info) {
    if (info.stencil_only || !HasSeparateStencilPlane(info)) {
        return info;
    }
    ImageInfo plane = info;
    plane.stencil_only = true;
    plane.element_bits = 8;
    plane.guest_address = info.stencil_address;
    plane.guest_size = info.stencil_size;
    plane.stencil_address = 0;
    plane.stencil_size = 0;
    plane.stencil_layout = {};
    plane.htile_address = 0;
    plane.mip_count = 1;
    plane.first_mip = 0;
    plane.first_mip_offset = 0;
    plane.micro_tiled_mips = 0;
    plane.mip_layout = {};
    plane.mip_layout[0] = info.stencil_layout;
    if (plane.mip_layout[0].pitch == 0) {
        plane.mip_layout[0] = {info.stencil_size, static_cast<u16>(info.PaddedPitch(0)),
                               info.mip_layout[0].height, 0};
    }
    plane.pitch = plane.mip_layout[0].pitch;
    return plane;
}

} // namespace VideoCore
