/*
 * Runs a small state machine for each cache id that decides how far the cache may be used.
 * ShouldProbe answers whether a lookup is to be tried and ShouldVerify whether it is to be
 * cross-checked; the outcome comes back through the Record methods, where divergences demote or
 * quarantine the cache and run the invalidation hooks. The constructor only sets mode and states,
 * so Init has to follow to register ClearMemos as a hook and to calibrate the clock. Mode and
 * states are stored with relaxed ordering and publish no other data.
 */
#include "gpu/video_core/skipcache/framework.h"

#include <algorithm>
#include <x86intrin.h>

#include "gpu/common/settings.h"
#include "gpu/common/thread.h"
#include "gpu/shim/log.h"

namespace VideoCore::Skipcache {
namespace {

// Indexed by the numeric cache id, so the order has to follow CacheId.
constexpr std::array<std::string_view, kCacheCount> kNames = {
    "DEDUP", "BR", "BSPROBE", "FINDIMG", "RTMEMO", "PIPEKEY", "SAMPLER", "DESCDELTA", "DYNSTATE"};

// The first fence lets earlier instructions finish before the counter is read, the second keeps
// later ones from starting too soon; without them measured work could drift out of its interval.
u64 FencedTsc(void*) {
    _mm_lfence();
    const u64 value = __rdtsc();
    _mm_lfence();
    return value;
}

} // namespace

std::string_view CacheName(u32 id) {
    return id < kCacheCount ? kNames[id] : std::string_view{"?"};
}

std::string_view StateName(CacheState state) {
    static constexpr std::array<std::string_view, 5> kStates = {"OFF", "LEARNING", "SHADOW",
                                                                "ENABLED", "QUARANTINED"};
    const auto index = static_cast<u32>(state);
    return index < kStates.size() ? kStates[index] : std::string_view{"?"};
}

u64 CacheCounters::Misses() const {
    u64 sum = cold + key;
    for (const u64 value : gen) {
        sum += value;
    }
    for (const u64 value : veto) {
        sum += value;
    }
    return sum;
}

Clock Clock::Tsc() {
    return Clock{FencedTsc, nullptr, Common::EstimateRDTSCFrequency()};
}

Framework& Framework::Instance() {
    // The setting is read once, on first use; a later change takes effect only through SetMode or
    // Init.
    static Framework framework{[] {
        const s32 value = EmulatorSettingsImpl::GetInstance().GetAdaptiveSkipCachesMode();
        return static_cast<Mode>(static_cast<u8>(value));
    }(), Clock::Tsc()};
    return framework;
}

Framework::Framework(Mode mode_, Clock clock_) : clock{clock_} {
    SetMode(mode_);
}

void Framework::SetMode(Mode value) {
    mode.store(value, std::memory_order_relaxed);
    requested_mode = value;
    CacheState state = CacheState::Learning;
    switch (value) {
    case Mode::Off:
        state = CacheState::Off;
        break;
    case Mode::Forced:
        state = CacheState::Enabled;
        break;
    case Mode::ValidateOnly:
        state = CacheState::Shadow;
        break;
    default:
        break;
    }
    for (CacheRecord& cache : caches) {
        cache.state.store(state, std::memory_order_relaxed);
    }
}

void Framework::Init(Mode value) {
    mode.store(value, std::memory_order_relaxed);
    requested_mode = value;
    if (value == Mode::Off) {
        return;
    }
    // Init may run more than once; without this guard ClearMemos would take another hook entry
    // each time.
    if (hooks_registered == 0) {
        hooks_registered = 1;
        AddInvalidationHook(&Framework::ClearMemos, this);
    }
    if (value == Mode::Forced) {
        timing_on = 0;
        for (u32 id = 0; id < kCacheCount; ++id) {
            const bool measured_only = id == static_cast<u32>(CacheId::BindSkipProbe) ||
                                       id == static_cast<u32>(CacheId::PipelineKey);
            caches[id].state.store(measured_only ? CacheState::Off : CacheState::Enabled,
                                   std::memory_order_relaxed);
        }
        LOG_INFO(Render_SkipCache, "[SkipCache] init mode=Forced");
        return;
    }
    const u64 frequency = clock.frequency_hz;
    u64 pair_cost = 0;
    u64 now = 0;
    if (frequency < 100'000'000 || clock.read == nullptr) {
        timing_on = 0;
        pair_cost_ns = 0;
    } else {
        // The smallest gap among 4096 back-to-back reads is the cost of timing itself; taking the
        // minimum discards pairs stretched by an interrupt. At 2 GHz a tick is 0.5 ns, so a gap of
        // 60 ticks gives a pair_cost_ns of 30.
        pair_cost = ~u64{0};
        for (u32 trial = 0; trial < 4096; ++trial) {
            const u64 first = ReadTicks();
            const u64 second = ReadTicks();
            pair_cost = std::min(pair_cost, second - first);
        }
        ns_per_tick = 1e9 / static_cast<double>(frequency);
        pair_cost_ns = static_cast<u64>(ns_per_tick * static_cast<double>(pair_cost));
        // Must be set before Now is called, which answers 0 while timing is off.
        timing_on = 1;
        now = Now();
    }
    window_start_ns = last_summary_ns = now;
    for (CacheRecord& cache : caches) {
        cache.state.store(CacheState::Learning, std::memory_order_relaxed);
        cache.timing_phase = static_cast<u8>(rng & 0xFF);
        cache.verify_phase = static_cast<u8>((rng >> 8) & 0xFF);
    }
    LOG_INFO(Render_SkipCache, "[SkipCache] init mode={} timing={} tsc={}MHz pair_cost={}cy",
             value == Mode::ValidateOnly ? "ValidateOnly" : "Adaptive",
             timing_on != 0 ? "on" : "counters-only", frequency / 1'000'000, pair_cost);
}

u64 Framework::Now() const {
    if (timing_on == 0) {
        return 0;
    }
    return static_cast<u64>(static_cast<double>(ReadTicks()) * ns_per_tick);
}

bool Framework::ShouldProbe(CacheId id) {
    if (GetMode() == Mode::Off) {
        return false;
    }
    CacheRecord& cache = Cache(id);
    switch (cache.State()) {
    case CacheState::Shadow:
    case CacheState::Enabled:
        return true;
    case CacheState::Learning:
        // Learning accepts calls in bursts. If kLearnSkip were 4 and kLearnBurst 2, three calls
        // would be refused, the fourth accepted while loading the burst, and the next two accepted
        // as well before the skipping starts again.
        if (cache.learn_burst > 0) {
            --cache.learn_burst;
            return true;
        }
        if (++cache.learn_skip < kLearnSkip) {
            return false;
        }
        cache.learn_skip = 0;
        cache.learn_burst = kLearnBurst;
        return true;
    default:
        return false;
    }
}

bool Framework::ShouldVerify(u32 id) {
    if (GetMode() == Mode::Forced) {
        return false;
    }
    CacheRecord& cache = Cache(id);
    const CacheState state = cache.State();
    if (state == CacheState::Shadow) {
        return true;
    }
    if (state != CacheState::Enabled) {
        return false;
    }
    // DedupCommit sets verify_next to ask for a prompt check. This is honoured at most
    // kForcedVerifications times; after that only the counter below decides.
    if (cache.verify_next != 0 && cache.forced_verifies < kForcedVerifications) {
        cache.verify_next = 0;
        ++cache.forced_verifies;
        return true;
    }
    // One call in 256 of those that get here is checked: with verify_phase 18, at counter values
    // 18, 274, 530 and so on.
    ++cache.verify_counter;
    return static_cast<u8>(cache.verify_counter & 0xFF) == cache.verify_phase;
}

void Framework::RecordVerifyClean(u32 id) {
    CacheRecord& cache = Cache(id);
    ++cache.counters.verify_clean;
    cache.abort_streak = 0;
    if (cache.State() == CacheState::Shadow) {
        ++cache.shadow_clean;
    }
}

void Framework::RecordVerifyAborted(u32 id) {
    CacheRecord& cache = Cache(id);
    ++cache.counters.verify_aborted;
    // Counts aborts in a row, since a clean or diverged result resets the streak. A full streak
    // drops the memos and starts counting anew.
    if (++cache.abort_streak >= kAbortStreak) {
        cache.abort_streak = 0;
        RunInvalidationHooks();
    }
}

void Framework::RecordDivergence(u32 id, std::string_view reason) {
    CacheRecord& cache = Cache(id);
    const auto cache_id = static_cast<CacheId>(id % kCacheCount);
    ++cache.counters.verify_diverged;
    ++cache.divergences;
    cache.abort_streak = 0;
    LOG_ERROR(Render_SkipCache, "[SkipCache] DIVERGENCE cache={} state={} win={} n={} {}",
              CacheName(id), StateName(cache.State()), window_index, cache.divergences, reason);
    // last_divergence_window is compared here and overwritten only below; in the other order the
    // distance would be 0 and any second divergence would quarantine. Divergences in windows 10
    // and 14 are 4 apart, which quarantines if kQuarantineWindows is at least 4.
    if (cache.divergences >= 2 &&
        window_index - cache.last_divergence_window <= kQuarantineWindows) {
        TransitionRecord(cache, cache_id, CacheState::Quarantined, "second confirmed divergence");
    } else if (cache.State() == CacheState::Enabled) {
        TransitionRecord(cache, cache_id, CacheState::Shadow, "first confirmed divergence");
        cache.shadow_clean = 0;
        cache.shadow_evidence = 0;
    }
    cache.last_divergence_window = window_index;
    // Runs on every divergence, also when the state did not change, because anything memoised is
    // now in doubt.
    RunInvalidationHooks();
}

void Framework::Transition(CacheId id, CacheState next, std::string_view reason) {
    TransitionRecord(Cache(id), id, next, reason);
}

void Framework::TransitionRecord(CacheRecord& cache, CacheId id, CacheState next,
                                 std::string_view reason) {
    const CacheState current = cache.State();
    if (current == next) {
        return;
    }
    const CacheCounters& c = cache.counters;
    const double hit_pct =
        c.eligible == 0 ? 0.0 : 100.0 * static_cast<double>(c.hits) / static_cast<double>(c.eligible);
    LOG_INFO(Render_SkipCache,
             "[SkipCache] {} {}->{} win={} reason={} elig={} hit%={:.1f} samples={}/{}/{} "
             "vfy={}/{}/{}",
             CacheName(static_cast<u32>(id)), StateName(current), StateName(next), window_index,
             reason, c.eligible, hit_pct, c.probe_samples, c.hit_samples, c.miss_samples,
             c.verify_clean, c.verify_diverged, c.verify_aborted);
    // Old memos are dropped before the new state is stored, so a cache does not become Enabled
    // with entries from its earlier state.
    if (next == CacheState::Enabled || next == CacheState::Quarantined) {
        RunInvalidationHooks();
    }
    cache.state.store(next, std::memory_order_relaxed);
    cache.windows_in_state = 0;
}

// Records a draw only if the memory and image generations still match the token; otherwise the
// entry is invalidated, including what it held before. The low 8 bits choose the entry, so slots 5
// and 261 share one, and the full slot number is stored with it.
void Framework::DedupCommit(u32 slot, const DrawToken& token) {
    DedupSlot& entry = dedup_slots[slot & 0xFF];
    const u64 image_gen = global_texture_generation.load(std::memory_order_relaxed);
    if (token.memory_gen != memory_generation.load(std::memory_order_relaxed) ||
        token.image_gen != image_gen) {
        entry.valid = 0;
        return;
    }
    entry = DedupSlot{slot, token.tick, token.memory_gen, image_gen, token.invalidate_gen, 1};
    CacheRecord& dedup = Cache(CacheId::Dedup);
    ++dedup.counters.populated;
    dedup.verify_next = 1;
}

// Time saved by hits minus time spent probing, as a percentage of elapsed time. With 1000
// eligible, 800 hits and averages of 50 ns per probe, 100 per hit and 600 per miss, the net is
// 400000 - 50000 = 350000 ns; over 1000000 ns that gives 35. The result is negative when probing
// costs more than it saves, and an average without samples counts as 0.
double Framework::ProjectedNetPct(const CacheCounters& c, u64 elapsed_ns) {
    if (elapsed_ns == 0) {
        return 0.0;
    }
    const auto average = [](u64 sum, u64 samples) {
        return samples == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(samples);
    };
    const double probe_avg = average(c.probe_ns, c.probe_samples);
    const double hit_avg = average(c.hit_ns, c.hit_samples);
    const double miss_avg = average(c.miss_ns, c.miss_samples);
    return 100.0 *
           (static_cast<double>(c.hits) * (miss_avg - hit_avg) -
            probe_avg * static_cast<double>(c.eligible)) /
           static_cast<double>(elapsed_ns);
}

u64 Framework::RollingMedianEligible(const CacheRecord& cache) {
    if (cache.history_count == 0) {
        return 0;
    }
    const u32 n = std::min<u32>(cache.history_count, 8);
    // Sorting a copy leaves the history in its own order. An even count takes the upper middle:
    // 10, 20, 30, 40 give index 2, so 30.
    std::array<u64, 8> sorted = cache.eligible_history;
    std::sort(sorted.begin(), sorted.begin() + n);
    return sorted[n / 2];
}

// A full table refuses the hook, so the result needs checking. A pair added twice is also called
// twice.
bool Framework::AddInvalidationHook(void (*hook)(void*), void* context) {
    if (hook_count >= kMaxHooks) {
        return false;
    }
    hooks[hook_count++] = Hook{hook, context};
    return true;
}

// Function and context must both match. The remaining hooks slide down in order, so a hook must
// not call this while RunInvalidationHooks is looping, or the next one would be skipped.
void Framework::RemoveInvalidationHook(void (*hook)(void*), void* context) {
    u32 kept = 0;
    for (u32 i = 0; i < hook_count; ++i) {
        if (hooks[i].call != hook || hooks[i].context != context) {
            hooks[kept++] = hooks[i];
        }
    }
    for (u32 i = kept; i < hook_count; ++i) {
        hooks[i] = Hook{};
    }
    hook_count = kept;
}

void Framework::RunInvalidationHooks() {
    for (u32 i = 0; i < hook_count; ++i) {
        hooks[i].call(hooks[i].context);
    }
}

void Framework::ClearMemos(void* context) {
    auto& framework = *static_cast<Framework*>(context);
    // Only the valid flags are reset and the old contents stay, so a reader has to test valid
    // first.
    for (DedupSlot& slot : framework.dedup_slots) {
        slot.valid = 0;
    }
    for (DescDeltaSlot& slot : framework.desc_delta) {
        slot.valid = 0;
    }
    framework.push_const_memo.valid = 0;
}

} // namespace VideoCore::Skipcache
