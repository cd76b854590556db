// Timers against the steady clock, with generous bounds: periods in whole
// milliseconds, expiry counts that add up, deleted timers that stop, and
// one-shot high-resolution timers.
#include <chrono>
#include <thread>

#include "equeue_test_kit.h"

namespace equeue_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

s64 Milliseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST_F(QueueTest, PeriodsAreWholeMillisecondsAndDeliveriesAddUpToTheExpiries) {
    struct Case {
        u32 period_us;
        s64 period_ms; // after truncation
    };
    // 1999 µs runs at 1 ms, twice the rate a 2 ms period would give.
    const Case cases[] = {{1999, 1}, {16'667, 16}};
    for (const Case& c : cases) {
        int tag = 0;
        const auto added = Clock::now();
        ASSERT_EQ(sceKernelAddTimerEvent(eq, 5, c.period_us, &tag), kOk);
        s64 expiries = 0;
        int deliveries = 0;
        const auto until = added + 400ms;
        while (Clock::now() < until) {
            for (const OrbisKernelEvent& event : Wait(4, 50'000)) {
                EXPECT_EQ(event.ident, 5u);
                EXPECT_EQ(event.filter, OrbisKernelEvent::Timer);
                EXPECT_EQ(event.udata, reinterpret_cast<u64>(&tag));
                EXPECT_GE(event.data, 1);
                expiries += event.data;
                ++deliveries;
            }
        }
        ASSERT_EQ(sceKernelDeleteTimerEvent(eq, 5), kOk);
        const s64 elapsed_ms = Milliseconds(Clock::now() - added);
        const s64 most = elapsed_ms / c.period_ms + 1;
        EXPECT_LE(expiries, most) << c.period_us;
        // The timer keeps its pace from its first expiry; a loaded machine
        // delays completions, not their count.
        EXPECT_GE(expiries, most * 3 / 4 - 2) << c.period_us;
        EXPECT_GE(deliveries, 2) << c.period_us;
    }
}

TEST_F(QueueTest, ADeletedTimerStops) {
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 2000, nullptr), kOk);
    ASSERT_FALSE(Wait(1, 1'000'000).empty());
    ASSERT_EQ(sceKernelDeleteTimerEvent(eq, 1), kOk);
    EXPECT_TRUE(Wait(1, 60'000).empty());
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 1), kNoEntry);
}

TEST_F(QueueTest, APeriodBelowOneMillisecondExpiresContinuouslyUntilDeleted) {
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 2, 999, nullptr), kOk);
    // Continuously: far more expiries than one per millisecond, which a
    // whole-millisecond period can never exceed. A loaded machine can starve
    // the service thread for a whole round, so a few rounds are tried.
    auto last = Clock::now();
    bool faster_than_a_millisecond = false;
    s64 data = 0, round_ms = 0;
    for (int round = 0; round < 10 && !faster_than_a_millisecond; ++round) {
        std::this_thread::sleep_for(20ms);
        const auto events = Wait(4, 1'000'000);
        const auto now = Clock::now();
        ASSERT_EQ(events.size(), 1u);
        data = events[0].data;
        round_ms = Milliseconds(now - last);
        last = now;
        faster_than_a_millisecond = data > 2 * round_ms + 2;
    }
    ASSERT_EQ(sceKernelDeleteTimerEvent(eq, 2), kOk);
    EXPECT_TRUE(faster_than_a_millisecond) << data << " expiries in the last " << round_ms << " ms";
    EXPECT_TRUE(Wait(1, 20'000).empty());
}

TEST_F(QueueTest, HighResolutionTimerFiresOnceAndIsErased) {
    const OrbisKernelTimespec five_ms{0, 5'000'000};
    const auto added = Clock::now();
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 8, &five_ms, nullptr), kOk);
    OrbisKernelEvent out[2]{};
    int count = 0;
    ASSERT_EQ(sceKernelWaitEqueue(eq, out, 2, &count, nullptr), kOk);
    EXPECT_GE(Clock::now() - added, 5ms);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].ident, 8u);
    EXPECT_EQ(out[0].filter, OrbisKernelEvent::HrTimer);
    EXPECT_EQ(out[0].data, 1);
    EXPECT_EQ(Queue()->EventCount(), 0u);
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 8), kNoEntry);
}

TEST_F(QueueTest, TimedWaitReturnsAfterItsTimeout) {
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), kOk);
    const auto start = Clock::now();
    EXPECT_TRUE(Wait(1, 30'000).empty());
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 30ms);
    // Returns, not waits for an event: the slowest of five runs on two busy
    // cores took 0.06 s.
    EXPECT_LT(waited, 3s);
}

} // namespace
} // namespace equeue_test
