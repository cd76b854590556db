// The skip-cache framework: the process-wide controller that decides, per
// memo of the GPU side (memoised lookups, binds already made, state already
// committed), whether a hit may skip its work, must be verified first, or
// must not be used at all, plus the generations through which memos notice
// that their inputs changed.
//
// Here: the mode, per-cache states with their window counters, the
// controller that measures caches in windows of frames and moves them
// LEARNING -> SHADOW -> ENABLED (or OFF, back to LEARNING after a doubling
// cool-down, or QUARANTINED after repeated divergences), sampled
// verification, the LEARNING duty cycle of probes, the shared memo storage
// its own hook clears, the invalidation hooks, and the epochs that code
// binding its own pipelines must raise.
//
// The controller, the counters and the memo storage belong to the
// command-processor thread; the generations are atomic because CPU writes,
// unmaps, downloads and shader replacement come from other threads.
//
//   auto& fw = Framework::Instance();
//   fw.Init(Mode::Adaptive);            // once, by the rasterizer
//   if (fw.ShouldProbe(CacheId::FindImage)) { ... fw.Cache(id).counters.eligible++ ... }
//   fw.OnSubmit(frame, false);          // per submission: closes windows
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <string_view>

#include "gpu/shim/types.h"

namespace VideoCore::Skipcache {

enum class Mode : u8 { Off = 0, Adaptive = 1, Forced = 2, ValidateOnly = 3 };
enum class CacheState : u8 { Off = 0, Learning = 1, Shadow = 2, Enabled = 3, Quarantined = 4 };
/// Bind points of the bind epochs.
enum class BindPoint : u8 { Graphics = 0, Compute = 1 };

enum class CacheId : u8 {
    Dedup = 0,           ///< image refresh deduplication
    BeginRendering = 1,  ///< rendering-state memo
    BindSkipProbe = 2,   ///< measures binding skips; never skips work
    FindImage = 3,       ///< texture lookup memo
    RenderTargets = 4,   ///< render-target preparation memo
    PipelineKey = 5,     ///< no probe reports to it
    Sampler = 6,         ///< sampler memo
    DescriptorDelta = 7, ///< descriptor-delta memo
    DynamicState = 8,    ///< dynamic-state memo
};
constexpr std::size_t kCacheCount = 9;

/// "DEDUP", "BR", ... ; "?" past the last id.
std::string_view CacheName(u32 id);
/// "OFF", "LEARNING", "SHADOW", "ENABLED", "QUARANTINED"; "?" otherwise.
std::string_view StateName(CacheState state);

/// Per-window counters of one cache; memo owners add to them directly.
/// Invariant at every window close:
/// eligible = hits + cold + key + sum(gen) + sum(veto) + abandoned.
struct CacheCounters {
    u64 eligible = 0;
    u64 hits = 0;
    u64 cold = 0;
    u64 key = 0;
    std::array<u64, 6> gen{};
    std::array<u64, 8> veto{};
    u64 populated = 0;
    u64 declined = 0;
    u64 abandoned = 0;
    u64 verify_clean = 0;
    u64 verify_diverged = 0;
    u64 verify_aborted = 0;
    u64 probe_ns = 0;
    u64 probe_samples = 0;
    u64 hit_ns = 0;
    u64 hit_samples = 0;
    u64 miss_ns = 0;
    u64 miss_samples = 0;

    u64 Misses() const;
    bool AddsUp() const {
        return eligible == hits + Misses() + abandoned;
    }
};

/// The controller's record of one cache.
struct CacheRecord {
    std::atomic<CacheState> state{CacheState::Off};
    CacheCounters counters;
    u32 learn_skip = 0;
    u32 learn_burst = 0;
    u32 verify_counter = 0;
    u8 verify_phase = 0;
    u32 forced_verifies = 0;
    u8 verify_next = 0;
    u32 abort_streak = 0;
    u32 timing_counter = 0;
    u8 timing_phase = 0;
    u32 windows_in_state = 0;
    u32 learning_windows = 0;
    u32 qualify_streak = 0;
    u32 low_streak = 0;
    u64 shadow_clean = 0;
    u32 shadow_evidence = 0;
    u32 evidence_strikes = 0;
    u64 shadow_ns = 0;
    u8 below_floor = 0;
    u32 divergences = 0;
    u64 last_divergence_window = 0;
    u32 cooldown = 0;
    u32 backoff = 16;
    std::array<u64, 8> eligible_history{};
    u32 history_count = 0;

    CacheState State() const {
        return state.load(std::memory_order_relaxed);
    }
};

/// The record of a cache's last closed window.
struct WindowSummary {
    CacheState state = CacheState::Off;
    CacheCounters counters;
    u8 tainted = 0;
    u8 cold_window = 0;
    double net_pct = 0.0;
};

/// The generations a memo owner snapshots before it probes.
struct DrawToken {
    u64 reg_stamp = 0;
    u64 tick = 0;
    u64 memory_gen = 0;
    u64 image_gen = 0;
    u64 pipeline_gen = 0;
    u64 invalidate_gen = 0;
};

/// One remembered image refresh (indexed by the low 8 bits of the slot id).
struct DedupSlot {
    u32 slot = 0;
    u64 tick = 0;
    u64 memory_gen = 0;
    u64 image_gen = 0;
    u64 invalidate_gen = 0;
    u8 valid = 0;
};

/// Descriptor-delta memo of one bind point; the rest belongs to the binder.
struct DescDeltaSlot {
    u8 valid = 0;
    std::array<u64, 19> stats{};
};

/// The last pushed push-constant block.
struct PushConstMemo {
    std::array<u8, 64> data{};
    std::array<u64, 3> keys{};
    u32 key32 = 0;
    u8 valid = 0;
    u64 probes = 0;
    u64 hits = 0;
};

/// Statistics of helpers that bind and dispatch their own work, per frame.
struct FrameStats {
    std::atomic<u64> tile_manager_dispatches{0};
    std::atomic<u64> blit_helper_draws{0};
    std::atomic<u64> fault_manager_dispatches{0};
};

/// The time-stamp counter the controller reads; tests inject their own.
struct Clock {
    u64 (*read)(void* context) = nullptr;
    void* context = nullptr;
    u64 frequency_hz = 0;

    /// The CPU's counter between load fences, at its estimated frequency.
    static Clock Tsc();
};

class Framework {
public:
    static constexpr u32 kMaxHooks = 8;
    static constexpr u32 kForcedVerifications = 32;
    static constexpr u32 kAbortStreak = 8;
    static constexpr u64 kWindowNs = 250'000'000;
    static constexpr u32 kWindowFrames = 32;
    static constexpr u64 kTooLongNs = 1'000'000'000;
    static constexpr u32 kBackoffLimit = 1024;
    static constexpr u32 kQuarantineWindows = 32;
    static constexpr u32 kViolationLimit = 3;
    static constexpr u32 kLearnSkip = 512;
    static constexpr u32 kLearnBurst = 63;

    /// The process-wide framework, in the mode of KS_SKIPCACHES (states set,
    /// controller not started: the rasterizer calls Init).
    static Framework& Instance();

    explicit Framework(Mode mode = Mode::Off, Clock clock = {});
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    /// Starts (or restarts) the controller: states, timing, the init line.
    void Init(Mode mode);
    /// Sets the mode and every cache's state from it without starting the
    /// controller (Off: off, Adaptive: learning, Forced: enabled,
    /// ValidateOnly: shadow).
    void SetMode(Mode mode);
    Mode GetMode() const {
        return mode.load(std::memory_order_relaxed);
    }
    void SetClock(Clock clock_) {
        clock = clock_;
    }

    CacheRecord& Cache(u32 id) {
        return caches[id % kCacheCount];
    }
    CacheRecord& Cache(CacheId id) {
        return Cache(static_cast<u32>(id));
    }
    const WindowSummary& Summary(CacheId id) const {
        return summaries[static_cast<u32>(id)];
    }

    /// Clock reading in ns; 0 while timing is off.
    u64 Now() const;
    bool TimingOn() const {
        return timing_on != 0;
    }
    /// What a pair of clock readings costs, in ns; timed sections subtract it.
    u64 TimingOverheadNs() const {
        return pair_cost_ns;
    }

    /// Whether the cache may be probed now: mode on, state LEARNING, SHADOW
    /// or ENABLED, and in LEARNING inside the duty cycle (511 calls without a
    /// probe, then 64 with).
    bool ShouldProbe(CacheId id);
    /// Whether a hit must be verified instead of skipping.
    bool ShouldVerify(u32 id);
    bool ShouldVerify(CacheId id) {
        return ShouldVerify(static_cast<u32>(id));
    }

    void RecordVerifyClean(u32 id);
    /// A verification whose generations moved during the work; a streak of
    /// eight runs the hooks.
    void RecordVerifyAborted(u32 id);
    /// The same with the owner's note of what was verified (not kept).
    void RecordVerifyClean(u32 id, std::string_view) {
        RecordVerifyClean(id);
    }
    void RecordVerifyAborted(u32 id, std::string_view) {
        RecordVerifyAborted(id);
    }
    /// A hit that disagreed with the full path: an enabled cache goes back to
    /// SHADOW, a second divergence within 32 windows quarantines it.
    void RecordDivergence(u32 id, std::string_view reason);
    void Transition(CacheId id, CacheState next, std::string_view reason);

    void DedupCommit(u32 slot, const DrawToken& token);
    const DedupSlot& Dedup(u32 slot) const {
        return dedup_slots[slot & 0xFF];
    }

    static double ProjectedNetPct(const CacheCounters& counters, u64 elapsed_ns);
    static u64 RollingMedianEligible(const CacheRecord& cache);

    /// Once per submission: closes the window after 32 frames or 250 ms.
    void OnSubmit(u32 frame, bool tainted);
    /// Closes the window when timing is off or 250 ms passed.
    void MaybeCloseWindow();
    void CloseWindow();
    void LogSessionSummary();

    /// Registers a hook run at every invalidation (on the command-processor
    /// thread); refused silently when eight are present. Returns whether
    /// it was registered.
    bool AddInvalidationHook(void (*hook)(void*), void* context);
    /// Removes every registration of the pair.
    void RemoveInvalidationHook(void (*hook)(void*), void* context);
    void RunInvalidationHooks();
    u32 HookCount() const {
        return hook_count;
    }

    /// Code that binds its own pipeline and descriptors on the command
    /// processor: the bind point's pipeline-bind and descriptor-set epochs rise.
    void NoteForeignBind(BindPoint point) {
        pipeline_bind_epoch[static_cast<u32>(point)].fetch_add(1, std::memory_order_relaxed);
        descriptor_set_epoch[static_cast<u32>(point)].fetch_add(1, std::memory_order_relaxed);
    }

    // Generations (start at 1).
    /// Guest memory written by a download, a CPU write or an unmap.
    std::atomic<u64> memory_generation{1};
    /// An image registered, unregistered, deleted, expanded or replaced.
    std::atomic<u64> global_texture_generation{1};
    /// A shader module was replaced.
    std::atomic<u64> pipeline_epoch{1};
    /// Images invalidated because the GPU wrote their memory.
    std::atomic<u64> gpu_write_counter{1};
    /// Tracked image layout or access changed outside the barrier path.
    std::atomic<u64> image_state_generation{1};
    /// A target's fast-clear metadata changed.
    std::atomic<u64> metadata_change_counter{1};
    std::array<std::atomic<u64>, 2> pipeline_bind_epoch{};
    std::array<std::atomic<u64>, 2> descriptor_set_epoch{};
    FrameStats frame_stats;

    // Memo storage cleared by the framework's own hook.
    std::array<DedupSlot, 256> dedup_slots{};
    std::array<DescDeltaSlot, 2> desc_delta{};
    PushConstMemo push_const_memo{};

    // Window state.
    u64 window_index = 0;
    u64 window_draws = 0;
    u64 total_draws = 0;
    u32 violations = 0;
    u8 warmup_done = 0;
    u32 warmup_windows = 0;

private:
    struct Hook {
        void (*call)(void*) = nullptr;
        void* context = nullptr;
    };

    void StepController(CacheRecord& cache, CacheId id, const WindowSummary& summary);
    void TransitionRecord(CacheRecord& cache, CacheId id, CacheState next,
                          std::string_view reason);
    static void ClearMemos(void* framework);
    u64 ReadTicks() const {
        return clock.read != nullptr ? clock.read(clock.context) : 0;
    }

    Clock clock;
    std::atomic<Mode> mode{Mode::Off};
    Mode requested_mode = Mode::Off;
    std::array<CacheRecord, kCacheCount> caches;
    std::array<WindowSummary, kCacheCount> summaries{};
    std::array<Hook, kMaxHooks> hooks{};
    u32 hook_count = 0;
    u8 hooks_registered = 0;

    u64 window_start_ns = 0;
    u32 last_close_frame = 0;
    u8 window_tainted = 0;
    u64 last_summary_ns = 0;
    double draws_mean = 0.0;
    double draws_var = 0.0;
    u32 stable_streak = 0;

    u8 timing_on = 0;
    u64 pair_cost_ns = 0;
    double ns_per_tick = 0.0;
    u32 rng = 0x9E3779B9u;
};

} // namespace VideoCore::Skipcache
