// Real-time deadlines for microsecond waits.
#include "runtime/sync/deadline.h"

#include <cstdio>
#include <cstdlib>

namespace dovo4::runtime::sync {
namespace {

timespec now_realtime() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        std::perror("clock_gettime");
        std::fflush(stdout);
        std::_Exit(1);
    }
    return now;
}

} // namespace

timespec add_ns(const timespec& start, uint64_t ns) {
    timespec out = start;
    out.tv_sec += static_cast<time_t>(ns / 1'000'000'000u);
    out.tv_nsec += static_cast<long>(ns % 1'000'000'000u);
    if (out.tv_nsec >= 1'000'000'000) {
        out.tv_nsec -= 1'000'000'000;
        ++out.tv_sec;
    }
    return out;
}

timespec realtime_deadline(uint32_t us) { return add_ns(now_realtime(), uint64_t{us} * 1000u); }

uint64_t ns_until(const timespec& deadline) {
    const timespec now = now_realtime();
    const int64_t ns = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1'000'000'000 +
                       (deadline.tv_nsec - now.tv_nsec);
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

} // namespace dovo4::runtime::sync
