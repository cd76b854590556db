/*
 * Turns guest byte ranges into rectangles of fully covered texels. The ranges are painted as 0xFF
 * into a zeroed buffer in the guest layout, which for tiled images goes through the CPU detiler,
 * so coverage ends up in linear texel order. A scan of each layer then gathers runs of covered
 * texels and merges equal runs on adjacent rows. Full coverage skips the buffers.
 */
#include "gpu/video_core/texture_cache/held_texels.h"

#include <algorithm>

#include "gpu/video_core/texture_cache/cpu_tiling.h"
#include "gpu/video_core/texture_cache/image.h"
#include "gpu/video_core/texture_cache/tile_manager.h"

namespace VideoCore {

namespace {

/// Marks with 0xFF the bytes of [start, start + mask.size()) the ranges cover.
void MarkRanges(std::span<u8> mask, u64 start, std::span<const ByteRange> ranges) {
    // Ranges are clipped to the mask, so they may start before it or end past it.
    const u64 end = start + mask.size();
    for (const auto& [first, last] : ranges) {
        const u64 begin = std::max(first, start);
        const u64 stop = std::min(last, end);
        if (begin < stop) {
            std::fill(mask.begin() + (begin - start), mask.begin() + (stop - start), u8{0xFF});
        }
    }
}

// Relies on address order: [0, 4) and [4, 8) cover 8 bytes from 0, but the walk stops at the first
// gap.
bool CoversWhole(u64 start, u64 size, std::span<const ByteRange> ranges) {
    u64 at = start;
    for (const auto& [first, last] : ranges) {
        if (first > at) {
            break;
        }
        at = std::max(at, last);
    }
    return at >= start + size;
}

} // namespace

std::optional<std::vector<TexelRect>> TexelsWithin(const ImageInfo& info,
                                                   std::span<const ByteRange> ranges) {
    const u64 start = ResidentStart(info);
    const u64 size = ResidentSize(info);
    const MipInfo& level = info.mip_layout[info.first_mip];
    const u32 element_bytes = info.element_bits / 8;
    if (info.mip_count - info.first_mip != 1 || info.is_block_compressed ||
        info.element_bits % 8 != 0 || element_bytes == 0 || size == 0 || level.pitch == 0 ||
        level.height == 0) {
        return std::nullopt;
    }
    const u32 layers = std::max<u32>(info.layer_count, 1);
    const u32 width = std::min<u32>(info.width, level.pitch);
    const u32 height = std::min<u32>(info.height, level.height);
    if (CoversWhole(start, size, ranges)) {
        return std::vector<TexelRect>{{0, 0, width, height, 0, layers}};
    }
    // The ranges in the guest layout, then as the texels lay them out.
    std::vector<u8> linear;
    const u64 slice_bytes = u64{level.pitch} * level.height * element_bytes;
    if (TileManager::IsTiled(info)) {
        const std::optional<CpuTiling::Params> params = TileManager::CpuTilingOf(info, 1);
        if (!params) {
            return std::nullopt;
        }
        // Zeroed, and long enough for partial micro tiles, whose elements can map past the
        // resident size; Detile returns false for a shorter span.
        std::vector<u8> tiled(std::max(size, CpuTiling::TiledExtent(*params)));
        MarkRanges(tiled, start, ranges);
        linear.resize(CpuTiling::LinearBytes(*params));
        if (!CpuTiling::Detile(*params, tiled, linear)) {
            return std::nullopt;
        }
    } else {
        linear.resize(size);
        MarkRanges(linear, start, ranges);
    }
    // Keeps the unchecked indexing in held within the buffer.
    if (linear.size() < slice_bytes * layers) {
        return std::nullopt;
    }
    const auto held = [&](u32 layer, u32 x, u32 y) {
        // With pitch 64, height 32 and 4-byte texels, layer 1, y 2, x 3 is at ((32 + 2) * 64 + 3)
        // * 4 = 8716.
        const u64 at = ((u64{layer} * level.height + y) * level.pitch + x) * element_bytes;
        return std::all_of(linear.begin() + at, linear.begin() + at + element_bytes,
                           [](u8 byte) { return byte != 0; });
    };
    std::vector<TexelRect> rects;
    // Rectangles still growing downwards: those that ended on the row above.
    std::vector<size_t> open;
    std::vector<size_t> next_open;
    for (u32 layer = 0; layer < layers; ++layer) {
        // Stops a rectangle from growing across a layer boundary.
        open.clear();
        for (u32 y = 0; y < height; ++y) {
            next_open.clear();
            for (u32 x = 0; x < width;) {
                if (!held(layer, x, y)) {
                    ++x;
                    continue;
                }
                u32 run_end = x + 1;
                while (run_end < width && held(layer, run_end, y)) {
                    ++run_end;
                }
                // Both edges must match. Runs [2, 6), [2, 6), [2, 5) on rows 0 to 2 give one
                // rectangle 4 wide and 2 high, then a new one 3 wide.
                const auto same = std::find_if(open.begin(), open.end(), [&](size_t index) {
                    return rects[index].x == x && rects[index].width == run_end - x;
                });
                if (same != open.end()) {
                    ++rects[*same].height;
                    next_open.push_back(*same);
                } else {
                    rects.push_back({x, y, run_end - x, 1, layer, 1});
                    next_open.push_back(rects.size() - 1);
                }
                x = run_end;
            }
            // Rectangles not extended on this row drop out, so a gap of one row closes them.
            open.swap(next_open);
        }
    }
    return rects;
}

} // namespace VideoCore
