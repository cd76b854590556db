/*
 * Turns a record of already collected counters into the text blocks of a performance report.
 * FormatBlocks is the entry point: it formats the frame block unconditionally and adds the GPU,
 * upload and command-processor blocks when their data is there. Each block pairs one printf-style
 * format constant with one function whose arguments follow that constant position by position, so
 * the two must be edited together. Tick values are converted with the report's time-stamp
 * frequency, either to whole milliseconds or to fractional ones. FormatPacketLine stands apart,
 * builds a single line and changes the counters it is given.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/perf_report.h"

#include <algorithm>
#include <iterator>
#include <numeric>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace Vulkan::Perf {
namespace {

using ull = unsigned long long;

// Arguments are matched purely by position with the list in FormatFrameBlock: a conversion added
// here without its argument makes fmt::sprintf throw, and two swapped ones print under the wrong
// label without any error. The "per300f" and "per300t" endings are fixed text; no value is scaled
// to them. The two %s on the VEH line have no space before them because the optional strings bring
// their own.
constexpr const char* kFrameBlock =
    "[Perf] FRAME frame=%llu flips=%llu fps=%.1f wall=%llums gpu=%.1fms(ts=%llu/%llu drop=%llu) "
    "sub_cpu=%.1fms (draws=%llu disp=%llu sub=%llu) per300t\n"
    "[Perf] CP active=%llums sleep=%llums volabel=%llu/%llums wait=%llu/%llums poll=%llu "
    "gnm_idle=%llu/%llums (flips=%llu done=%llu) per300f\n"
    "[Perf] PRESENT flips=%llu idle=%llu getframe=%llums acq=%llums prep=%llums lock=%llums "
    "khr=%llums sub=%llums per300f\n"
    "[Perf] WAITS finish=%llu/%llums ring=%llu/%llums fault=%llu/%llums dlimg=%llu/%llums "
    "dlbuf_off=%llu/send=%llums/wait=%llums(busy=%llu) dlbuf_sync=%llu/%llums per300f\n"
    "[Perf] GPU_CUTS why[endf=%llu drain=%llu ivl=%llu wr=%llu rb=%llu wait=%llu fin=%llu "
    "host=%llu oth=%llu] rpass=%llu/%llu/%llu bar=%llu(endr=%llu eall=%llu img=%llu) "
    "buf[raw=%llu(cp=%llu cs=%llu gx=%llu) war=%llu dma=%llu sub=%llu img_only=%llu "
    "db_kept=%llu] img_src[tex=%llu stor=%llu fbl=%llu rt=%llu db=%llu xfer=%llu] per300t\n"
    "[Perf] GPU_MISC copy=%llu fill=%llu upimg=%llu dnimg=%llu fault_d=%llu tile=%llu "
    "detile=%llu cpu_tile=%llu cpu_detile=%llu async_img=%llu/%lluKB(bg=%llu/%llums) desc[push=%llu hit=%llu heap=%llu "
    "upd=%llu reuse=%llu fresh=%llu live=%llu pool=%llu] per300f\n"
    "[Perf] VEH total=%llu (write=%llu read=%llu)%s%s per300f\n"
    "[Perf] STREAM jobs=%llu bytes=%llu KB (min_b=%u inline_full=%llu unres=%llu) "
    "res=%llu/%llu sync=%llu/%llu per300f\n"
    "[Perf] HLE_COPY sh:c52f5136 count=%llu (isolated=%llu) bytes=%llu KB per300f\n"
    "[Perf] GUEST_EQ small_y=%llu eq=%s per300f\n";

// The five groups on the GPU_XFER line are elements 0 to 4 of the transfer class arrays, in the
// same order as kTransferKinds.
constexpr const char* kGpuProfileBlock =
    "[Perf] GPU_PROF frame_gpu=%.2fms (zones=%.2fms: gfx=%.2fms/%u comp=%.2fms/%u "
    "detile=%.2fms/%u xfer=%.2fms/%u bar=%.2fms/%u drops=%u)\n"
    "[Perf] GPU_TOP rp[%s] cs[%s]\n"
    "[Perf] GPU_XFER cp=%.2fms/%u/%lluKB fl=%.2fms/%u/%lluKB up=%.2fms/%u/%lluKB "
    "dn=%.2fms/%u/%lluKB ci=%.2fms/%u/%lluKB top[%s]\n";

// The use[] group runs tx, rt, db, st, which is not the order of site[]; each follows the index
// order of its own array.
constexpr const char* kUploadBlock =
    "[Perf] GPU_UPIMG n=%u/%lluKB cause[new=%u/%lluKB cpu=%u/%lluKB gpu=%u/%lluKB mb=%u/%lluKB] "
    "site[tx=%u st=%u rt=%u db=%u oth=%u] use[tx=%u rt=%u db=%u st=%u] gmod=%u tiled=%u "
    "gbuf=%u churn[+%u -%u igpu=%u icpu=%u]\n"
    "[Perf] GPU_UPIMG_SRC [%s]\n";

// The phases in the first line are picked by enumerator, and oth is the remainder computed in
// FormatCpProfileBlock. The five letters after cln are the elements of arena_clean_by in order.
constexpr const char* kCpProfileBlock =
    "[Perf] CP_PROF wall=%.2fms draws=%llu disp=%llu (pop=%.2f pipe=%.2f rt=%.2f bbuf=%.2f "
    "btex=%.2f vtx=%.2f bar=%.2f desc=%.2f draw=%.2f cs=%.2f copy=%.2f oth=%.2f)\n"
    "[Perf] CP_BBUF calls=%u slots=%u spec=%u vsharp=%u wr=%u t[clamp=%.2fms obt=%.2fms "
    "acc=%.2fms] obt[lane=%.2fms/%u/%lluKB inl=%.2fms/%u/%lluKB arena=%.2fms/%u(hit=%u "
    "cln=%u(w=%u s=%u t=%u b=%u c=%u) syn=%u/%lluKB)]\n";

// Indexed by an entry's tag0, so the order carries meaning: tag0 2 prints "up".
constexpr std::array<const char*, 5> kTransferKinds{"cp", "fl", "up", "dn", "ci"};
// Indexed by an item's cause; must keep the order of the cause[] group in kUploadBlock, or the
// list and the totals would disagree.
constexpr std::array<const char*, 4> kUploadCauses{"new", "cpu", "gpu", "mb"};
// Indexed by an item's site, in the order of the site[] group in kUploadBlock.
constexpr std::array<const char*, 5> kUploadSites{"tx", "st", "rt", "db", "oth"};
// Prefixes for the writer's tag, colon included; kind 0 is empty, so such a tag is printed bare.
constexpr std::array<const char*, 4> kWriterKinds{"", "cs:", "gx:", "cp:"};

// Bounds-checked lookup, so an index beyond the table yields the fallback instead of reading past
// the array: index 4 in the four upload causes gives the fallback, index 3 gives "mb".
template <std::size_t N>
const char* NameOr(const std::array<const char*, N>& names, u32 index, const char* fallback) {
    return index < N ? names[index] : fallback;
}

// Whole milliseconds, rounded down: 4,500,000 ticks at 3 GHz give 1. The product is taken in 128
// bits because ticks times 1000 would overflow 64 bits from about 1.8e16 ticks on. An unknown
// frequency gives 0 rather than a division by zero.
ull Ms(u64 ticks, u64 tsc_hz) {
    if (tsc_hz == 0) {
        return 0;
    }
    return static_cast<ull>(static_cast<unsigned __int128>(ticks) * 1000 / tsc_hz);
}

// Rounds down, so 1,999,999 ns shows as 1 and anything under a millisecond as 0.
ull NsToMs(u64 ns) {
    return ns / 1'000'000;
}

// Units of 1024 bytes, rounded down, although the report labels them KB; 1023 bytes show as 0.
ull Kib(u64 bytes) {
    return bytes / 1024;
}

// Builds the two optional VEH strings and the frame rate first, then passes everything to one
// sprintf call. Most times go through Ms or NsToMs and lose their fraction; the GPU and submit
// times on the FRAME line keep theirs.
std::string FormatFrameBlock(const Report& r) {
    const u64 hz = r.tsc_hz;
    const FrameCounters& f = r.frame;
    const double wall_ms = static_cast<double>(f.wall_ns) / 1e6;
    // Without any flip in the interval the rate falls back to the frame count, so fps need not
    // match the flips printed beside it.
    const u64 shown = f.flips != 0 ? f.flips : f.frames;
    // Intervals under a millisecond report 0, which also avoids dividing by zero. For example, 300
    // flips in 5000 ms give 60.0.
    const double fps = wall_ms < 1.0 ? 0.0 : static_cast<double>(shown) * 1000.0 / wall_ms;
    const CommandProcessorCounters& cp = r.cp;
    const PresentCounters& p = r.present;
    const WaitCounters& w = r.waits;
    const CutCounters& c = r.cuts;
    const MiscCounters& m = r.misc;
    std::string hot_pages;
    // With no pages the string stays empty and the label vanishes from the line. Every item starts
    // with a space, so one page with 7 faults reads " hot_pg: 0x12340000/7".
    if (!r.veh.pages.empty()) {
        std::string items;
        for (const auto& [page, count] : r.veh.pages) {
            items += fmt::format(" {:#x}/{}", page, count);
        }
        hot_pages = fmt::format(" hot_pg:{}", items);
    }
    std::string top_rips;
    // Same scheme as the pages, except that the address is turned into text by FormatGuestRip.
    if (!r.veh.instructions.empty()) {
        std::string items;
        for (const auto& [rip, count] : r.veh.instructions) {
            items += fmt::format(" {}/{}", VideoCore::FormatGuestRip(rip), count);
        }
        top_rips = fmt::format(" top_rip:{}", items);
    }
    const StreamCounters& s = r.stream;
    // The comments in the list mark where each line of kFrameBlock begins. The ull{} braces widen
    // without narrowing, so a field changed to a signed or floating type stops compiling here
    // instead of being converted silently. The submission count is passed twice on the FRAME line:
    // as the total beside the measured timestamps and again as sub.
    return fmt::sprintf(
        kFrameBlock,
        // FRAME
        ull{f.frame}, ull{f.flips}, fps, static_cast<ull>(f.wall_ns / 1'000'000),
        static_cast<double>(f.gpu_ns) / 1e6, ull{f.timestamps}, ull{f.submissions},
        ull{f.drops}, TicksToMs(f.submit_ticks, hz), ull{f.draws}, ull{f.dispatches},
        ull{f.submissions},
        // CP
        Ms(cp.busy_ticks, hz), Ms(cp.idle_ticks, hz), ull{cp.video_out_waits.count},
        Ms(cp.video_out_waits.ticks, hz), ull{cp.register_waits.count},
        Ms(cp.register_waits.ticks, hz), ull{cp.idle_visits}, ull{cp.submit_lock_waits.count},
        Ms(cp.submit_lock_waits.ticks, hz), ull{cp.submit_and_flips}, ull{cp.submit_dones},
        // PRESENT
        ull{p.flips}, ull{p.idle_frames}, Ms(p.getframe_ticks, hz), Ms(p.acquire_ticks, hz),
        Ms(p.prepare_ticks, hz), Ms(p.lock_ticks, hz), Ms(p.khr_ticks, hz),
        Ms(p.submit_ticks, hz),
        // WAITS
        ull{w.finish.count}, Ms(w.finish.ticks, hz), ull{w.ring.count}, Ms(w.ring.ticks, hz),
        ull{w.fault.count}, Ms(w.fault.ticks, hz), ull{w.image_download.count},
        Ms(w.image_download.ticks, hz), ull{w.readbacks_offloaded},
        NsToMs(w.readback_round_trip_ns), NsToMs(w.readback_wait_ns), ull{w.readbacks_busy},
        ull{w.readbacks_sync}, NsToMs(w.readback_sync_ns),
        // GPU_CUTS
        ull{c.why[0]}, ull{c.why[1]}, ull{c.why[2]}, ull{c.why[3]}, ull{c.why[4]},
        ull{c.why[5]}, ull{c.why[6]}, ull{c.why[7]}, ull{c.why[8]}, ull{c.rpass_calls},
        ull{c.rpass_restarts}, ull{c.rpass_interrupted}, ull{c.barriers},
        ull{c.barrier_ended_rendering}, ull{c.barrier_end_all}, ull{c.barrier_images},
        ull{c.raw}, ull{c.raw_copy}, ull{c.raw_compute}, ull{c.raw_graphics}, ull{c.war},
        ull{c.dma}, ull{c.submission_barriers}, ull{c.image_only}, ull{c.depth_kept},
        ull{c.src_texture}, ull{c.src_storage}, ull{c.src_feedback}, ull{c.src_render_target},
        ull{c.src_depth}, ull{c.src_transfer},
        // GPU_MISC
        ull{m.copies}, ull{m.fills}, ull{m.uploads}, ull{m.downloads}, ull{m.fault_dispatches},
        ull{m.tile_dispatches}, ull{m.detile_dispatches}, ull{m.cpu_tiles}, ull{m.cpu_detiles},
        ull{m.async_downloads},
        Kib(m.async_download_bytes), ull{m.writebacks}, Ms(m.writeback_ticks, hz),
        ull{m.desc_pushes}, ull{m.desc_skips}, ull{m.desc_heap_commits},
        ull{m.desc_heap_descriptors}, ull{m.heap_reused}, ull{m.heap_fresh}, ull{m.heap_live},
        ull{m.heap_pools},
        // VEH
        ull{r.veh.write_faults + r.veh.read_faults}, ull{r.veh.write_faults},
        ull{r.veh.read_faults}, hot_pages, top_rips,
        // STREAM
        ull{s.jobs}, Kib(s.bytes), s.min_bytes, ull{s.ring_full}, ull{s.unresolved},
        ull{s.resident}, Kib(s.resident_bytes), ull{s.sync_waits}, NsToMs(s.sync_wait_ns),
        // HLE_COPY
        ull{r.copy_shader.count}, ull{r.copy_shader.isolated}, Kib(r.copy_shader.bytes),
        // GUEST_EQ
        ull{r.small_timer_yields}, r.event_queues);
}

// The render pass and compute lists share FormatTopEntries, while transfers are formatted here
// because they show a kind and a size instead of a key in hex.
std::string FormatGpuProfileBlock(const GpuProfSummary& g) {
    std::string render_passes;
    FormatTopEntries(render_passes, g.top_rpasses, true);
    std::string compute;
    FormatTopEntries(compute, g.top_compute, false);
    std::string transfers;
    // The key of a transfer entry is used as a byte count. An entry with tag0 2, key 1048576,
    // count 3 and 0.5 ms gives "up:1024KB/c3=0.50ms"; entries with a zero count are unused slots
    // and are skipped.
    for (const GpuProfSummary::TopEntry& entry : g.top_xfers) {
        if (entry.count == 0) {
            continue;
        }
        if (!transfers.empty()) {
            transfers += ' ';
        }
        transfers += fmt::format("{}:{}KB/c{}={:.2f}ms", NameOr(kTransferKinds, entry.tag0, "??"),
                                 entry.key / 1024, entry.count, entry.ms);
    }
    if (transfers.empty()) {
        transfers = "none";
    }
    // The sum of the five zone kinds, printed beside frame_ms, which is taken as it was recorded;
    // the two need not agree.
    const double zones = g.gfx_ms + g.comp_ms + g.detile_ms + g.xfer_ms + g.bar_ms;
    const auto& ms = g.xfer_class_ms;
    const auto& n = g.xfer_class_count;
    const auto& b = g.xfer_class_bytes;
    return fmt::sprintf(kGpuProfileBlock, g.frame_ms, zones, g.gfx_ms, g.gfx_count, g.comp_ms,
                        g.comp_count, g.detile_ms, g.detile_count, g.xfer_ms, g.xfer_count,
                        g.bar_ms, g.bar_count, g.drops, render_passes, compute, ms[0], n[0],
                        Kib(b[0]), ms[1], n[1], Kib(b[1]), ms[2], n[2], Kib(b[2]), ms[3], n[3],
                        Kib(b[3]), ms[4], n[4], Kib(b[4]), transfers);
}

std::string FormatUploadBlock(const VideoCore::UpimgFrameProfile& u) {
    std::string sources;
    // Capped at the capacity of the list, so a top_count larger than the stored items cannot push
    // the loop past the array.
    const u32 count = std::min<u32>(u.top_count, VideoCore::UpimgFrameProfile::kTopItems);
    for (u32 i = 0; i < count; ++i) {
        const auto& item = u.top[i];
        if (!sources.empty()) {
            sources += ' ';
        }
        const char* cause = NameOr(kUploadCauses, item.cause, "?");
        const char* site = NameOr(kUploadSites, item.site, "?");
        // A tag of 0 drops the writer part. With a tag, an item may read
        // "0x1000(256x128/gpu/tx/c2/128KB<=cs:0xab/64KB)": a 128 KB upload counted twice, then the
        // writer's kind, tag and size. An unlisted kind leaves out only the prefix.
        if (item.tag != 0) {
            sources += fmt::format("{:#x}({}x{}/{}/{}/c{}/{}KB<={}{:#x}/{}KB)", item.address,
                                   item.width, item.height, cause, site, item.count,
                                   item.size / 1024, NameOr(kWriterKinds, item.tag_kind, ""),
                                   item.tag, item.tag_size / 1024);
        } else {
            sources += fmt::format("{:#x}({}x{}/{}/{}/c{}/{}KB)", item.address, item.width,
                                   item.height, cause, site, item.count, item.size / 1024);
        }
    }
    if (sources.empty()) {
        sources = "none";
    }
    const auto& cn = u.cause_counts;
    const auto& cb = u.cause_bytes;
    const auto& site = u.site_counts;
    const auto& use = u.use_counts;
    return fmt::sprintf(kUploadBlock, u.uploads, Kib(u.upload_bytes), cn[0], Kib(cb[0]), cn[1],
                        Kib(cb[1]), cn[2], Kib(cb[2]), cn[3], Kib(cb[3]), site[0], site[1],
                        site[2], site[3], site[4], use[0], use[1], use[2], use[3], u.gpu_modified,
                        u.tiled, u.arena_source, u.registered, u.freed, u.gpu_invalidations,
                        u.cpu_invalidations, sources);
}

// Converts every phase to milliseconds before printing, because the remainder needs their sum as
// well as the single values.
std::string FormatCpProfileBlock(const CpProfile& p, u64 hz) {
    std::array<double, CpProfile::PhaseCount> phase{};
    for (u32 i = 0; i < CpProfile::PhaseCount; ++i) {
        phase[i] = TicksToMs(p.phase_ticks[i], hz);
    }
    const double wall = TicksToMs(p.wall_ticks, hz);
    // Wall time that no phase covers: 10 ms of wall with 9.5 ms of phases leaves 0.5. It is held
    // at 0 because the phases can add up to slightly more than the wall time, if only through
    // floating-point rounding.
    const double other = std::max(0.0, wall - std::accumulate(phase.begin(), phase.end(), 0.0));
    using P = CpProfile;
    // Phases are read by name, so reordering the enum does no harm. A new phase, however, lowers
    // oth at once through the sum but stays invisible until it is added both here and in
    // kCpProfileBlock.
    return fmt::sprintf(
        kCpProfileBlock, wall, ull{p.draws}, ull{p.dispatches}, phase[P::Pop], phase[P::Pipe],
        phase[P::Rt], phase[P::Bbuf], phase[P::Btex], phase[P::Vtx], phase[P::Bar],
        phase[P::Desc], phase[P::Draw], phase[P::Cs], phase[P::Copy], other, p.calls, p.slots,
        p.speculative, p.vsharps, p.written, TicksToMs(p.clamp_ticks, hz),
        TicksToMs(p.obtain_ticks, hz), TicksToMs(p.access_ticks, hz),
        TicksToMs(p.lane_ticks, hz), p.lane_count, Kib(p.lane_bytes),
        TicksToMs(p.inline_ticks, hz), p.inline_count, Kib(p.inline_bytes),
        TicksToMs(p.arena_ticks, hz), p.arena_count, p.arena_hits, p.arena_clean,
        p.arena_clean_by[0], p.arena_clean_by[1], p.arena_clean_by[2], p.arena_clean_by[3],
        p.arena_clean_by[4], p.arena_sync, Kib(p.arena_sync_bytes));
}

} // namespace

// Keeps the fraction that Ms drops: 4,500,000 ticks at 3 GHz give 1.5. Used where the report
// prints decimals.
double TicksToMs(u64 ticks, u64 tsc_hz) {
    if (tsc_hz == 0) {
        return 0.0;
    }
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(tsc_hz);
}

// Text already in the string is kept and separated by a space, and it also suppresses "none";
// callers here therefore pass an empty string.
void FormatTopEntries(std::string& text, const std::array<GpuProfSummary::TopEntry, 4>& entries,
                      bool render_pass) {
    for (const GpuProfSummary::TopEntry& entry : entries) {
        if (entry.count == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        // A render pass with key 0xab, tags 1920 and 1080, count 2, tagged 40 and 1.25 ms reads
        // "0xab(1920x1080/c2/d40)=1.25ms"; the other form of the same entry is "0xab(c2)=1.25ms".
        if (render_pass) {
            text += fmt::format("{:#x}({}x{}/c{}/d{})={:.2f}ms", entry.key, entry.tag0, entry.tag1,
                                entry.count, entry.tagged, entry.ms);
        } else {
            text += fmt::format("{:#x}(c{})={:.2f}ms", entry.key, entry.count, entry.ms);
        }
    }
    if (text.empty()) {
        text = "none";
    }
}

// Returns one to four strings. As absent blocks leave no placeholder, a caller cannot tell from
// the index which block it holds.
std::vector<std::string> FormatBlocks(const Report& report) {
    std::vector<std::string> blocks;
    blocks.push_back(FormatFrameBlock(report));
    if (report.gpu_profile) {
        blocks.push_back(FormatGpuProfileBlock(*report.gpu_profile));
    }
    // The profile must be present and also marked valid; a record that is present with valid at 0
    // is left out.
    if (report.uploads && report.uploads->valid != 0) {
        blocks.push_back(FormatUploadBlock(*report.uploads));
    }
    // This profile is a plain member, not an optional, so its flag alone decides.
    if (report.cp_profile.valid) {
        blocks.push_back(FormatCpProfileBlock(report.cp_profile, report.tsc_hz));
    }
    return blocks;
}

// Repeatedly picks the largest opcode count and clears it, so the counters are changed: a second
// call on the same record would list the next six opcodes. The other fields are only read.
std::string FormatPacketLine(PacketCounters& c) {
    std::string breakdown;
    for (int item = 0; item < 6; ++item) {
        // On a tie max_element returns the first, so the lower opcode is listed first. The
        // position in the 256-entry array is the opcode itself and fits two hex digits.
        const auto largest = std::max_element(c.breakers.begin(), c.breakers.end());
        // A largest count of 0 means nothing is left, so the list may hold fewer than six items or
        // be empty.
        if (*largest == 0) {
            break;
        }
        // Has to run before the count is cleared, since it prints that count. With 9 at 0x2d and 5
        // at 0x10 the result is "0x2d:9,0x10:5".
        breakdown += fmt::format("{}0x{:02x}:{}", item == 0 ? "" : ",",
                                 std::distance(c.breakers.begin(), largest), *largest);
        *largest = 0;
    }
    return fmt::format("PACKETS draws={} predicated={} dispatch={} occl={} setpred={} run={} "
                       "runs={} outer={} brk={} per300f",
                       c.draws, c.predicated, c.dispatches, c.occlusion, c.set_predication,
                       c.run_packets, c.runs, c.outer, breakdown);
}

} // namespace Vulkan::Perf
