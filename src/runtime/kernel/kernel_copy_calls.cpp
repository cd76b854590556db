// The small kernel calls the import tables bind by function name: Neo mode,
// stack query, aperture check, placeholders and the heap trace record.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/threads.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_calls.h"
#include "runtime/kernel/kernel_errors.h"

namespace dovo4::runtime {
namespace {

constexpr uint64_t kApertureLow = 0x1000000000ull;
constexpr uint64_t kApertureHigh = 0xFC00000000ull;
constexpr size_t kHeapTraceBuffer = 0x10000;

// -1 means not decided yet; is_neo_mode replaces it once with 0 or 1.
std::atomic<int32_t> neo_mode{-1};

// The fallback name is consulted only when the first is not set at all, so KS_NEO_MODE=0 wins over
// any DH_NEO_MODE.
const char* setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : std::getenv(fallback);
}

}  // namespace

int32_t is_neo_mode() {
    int32_t value = neo_mode.load(std::memory_order_relaxed);
    if (value < 0) {
        const char* v = setting("KS_NEO_MODE", "DH_NEO_MODE");
        // Only the first character counts: "0" gives 0, "1" or "yes" gives 1, and an unset
        // variable gives 0.
        value = (v && v[0] != '0') ? 1 : 0;
        int32_t unset = -1;
        // Threads may race to this point, but the exchange succeeds for one of them, so the line
        // is printed once.
        if (neo_mode.compare_exchange_strong(unset, value)) {
            std::printf("[KS Runtime] sceKernelIsNeoMode -> %d\n", value);
            std::fflush(stdout);
        }
    }
    return value;
}

int32_t has_neo_mode() { return is_neo_mode(); }
int32_t is_prospero() { return 0; }

// The range is half open: `low` itself is on the stack, `high` is just past it. Both outputs are
// optional and stay unwritten when the address lies outside. Errors are plain numbers, without the
// kernel base.
int32_t is_stack(uint64_t address, uint64_t* start, uint64_t* end) {
    // A guest thread's stack is the guest stack of its record; threads
    // without one run on their host stacks.
    uint64_t low = 0, size = 0;
    uint64_t high = 0;
    if (runtime_thread_guest_stack(&low, &size)) {
        high = low + size;
    } else {
        uintptr_t l = 0, h = 0;
        if (!ks::platform::CurrentThreadStackRange(&l, &h)) return kEINVAL;
        low = l;
        high = h;
    }
    if (address < low || address >= high) return kEINVAL;
    if (start) *start = low;
    if (end) *end = high;
    return 0;
}

int32_t set_prt_aperture(int32_t id, uint64_t address, uint64_t size) {
    std::fprintf(stderr, "Runtime: set_prt_aperture(id=%d, address=0x%llx, size=0x%llx)\n", id,
                 static_cast<unsigned long long>(address), static_cast<unsigned long long>(size));
    std::fflush(stderr);
    // The size is compared with the room left above the address, so their sum is never formed. At
    // 0x1000000000 the largest size accepted is 0xEC00000000.
    if (id > 2 || address < kApertureLow || size > kApertureHigh - address) return kEINVAL;
    return 0;
}

int32_t time_utc_to_local() { return 0; }
int32_t time_local_to_utc() { return 0; }
void cxa_finalize_nop() {}

// `info` must have room for three 64-bit words: first buffer, size of each buffer, second buffer.
int32_t heap_trace_nop(uint64_t* info) {
    if (!info) return kEINVAL;
    void* first = std::calloc(1, kHeapTraceBuffer);
    void* second = std::calloc(1, kHeapTraceBuffer);
    // Both buffers or neither: freeing a null pointer does nothing, so one path covers either
    // failure, and `info` stays unwritten.
    if (!first || !second) {
        std::free(first);
        std::free(second);
        return kENOMEM;
    }
    info[0] = reinterpret_cast<uint64_t>(first);
    info[1] = kHeapTraceBuffer;
    info[2] = reinterpret_cast<uint64_t>(second);
    return 0;
}

}  // namespace dovo4::runtime

int32_t dovo4_is_neo_mode() { return dovo4::runtime::is_neo_mode(); }
