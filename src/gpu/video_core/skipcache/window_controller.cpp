// Windows of the skip-cache controller: when a window closes, its warm-up
// statistics, the accounting check of every cache, and the state step each
// cache takes from its window's hit rate and projected saving.
#include <cmath>

#include "gpu/shim/log.h"
#include "gpu/video_core/skipcache/framework.h"

namespace VideoCore::Skipcache {
namespace {

constexpr u64 kSessionSummaryNs = 120'000'000'000;
constexpr u64 kShadowBudgetNs = 30'000'000'000;
// Warm-up needs both limits below: at least 12 closed windows, and the last 3 in a row with a
// steady draw count.
constexpr u32 kWarmupWindows = 12;
constexpr u32 kStableWindows = 3;
constexpr u32 kLearningBudget = 40;
constexpr u32 kShadowEvidenceStep = 600;
constexpr u64 kShadowCleanNeeded = 4096;

// Yields a fraction from 0 to 1, and 0 for an idle window, so an unused cache reads as never
// hitting instead of dividing by zero.
double HitRate(const CacheCounters& c) {
    return c.eligible == 0 ? 0.0 : static_cast<double>(c.hits) / static_cast<double>(c.eligible);
}

} // namespace

// Forced and Off return before any window work, so their states never move through here.
void Framework::OnSubmit(u32 frame, bool tainted) {
    const Mode current = GetMode();
    if (current == Mode::Forced || current == Mode::Off) {
        return;
    }
    // The taint is noted before the close test, so it falls on the window this very submission may
    // close. It sticks until CloseWindow clears it.
    if (tainted) {
        window_tainted = 1;
    }
    const bool by_time = timing_on != 0 && Now() - window_start_ns >= kWindowNs;
    // Unsigned subtraction keeps the distance right when the frame number wraps. With timing off
    // this is the only trigger.
    if (by_time || frame - last_close_frame >= kWindowFrames) {
        CloseWindow();
        last_close_frame = frame;
    }
}

void Framework::MaybeCloseWindow() {
    if (timing_on == 0 || Now() - window_start_ns >= kWindowNs) {
        CloseWindow();
    }
}

// The order matters: warm-up is settled first, then each cache is judged, stepped and reset, and
// the shared window fields are cleared last because every cache reads them.
void Framework::CloseWindow() {
    const u64 now = Now();
    const u64 elapsed = now - window_start_ns;
    ++window_index;
    const bool too_long = timing_on != 0 && elapsed > kTooLongNs;

    const double x = static_cast<double>(window_draws);
    const double d = x - draws_mean;
    // Exponentially weighted mean and variance with weight 0.3. Stable means the deviation is
    // below half the mean. Starting from zero with 100 draws per window, the fifth gives mean 83.2
    // and variance about 1398, under the limit of about 1730, so the streak starts there.
    draws_mean += 0.3 * d;
    draws_var = 0.7 * (draws_var + 0.3 * d * d);
    const bool stable = draws_var < 0.25 * draws_mean * draws_mean && draws_mean > 0.0;
    stable_streak = stable ? stable_streak + 1 : 0;
    if (warmup_done == 0) {
        ++warmup_windows;
        if (warmup_windows >= kWarmupWindows && stable_streak >= kStableWindows) {
            warmup_done = 1;
            for (CacheRecord& cache : caches) {
                CacheCounters& c = cache.counters;
                // Timings gathered during warm-up are dropped, while the hit and miss counts stay,
                // since the accounting check below still has to add up for this window.
                c.probe_ns = c.probe_samples = c.hit_ns = c.hit_samples = 0;
                c.miss_ns = c.miss_samples = 0;
            }
            LOG_INFO(Render_SkipCache, "[SkipCache] warmup complete at win={}", window_index);
        }
    }

    for (u32 index = 0; index < kCacheCount; ++index) {
        CacheRecord& cache = caches[index];
        const auto id = static_cast<CacheId>(index);
        WindowSummary summary{};
        // State and counters are copied before the step, so the summary shows the state in which
        // the window was measured, not the one it led to.
        summary.state = cache.State();
        summary.counters = cache.counters;
        summary.tainted = (window_tainted != 0 || too_long) ? 1 : 0;
        const CacheCounters& c = summary.counters;
        if (!c.AddsUp()) {
            summary.tainted = 1;
            ++violations;
            LOG_WARNING(Render_SkipCache,
                        "[SkipCache] {} accounting violation win={} elig={} hits={} misses={} "
                        "abandoned={}",
                        CacheName(index), window_index, c.eligible, c.hits, c.Misses(),
                        c.abandoned);
        }
        // The median is taken before this window enters the eight-entry ring, so the window is
        // compared with its predecessors. With a median of 1000, 249 eligible calls make it cold
        // (996 < 1000) and 250 do not.
        const u64 median = RollingMedianEligible(cache);
        summary.cold_window = (median != 0 && 4 * c.eligible < median) ? 1 : 0;
        summary.net_pct = now == window_start_ns ? 0.0 : ProjectedNetPct(c, elapsed);
        cache.eligible_history[cache.history_count % 8] = c.eligible;
        ++cache.history_count;
        if (cache.State() == CacheState::Shadow && timing_on != 0) {
            cache.shadow_ns += elapsed;
        }
        // Violations add up over all caches and windows. At the third, every cache and the mode go
        // off, and the hooks run so that memos are dropped. The return skips the resets below;
        // OnSubmit closes no further windows in this mode.
        if (violations >= kViolationLimit) {
            LOG_ERROR(Render_SkipCache,
                      "[SkipCache] {} invariant violations - framework off for session",
                      violations);
            for (CacheRecord& each : caches) {
                each.state.store(CacheState::Off, std::memory_order_relaxed);
            }
            mode.store(Mode::Off, std::memory_order_relaxed);
            RunInvalidationHooks();
            return;
        }
        // A tainted window takes no step at all: streaks, budgets and cool-downs stand still, but
        // its counters are still cleared.
        if (summary.tainted == 0) {
            StepController(cache, id, summary);
        }
        if (id == CacheId::BindSkipProbe && window_index % 64 == 0 && c.eligible != 0) {
            LOG_INFO(Render_SkipCache,
                     "[SkipCache] BSPROBE report win={} elig={} wouldhit%={:.1f} "
                     "veto(pipe/tick/stages/pgm/ud)={},{},{},{},{}",
                     window_index, c.eligible, 100.0 * HitRate(c), c.veto[0], c.veto[1],
                     c.veto[2], c.veto[3], c.veto[4]);
        }
        summaries[index] = summary;
        cache.counters = {};
        cache.forced_verifies = 0;
        // One xorshift round, which never turns a nonzero value into zero. Two separate bytes of
        // it give the phases, each 0 to 255.
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        cache.timing_phase = static_cast<u8>(rng & 0xFF);
        cache.verify_phase = static_cast<u8>((rng >> 8) & 0xFF);
        ++cache.windows_in_state;
    }
    if (timing_on != 0 && now - last_summary_ns > kSessionSummaryNs) {
        last_summary_ns = now;
        LogSessionSummary();
    }
    window_tainted = 0;
    window_draws = 0;
    window_start_ns = now;
}

void Framework::StepController(CacheRecord& cache, CacheId id, const WindowSummary& s) {
    const double hr = HitRate(s.counters);
    const double net = s.net_pct;
    switch (cache.State()) {
    case CacheState::Off:
        // A cool-down of zero means no retry. The backoff doubles only when a wait ends, so
        // successive waits are 16, 32, 64 windows and so on up to 1024.
        if (cache.cooldown != 0 && --cache.cooldown == 0) {
            cache.backoff = std::min(2 * cache.backoff, kBackoffLimit);
            TransitionRecord(cache, id, CacheState::Learning, "re-probe");
            cache.qualify_streak = 0;
        }
        return;
    case CacheState::Learning: {
        if (id == CacheId::BindSkipProbe || warmup_done == 0 || s.cold_window != 0) {
            return;
        }
        const u32 w = cache.windows_in_state;
        ++cache.learning_windows;
        // Net 0.15 needs a hit rate of 0.2. Net 0.02 passes only with at most 7 timed misses, too
        // few to trust the estimate, and a hit rate of 0.4; a cache once dropped from SHADOW for
        // low net loses this second route.
        const bool qualifies =
            w != 0 && (net >= 0.1 ? hr >= 0.2
                                  : s.counters.miss_samples <= 7 && hr >= 0.4 &&
                                        cache.below_floor == 0);
        if (qualifies) {
            if (++cache.qualify_streak >= 4 && w >= 8) {
                TransitionRecord(cache, id, CacheState::Shadow, net >= 0.1 ? "profit" : "hit-rate");
                cache.shadow_clean = 0;
                cache.shadow_evidence = 0;
                cache.evidence_strikes = 0;
                cache.shadow_ns = 0;
                return;
            }
        } else {
            cache.qualify_streak = 0;
        }
        if (cache.learning_windows >= kLearningBudget) {
            TransitionRecord(cache, id, CacheState::Off, "learning budget exhausted");
            cache.cooldown = cache.backoff;
            cache.learning_windows = 0;
        }
        return;
    }
    case CacheState::Shadow:
        // Each untainted window adds 32, so 600 is reached in the 19th (608). Without enough clean
        // verifications, strikes fall in windows 19, 38, 57 and 75, and the fourth sends the cache
        // back.
        cache.shadow_evidence += 32;
        if (net < 0.06) {
            if (++cache.low_streak >= 4) {
                cache.below_floor = 1;
                TransitionRecord(cache, id, CacheState::Learning, "below shadow floor");
                cache.low_streak = 0;
                return;
            }
        } else {
            cache.low_streak = 0;
        }
        if (cache.shadow_clean >= kShadowCleanNeeded &&
            cache.shadow_evidence >= kShadowEvidenceStep && s.counters.verify_diverged == 0) {
            TransitionRecord(cache, id, CacheState::Enabled, "shadow burn-in clean");
            cache.low_streak = 0;
        } else if (cache.shadow_evidence >= kShadowEvidenceStep * (cache.evidence_strikes + 1)) {
            if (++cache.evidence_strikes >= 4) {
                TransitionRecord(cache, id, CacheState::Learning, "insufficient evidence rate");
            }
        }
        if (cache.shadow_ns > kShadowBudgetNs) {
            TransitionRecord(cache, id, CacheState::Learning, "shadow residency budget");
        }
        return;
    case CacheState::Enabled:
        if (s.cold_window != 0) {
            return;
        }
        // Eight low windows in a row demote; cold ones returned above and neither extend nor break
        // the streak.
        cache.low_streak = net < 0.05 ? cache.low_streak + 1 : 0;
        if (cache.low_streak >= 8) {
            TransitionRecord(cache, id, CacheState::Learning, "profit below demote floor");
            cache.qualify_streak = 0;
            cache.low_streak = 0;
        }
        return;
    case CacheState::Quarantined:
        return;
    }
}

// Reads the stored summaries, because the live counters have already been zeroed when CloseWindow
// calls this.
void Framework::LogSessionSummary() {
    for (u32 index = 0; index < kCacheCount; ++index) {
        const WindowSummary& s = summaries[index];
        const CacheCounters& c = s.counters;
        LOG_INFO(Render_SkipCache,
                 "[SkipCache] SESSION {} state={} elig={} hit%={:.1f} cold={} key={} "
                 "gen={},{},{},{},{},{} veto={},{},{},{},{},{},{},{} vfy={}/{}/{} net%={:.3f}",
                 CacheName(index), StateName(s.state), c.eligible, 100.0 * HitRate(c), c.cold,
                 c.key, c.gen[0], c.gen[1], c.gen[2], c.gen[3], c.gen[4], c.gen[5], c.veto[0],
                 c.veto[1], c.veto[2], c.veto[3], c.veto[4], c.veto[5], c.veto[6], c.veto[7],
                 c.verify_clean, c.verify_diverged, c.verify_aborted, s.net_pct);
    }
}

} // namespace VideoCore::Skipcache
