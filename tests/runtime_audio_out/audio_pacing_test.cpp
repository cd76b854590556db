// Pacing decisions: one period per buffer, resynchronisation, queue drift.
#include <gtest/gtest.h>

#include "runtime/audio_out/audio_pacing.h"

namespace dovo4::runtime::audio {
namespace {

constexpr uint64_t kPeriod = 5'333'333; // 256 frames at 48 kHz

TEST(AudioPacing, PeriodOfBufferLengths) {
    EXPECT_EQ(pacing_period_ns(256), kPeriod);
    EXPECT_EQ(pacing_period_ns(2048), 42'666'666u);
}

TEST(AudioPacing, SleepsUntilTheDeadlineOrRestarts) {
    // A deadline of 0 means that the clock has not started, and a sleep_until of 0 means that the
    // output returns without sleeping.
    struct Case {
        const char* name;
        uint64_t deadline;
        uint64_t now;
        uint64_t sleep_until;
        uint64_t next_deadline;
    };
    constexpr uint64_t t = 1'000'000'000;
    // Up to eight periods late, the next deadline still counts from the old one, so following
    // outputs skip their sleep until they catch up. One nanosecond later the schedule restarts
    // from now: t + 8 periods + 1, plus one period, is t + 9 periods + 1.
    const Case cases[] = {
        {"first output starts the clock", 0, t, 0, t + kPeriod},
        {"early: sleeps to the deadline", t + 100, t, t + 100, t + 100 + kPeriod},
        {"exactly on time", t, t, 0, t + kPeriod},
        {"late by eight periods catches up", t, t + 8 * kPeriod, 0, t + kPeriod},
        {"late beyond eight periods resyncs", t, t + 8 * kPeriod + 1, 0, t + 9 * kPeriod + 1},
    };
    for (const Case& c : cases) {
        PortPacing pacing;
        pacing.deadline_ns = c.deadline;
        EXPECT_EQ(pacing_sleep_until(pacing, c.now, kPeriod), c.sleep_until) << c.name;
        // The call above moves the deadline as well as returning the sleep time, so this check has
        // to follow it.
        EXPECT_EQ(pacing.deadline_ns, c.next_deadline) << c.name;
    }
}

TEST(AudioPacing, SteadyOutputsReturnOncePerPeriod) {
    PortPacing pacing;
    uint64_t now = 5'000;
    // The first output just sets the deadline one period ahead. Each later one sleeps to that
    // deadline, and taking now from until plays the part of waking exactly on time.
    pacing_sleep_until(pacing, now, kPeriod);
    for (int i = 0; i < 100; ++i) {
        const uint64_t until = pacing_sleep_until(pacing, now, kPeriod);
        ASSERT_GT(until, now);
        EXPECT_EQ(until - now, kPeriod) << i;
        now = until;
    }
}

TEST(AudioPacing, DryStreamGetsOneBufferOfSilence) {
    constexpr size_t kBuffer = 1024;
    const struct {
        int64_t queued;
        size_t silence;
    } cases[] = {{0, kBuffer}, {kBuffer - 1, kBuffer}, {kBuffer, 0}, {3 * kBuffer, 0}};
    // Less than one queued buffer brings a whole buffer of silence, not just the missing part:
    // 1023 bytes queued still give 1024.
    for (const auto& c : cases) {
        PortPacing pacing;
        EXPECT_EQ(pacing_watch_queue(pacing, c.queued, kBuffer, kPeriod), c.silence) << c.queued;
    }
}

// The deadline moves by a 32nd of a period, 166,666 ns here: later at five queued buffers, earlier
// at one and a half, and not at all at three.
TEST(AudioPacing, QueueDepthOverAWindowDriftsTheDeadline) {
    constexpr size_t kBuffer = 1024;
    const struct {
        const char* name;
        int64_t queued;
        int64_t drift;
    } cases[] = {
        {"backed up: slow down", 5 * kBuffer, static_cast<int64_t>(kPeriod / 32)},
        {"starving: speed up", kBuffer + kBuffer / 2, -static_cast<int64_t>(kPeriod / 32)},
        {"comfortable", 3 * kBuffer, 0},
        {"dry queue counts as two buffers", 0, 0},
    };
    for (const auto& c : cases) {
        PortPacing pacing;
        pacing.deadline_ns = 1'000'000'000;
        // Makes one call fewer than the window holds, so the single call after the checks is the
        // one that closes it and applies the drift.
        for (uint32_t i = 0; i + 1 < kQueueWatchWindow; ++i) pacing_watch_queue(pacing, c.queued, kBuffer, kPeriod);
        EXPECT_EQ(pacing.drift_ns, 0) << c.name << ": no drift before the window closes";
        EXPECT_EQ(pacing.deadline_ns, 1'000'000'000u) << c.name;
        pacing_watch_queue(pacing, c.queued, kBuffer, kPeriod);
        EXPECT_EQ(pacing.drift_ns, c.drift) << c.name;
        EXPECT_EQ(static_cast<int64_t>(pacing.deadline_ns), 1'000'000'000 + c.drift) << c.name;
    }
}

// Six buffers throughout would slow the port down, but one reading of three is enough to prevent
// it. The shallowest depth in the window decides, not the average.
TEST(AudioPacing, OneShallowOutputInTheWindowDecides) {
    constexpr size_t kBuffer = 1024;
    PortPacing pacing;
    for (uint32_t i = 0; i < kQueueWatchWindow; ++i)
        pacing_watch_queue(pacing, i == 7 ? 3 * kBuffer : 6 * kBuffer, kBuffer, kPeriod);
    EXPECT_EQ(pacing.drift_ns, 0);
}

} // namespace
} // namespace dovo4::runtime::audio
