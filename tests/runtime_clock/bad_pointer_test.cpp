// Pointers that name no usable memory, handed to the clock, time and RTC
// calls the game's own imports do not reach (the hostile-pointer title covers
// the rest): each call answers with its bad-address code instead of faulting.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "runtime/clock/guest_errno.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/clock/rtc.h"
#include "unusable_pointers/unusable_pointers.h"

namespace dovo4::runtime {
namespace {

using namespace kernel;

// Runs a table of calls, each with one argument replaced by an unusable address, and expects an
// error code where a plain access would fault. The other arguments are valid, so the code can only
// come from the bad pointer. Kernel calls answer with this value, POSIX calls with -1 and guest
// errno 14, which posix() folds into one number, and RTC calls with kRtcErrPointer. The cast to
// int32_t keeps the constant negative when it is widened, as the calls' own results are.
constexpr int64_t kKernelFault = static_cast<int32_t>(0x8002000Eu);
constexpr int64_t kEfault = 14;

// A POSIX result as one number: 0, the guest errno for -1, else the result.
int64_t posix(int64_t result) { return result == -1 ? guest_errno_value() : result; }

// Only needed to make a complete posix_once call. The control pointer is the bad one there, so
// nothing depends on this function running.
void once_function() {}

// The pointer arrives untyped and each lambda casts it to what its call takes, so one loop can
// feed the same addresses to calls with different signatures. The wide result holds errno values
// and negative 32-bit codes alike.
struct Case {
    const char* what;
    std::function<int64_t(void*)> call;
    int64_t want;
    bool read_only_too;  // the call writes through the pointer with a checked copy
};

TEST(BadPointers, EveryUnreachableCallAnswersWithItsCode) {
    const ks::test::UnusablePointers unusable;
    // An empty request keeps the row with the bad remaining pointer from sleeping. That row still
    // expects the fault code, although no time is left to report.
    const GuestTimespec zero{0, 0};
    // Valid two-part names, so in the rows with a bad length or value pointer the name cannot be
    // what is refused.
    const int32_t cpus[2] = {6, 3}, random[2] = {1, 37};
    uint64_t tick = 0, other = 0;
    RtcDateTime date{};
    // Fills the tick and the date with a real time. A zeroed date could be refused for its
    // contents before the pointer under test matters.
    ASSERT_EQ(rtc_current_tick(&tick), 0);
    ASSERT_EQ(rtc_set_tick(&date, &tick), 0);
    char text[64];
    size_t length = 4;
    uint32_t value = 0;

    auto as = [](void* p) { return static_cast<GuestTimespec*>(p); };
    // Rows that only read through the pointer, such as the sysctl name, end in false: read-only
    // memory is perfectly good input for them and would not give an error.
    const Case cases[] = {
        {"clock_getres out", [&](void* p) { return posix(posix_clock_getres(0, as(p))); }, kEfault, true},
        {"sceKernelNanosleep request", [&](void* p) { return int64_t{kernel_nanosleep(as(p), nullptr)}; },
         kKernelFault, false},
        {"sceKernelNanosleep remaining", [&](void* p) { return int64_t{kernel_nanosleep(&zero, as(p))}; },
         kKernelFault, false},
        {"sceKernelGettimezone", [&](void* p) { return int64_t{kernel_gettimezone(static_cast<GuestTimezone*>(p))}; },
         kKernelFault, true},
        {"sigemptyset", [&](void* p) { return posix(guest_sigemptyset(static_cast<GuestSigset*>(p))); }, kEfault,
         true},
        {"sysctl name",
         [&](void* p) { return posix(guest_sysctl(static_cast<int32_t*>(p), 2, &value, &length, nullptr, 0)); },
         kEfault, false},
        {"sysctl length", [&](void* p) { return posix(guest_sysctl(cpus, 2, &value, static_cast<size_t*>(p), nullptr, 0)); },
         kEfault, false},
        {"sysctl value", [&](void* p) { return posix(guest_sysctl(cpus, 2, p, &length, nullptr, 0)); }, kEfault, true},
        {"sysctl random bytes", [&](void* p) { return posix(guest_sysctl(random, 2, p, &length, nullptr, 0)); }, kEfault,
         true},
        {"pthread_once", [&](void* p) { return int64_t{posix_once(static_cast<int32_t*>(p), once_function)}; }, kEfault,
         false},
        {"sceRtcGetCurrentTick", [&](void* p) { return int64_t{rtc_current_tick(static_cast<uint64_t*>(p))}; },
         kRtcErrPointer, true},
        {"sceRtcConvertUtcToLocalTime utc",
         [&](void* p) { return int64_t{rtc_utc_to_local(static_cast<uint64_t*>(p), &other)}; }, kRtcErrPointer, false},
        {"sceRtcConvertLocalTimeToUtc utc",
         [&](void* p) { return int64_t{rtc_local_to_utc(&tick, static_cast<uint64_t*>(p))}; }, kRtcErrPointer, true},
        {"sceRtcGetTick date", [&](void* p) { return int64_t{rtc_get_tick(static_cast<RtcDateTime*>(p), &other)}; },
         kRtcErrPointer, false},
        {"sceRtcSetTick date", [&](void* p) { return int64_t{rtc_set_tick(static_cast<RtcDateTime*>(p), &tick)}; },
         kRtcErrPointer, true},
        {"sceRtcGetTime_t seconds",
         [&](void* p) { return int64_t{rtc_get_time_t(&date, static_cast<int64_t*>(p))}; }, kRtcErrPointer, true},
        {"sceRtcFormatRFC3339 text", [&](void* p) { return int64_t{rtc_rfc3339(static_cast<char*>(p), &tick, 60)}; },
         kRtcErrPointer, true},
        {"sceRtcFormatRFC3339 tick",
         [&](void* p) { return int64_t{rtc_rfc3339(text, static_cast<uint64_t*>(p), 60)}; }, kRtcErrPointer, false},
    };
    // Expectations let the remaining calls run after a wrong answer, and the message names the
    // call and the address. A real fault would end the whole test program.
    for (const Case& c : cases)
        for (void* p : unusable.for_call(c.read_only_too)) EXPECT_EQ(c.call(p), c.want) << c.what << " with " << p;
}

} // namespace
} // namespace dovo4::runtime
