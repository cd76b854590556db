// The keys pipelines are found by. A graphics key is a plain 344-byte record:
// zeroed whole before it is filled, hashed and compared as raw bytes, and
// stored byte for byte in the shader store's pipeline records, so its layout
// is a storage format (every offset is asserted below). A compute key is the
// stage hash of its shader.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "gpu/shim/types.h"

namespace Vulkan {

/// One colour target as far as a pipeline depends on it.
struct ColorTargetKey {
    /// Bits 0-5 data format, 6-9 remapped number format, 10-12 number
    /// conversion, 13-16 export format, 17 squared min/max blend.
    u32 format = 0;
    /// Component selects, one per byte (4 red .. 7 alpha, below 4 constant).
    u32 swizzle = 0;

    static constexpr u32 kSquaredMinMax = 1u << 17;
    u32 DataFormat() const {
        return format & 0x3F;
    }
    u32 NumberFormat() const {
        return (format >> 6) & 0xF;
    }
    u32 NumberConversion() const {
        return (format >> 10) & 0x7;
    }
    u32 ExportFormat() const {
        return (format >> 13) & 0xF;
    }
};
static_assert(sizeof(ColorTargetKey) == 8);

struct GraphicsPipelineKey {
    static constexpr u32 kMaxVertexFormats = 32;
    static constexpr u32 kMaxColorTargets = 8;

    /// Per logical stage (fragment, tess control, tess eval, vertex,
    /// geometry, compute); 0 = absent; compute stays 0.
    std::array<u64, 6> stage_hashes;
    std::array<u32, kMaxVertexFormats> vertex_formats;
    u32 patch_control_points;
    u32 num_color_attachments;
    std::array<ColorTargetKey, kMaxColorTargets> color_targets;
    std::array<u32, kMaxColorTargets> blend_controls;
    std::array<u32, kMaxColorTargets> write_masks;
    u32 shader_color_mask;
    u32 logic_op;
    u8 num_samples;
    u8 depth_samples;
    std::array<u8, kMaxColorTargets> color_samples;
    std::array<u8, 2> padding;
    u32 mrt_mask;
    /// Bits 0-1 depth format, 2 stencil, 3 depth clamp.
    u32 depth_stencil;
    /// Bits 0-4 primitive type, 5-6 polygon mode, 7 depth range 0..1,
    /// 8 provoking vertex last, 9 depth clip.
    u32 raster_state;

    void Clear() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
    }
    u32 DepthFormat() const {
        return depth_stencil & 3;
    }
    bool StencilEnabled() const {
        return (depth_stencil & 4) != 0;
    }
    bool DepthClamp() const {
        return (depth_stencil & 8) != 0;
    }
    u32 PrimitiveType() const {
        return raster_state & 0x1F;
    }
    u32 PolygonMode() const {
        return (raster_state >> 5) & 3;
    }
    bool DepthRangeZeroToOne() const {
        return (raster_state >> 7) & 1;
    }
    bool ProvokingVertexLast() const {
        return (raster_state >> 8) & 1;
    }
    bool DepthClip() const {
        return (raster_state >> 9) & 1;
    }

    /// The stage hashes, the output mask and the attachment count first: they
    /// differ most often.
    friend bool operator==(const GraphicsPipelineKey& a, const GraphicsPipelineKey& b) {
        return std::memcmp(a.stage_hashes.data(), b.stage_hashes.data(), sizeof(a.stage_hashes)) ==
                   0 &&
               a.mrt_mask == b.mrt_mask && a.num_color_attachments == b.num_color_attachments &&
               std::memcmp(&a, &b, sizeof(GraphicsPipelineKey)) == 0;
    }
};
static_assert(std::is_trivially_copyable_v<GraphicsPipelineKey>);
static_assert(sizeof(GraphicsPipelineKey) == 344);
static_assert(offsetof(GraphicsPipelineKey, vertex_formats) == 48);
static_assert(offsetof(GraphicsPipelineKey, patch_control_points) == 176);
static_assert(offsetof(GraphicsPipelineKey, num_color_attachments) == 180);
static_assert(offsetof(GraphicsPipelineKey, color_targets) == 184);
static_assert(offsetof(GraphicsPipelineKey, blend_controls) == 248);
static_assert(offsetof(GraphicsPipelineKey, write_masks) == 280);
static_assert(offsetof(GraphicsPipelineKey, shader_color_mask) == 312);
static_assert(offsetof(GraphicsPipelineKey, logic_op) == 316);
static_assert(offsetof(GraphicsPipelineKey, num_samples) == 320);
static_assert(offsetof(GraphicsPipelineKey, depth_samples) == 321);
static_assert(offsetof(GraphicsPipelineKey, color_samples) == 322);
static_assert(offsetof(GraphicsPipelineKey, padding) == 330);
static_assert(offsetof(GraphicsPipelineKey, mrt_mask) == 332);
static_assert(offsetof(GraphicsPipelineKey, depth_stencil) == 336);
static_assert(offsetof(GraphicsPipelineKey, raster_state) == 340);

/// XXH3-64 of the 344 bytes.
u64 HashKey(const GraphicsPipelineKey& key);

struct ComputePipelineKey {
    u64 program_hash = 0;
    friend bool operator==(const ComputePipelineKey&, const ComputePipelineKey&) = default;
};
static_assert(sizeof(ComputePipelineKey) == 8);

/// What a draw passes with its pipeline request.
struct DrawIndirectParams {
    u16 base_vertex_location = 0;
    u32 start_instance_location = 0;
    bool is_indirect = false;

    u64 Packed() const {
        return (u64{start_instance_location} << 16) | base_vertex_location;
    }
};

} // namespace Vulkan
