// The skip-cache telemetry lines: which appear in which mode and under which
// condition, their values as growth since the previous report, and counters
// the framework cleared in between.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/rasterizer/skipcache_telemetry.h"

namespace {

using VideoCore::Skipcache::CacheId;
using VideoCore::Skipcache::Mode;

// These tests fill a TelemetryInputs by hand, pass it to SkipcacheTelemetry::Collect and compare
// the returned text lines. Collect also remembers the counters it was given, so the order of calls
// on one telemetry object matters: a first call reports the full values, a later one only what
// changed. Busy supplies a common set of non-zero counters, Cache reaches one cache's counters by
// its id, and Named cuts lines down to their names where only presence and order are under test.
VideoCore::Skipcache::CacheCounters& Cache(Vulkan::TelemetryInputs& in, CacheId id) {
    return in.caches[static_cast<std::size_t>(id)];
}

/// Lines starting with "[SkipCache] <name> ", in order.
std::vector<std::string> Named(const std::vector<std::string>& lines) {
    // The name lies between the first and second space: in "[SkipCache] WAITS finish=..." the
    // first space is at 11, so the name starts at 12 and runs 5 characters to the space at 17.
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        const std::size_t start = line.find(' ') + 1;
        names.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return names;
}

// The literals here are tied to the expected strings of the forced-mode test, so a change to one
// needs the same change there.
Vulkan::TelemetryInputs Busy(Mode mode) {
    Vulkan::TelemetryInputs in;
    in.mode = mode;
    // Gates the GLUE line: with this off, the glue counters below are still non-zero but forced
    // mode leaves the line out.
    in.draw_glue_memo = true;
    auto& find = Cache(in, CacheId::FindImage);
    find.eligible = 10;
    find.hits = 6;
    find.cold = 1;
    find.key = 1;
    // The first two reasons print separately as gen=1 and view=1. Together with 6 hits, 1 cold and
    // 1 key miss they account for the 10 probes.
    find.gen = {1, 1, 0, 0, 0, 0};
    find.verify_clean = 3;
    auto& br = Cache(in, CacheId::BeginRendering);
    br.eligible = 20;
    br.hits = 12;
    br.populated = 5;
    br.declined = 1;
    br.key = 2;
    br.gen = {1, 2, 3, 4, 0, 5};
    // BRRT prints one veto total, 1 + 2 = 3.
    br.veto = {1, 0, 0, 0, 0, 0, 0, 2};
    auto& rt = Cache(in, CacheId::RenderTargets);
    rt.eligible = 8;
    rt.hits = 4;
    rt.gen = {1, 0, 0, 2, 3, 0};
    // Unlike BRRT, RTMEMO shows these two entries apart, as veto=4 and bits=5.
    rt.veto = {4, 5, 0, 0, 0, 0, 0, 0};
    auto& dyn = Cache(in, CacheId::DynamicState);
    dyn.eligible = 30;
    dyn.hits = 25;
    dyn.key = 1;
    // DYNSTATE prints the first entry as reg=2 and folds the two later ones into gen=2.
    dyn.gen = {2, 1, 0, 0, 1, 0};
    // Ten distinct values, so that a swapped field shows. They spread over three lines: 1 to 6 end
    // BRRT, 7 and 8 are stampmv and gfxmv in RTMEMO, 9 and 10 are stamp and dyn in DYNSTATE.
    in.draw.memos = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    in.draw.glue = {40, 30, 4, 3, 2, 35, 0};
    in.waits = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}};
    return in;
}

TEST(SkipcacheTelemetry, ForcedModeShowsTheCacheLinesAsGrowthSinceTheLastReport) {
    Vulkan::SkipcacheTelemetry telemetry;
    Vulkan::TelemetryInputs in = Busy(Mode::Forced);
    const std::vector<std::string> lines = telemetry.Collect(in);
    const std::vector<std::string> expected = {
        "[SkipCache] WAITS finish=1/2ms ring=3/4ms fault=5/6ms dlbuf=7/8ms dlimg=9/10ms per300f",
        "[SkipCache] FINDIMG probes=10 hits=6 cold=1 key=1 gen=1 view=1 veto=0 vfy=3/0/0 per300f",
        "[SkipCache] GLUE probes=40 hits=30 entry=4 bind=3 dyn=2 arms=35 div=0 per300f",
        "[SkipCache] BRRT br=20/12 brpop=5/1 key=2 reg=1 tick=2 mem=3 tex=4 idg=5 veto=3 vdepth=1 "
        "vcolor=2 vfbl=3 same=4 sameopen=5 memok=6 per300f",
        "[SkipCache] RTMEMO probes=8 hits=4 cold=0 key=0 reg=1 tex=2 pipe=3 veto=4 stampmv=7 "
        "bits=5 gfxmv=8 per300f",
        "[SkipCache] DYNSTATE probes=30 hits=25 reg=2 key=1 gen=2 stamp=9 dyn=10 per300f",
    };
    // Compares the whole vector, so the order of the lines is checked as well as their text.
    EXPECT_EQ(lines, expected);

    // Nothing probed since: only the line that is always written.
    EXPECT_EQ(Named(telemetry.Collect(in)), std::vector<std::string>{"WAITS"});

    // Growth only: ten more FINDIMG probes, three more hits.
    Cache(in, CacheId::FindImage).eligible += 10;
    // The running totals are now 20 probes and 9 hits against a snapshot of 10 and 6, which gives
    // the 10 and 3 expected below.
    Cache(in, CacheId::FindImage).hits += 3;
    const std::vector<std::string> next = telemetry.Collect(in);
    // WAITS comes first and FINDIMG second. The assert stops the test before next[1] could be read
    // out of range.
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1], "[SkipCache] FINDIMG probes=10 hits=3 cold=0 key=0 gen=0 view=0 veto=0 "
                       "vfy=0/0/0 per300f");
}

TEST(SkipcacheTelemetry, LinesFollowTheModeAndTheirConditions) {
    struct Case {
        const char* what;
        Mode mode;
        bool glue;
        std::vector<std::string> names;
    } cases[] = {
        {"forced", Mode::Forced, true, {"WAITS", "FINDIMG", "GLUE", "BRRT", "RTMEMO", "DYNSTATE"}},
        {"forced, glue memo off", Mode::Forced, false,
         {"WAITS", "FINDIMG", "BRRT", "RTMEMO", "DYNSTATE"}},
        {"adaptive: the window counters restart", Mode::Adaptive, true, {"WAITS", "DYNSTATE"}},
        {"validate only", Mode::ValidateOnly, true, {"WAITS", "DYNSTATE"}},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh object: with the previous row's snapshot the same Busy values
        // would show no growth, and the cache lines would vanish.
        Vulkan::SkipcacheTelemetry telemetry;
        Vulkan::TelemetryInputs in = Busy(c.mode);
        in.draw_glue_memo = c.glue;
        EXPECT_EQ(Named(telemetry.Collect(in)), c.names) << c.what;
    }

    // Optional sources appear when present, in their places.
    Vulkan::SkipcacheTelemetry telemetry;
    Vulkan::TelemetryInputs in;
    in.rpass_calls = 4;
    in.draw.binding.buffer_calls = 2;
    in.draw.binding.vp_probes = 1;
    in.draw.binding.lean_descriptions = 2;
    in.draw.binding.binds = 1;
    // Default counts are enough here: TRKLOCK is expected because the optional holds a value, and
    // DRAINFLUSH below works the same way.
    in.region_lock = Vulkan::TelemetryInputs::RegionLockCounts{};
    in.interval_flushes = 3;
    in.drain_flush = Vulkan::TelemetryInputs::DrainFlushCounts{};
    in.textures = Vulkan::TelemetryInputs::TextureCounts{};
    in.textures->view_hits = 1;
    in.textures->hint_probes = 2;
    in.textures->sampler_calls = 7;
    in.textures->sampler_slow = 2;
    in.textures->sampler_touches = 1;
    in.textures->sampler_map = 2;
    in.desc_delta[0] = 5;
    in.push_const_probes = 6;
    in.vertex_input_calls = 1;
    in.vertex_layout_checks = 1;
    in.lane = VideoCore::StreamCopyLane::Stats{};
    // 3 << 20 is 3145728 bytes, printed by the LANE line as MiB=3.
    in.lane->pushed_bytes = 3u << 20;
    const std::vector<std::string> lines = telemetry.Collect(in);
    // BINDSCRATCH and RPASS come before WAITS, so WAITS is first only when neither of them is
    // written, as in the tests that index lines[1].
    EXPECT_EQ(Named(lines),
              (std::vector<std::string>{"BINDSCRATCH", "RPASS", "WAITS", "TRKLOCK", "IFLUSH",
                                        "DRAINFLUSH", "VIEWMEMO", "BINDLEAN", "BINDPLAN",
                                        "FINDIMGHINT", "SAMPLER", "DESCDELTA",
                                        "PUSHCONST", "PUSHVP", "VINPUT", "VLAYOUT", "LANE"}));
    // The spaces around the pattern keep it from matching a longer number such as MiB=30.
    EXPECT_NE(lines.back().find(" MiB=3 "), std::string::npos) << lines.back();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[SkipCache] BINDLEAN primes=2 full=0 per300f"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[SkipCache] SAMPLER calls=7 slow=2 touches=1 map=2 per300f"),
              lines.end());
}

TEST(SkipcacheTelemetry, CountersClearedSinceTheSnapshotCountInFull) {
    // Outside Forced mode the framework clears its counters at each window:
    // a value below the snapshot is all new, not a wrapped difference.
    Vulkan::SkipcacheTelemetry telemetry;
    Vulkan::TelemetryInputs in = Busy(Mode::Adaptive);
    (void)telemetry.Collect(in);
    // A reference into the same inputs, so the edits below reach the next Collect. The snapshot
    // still holds 30 probes and 25 hits from the first call.
    auto& dyn = Cache(in, CacheId::DynamicState);
    dyn = {};
    dyn.eligible = 4;
    dyn.hits = 3;
    const std::vector<std::string> lines = telemetry.Collect(in);
    ASSERT_EQ(lines.size(), 2u);
    // The new values 4 and 3 appear whole, while stamp and dyn print 0 because the draw memos were
    // not touched between the two calls.
    EXPECT_EQ(lines[1], "[SkipCache] DYNSTATE probes=4 hits=3 reg=0 key=0 gen=0 stamp=0 dyn=0 "
                        "per300f");
}

} // namespace
