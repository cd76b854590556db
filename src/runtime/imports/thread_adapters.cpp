// Scheduling-parameter adapters, the yield and no-op answers, and the thread
// creation wrappers that hold the creator back until the new thread has its
// thread-local storage.
#include "runtime/imports/thread_adapters.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sched.h>
#include <string>
#include <thread>

#include "runtime/imports/host_functions.h"
#include "runtime/imports/trace_switches.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

constexpr int32_t kEfault = 14;
constexpr int32_t kEinval = 22;
// The low part 0x16 is 22, the same number as kEinval. As a signed 32-bit value the whole constant
// is negative.
constexpr int32_t kKernelEinval = static_cast<int32_t>(0x80020016u);
constexpr auto kTcbWait = std::chrono::milliseconds(2000);

// Looks the function up anew on each call and gives null while it is not installed. Fn must match
// the real signature, since the cast checks nothing.
template <typename Fn>
Fn host(HostFunction function) {
    return reinterpret_cast<Fn>(host_function(function));
}

using GetParamFn = int32_t (*)(uint64_t, int32_t*, int32_t*);
using AttrGetParamFn = int32_t (*)(void*, int32_t*, int32_t*);
using SetParamFn = int32_t (*)(uint64_t, int32_t, int32_t);
using AttrSetParamFn = int32_t (*)(void*, int32_t);
using TcbProbeFn = void* (*)(uint64_t);
using CreateNamedFn = int32_t (*)(uint64_t*, void*, void*, void*, const char*);
using CreateFn = int32_t (*)(uint64_t*, void*, void*, void*);

// The stock creation function, looked up through the library chain once it
// is found.
void* stock_creator(std::atomic<void*>& cache, const char* symbol, const char* codes) {
    // The acquire load pairs with the release store below. Two threads may both miss and search,
    // which costs only a second lookup.
    if (void* known = cache.load(std::memory_order_acquire)) return known;
    const std::string key = ks::compute_nid(symbol) + codes;
    void* found = runtime_resolve(key.c_str(), false);
    // Only a success is kept, so a creator that is not there yet is searched for again at the next
    // call.
    if (found) cache.store(found, std::memory_order_release);
    return found;
}

// A null name prints as "(posix)", which is what create_posix_wrap passes.
void trace_creation(const char* name, void* entry, void* argument) {
    if (entry && trace_stub_on())
        std::fprintf(stderr, "KS thread '%s' entry=%p arg=%p\n", name ? name : "(posix)", entry,
                     argument);
}

// Yields until the new thread's record shows its guest_tcb, for at most two
// seconds. Without a thread record probe there is nothing to wait for.
void wait_for_tcb(const uint64_t* thread) {
    const auto probe = host<TcbProbeFn>(HostFunction::thread_guest_tcb);
    uint64_t handle = 0;
    // The handle is read from guest memory, where the creation function has just put it. If it
    // cannot be read, the wait is skipped.
    if (!probe || !thread || !guest_load(thread, handle)) return;
    const auto deadline = std::chrono::steady_clock::now() + kTcbWait;
    // Running out of time is not reported: the caller still returns the creation's success. The
    // steady clock keeps the limit unaffected by changes to the system time.
    while (!probe(handle) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

} // namespace

// The host function writes the priority to a local, which is copied to the guest only on success.
// A failing call therefore leaves param untouched, and a store that fails turns the success into
// 14.
int32_t getschedparam_adapter(uint64_t thread, int32_t* policy, int32_t* param) {
    if (!param) return kEinval;
    int32_t priority = 0;
    const int32_t result = host<GetParamFn>(HostFunction::thread_getschedparam)(thread, policy,
                                                                               &priority);
    if (result == 0 && !guest_store(param, priority)) return kEfault;
    return result;
}

// Works like getschedparam_adapter, but on an attribute object instead of a thread.
int32_t attrgetschedparam_adapter(void* attribute, int32_t* policy, int32_t* param) {
    if (!param) return kEinval;
    int32_t priority = 0;
    const int32_t result = host<AttrGetParamFn>(HostFunction::attr_getschedparam_mirrored)(
        attribute, policy, &priority);
    if (result == 0 && !guest_store(param, priority)) return kEfault;
    return result;
}

// The game passes a pointer to the priority while the host function takes the value, so it is
// loaded first. A null pointer gives 22 and an unreadable one 14, both before the host function is
// called.
int32_t setschedparam_adapter(uint64_t thread, int32_t policy, const int32_t* param) {
    int32_t priority = 0;
    if (!param) return kEinval;
    if (!guest_load(param, priority)) return kEfault;
    return host<SetParamFn>(HostFunction::thread_setschedparam)(thread, policy, priority);
}

// Same conversion for an attribute object, which takes no policy here.
int32_t attrsetschedparam_adapter(void* attribute, const int32_t* param) {
    int32_t priority = 0;
    if (!param) return kEinval;
    if (!guest_load(param, priority)) return kEfault;
    return host<AttrSetParamFn>(HostFunction::attr_setschedparam_mirrored)(attribute, priority);
}

// If the system's yield fails, a zero-length sleep stands in, and the guest gets 0 either way.
int32_t sched_yield_guest() {
    if (sched_yield() != 0) std::this_thread::sleep_for(std::chrono::nanoseconds(0));
    return 0;
}

int32_t debug_raise_nop() { return 0; }

// Creates the thread through the stock function and returns its result unchanged. If that function
// cannot be found, the answer is the kernel-style code 0x80020016, where the two POSIX wrappers
// return a plain 22.
int32_t create_sce_wrap(uint64_t* thread, void* attribute, void* entry, void* argument,
                        const char* name) {
    static std::atomic<void*> cache{nullptr};
    const auto create = reinterpret_cast<CreateNamedFn>(
        stock_creator(cache, "scePthreadCreate", "#p#J"));
    if (!create) return kKernelEinval;
    trace_creation(name, entry, argument);
    const int32_t result = create(thread, attribute, entry, argument, name);
    // Waits only after a success, as a failed creation leaves no new thread to wait for.
    if (result == 0) wait_for_tcb(thread);
    return result;
}

// Differs from create_sce_wrap in the symbol, its "#I#J" codes and the plain error number.
int32_t create_posix_name_wrap(uint64_t* thread, void* attribute, void* entry, void* argument,
                               const char* name) {
    static std::atomic<void*> cache{nullptr};
    const auto create = reinterpret_cast<CreateNamedFn>(
        stock_creator(cache, "pthread_create_name_np", "#I#J"));
    if (!create) return kEinval;
    trace_creation(name, entry, argument);
    const int32_t result = create(thread, attribute, entry, argument, name);
    if (result == 0) wait_for_tcb(thread);
    return result;
}

int32_t create_posix_wrap(uint64_t* thread, void* attribute, void* entry, void* argument) {
    // Each wrapper needs a cache of its own, because stock_creator returns whatever the cache
    // holds without looking at the symbol.
    static std::atomic<void*> cache{nullptr};
    const auto create = reinterpret_cast<CreateFn>(
        stock_creator(cache, "pthread_create", "#I#J"));
    if (!create) return kEinval;
    trace_creation(nullptr, entry, argument);
    const int32_t result = create(thread, attribute, entry, argument);
    if (result == 0) wait_for_tcb(thread);
    return result;
}

} // namespace dovo4::runtime
