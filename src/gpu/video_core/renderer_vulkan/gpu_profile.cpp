/*
 * Turns one frame's raw timestamp queries into per-kind totals and short lists of the costliest
 * entries. SummarizeGpuProfile times each closed zone with TimestampMs, adds it to its kind's
 * totals and, except for barriers, groups it with FindOrAdd; CopyTop then picks the top four of
 * each list.
 */
#include "gpu/video_core/renderer_vulkan/gpu_profile.h"

#include <algorithm>

namespace Vulkan {

namespace {

using TopEntry = GpuProfSummary::TopEntry;

// Sorts the caller's list in place; equal times keep first-seen order. With fewer than four
// entries the remaining places of out stay as they were.
void CopyTop(std::vector<TopEntry>& list, std::array<TopEntry, 4>& out) {
    std::stable_sort(list.begin(), list.end(),
                     [](const TopEntry& a, const TopEntry& b) { return a.ms > b.ms; });
    for (std::size_t i = 0; i < out.size() && i < list.size(); ++i) {
        out[i] = list[i];
    }
}

// The returned reference holds only until the next insertion into the same list, which may
// reallocate it. New entries start with zero sums, so callers add to found and fresh ones alike.
template <typename Match>
TopEntry& FindOrAdd(std::vector<TopEntry>& list, Match&& match, const TopEntry& fresh) {
    for (TopEntry& entry : list) {
        if (match(entry)) {
            return entry;
        }
    }
    return list.emplace_back(fresh);
}

} // namespace

u64 TimestampMask(u32 valid_bits) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. Zero valid bits give a
    // zero mask, and every duration becomes 0.
    return valid_bits >= 64 ? ~0ull : ((1ull << valid_bits) - 1);
}

f64 TimestampMs(u64 begin, u64 end, u32 valid_bits, f64 period_ns) {
    // Masking the unsigned difference survives one counter wrap: with 8 valid bits, begin 250 and
    // end 5 give 11 ticks.
    const u64 ticks = (end - begin) & TimestampMask(valid_bits);
    return static_cast<f64>(ticks) * period_ns / 1000000.0;
}

GpuProfSummary SummarizeGpuProfile(std::span<const GpuProfZone> zones, std::span<const u64> queries,
                                   u64 frame_end, u32 valid_bits, f64 period_ns, u32 drops) {
    GpuProfSummary s{};
    s.valid = true;
    // The frame runs from the first query to frame_end, which is a raw tick value and not a query
    // index.
    s.frame_ms = queries.empty() ? 0.0 : TimestampMs(queries[0], frame_end, valid_bits, period_ns);
    s.drops = drops;

    std::vector<TopEntry> rpasses;
    std::vector<TopEntry> compute;
    std::vector<TopEntry> xfers;
    for (const GpuProfZone& zone : zones) {
        // Zones left open or pointing past the queries read back are skipped and count in no
        // total.
        if (zone.end_query == kProfNone || zone.end_query >= queries.size() ||
            zone.begin_query >= queries.size()) {
            continue;
        }
        const f64 ms =
            TimestampMs(queries[zone.begin_query], queries[zone.end_query], valid_bits, period_ns);
        switch (static_cast<GpuProfKind>(zone.kind)) {
        case GpuProfKind::Gfx: {
            s.gfx_ms += ms;
            ++s.gfx_count;
            // Width sits in the high 16 bits and height in the low ones: 0x07800438 is 1920 by
            // 1080.
            const u32 width = zone.tag >> 16;
            const u32 height = zone.tag & 0xffff;
            TopEntry& e = FindOrAdd(
                rpasses,
                [&](const TopEntry& t) {
                    return t.key == zone.key && t.tag0 == width && t.tag1 == height;
                },
                TopEntry{zone.key, 0, 0, width, height, 0.0});
            ++e.count;
            e.tagged += zone.tag_count;
            e.ms += ms;
            break;
        }
        case GpuProfKind::Comp: {
            // Tiling work leaves here, so it enters neither the compute totals nor the top compute
            // list.
            if (zone.key == kDetileKey || zone.key == kTileKey) {
                s.detile_ms += ms;
                ++s.detile_count;
                break;
            }
            s.comp_ms += ms;
            ++s.comp_count;
            TopEntry& e = FindOrAdd(
                compute, [&](const TopEntry& t) { return t.key == zone.key; },
                TopEntry{zone.key, 0, 0, 0, 0, 0.0});
            ++e.count;
            e.tagged += zone.tag_count;
            e.ms += ms;
            break;
        }
        case GpuProfKind::Bar:
            s.bar_ms += ms;
            ++s.bar_count;
            break;
        case GpuProfKind::Xfer: {
            s.xfer_ms += ms;
            ++s.xfer_count;
            // The tag indexes the class arrays, so it is bounds-checked; a larger one still counts
            // in the overall transfer sums. For transfers the key is added up as bytes, so the
            // list below groups by equal size and class.
            if (zone.tag < kTransferClasses) {
                s.xfer_class_ms[zone.tag] += ms;
                ++s.xfer_class_count[zone.tag];
                s.xfer_class_bytes[zone.tag] += zone.key;
            }
            TopEntry& e = FindOrAdd(
                xfers, [&](const TopEntry& t) { return t.key == zone.key && t.tag0 == zone.tag; },
                TopEntry{zone.key, 0, 0, zone.tag, 0, 0.0});
            ++e.count;
            e.ms += ms;
            break;
        }
        }
    }
    CopyTop(rpasses, s.top_rpasses);
    CopyTop(compute, s.top_compute);
    CopyTop(xfers, s.top_xfers);
    return s;
}

} // namespace Vulkan
