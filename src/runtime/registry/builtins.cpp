// Stack protector, libc start-up hooks, memory functions and process
// parameters; the table of everything the registry answers itself.
#include "runtime/registry/builtins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/compat.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

// Only the pointer is kept, so the published record must stay in place for as long as the game may
// ask for it. It is null until publish_procparam runs.
const void* process_param = nullptr;
void* application_heap_api = nullptr;

} // namespace

uint64_t stack_canary = 0;
uint32_t need_libc_internal = 1;

// A function-local static is built on first use, so the counters are ready for whichever caller
// comes first, even during static initialisation.
BuiltinCounters& builtin_counters() {
    static BuiltinCounters counters;
    return counters;
}

bool init_stack_canary() {
    uint32_t low = 0, high = 0;
    // A non-zero result means failure; the canary then keeps its previous value and the caller has
    // to stop.
    if (compat_random(&low, sizeof low) != 0 || compat_random(&high, sizeof high) != 0)
        return false;
    // The lowest byte is cleared, which on a little-endian machine is the first in memory, so a
    // string copy running over the canary ends there.
    stack_canary = ((static_cast<uint64_t>(high) << 32) | low) & ~uint64_t{0xFF};
    return true;
}

void init_env() {
    ++builtin_counters().calls_init;
    std::puts("Runtime: _init_env returned (verified libc implementation: RET)");
}

void stack_fail() {
    runtime_stop_with(22, "STOP: guest stack protector detected corruption\n");
}

void* guest_memset(void* dst, int value, size_t size) {
    // The count is atomic because several game threads can be in these functions at once.
    builtin_counters().memory_calls.fetch_add(1);
    return std::memset(dst, value, size);
}
void* guest_memcpy(void* dst, const void* src, size_t size) {
    builtin_counters().memory_calls.fetch_add(1);
    return std::memcpy(dst, src, size);
}
void* guest_memmove(void* dst, const void* src, size_t size) {
    builtin_counters().memory_calls.fetch_add(1);
    return std::memmove(dst, src, size);
}
int guest_memcmp(const void* a, const void* b, size_t size) {
    builtin_counters().memory_calls.fetch_add(1);
    return std::memcmp(a, b, size);
}
size_t guest_strlen(const char* text) { return std::strlen(text); }

const void* guest_procparam() { return process_param; }

void guest_set_heap_api(void* api) {
    application_heap_api = api;
    std::puts("Runtime: application heap API registered");
}

void publish_procparam(const void* record) { process_param = record; }

// The rows are static, so the returned pointer and its strings stay valid for the whole run. Their
// order is that of builtins.def, and it matters because the first matching row wins in the lookup.
const BuiltinRow* builtin_rows(size_t* count) {
    static const BuiltinRow rows[] = {
#define KS_BUILTIN(codes, symbol, is_data, address)                                                \
    {codes, #symbol, is_data, reinterpret_cast<void*>(address)},
#include "runtime/registry/builtins.def"
#undef KS_BUILTIN
    };
    *count = sizeof rows / sizeof rows[0];
    return rows;
}

} // namespace dovo4::runtime
