// Neo mode, stack and aperture queries, time-stamp frequency and the
// placeholders of the copy table.
#include "runtime/clock/kernel_small_calls.h"

#include <cstdio>
#include <cstdlib>

#include "platform/host_time.h"
#include "platform/threads.h"
#include "runtime/clock/guest_errno.h"
#include "runtime/clock/kernel_calls.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace {


} // namespace

// The kernel tables' one measurement.
uint64_t tsc_frequency() { return kernel::tsc_frequency(); }

int32_t is_neo_mode() { return dovo4_is_neo_mode(); }
int32_t has_neo_mode() { return dovo4_is_neo_mode(); }
int32_t is_prospero() { return 0; }

int32_t is_stack(uint64_t address, uint64_t* start, uint64_t* end) {
    // The stack the game runs on: the thread's guest stack, else its host stack.
    uint64_t low = 0, high = 0, size = 0;
    if (runtime_thread_guest_stack(&low, &size)) {
        high = low + size;
    } else {
        uintptr_t host_low = 0, host_high = 0;
        if (!ks::platform::CurrentThreadStackRange(&host_low, &host_high)) return kEinval;
        low = host_low;
        high = host_high;
    }
    if (address < low || address >= high) return kEinval;
    if (start && !guest_store(start, low)) return kEfault;
    if (end && !guest_store(end, high)) return kEfault;
    return 0;
}

int32_t set_prt_aperture(int32_t id, uint64_t address, uint64_t size) {
    std::fprintf(stderr, "Runtime: set_prt_aperture(id=%d, address=0x%llx, size=0x%llx)\n", id,
                 static_cast<unsigned long long>(address), static_cast<unsigned long long>(size));
    std::fflush(stderr);
    constexpr uint64_t kLow = 0x1000000000, kHigh = 0xFC00000000;
    if (id < 0 || id > 2 || address < kLow || size > kHigh || address > kHigh - size) return kEinval;
    return 0;
}

int32_t time_utc_to_local(uint64_t, void*, void*, void*, void*) { return 0; }
int32_t time_local_to_utc(uint64_t, int32_t, void*, void*, void*) { return 0; }
void cxa_finalize_nop(void*) {}

int32_t heap_trace_nop(uint64_t* info) {
    if (!info) return kEinval;
    constexpr uint64_t kSize = 0x10000;
    if (runtime_guest_prepare_destination(info, 3 * sizeof *info) != 0) return kEfault;
    void* first = std::calloc(1, kSize);
    void* second = std::calloc(1, kSize);
    if (!first || !second) {
        std::free(first);
        std::free(second);
        return kEnomem;
    }
    const uint64_t record[3] = {reinterpret_cast<uint64_t>(first), kSize, reinterpret_cast<uint64_t>(second)};
    if (runtime_guest_copy_out(info, record, sizeof record) != 0) {
        std::free(first);
        std::free(second);
        return kEfault;
    }
    return 0;
}

} // namespace dovo4::runtime

extern "C" int dovo4_is_neo_mode() {
    // Read and announced once, whichever thread asks first.
    static const int neo_mode = [] {
        const char* value = std::getenv("KS_NEO_MODE");
        const int mode = value && value[0] != '0' ? 1 : 0;
        std::printf("[KS Runtime] sceKernelIsNeoMode -> %d\n", mode);
        std::fflush(stdout);
        return mode;
    }();
    return neo_mode;
}
