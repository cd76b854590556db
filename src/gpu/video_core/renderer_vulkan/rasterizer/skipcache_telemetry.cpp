/*
 * Turns the renderer's running counters into text lines, one for each cache or subsystem with
 * something to report. Cache and draw counters arrive as running totals, so Collect subtracts the
 * snapshots kept from its previous call and then replaces them. Other inputs, such as the waits,
 * render pass counts and texture statistics, are printed as given. Most lines appear only if a
 * count that matters to them is nonzero or their optional input is present, and some need Forced
 * mode besides. Calls must therefore come once per reporting interval, since each one starts a new
 * interval.
 */
#include "gpu/video_core/renderer_vulkan/rasterizer/skipcache_telemetry.h"

#include <numeric>

#include <fmt/format.h>

namespace Vulkan {
namespace {

using VideoCore::Skipcache::CacheCounters;
using VideoCore::Skipcache::CacheId;
using VideoCore::Skipcache::Mode;

/// Growth of a counter since its snapshot. The framework clears its window
/// counters outside Forced mode; a counter below its snapshot was cleared
/// since, and all of it is new.
u64 Since(u64 now, u64 then) {
    // From 100 to 150 the growth is 50. From 100 to 30 the counter was cleared in between, and the
    // result is 30 rather than a wrapped difference.
    return now >= then ? now - then : now;
}

/// The growth of every field of a cache's counters.
CacheCounters Growth(const CacheCounters& now, const CacheCounters& then) {
    // Every field is copied by hand, so a counter added to CacheCounters needs its own line here
    // or its growth will be missing from the result.
    CacheCounters d;
    d.eligible = Since(now.eligible, then.eligible);
    d.hits = Since(now.hits, then.hits);
    d.cold = Since(now.cold, then.cold);
    d.key = Since(now.key, then.key);
    for (std::size_t i = 0; i < d.gen.size(); ++i) {
        d.gen[i] = Since(now.gen[i], then.gen[i]);
    }
    for (std::size_t i = 0; i < d.veto.size(); ++i) {
        d.veto[i] = Since(now.veto[i], then.veto[i]);
    }
    d.populated = Since(now.populated, then.populated);
    d.declined = Since(now.declined, then.declined);
    d.abandoned = Since(now.abandoned, then.abandoned);
    d.verify_clean = Since(now.verify_clean, then.verify_clean);
    d.verify_diverged = Since(now.verify_diverged, then.verify_diverged);
    d.verify_aborted = Since(now.verify_aborted, then.verify_aborted);
    return d;
}

// Folds the separate veto reasons into one number for the lines that have room for a single
// figure.
u64 VetoSum(const CacheCounters& c) {
    return std::accumulate(c.veto.begin(), c.veto.end(), u64{0});
}

const CacheCounters& Of(const std::array<CacheCounters, VideoCore::Skipcache::kCacheCount>& all,
                        CacheId id) {
    // The numeric value of the id is the array index, so it must stay below kCacheCount.
    return all[static_cast<std::size_t>(id)];
}

// Lets a line be dropped when all its listed counts are zero. An empty list gives false.
bool AnyNonZero(std::initializer_list<u64> values) {
    for (const u64 value : values) {
        if (value != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Lines are appended in a fixed order. The per300f suffix is plain text: nothing here counts
// frames, so the caller has to keep the interval that it names.
std::vector<std::string> SkipcacheTelemetry::Collect(const TelemetryInputs& in) {
    std::vector<std::string> lines;
    const BindingCounters& bind = in.draw.binding;
    const BindingCounters& bind_seen = seen_draw.binding;
    // The growth in calls decides on the line, so an interval without buffer binding stays silent
    // even if the running totals are large.
    const u64 buffer_calls = Since(bind.buffer_calls, bind_seen.buffer_calls);
    if (buffer_calls != 0) {
        // The two maxima are printed as they stand. A peak cannot be turned into an interval
        // figure by subtracting, so they cover whatever span the caller's counters cover.
        lines.push_back(fmt::format(
            "[SkipCache] BINDSCRATCH calls={} binds={} bindmax={} infos={} infomax={} per300f",
            buffer_calls, Since(bind.buffers_bound, bind_seen.buffers_bound), bind.buffers_max,
            Since(bind.buffer_infos, bind_seen.buffer_infos), bind.buffer_infos_max));
    }
    if (in.rpass_calls != 0) {
        lines.push_back(fmt::format("[SkipCache] RPASS calls={} restarts={} interrupted={} per300f",
                                    in.rpass_calls, in.rpass_restarts, in.rpass_interrupted));
    }
    const auto& w = in.waits;
    // This is the one line written without a condition, so the result is never empty. The five
    // pairs are read by position, and the order of the waits array must match the names in the
    // text.
    lines.push_back(fmt::format("[SkipCache] WAITS finish={}/{}ms ring={}/{}ms fault={}/{}ms "
                                "dlbuf={}/{}ms dlimg={}/{}ms per300f",
                                w[0].count, w[0].ms, w[1].count, w[1].ms, w[2].count, w[2].ms,
                                w[3].count, w[3].ms, w[4].count, w[4].ms));
    // Presence of the optional is the condition here, as for the interval and drain flushes below:
    // a present input with all zeros still gives a line.
    if (in.region_lock) {
        const auto& l = *in.region_lock;
        lines.push_back(fmt::format(
            "[SkipCache] TRKLOCK contended={} spun={} blocked={} rounds_used={} per300f",
            l.contended, l.spun, l.blocked, l.rounds_used));
    }
    if (in.interval_flushes) {
        lines.push_back(fmt::format("[SkipCache] IFLUSH count={} per300f", *in.interval_flushes));
    }
    if (in.drain_flush) {
        const auto& d = *in.drain_flush;
        lines.push_back(fmt::format("[SkipCache] DRAINFLUSH fired={} reach={} polls={} busy={} "
                                    "drawsum={} drawmax={} per300f",
                                    d.fired, d.reach, d.polls, d.busy, d.drawsum, d.drawmax));
    }
    if (in.textures && (in.textures->view_hits != 0 || in.textures->view_slow != 0)) {
        lines.push_back(fmt::format("[SkipCache] VIEWMEMO hits={} slow={} writebacks={} per300f",
                                    in.textures->view_hits, in.textures->view_slow,
                                    in.textures->view_writes));
    }

    // These growths are taken before the mode is looked at, because the dynamic state line is
    // written in every mode while the other three caches are reported only in Forced mode.
    const CacheCounters find = Growth(Of(in.caches, CacheId::FindImage), Of(seen, CacheId::FindImage));
    const CacheCounters br =
        Growth(Of(in.caches, CacheId::BeginRendering), Of(seen, CacheId::BeginRendering));
    const CacheCounters rt =
        Growth(Of(in.caches, CacheId::RenderTargets), Of(seen, CacheId::RenderTargets));
    const CacheCounters dyn =
        Growth(Of(in.caches, CacheId::DynamicState), Of(seen, CacheId::DynamicState));
    const DrawMemoCounters& m = in.draw.memos;
    const DrawMemoCounters& ms = seen_draw.memos;
    if (in.mode == Mode::Forced) {
        if (find.eligible != 0) {
            // The first two gen slots appear under the names gen and view, and vfy lists the
            // clean, diverged and aborted verifications in that order.
            lines.push_back(fmt::format("[SkipCache] FINDIMG probes={} hits={} cold={} key={} "
                                        "gen={} view={} veto={} vfy={}/{}/{} per300f",
                                        find.eligible, find.hits, find.cold, find.key, find.gen[0],
                                        find.gen[1], VetoSum(find), find.verify_clean,
                                        find.verify_diverged, find.verify_aborted));
        }
        const DrawGlueCounters& g = in.draw.glue;
        const DrawGlueCounters& gs = seen_draw.glue;
        // Needs both the memo flag and some probes in the interval, so a disabled memo leaves no
        // line even if its counters moved.
        if (in.draw_glue_memo && Since(g.probes, gs.probes) != 0) {
            lines.push_back(fmt::format(
                "[SkipCache] GLUE probes={} hits={} entry={} bind={} dyn={} arms={} div={} per300f",
                Since(g.probes, gs.probes), Since(g.hits, gs.hits), Since(g.entry, gs.entry),
                Since(g.bind, gs.bind), Since(g.dyn, gs.dyn), Since(g.arms, gs.arms),
                Since(g.div, gs.div)));
        }
        // Joins two sources: the cache's own counters and the draw memo counters, each measured
        // against its own snapshot. The gen slots are picked by index, and slot 4 has no field on
        // this line.
        if (br.eligible != 0) {
            lines.push_back(fmt::format(
                "[SkipCache] BRRT br={}/{} brpop={}/{} key={} reg={} tick={} mem={} tex={} idg={} "
                "veto={} vdepth={} vcolor={} vfbl={} same={} sameopen={} memok={} per300f",
                br.eligible, br.hits, br.populated, br.declined, br.key, br.gen[0], br.gen[1],
                br.gen[2], br.gen[3], br.gen[5], VetoSum(br), Since(m.br_vdepth, ms.br_vdepth),
                Since(m.br_vcolor, ms.br_vcolor), Since(m.br_vfbl, ms.br_vfbl),
                Since(m.br_same, ms.br_same), Since(m.br_sameopen, ms.br_sameopen),
                Since(m.br_memok, ms.br_memok)));
        }
        // Vetoes 0 and 1 are shown apart, as veto and bits, instead of being summed as on the BRRT
        // line. Only gen slots 0, 3 and 4 are printed.
        if (rt.eligible != 0) {
            lines.push_back(fmt::format(
                "[SkipCache] RTMEMO probes={} hits={} cold={} key={} reg={} tex={} pipe={} "
                "veto={} stampmv={} bits={} gfxmv={} per300f",
                rt.eligible, rt.hits, rt.cold, rt.key, rt.gen[0], rt.gen[3], rt.gen[4], rt.veto[0],
                Since(m.rt_stamp_moves, ms.rt_stamp_moves), rt.veto[1],
                Since(m.rt_all_moves, ms.rt_all_moves)));
        }
    }
    // Two gen slots share one field: 3 misses in slot 1 and 2 in slot 4 print as gen=5. Slot 0
    // keeps its own field, reg.
    if (dyn.eligible != 0) {
        lines.push_back(fmt::format(
            "[SkipCache] DYNSTATE probes={} hits={} reg={} key={} gen={} stamp={} dyn={} per300f",
            dyn.eligible, dyn.hits, dyn.gen[0], dyn.key, dyn.gen[1] + dyn.gen[4],
            Since(m.dyn_all_moves, ms.dyn_all_moves),
            Since(m.dyn_stamp_moves, ms.dyn_stamp_moves)));
    }

    const u64 lean = Since(bind.lean_descriptions, bind_seen.lean_descriptions);
    const u64 full = Since(bind.full_descriptions, bind_seen.full_descriptions);
    // Either kind of description is enough for the line, so an interval with only full ones still
    // shows primes=0.
    if (lean + full != 0) {
        lines.push_back(fmt::format("[SkipCache] BINDLEAN primes={} full={} per300f", lean, full));
    }
    const u64 plan_binds = Since(bind.binds, bind_seen.binds);
    // A bind without a hit either attempted a plan, ending in builds, dyn or defer, or belongs to
    // a pipeline already marked Never. So 100 binds with 90 hits and 4 builds can leave 6 for the
    // rest. Flat plans are counted among the builds as well.
    if (plan_binds != 0) {
        lines.push_back(fmt::format(
            "[SkipCache] BINDPLAN binds={} hits={} builds={} dyn={} defer={} mismatch={} flat={} "
            "per300f",
            plan_binds, Since(bind.plan_hits, bind_seen.plan_hits),
            Since(bind.plan_builds, bind_seen.plan_builds), Since(bind.plan_dyn, bind_seen.plan_dyn),
            Since(bind.plan_defer, bind_seen.plan_defer),
            Since(bind.plan_mismatch, bind_seen.plan_mismatch),
            Since(bind.plan_flat, bind_seen.plan_flat)));
    }
    // The texture statistics are not measured against a snapshot, so they must already cover just
    // the interval when they arrive.
    if (in.textures) {
        const auto& t = *in.textures;
        if (AnyNonZero({t.gate_calls, t.gate_rejects})) {
            lines.push_back(fmt::format("[SkipCache] TSGATE calls={} rejects={} per300f",
                                        t.gate_calls, t.gate_rejects));
        }
        // Only runs, visits and frees decide whether the line appears; the hard, maxvisit and
        // relinks figures are shown alongside but cannot bring it out by themselves.
        if (AnyNonZero({t.gc_runs, t.gc_visits, t.gc_frees})) {
            lines.push_back(fmt::format("[SkipCache] LRULAZY gcruns={} hard={} visits={} "
                                        "maxvisit={} relinks={} frees={} per300f",
                                        t.gc_runs, t.gc_hard, t.gc_visits, t.gc_max_visit,
                                        t.gc_relinks, t.gc_frees));
        }
        // Any hit in one of the four ways or any eviction brings the line out. The way count and
        // entry count describe the table and are left out of the test, as they would keep the line
        // on permanently.
        if (AnyNonZero({t.way_hits[0], t.way_hits[1], t.way_hits[2], t.way_hits[3], t.evictions})) {
            lines.push_back(fmt::format(
                "[SkipCache] FINDIMGWAYS ways={} entries={} hits={}/{}/{}/{} evict={} per300f",
                t.ways, t.entries, t.way_hits[0], t.way_hits[1], t.way_hits[2], t.way_hits[3],
                t.evictions));
        }
        if (t.hint_probes != 0) {
            lines.push_back(fmt::format("[SkipCache] FINDIMGHINT probes={} hits={} none={} per300f",
                                        t.hint_probes, t.hint_hits, t.hint_none));
        }
        if (AnyNonZero({t.range_walks, t.range_invalidated, t.whole_bumps})) {
            lines.push_back(fmt::format("[SkipCache] FINDIMGRV walks={} inval={} bumps={} per300f",
                                        t.range_walks, t.range_invalidated, t.whole_bumps));
        }
        if (t.sampler_calls != 0) {
            lines.push_back(fmt::format(
                "[SkipCache] SAMPLER calls={} slow={} touches={} map={} per300f", t.sampler_calls,
                t.sampler_slow, t.sampler_touches, t.sampler_map));
        }
    }

    // Supplies only the key, gen, cold and extmiss figures of the line below; the rest comes
    // straight from the binder's array.
    const CacheCounters delta = Growth(Of(in.caches, CacheId::DescriptorDelta),
                                       Of(seen, CacheId::DescriptorDelta));
    const auto& s = in.desc_delta;
    // Lookups or heap commits are each enough, so heap activity is reported even in an interval
    // without a lookup. The arguments do not follow index order: s[4] prints as whole, s[3] as
    // flat and s[5] as unflat, so a name and its argument must be moved together.
    if (s[0] != 0 || s[10] != 0) {
        // The binder's statistics, in its order: lookups, hits, partial
        // candidates, flat comparisons, attempts, flat-eligible attempts,
        // totals, changed, compactions rejected, compacted writes, heap
        // commits, heap descriptors, five heap-size buckets, heap image and
        // sampler descriptors.
        lines.push_back(fmt::format(
            "[SkipCache] DESCDELTA probes={} hits={} partial={} descs={} pushed={} split={} "
            "runs={} key={} gen={} cold={} whole={} heap={} heapdescs={} heap32={} heap40={} "
            "heap48={} heap64={} heapbig={} heapimg={} heapsmp={} flat={} unflat={} extmiss={} "
            "per300f",
            s[0], s[1], s[2], s[6], s[7], s[8], s[9], delta.key,
            std::accumulate(delta.gen.begin(), delta.gen.end(), u64{0}), delta.cold, s[4],
            s[10], s[11], s[12], s[13], s[14], s[15], s[16], s[17], s[18], s[3],
            s[5], VetoSum(delta)));
    }
    if (in.push_const_probes != 0) {
        lines.push_back(fmt::format("[SkipCache] PUSHCONST probes={} hits={} per300f",
                                    in.push_const_probes, in.push_const_hits));
    }
    // UpdateViewportPush counts probes only while its memo is in use, so without the memo this
    // line disappears. The last figure adds up the offset slots of the binds: three binds using 2,
    // 0 and 5 give 7.
    const u64 vp_probes = Since(bind.vp_probes, bind_seen.vp_probes);
    if (vp_probes != 0) {
        lines.push_back(fmt::format("[SkipCache] PUSHVP probes={} hits={} bow={} per300f", vp_probes,
                                    Since(bind.vp_hits, bind_seen.vp_hits),
                                    Since(bind.offsets_used, bind_seen.offsets_used)));
    }
    // The calls decide and the sets are only shown, so an interval in which every call was skipped
    // still prints, with set=0.
    if (in.vertex_input_calls != 0) {
        lines.push_back(fmt::format("[SkipCache] VINPUT calls={} set={} per300f",
                                    in.vertex_input_calls, in.vertex_input_sets));
    }
    if (in.vertex_layout_checks != 0) {
        lines.push_back(fmt::format("[SkipCache] VLAYOUT calls={} builds={} per300f",
                                    in.vertex_layout_checks, in.vertex_layout_builds));
    }
    // Both conversions round down: 3,500,000 pushed bytes print as 3 MiB, and a wait of 2,999,999
    // ns prints as 2 ms. Small but nonzero amounts can therefore show as 0.
    if (in.lane) {
        const auto& l = *in.lane;
        lines.push_back(fmt::format(
            "[SkipCache] LANE jobs={} MiB={} unres={} full={} barriers={} wait_ms={} mwaits={} "
            "woke={} wjobs={}/{}/{}/{} help={} per300f",
            l.pushes, l.pushed_bytes >> 20, l.unresolved, l.ring_full, l.waiting_drains,
            l.wait_ns / 1'000'000, l.idle_waits, l.wakes, l.worker_copies[0], l.worker_copies[1],
            l.worker_copies[2], l.worker_copies[3], l.producer_help));
    }

    // The snapshots must be replaced last, since every growth above reads them. They move on even
    // when a line was held back, for example outside Forced mode, so counts not reported in this
    // interval are not carried into the next one.
    seen = in.caches;
    seen_draw = in.draw;
    return lines;
}

} // namespace Vulkan
