// Creation and start of guest threads: a host thread with a 1 MiB stack that
// runs the game's entry on a guest stack from low memory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "platform/jump_buffer.h"
#include "platform/threads.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/thread_record.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/runtime_memory.h"
#include "platform/call_on_stack.h"
#include "runtime/registry/runtime_stop.h"


namespace dovo4::runtime {
namespace {

constexpr uint64_t kHostStackSize = 0x100000;
constexpr uint64_t kMinGuestStack = 0x10000;
constexpr uint64_t kGuestStackExtra = 0x40000;
constexpr int32_t kReadWrite = 3;

void* low_memory_stack(uint64_t size) { return runtime_low_map(size, kReadWrite); }
void low_memory_release(void* base, uint64_t size) { runtime_low_unmap(base, size); }

// Only low memory takes stacks back; another source keeps what it gave.
RuntimeStackRelease release_for(RuntimeStackSource source) {
    return source == low_memory_stack ? low_memory_release : nullptr;
}

// Said once per process: a thread without a guest stack runs on its host
// stack, which the game's code may not expect.
void say_no_guest_stack(uint64_t size) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::printf("Runtime: no guest stack of %llu bytes could be had; threads without one run on "
                "their 1 MiB host stack\n",
                static_cast<unsigned long long>(size));
}

std::atomic<RuntimeStackSource> stack_source{low_memory_stack};

void* host_start(void* argument) {
    auto* record = static_cast<ThreadRecord*>(argument);
    ks::platform::PrepareGuestThread();
    attach_thread(record);
    ks::platform::SetCurrentThreadName(std::string(record->name).substr(0, kHostNameLength));

    if (ks_setjmp(&record->exit_jump) == 0) {
        uint64_t value;
        if (record->guest_stack_base != 0) {
            const uint64_t top =
                (record->guest_stack_base + record->guest_stack_size - 64) & ~uint64_t{63};
            value = ks_call_on_stack(reinterpret_cast<void*>(top), reinterpret_cast<void*>(record->entry),
                             record->argument, 0);
        } else {
            value = record->entry(record->argument);
        }
        record->exit_value = value;
    }
    // Here after the entry returned or the thread exited through the jump
    // buffer (thread_exit stored the value).
    runtime_thread_keys_cleanup();
    ThreadTable& table = thread_table();
    {
        std::lock_guard lock(table.lock);
        ++table.exited;
        record->exited.store(1);
        // This thread is on its host stack from here on.
        if (record->detached.load()) give_back_stack_locked(record);
    }
    return reinterpret_cast<void*>(record->exit_value);
}

}  // namespace

int32_t thread_create(ThreadHandle* out, AttrVariable* attr, GuestFunction entry,
                      uint64_t argument, const char* name) {
    if (!out || !entry) return kErrInval;
    if (runtime_guest_prepare_destination(out, sizeof *out) != 0) return kErrFault;
    char chosen_name[kThreadNameSize] = "guest";
    if (name && !copy_guest_name(name, chosen_name)) return kErrFault;
    ThreadAttr attributes = default_thread_attr();
    if (attr) {
        // Found and copied under one hold of the lock, so a concurrent
        // destroy cannot free the object in between.
        std::lock_guard lock(thread_table().lock);
        const ThreadAttr* object = find_attr(reinterpret_cast<ThreadAttr* const*>(attr));
        if (!object) {
            ThreadAttr* held = nullptr;
            return guest_load(attr, held) ? kErrInval : kErrFault;
        }
        attributes = *object;
    }
    ThreadRecord* record = new_thread_record();
    if (!record) return kErrNomem;
    record->attr = attributes;
    record->attr.next = nullptr;
    record->entry = entry;
    record->argument = argument;
    record->detached.store(record->attr.detach_state);
    set_record_name(record, chosen_name);

    const uint64_t stack = record->attr.stack_size > kMinGuestStack ? record->attr.stack_size
                                                                     : kMinGuestStack;
    // A size whose extra room and rounding would pass the largest 64-bit
    // number fits no address space: no guest stack, never a wrapped small one.
    const bool fits = stack <= ~uint64_t{0} - kGuestStackExtra - (kStackGranule - 1);
    const uint64_t guest_size = fits ? stack + kGuestStackExtra : stack;
    const RuntimeStackSource source = stack_source.load();
    const GuestStack guest_stack =
        fits ? take_guest_stack(source, release_for(source), guest_size) : GuestStack{};
    if (guest_stack.base) {
        record->guest_stack_base = reinterpret_cast<uint64_t>(guest_stack.base);
        record->guest_stack_size = guest_stack.size;
        record->stack_source = source;
        record->stack_release = release_for(source);
    } else {
        say_no_guest_stack(fits ? guest_stack_bytes(guest_size) : guest_size);
    }

    // What the report line shows, taken before the thread can rename itself.
    char name_copy[kThreadNameSize];
    std::memcpy(name_copy, record->name, kThreadNameSize);
    const int32_t priority = record->attr.priority;

    pthread_attr_t host_attr;
    pthread_attr_init(&host_attr);
    pthread_attr_setstacksize(&host_attr, kHostStackSize);
    if (record->detached.load()) pthread_attr_setdetachstate(&host_attr, PTHREAD_CREATE_DETACHED);
    {
        // The handle is visible before the host thread exists; a joiner takes
        // this lock before it reads the host handle.
        ThreadTable& table = thread_table();
        std::lock_guard lock(table.lock);
        publish_thread(record);
        if (!guest_store(out, static_cast<ThreadHandle>(record))) {
            // The slot went meanwhile: the thread is never started, its
            // record and stack go back.
            unlist_thread_locked(record);
            give_back_stack_locked(record);
            pthread_attr_destroy(&host_attr);
            delete record;
            return kErrFault;
        }
        const int error = pthread_create(&record->host, &host_attr, host_start, record);
        if (error != 0) {
            runtime_stop_with(21, "STOP: host pthread_create failed: %d\n", error);
        }
        ++table.created;
    }
    pthread_attr_destroy(&host_attr);
    std::printf("Runtime: guest thread '%s' created (stack=%llu, prio=%d, guest_stack=%p)\n", name_copy,
                static_cast<unsigned long long>(stack), priority,
                reinterpret_cast<void*>(record->guest_stack_base));
    return 0;
}

int32_t posix_create(ThreadHandle* out, AttrVariable* attr, GuestFunction entry,
                     uint64_t argument) {
    return posix_result(thread_create(out, attr, entry, argument, "posix"));
}

int32_t posix_create_name(ThreadHandle* out, AttrVariable* attr, GuestFunction entry,
                          uint64_t argument, const char* name) {
    return posix_result(thread_create(out, attr, entry, argument, name));
}

}  // namespace dovo4::runtime

void runtime_thread_set_stack_source(RuntimeStackSource source) {
    dovo4::runtime::stack_source.store(source ? source : dovo4::runtime::low_memory_stack);
}
