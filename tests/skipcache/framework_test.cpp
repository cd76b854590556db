// The skip-cache controller on an injected clock: init lines per mode,
// promotion by hit rate and by profit up to ENABLED, the doubling re-probe
// wait, demotion and quarantine on divergences, the accounting shutdown,
// sampled verification, the LEARNING duty cycle, DEDUP commits and hooks.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/skipcache/framework.h"

namespace {

using namespace VideoCore::Skipcache;

// Info lines are what the controller reports; the threshold is read once.
const bool kInfoLog = [] {
    // Static initialisation sets the variable before main runs any test. The last argument
    // overwrites a level inherited from the environment.
    setenv("KS_GPU_LOG", "info", 1);
    return true;
}();

// A clock that moves only when a test changes ticks, so window lengths and costs come out the same
// on every run.
struct FakeTsc {
    u64 ticks = 1'000'000;
    static u64 Read(void* context) {
        return static_cast<FakeTsc*>(context)->ticks;
    }
    Clock At(u64 frequency) {
        // The Clock carries a pointer to this object as its context, so the FakeTsc must outlive
        // the framework and stay where it is.
        return Clock{&FakeTsc::Read, this, frequency};
    }
};

// At this frequency one tick is one nanosecond, so the 1'000'000 ticks added per window are 1 ms.
constexpr u64 kGhz = 1'000'000'000;
constexpr CacheId kCache = CacheId::FindImage;

/// Drives windows closed by frames, 1 ms of fake time each.
struct Driver {
    // Has to be declared before fw, whose initialiser takes a clock pointing at it.
    FakeTsc tsc;
    Framework fw{Mode::Off, tsc.At(kGhz)};
    u32 frame = 0;

    /// One window with the given counters for kCache (the others idle).
    void Window(const CacheCounters& counters = {}) {
        // Replaces the counters instead of adding to them, and must come before OnSubmit, which
        // closes the window and judges them.
        fw.Cache(kCache).counters = counters;
        fw.window_draws = 100;
        tsc.ticks += 1'000'000;
        // A full window's worth of frames, so the single OnSubmit below closes one window.
        frame += Framework::kWindowFrames;
        fw.OnSubmit(frame, false);
    }
    // Runs idle windows with no upper bound, so call it only after Init with a mode that closes
    // windows; with Off or Forced none close.
    void WarmUp() {
        while (fw.warmup_done == 0) {
            Window();
        }
    }
};

/// Half hits; cost samples make a miss 10 us dearer than a hit.
CacheCounters Profitable() {
    // The books must balance: 50 hits and 50 key misses make up the 100 eligible calls, or the
    // window would count as an accounting violation. The costs are sums over four samples, so a
    // miss averages 10'000 ns and a probe 10 ns.
    CacheCounters c{};
    c.eligible = 100;
    c.hits = 50;
    c.key = 50;
    c.miss_ns = 10'000 * 4;
    c.miss_samples = 4;
    c.probe_ns = 40;
    c.probe_samples = 4;
    return c;
}

// googletest allows one stderr capture at a time, so the body must not start another or call
// Captured again.
std::string Captured(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

TEST(SkipcacheController, InitLinesAndStatesPerMode) {
    struct Case {
        Mode mode;
        u64 frequency;
        const char* line;  // empty: no line
        CacheState findimg;
        CacheState bsprobe;
    } cases[] = {
        {Mode::Off, kGhz, "", CacheState::Off, CacheState::Off},
        {Mode::Forced, kGhz, "[SkipCache] init mode=Forced", CacheState::Enabled,
         CacheState::Off},
        {Mode::Adaptive, kGhz, "[SkipCache] init mode=Adaptive timing=on tsc=1000MHz pair_cost=0cy",
         CacheState::Learning, CacheState::Learning},
        {Mode::ValidateOnly, 50'000'000,
         "[SkipCache] init mode=ValidateOnly timing=counters-only tsc=50MHz pair_cost=0cy",
         CacheState::Learning, CacheState::Learning},
        {static_cast<Mode>(7), kGhz, "init mode=Adaptive timing=on", CacheState::Learning,
         CacheState::Learning},
    };
    // Each row builds its framework in Off and lets Init choose the mode. The 50 MHz row falls
    // below the timing limit and gets counters only, and the out-of-range mode 7 must behave as
    // Adaptive.
    for (const Case& c : cases) {
        FakeTsc tsc;
        Framework fw{Mode::Off, tsc.At(c.frequency)};
        const std::string out = Captured([&] { fw.Init(c.mode); });
        if (c.line[0] == '\0') {
            EXPECT_EQ(out.find("[SkipCache]"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        EXPECT_EQ(fw.Cache(CacheId::FindImage).State(), c.findimg);
        EXPECT_EQ(fw.Cache(CacheId::BindSkipProbe).State(), c.bsprobe);
        // PipelineKey follows FindImage except in Forced mode, which enables FindImage but leaves
        // PipelineKey off.
        EXPECT_EQ(fw.Cache(CacheId::PipelineKey).State(),
                  c.mode == Mode::Forced ? CacheState::Off : c.findimg);
        // Timing needs both a counter of at least 100 MHz and a mode that measures, so Off and
        // Forced leave it off at any speed.
        EXPECT_EQ(fw.TimingOn(), c.frequency >= 100'000'000 && c.mode != Mode::Forced &&
                                     c.mode != Mode::Off);
    }
}

TEST(SkipcacheController, OffAndForcedModesCloseNoWindows) {
    for (const Mode mode : {Mode::Off, Mode::Forced}) {
        Driver d;
        d.fw.Init(mode);
        for (int i = 0; i < 4; ++i) {
            d.Window();
        }
        EXPECT_EQ(d.fw.window_index, 0u);
    }
}

TEST(SkipcacheController, PromotesByHitRateAndByProfit) {
    // Timing off (slow counter): only the hit-rate rule can promote.
    {
        FakeTsc tsc;
        // 10 MHz is under the 100 MHz timing limit, so no cost samples can support a promotion by
        // profit.
        Framework fw{Mode::Off, tsc.At(10'000'000)};
        fw.Init(Mode::Adaptive);
        u32 frame = 0;
        CacheCounters hits{};
        // 60 hits and 40 cold misses add up to the 100 eligible calls, which gives the 60.0 in the
        // expected line.
        hits.eligible = 100;
        hits.hits = 60;
        hits.cold = 40;
        std::string out;
        // The limit of 40 windows turns a promotion that never comes into a failed check instead
        // of an endless loop.
        for (int i = 0; i < 40 && fw.Cache(kCache).State() == CacheState::Learning; ++i) {
            fw.window_draws = 100;
            fw.Cache(kCache).counters = hits;
            frame += 32;
            out += Captured([&] { fw.OnSubmit(frame, false); });
        }
        EXPECT_EQ(fw.Cache(kCache).State(), CacheState::Shadow);
        EXPECT_NE(out.find("[SkipCache] FINDIMG LEARNING->SHADOW"), std::string::npos);
        EXPECT_NE(out.find("reason=hit-rate elig=100 hit%=60.0"), std::string::npos) << out;
    }
    // Timing on: profit promotes, clean verifications carry it to ENABLED.
    Driver d;
    d.fw.Init(Mode::Adaptive);
    d.WarmUp();
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += Captured([&] { d.Window(Profitable()); });
    }
    EXPECT_EQ(d.fw.Cache(kCache).State(), CacheState::Shadow);
    EXPECT_NE(out.find("reason=profit"), std::string::npos) << out;
    int windows = 0;
    while (d.fw.Cache(kCache).State() == CacheState::Shadow && windows < 40) {
        // Far more clean verifications than one window may credit, so the cap of 32 sets the pace,
        // not the number of calls.
        for (int i = 0; i < 256; ++i) {
            d.fw.RecordVerifyClean(static_cast<u32>(kCache));
        }
        d.Window(Profitable());
        ++windows;
    }
    EXPECT_EQ(d.fw.Cache(kCache).State(), CacheState::Enabled);
    // 18 windows give 18 * 32 = 576, still short of 600; the 19th brings 608.
    EXPECT_EQ(windows, 19); // 600 evidence at 32 a window
    // Idle caches never left LEARNING by promotion.
    EXPECT_EQ(d.fw.Cache(CacheId::Sampler).State(), CacheState::Learning);
}

// A cache without traffic drops to OFF, returns for another trial and drops again, waiting twice
// as long each time up to a ceiling.
TEST(SkipcacheController, IdleCacheReprobesAfterDoublingWaits) {
    Driver d;
    d.fw.Init(Mode::Adaptive);
    d.WarmUp();
    std::vector<u32> off_runs;
    u32 run = 0;
    while (off_runs.size() < 8) {
        d.Window();
        // Counts consecutive windows that end in OFF. The run is stored once the cache leaves OFF,
        // and the zero check skips the LEARNING windows in between.
        if (d.fw.Cache(kCache).State() == CacheState::Off) {
            ++run;
        } else if (run != 0) {
            off_runs.push_back(run);
            run = 0;
        }
    }
    // The eighth run repeats 1024, which shows the ceiling; seven runs could not tell it from
    // further doubling.
    EXPECT_EQ(off_runs, (std::vector<u32>{16, 32, 64, 128, 256, 512, 1024, 1024}));
}

TEST(SkipcacheController, DivergencesDemoteThenQuarantine) {
    Driver d;
    d.fw.Init(Mode::Adaptive);
    int hook_runs = 0;
    d.fw.AddInvalidationHook([](void* n) { ++*static_cast<int*>(n); }, &hook_runs);
    const auto id = static_cast<u32>(kCache);

    // Transition sets the state directly, without the evidence promotion needs. This move runs the
    // hook once and the divergence below runs it a second time.
    d.fw.Transition(kCache, CacheState::Enabled, "test");
    d.fw.RecordDivergence(id, "first");
    EXPECT_EQ(d.fw.Cache(kCache).State(), CacheState::Shadow);
    // More than 32 windows later: only a demotion again.
    for (int i = 0; i < 40; ++i) {
        d.Window();
    }
    d.fw.Transition(kCache, CacheState::Enabled, "test");
    const std::string out = Captured([&] { d.fw.RecordDivergence(id, "texture differs"); });
    EXPECT_EQ(d.fw.Cache(kCache).State(), CacheState::Shadow);
    EXPECT_NE(out.find("[SkipCache] DIVERGENCE cache=FINDIMG state=ENABLED win=40 n=2 "
                       "texture differs"),
              std::string::npos)
        << out;
    // Within 32 windows of the last one: quarantined for good.
    for (int i = 0; i < 10; ++i) {
        // Ten windows keep the third divergence within range of the second, so it quarantines from
        // SHADOW instead of demoting.
        d.Window();
    }
    d.fw.RecordDivergence(id, "third");
    EXPECT_EQ(d.fw.Cache(kCache).State(), CacheState::Quarantined);
    // Longer than the longest re-probe wait of 1024 windows, and with profitable counters, so a
    // cache that could come back would have done so.
    for (int i = 0; i < 2000; ++i) {
        d.Window(Profitable());
    }
    EXPECT_EQ(d.fw.Cache(kCache).State(), CacheState::Quarantined);
    // Hooks: each divergence, and each move to ENABLED or QUARANTINED.
    EXPECT_EQ(hook_runs, 3 + 2 + 1);
}

TEST(SkipcacheController, ThirdAccountingViolationTurnsTheFrameworkOff) {
    Driver d;
    d.fw.Init(Mode::Adaptive);
    // Five eligible calls but only one hit and no misses leave four unaccounted for.
    CacheCounters broken{};
    broken.eligible = 5;
    broken.hits = 1;
    std::string out;
    for (int i = 0; i < 2; ++i) {
        out += Captured([&] { d.Window(broken); });
    }
    EXPECT_EQ(d.fw.GetMode(), Mode::Adaptive);
    EXPECT_NE(out.find("[SkipCache] FINDIMG accounting violation win=1 elig=5 hits=1 misses=0 "
                       "abandoned=0"),
              std::string::npos)
        << out;
    // The third violation in the session reaches the limit; the two before it were only logged.
    out = Captured([&] { d.Window(broken); });
    EXPECT_NE(out.find("[SkipCache] 3 invariant violations - framework off for session"),
              std::string::npos);
    EXPECT_EQ(d.fw.GetMode(), Mode::Off);
    for (u32 id = 0; id < kCacheCount; ++id) {
        EXPECT_EQ(d.fw.Cache(id).State(), CacheState::Off);
    }
    // Once the framework is off, another submit must not close a window, so the index has to stand
    // still.
    const u64 window = d.fw.window_index;
    d.Window();
    EXPECT_EQ(d.fw.window_index, window);
    EXPECT_FALSE(d.fw.ShouldProbe(kCache));
}

TEST(SkipcacheController, VerificationSamplingAndLearningDutyCycle) {
    Driver d;
    d.fw.Init(Mode::Adaptive);
    const auto id = static_cast<u32>(kCache);
    d.fw.Transition(kCache, CacheState::Enabled, "test");
    u32 verified = 0;
    // The first 32 requests in a window are all granted, then one in 256: 1024 / 256 = 4 more, 36
    // in total.
    for (int i = 0; i < 32 + 4 * 256; ++i) {
        d.fw.Cache(kCache).verify_next = 1; // every hit asks
        verified += d.fw.ShouldVerify(id) ? 1 : 0;
    }
    EXPECT_EQ(verified, 32u + 4u);
    // A new window allows 32 forced verifications again.
    d.Window();
    d.fw.Cache(kCache).verify_next = 1;
    EXPECT_TRUE(d.fw.ShouldVerify(id));

    // LEARNING probes: 511 calls without, then 64 with.
    const CacheId learning = CacheId::Sampler;
    std::vector<int> burst_starts;
    u32 probes = 0;
    bool previous = false;
    // One cycle is 511 + 64 = 575 calls, so three cycles hold 192 probes, with bursts starting at
    // calls 511, 1086 and 1661.
    for (int i = 0; i < 3 * 575; ++i) {
        const bool probe = d.fw.ShouldProbe(learning);
        probes += probe ? 1 : 0;
        // Only the change from no probe to probe marks the start of a burst.
        if (probe && !previous) {
            burst_starts.push_back(i);
        }
        previous = probe;
    }
    EXPECT_EQ(probes, 3u * 64u);
    EXPECT_EQ(burst_starts, (std::vector<int>{511, 511 + 575, 511 + 2 * 575}));
    // Shadow probes and verifies every hit; Forced never verifies.
    d.fw.Transition(learning, CacheState::Shadow, "test");
    EXPECT_TRUE(d.fw.ShouldProbe(learning));
    EXPECT_TRUE(d.fw.ShouldVerify(learning));
    d.fw.Init(Mode::Forced);
    EXPECT_FALSE(d.fw.ShouldVerify(learning));
}

TEST(SkipcacheController, DedupCommitStoresOnlyUnderCurrentGenerations) {
    Driver d;
    d.fw.Init(Mode::Adaptive);
    const DrawToken token{.tick = 7,
                          .memory_gen = d.fw.memory_generation.load(),
                          .image_gen = d.fw.global_texture_generation.load()};
    // The low byte of the key picks the slot, so 0x1234 lands in slot 0x34.
    d.fw.DedupCommit(0x1234, token);
    EXPECT_EQ(d.fw.Dedup(0x34).valid, 1);
    EXPECT_EQ(d.fw.Dedup(0x34).tick, 7u);
    EXPECT_EQ(d.fw.Cache(CacheId::Dedup).counters.populated, 1u);
    EXPECT_EQ(d.fw.Cache(CacheId::Dedup).verify_next, 1);
    // Makes the token stale. The commit must then clear the slot, not just skip the store, or the
    // entry from the first commit would stay valid; populated stays at 1 because nothing was
    // stored.
    d.fw.global_texture_generation.fetch_add(1);
    d.fw.DedupCommit(0x1234, token);
    EXPECT_EQ(d.fw.Dedup(0x34).valid, 0);
    EXPECT_EQ(d.fw.Cache(CacheId::Dedup).counters.populated, 1u);
}

// The framework's own hook takes one of the eight places, so seven of the eight adds fit and the
// last is dropped without an error.
TEST(SkipcacheController, HookTableHoldsEightAndTheFrameworksOwnClearsMemos) {
    Driver d;
    d.fw.Init(Mode::Adaptive); // registers the framework's own hook
    d.fw.Init(Mode::Adaptive); // ... only once
    EXPECT_EQ(d.fw.HookCount(), 1u);
    int runs = 0;
    auto count = [](void* n) { ++*static_cast<int*>(n); };
    for (int i = 0; i < 8; ++i) {
        d.fw.AddInvalidationHook(count, &runs);
    }
    EXPECT_EQ(d.fw.HookCount(), 8u);
    // Both memos are marked valid first, so that the clearing done by the framework's own hook can
    // be seen.
    d.fw.dedup_slots[3].valid = 1;
    d.fw.push_const_memo.valid = 1;
    d.fw.RunInvalidationHooks();
    EXPECT_EQ(runs, 7);
    EXPECT_EQ(d.fw.dedup_slots[3].valid, 0);
    EXPECT_EQ(d.fw.push_const_memo.valid, 0);
    // One call removes all seven entries with this function and context. The second run therefore
    // leaves the count at 7, and only the framework's hook remains.
    d.fw.RemoveInvalidationHook(count, &runs);
    d.fw.RunInvalidationHooks();
    EXPECT_EQ(runs, 7);
    EXPECT_EQ(d.fw.HookCount(), 1u);
}

// Index 1 belongs to Compute. Index 0 must stay at zero, because a foreign bind on one bind point
// says nothing about the other.
TEST(SkipcacheController, ForeignBindsRaiseTheirBindPointsEpochs) {
    Framework fw;
    fw.NoteForeignBind(BindPoint::Compute);
    EXPECT_EQ(fw.pipeline_bind_epoch[1].load(), 1u);
    EXPECT_EQ(fw.descriptor_set_epoch[1].load(), 1u);
    EXPECT_EQ(fw.pipeline_bind_epoch[0].load(), 0u);
    // A framework built without a clock reads its time as 0.
    EXPECT_EQ(fw.Now(), 0u);
}

} // namespace
