#include "gpu/video_core/skipcache/framework.h"

#include <chrono>
#include <string>

#include "gpu/common/settings.h"
#include "gpu/shim/log.h"

namespace VideoCore::Skipcache {

std::string_view CacheName(u32 id) {
    static constexpr std::array<std::string_view, kCacheCount> kNames = {
        "CACHE0", "CACHE1", "CACHE2", "FINDIMG", "CACHE4", "CACHE5", "SAMPLER", "DESCDELTA",
        "CACHE8"};
    return kNames[id % kCacheCount];
}

Framework& Framework::Instance() {
    static Framework framework{[] {
        const s32 value = EmulatorSettingsImpl::GetInstance().GetAdaptiveSkipCachesMode();
        return value >= 0 && value <= 3 ? static_cast<Mode>(value) : Mode::Off;
    }()};
    return framework;
}

Framework::Framework(Mode mode_) {
    SetMode(mode_);
}

void Framework::SetMode(Mode value) {
    mode.store(value, std::memory_order_relaxed);
    CacheState state = CacheState::Off;
    switch (value) {
    case Mode::Off:
        state = CacheState::Off;
        break;
    case Mode::Adaptive:
        state = CacheState::Learning;
        break;
    case Mode::Forced:
        state = CacheState::Enabled;
        break;
    case Mode::ValidateOnly:
        state = CacheState::Shadow;
        break;
    }
    for (CacheRecord& cache : caches) {
        cache.state.store(state, std::memory_order_relaxed);
    }
}

u64 Framework::Now() const {
    if (!timing_enabled.load(std::memory_order_relaxed)) {
        return 0;
    }
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

bool Framework::ShouldVerify(u32 id) {
    if (GetMode() == Mode::Forced) {
        return false;
    }
    CacheRecord& cache = Cache(id);
    switch (cache.state.load(std::memory_order_relaxed)) {
    case CacheState::Shadow:
        return true;
    case CacheState::Enabled: {
        const u32 n = cache.verifications.fetch_add(1, std::memory_order_relaxed);
        return n < kForcedVerifications || (n - kForcedVerifications) % kSampleEvery == 0;
    }
    default:
        return false;
    }
}

void Framework::RecordVerifyClean(u32 id, std::string_view) {
    CacheRecord& cache = Cache(id);
    cache.verified_clean.fetch_add(1, std::memory_order_relaxed);
    cache.aborted_streak.store(0, std::memory_order_relaxed);
}

void Framework::RecordVerifyAborted(u32 id, std::string_view reason) {
    CacheRecord& cache = Cache(id);
    if (cache.aborted_streak.fetch_add(1, std::memory_order_relaxed) + 1 >= kAbortStreak) {
        cache.aborted_streak.store(0, std::memory_order_relaxed);
        LOG_INFO(Render, "[SkipCache] {} verification aborted {} times ({}): invalidating",
                 CacheName(id), kAbortStreak, std::string{reason});
        RunInvalidationHooks();
    }
}

void Framework::RecordDivergence(u32 id, std::string_view reason) {
    CacheRecord& cache = Cache(id);
    cache.divergences.fetch_add(1, std::memory_order_relaxed);
    cache.aborted_streak.store(0, std::memory_order_relaxed);
    cache.state.store(CacheState::Quarantined, std::memory_order_relaxed);
    LOG_WARNING(Render, "[SkipCache] {} diverged: {}", CacheName(id), std::string{reason});
}

void Framework::AddInvalidationHook(std::function<void()> hook) {
    std::scoped_lock lock{hook_mutex};
    hooks.push_back(std::move(hook));
}

void Framework::RunInvalidationHooks() {
    std::vector<std::function<void()>> copy;
    {
        std::scoped_lock lock{hook_mutex};
        copy = hooks;
    }
    for (auto& hook : copy) {
        hook();
    }
}

} // namespace VideoCore::Skipcache
