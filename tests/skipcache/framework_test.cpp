// The skip-cache record: states follow the mode, verification sampling,
// aborted streaks run the hooks, divergence quarantines, foreign binds raise
// the bind point's epochs, timing.
#include <gtest/gtest.h>

#include "gpu/video_core/skipcache/framework.h"

namespace {

using namespace VideoCore::Skipcache;

TEST(SkipcacheFramework, StatesFollowTheModeAndDecideVerification) {
    struct Case {
        Mode mode;
        CacheState state;
        u32 verified_of_100;
    } cases[] = {
        {Mode::Off, CacheState::Off, 0},
        {Mode::Adaptive, CacheState::Learning, 0},
        {Mode::Forced, CacheState::Enabled, 0},
        {Mode::ValidateOnly, CacheState::Shadow, 100},
    };
    for (const Case& c : cases) {
        Framework framework{c.mode};
        EXPECT_EQ(framework.Cache(CacheId::Sampler).state.load(), c.state);
        u32 verified = 0;
        for (int i = 0; i < 100; ++i) {
            verified += framework.ShouldVerify(6) ? 1 : 0;
        }
        EXPECT_EQ(verified, c.verified_of_100) << static_cast<int>(c.mode);
    }
    // Enabled outside Forced mode: the first 32, then one in 64.
    Framework framework{Mode::Adaptive};
    framework.Cache(CacheId::FindImage).state = CacheState::Enabled;
    u32 verified = 0;
    for (int i = 0; i < 32 + 128; ++i) {
        verified += framework.ShouldVerify(3) ? 1 : 0;
    }
    EXPECT_EQ(verified, 32u + 2u);
}

TEST(SkipcacheFramework, AbortsRunTheHooksAndDivergenceQuarantines) {
    Framework framework{Mode::ValidateOnly};
    int invalidations = 0;
    framework.AddInvalidationHook([&] { ++invalidations; });
    for (int i = 0; i < 7; ++i) {
        framework.RecordVerifyAborted(7, "busy");
    }
    framework.RecordVerifyClean(7, "ok"); // breaks the streak
    for (int i = 0; i < 8; ++i) {
        framework.RecordVerifyAborted(7, "busy");
    }
    EXPECT_EQ(invalidations, 1);
    framework.RecordDivergence(7, "descriptor differs");
    EXPECT_EQ(framework.Cache(CacheId::DescriptorDelta).state.load(), CacheState::Quarantined);
    EXPECT_EQ(framework.Cache(CacheId::DescriptorDelta).divergences.load(), 1u);
}

TEST(SkipcacheFramework, ForeignBindsRaiseTheirBindPointsEpochsAndTimingIsOptIn) {
    Framework framework;
    framework.NoteForeignBind(BindPoint::Compute);
    EXPECT_EQ(framework.pipeline_bind_epoch[1].load(), 1u);
    EXPECT_EQ(framework.descriptor_set_epoch[1].load(), 1u);
    EXPECT_EQ(framework.pipeline_bind_epoch[0].load(), 0u);
    EXPECT_EQ(framework.Now(), 0u);
    framework.timing_enabled = true;
    EXPECT_GT(framework.Now(), 0u);
}

} // namespace
