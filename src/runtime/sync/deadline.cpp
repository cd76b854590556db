// Monotonic deadlines for microsecond waits.
#include "runtime/sync/deadline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime::sync {
namespace {

timespec now_monotonic() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        runtime_stop_with(1, "clock_gettime: %s\n", std::strerror(errno));
    }
    return now;
}

} // namespace

timespec add_ns(const timespec& start, uint64_t ns) {
    timespec out = start;
    out.tv_sec += static_cast<time_t>(ns / 1'000'000'000u);
    out.tv_nsec += static_cast<long>(ns % 1'000'000'000u);
    // One carry is enough while start.tv_nsec is below a second, as both parts are then under
    // 1'000'000'000: 5.9 s plus 1.2 s makes 6 s and 1'100'000'000 ns, which becomes 7.1 s.
    if (out.tv_nsec >= 1'000'000'000) {
        out.tv_nsec -= 1'000'000'000;
        ++out.tv_sec;
    }
    return out;
}

timespec monotonic_deadline(uint32_t us) { return add_ns(now_monotonic(), uint64_t{us} * 1000u); }

uint64_t ns_until(const timespec& deadline) {
    const timespec now = now_monotonic();
    // Signed, so that a deadline already passed comes out negative and is turned into 0 instead of
    // a huge wait.
    const int64_t ns = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1'000'000'000 +
                       (deadline.tv_nsec - now.tv_nsec);
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

int init_monotonic_cond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    if (const int e = pthread_condattr_init(&attr)) return e;
    // Timed waits use the realtime clock by default, which would misread the deadlines made here.
    int e = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (e == 0) e = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return e;
}

} // namespace dovo4::runtime::sync
