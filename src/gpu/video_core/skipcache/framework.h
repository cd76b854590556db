// The skip-cache framework's record: the process-wide switches and counters
// that let the GPU side skip repeated work (memoised lookups, binds it has
// already made) while it can prove the skipped work would change nothing.
//
// Here: the mode, per-cache states with their hit, miss, fill and
// verification counters, the epochs that code binding its own pipelines or
// descriptor sets must raise, the generations that CPU writes, image changes
// and GPU writes raise, the per-frame statistics of the helpers that
// dispatch their own work, and the verification bookkeeping. The controller
// that moves caches between states is the rasterizer's; states are set by
// the settings or by tests.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "gpu/shim/types.h"

namespace VideoCore::Skipcache {

enum class Mode : u8 { Off = 0, Adaptive = 1, Forced = 2, ValidateOnly = 3 };
enum class CacheState : u8 { Off = 0, Learning = 1, Shadow = 2, Enabled = 3, Quarantined = 4 };
/// Bind points of the bind epochs.
enum class BindPoint : u8 { Graphics = 0, Compute = 1 };

/// Cache ids; the ones not named here are filled in by the caches that use them.
enum class CacheId : u8 { FindImage = 3, Sampler = 6, DescriptorDelta = 7 };
constexpr std::size_t kCacheCount = 9;
constexpr std::size_t kMissReasons = 8;

std::string_view CacheName(u32 id);

struct CacheRecord {
    std::atomic<CacheState> state{CacheState::Off};
    std::atomic<u32> learning_burst{0};
    std::atomic<u32> timing_samples{0};
    std::atomic<u32> timing_phase{0};
    std::atomic<u32> probes{0};
    std::atomic<u64> hits{0};
    std::array<std::atomic<u64>, kMissReasons> misses{};
    std::atomic<u64> fills{0};
    std::atomic<u64> timed_ns{0};
    std::atomic<bool> used_this_window{false};
    // Verification.
    std::atomic<u32> verifications{0};
    std::atomic<u64> verified_clean{0};
    std::atomic<u32> aborted_streak{0};
    std::atomic<u64> divergences{0};
};

/// Statistics of helpers that bind and dispatch their own work, per frame.
struct FrameStats {
    std::atomic<u64> tile_manager_dispatches{0};
    std::atomic<u64> blit_helper_draws{0};
    std::atomic<u64> fault_manager_dispatches{0};
};

class Framework {
public:
    /// Verification: the first hits of an enabled cache are all checked,
    /// then one in kSampleEvery.
    static constexpr u32 kForcedVerifications = 32;
    static constexpr u32 kSampleEvery = 64;
    /// Aborted verifications in a row that run the invalidation hooks.
    static constexpr u32 kAbortStreak = 8;

    /// The process-wide record; its mode comes from KS_SKIPCACHES.
    static Framework& Instance();

    explicit Framework(Mode mode = Mode::Off);

    /// Sets the mode and every cache's state from it (Off: off, Adaptive:
    /// learning, Forced: enabled, ValidateOnly: shadow).
    void SetMode(Mode mode);
    Mode GetMode() const {
        return mode.load(std::memory_order_relaxed);
    }
    CacheRecord& Cache(u32 id) {
        return caches[id % kCacheCount];
    }
    CacheRecord& Cache(CacheId id) {
        return Cache(static_cast<u32>(id));
    }

    /// Monotonic time in ns when timing is enabled, else 0.
    u64 Now() const;
    /// Whether a hit of the cache must be verified.
    bool ShouldVerify(u32 id);

    void RecordVerifyClean(u32 id, std::string_view reason);
    /// A verification that could not be completed; a streak of 8 runs the hooks.
    void RecordVerifyAborted(u32 id, std::string_view reason);
    /// A hit that disagreed with the full path: logged, and the cache is quarantined.
    void RecordDivergence(u32 id, std::string_view reason);

    void AddInvalidationHook(std::function<void()> hook);
    void RunInvalidationHooks();

    /// Code that binds its own pipeline and descriptors on the command
    /// processor: the bind point's pipeline-bind and descriptor-set epochs rise.
    void NoteForeignBind(BindPoint point) {
        pipeline_bind_epoch[static_cast<u32>(point)].fetch_add(1, std::memory_order_relaxed);
        descriptor_set_epoch[static_cast<u32>(point)].fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<bool> timing_enabled{false};
    std::atomic<u64> timer_overhead_ns{0};
    std::atomic<u64> pipeline_epoch{0};
    std::array<std::atomic<u64>, 2> pipeline_bind_epoch{};
    std::array<std::atomic<u64>, 2> descriptor_set_epoch{};
    /// Raised after CPU writes and write-backs of downloaded bytes.
    std::atomic<u64> memory_generation{0};
    /// Raised on every image registration, unregistration, deletion or replacement.
    std::atomic<u64> global_texture_generation{0};
    /// Raised when image barriers are emitted or tracked image state changes.
    std::atomic<u64> image_state_generation{0};
    std::atomic<u64> gpu_write_counter{0};
    std::atomic<u64> metadata_change_counter{0};
    FrameStats frame_stats;

private:
    std::atomic<Mode> mode{Mode::Off};
    std::array<CacheRecord, kCacheCount> caches;
    std::mutex hook_mutex;
    std::vector<std::function<void()>> hooks;
};

} // namespace VideoCore::Skipcache
