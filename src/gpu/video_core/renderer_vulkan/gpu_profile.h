// GPU timestamp profiling records and the condensing of one profiled
// frame's zones into a summary. Pure: the query values come in, the summary
// goes out.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "gpu/shim/types.h"

namespace Vulkan {

enum class GpuProfKind : u8 {
    Gfx = 0,
    Comp = 1,
    Bar = 2,
    Xfer = 3,
};

inline constexpr u32 kProfNone = 0xFFFFFFFFu;
inline constexpr u64 kDetileKey = 0xDE711E;
inline constexpr u64 kTileKey = 0x711E;
inline constexpr u32 kTransferClasses = 5;

struct GpuProfZone {
    u32 kind = 0;
    u32 begin_query = 0;
    u32 end_query = kProfNone;
    u32 tag_count = 0;
    u32 tag = 0;
    u64 key = 0;
};

struct GpuProfSummary {
    struct TopEntry {
        u64 key = 0;
        u32 count = 0;
        u32 tagged = 0;
        u32 tag0 = 0;
        u32 tag1 = 0;
        f64 ms = 0.0;
    };

    bool valid = false;
    f64 frame_ms = 0.0;
    f64 gfx_ms = 0.0;
    f64 comp_ms = 0.0;
    f64 detile_ms = 0.0;
    f64 xfer_ms = 0.0;
    f64 bar_ms = 0.0;
    u32 gfx_count = 0;
    u32 comp_count = 0;
    u32 detile_count = 0;
    u32 xfer_count = 0;
    u32 bar_count = 0;
    u32 drops = 0;
    std::array<f64, kTransferClasses> xfer_class_ms{};
    std::array<u32, kTransferClasses> xfer_class_count{};
    std::array<u64, kTransferClasses> xfer_class_bytes{};
    std::array<TopEntry, 4> top_rpasses{};
    std::array<TopEntry, 4> top_compute{};
    std::array<TopEntry, 4> top_xfers{};
};

/// GPU time between two timestamps in milliseconds: the difference masked to
/// the valid bits, times the period in nanoseconds.
f64 TimestampMs(u64 begin, u64 end, u32 valid_bits, f64 period_ns);

/// The mask of `valid_bits` low bits (all 64 for 64 or more).
u64 TimestampMask(u32 valid_bits);

/// Condenses one frame: `queries` holds query 0 up to the last zone query,
/// `frame_end` the value of the frame's end query.
GpuProfSummary SummarizeGpuProfile(std::span<const GpuProfZone> zones, std::span<const u64> queries,
                                   u64 frame_end, u32 valid_bits, f64 period_ns, u32 drops);

} // namespace Vulkan
