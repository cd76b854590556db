// The per-frame image-upload profile: what the texture cache uploaded during
// one profiled frame, why (new image, CPU or GPU writes, a possible write),
// for which use, from where, and the largest repeated uploads. The
// rasterizer arms it at the start of a profiled frame and closes it at the
// frame's flush, printing the record as its upload performance line.
#pragma once

#include <array>

#include "gpu/shim/types.h"

namespace VideoCore {

struct UpimgFrameProfile {
    enum Cause : u8 { NewImage = 0, CpuDirty = 1, GpuDirty = 2, MaybeDirty = 3 };
    enum Use : u8 { Texture = 0, ColorTarget = 1, DepthTarget = 2, Storage = 3 };

    /// One distinct upload of the frame.
    struct TopItem {
        u64 address = 0;
        /// The GPU invalidation that made the image dirty (0 when none).
        u64 tag = 0;
        u32 tag_size = 0;
        u32 size = 0;
        u32 count = 0;
        u16 width = 0;
        u16 height = 0;
        u8 cause = 0;
        u8 site = 0;
        u8 tag_kind = 0;
        u8 tiled = 0;
        u8 gpu_modified = 0;
        u8 arena_source = 0;
    };
    static constexpr u32 kTopItems = 6;

    u32 valid = 0;
    u32 uploads = 0;
    u64 upload_bytes = 0;
    std::array<u32, 4> cause_counts{};
    std::array<u64, 4> cause_bytes{};
    std::array<u32, 4> use_counts{};
    std::array<u32, 5> site_counts{};
    u32 gpu_modified = 0;
    u32 tiled = 0;
    u32 arena_source = 0;
    u32 registered = 0;
    u32 freed = 0;
    u32 gpu_invalidations = 0;
    u32 cpu_invalidations = 0;
    std::array<TopItem, kTopItems> top{};
    u32 top_count = 0;
};

} // namespace VideoCore
