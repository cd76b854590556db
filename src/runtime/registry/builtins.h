#pragma once
// C-runtime and loader services the registry answers itself. All are called
// by the game with the System V convention.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dovo4::runtime {

extern uint64_t stack_canary;
extern uint32_t need_libc_internal;

// Called by runtime_start when imports are enabled; false when the random
// source fails.
bool init_stack_canary();

void init_env();
int guest_atexit(void (*function)());
int guest_cxa_atexit(void (*function)(void*), void* argument, void* owner);
[[noreturn]] void guest_libc_exit(int code);
void guest_finalize(void* owner);

int guard_acquire(uint64_t* guard);
void guard_release(uint64_t* guard);
void guard_abort(uint64_t* guard);

[[noreturn]] void stack_fail();

void* guest_memset(void* dst, int value, size_t size);
void* guest_memcpy(void* dst, const void* src, size_t size);
void* guest_memmove(void* dst, const void* src, size_t size);
int guest_memcmp(const void* a, const void* b, size_t size);
size_t guest_strlen(const char* text);

struct TlsIndex {
    uint64_t module_id;
    uint64_t offset;
};
void* guest_tls_get_addr(const TlsIndex* index);

const void* guest_procparam();
void guest_set_heap_api(void* api);

// Counters of the report.
struct BuiltinCounters {
    size_t calls_init = 0, calls_atexit = 0, calls_cxa = 0;
    std::atomic<size_t> guards_acquired{0}, guards_released{0}, memory_calls{0};
};
BuiltinCounters& builtin_counters();
size_t exit_handler_count();

// The registry's rows {key, symbol, is_data, address}, keys computed once.
struct BuiltinRow {
    const char* codes;
    const char* symbol;
    bool is_data;
    void* address;
};
const BuiltinRow* builtin_rows(size_t* count);

} // namespace dovo4::runtime
