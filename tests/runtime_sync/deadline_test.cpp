// Wait deadlines run on the monotonic clock: a deadline made for a wait is a
// monotonic time, and a waiter's condition variable times out on that clock,
// so a step of the wall clock cannot move either.
#include "runtime/sync/deadline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace dovo4::runtime::sync {
namespace {

int64_t ns_of(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

int64_t now_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return ns_of(now);
}

TEST(SyncDeadlines, DeadlinesAndTimeLeftAreMonotonic) {
    const struct {
        uint32_t us;
    } cases[] = {{0}, {1}, {20'000}, {1'000'000}, {0xFFFFFFFFu}};
    for (const auto& c : cases) {
        const int64_t before = now_ns(CLOCK_MONOTONIC);
        const timespec deadline = monotonic_deadline(c.us);
        const int64_t after = now_ns(CLOCK_MONOTONIC);
        EXPECT_GE(ns_of(deadline), before + int64_t{c.us} * 1000) << c.us;
        EXPECT_LE(ns_of(deadline), after + int64_t{c.us} * 1000) << c.us;
        EXPECT_LE(ns_until(deadline), uint64_t{c.us} * 1000) << c.us;
        EXPECT_LT(deadline.tv_nsec, 1'000'000'000) << c.us;
    }
    EXPECT_EQ(ns_until(timespec{0, 0}), 0u);
}

TEST(SyncDeadlines, WaiterConditionTimesOutOnTheMonotonicDeadline) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    ASSERT_EQ(init_monotonic_cond(&cond), 0);
    const auto start = std::chrono::steady_clock::now();
    const timespec deadline = monotonic_deadline(30'000);
    pthread_mutex_lock(&mutex);
    int e = 0;
    while (e == 0) e = pthread_cond_timedwait(&cond, &mutex, &deadline);
    pthread_mutex_unlock(&mutex);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e, ETIMEDOUT);
    EXPECT_GE(waited, std::chrono::milliseconds(29));
    // Not the realtime clock's jump; the slowest of five runs on two busy
    // cores took 0.06 s.
    EXPECT_LT(waited, std::chrono::seconds(5));
    pthread_cond_destroy(&cond);
}

}  // namespace
}  // namespace dovo4::runtime::sync
