#pragma once
// Plain records of the guest thread library: the thread record (the guest's
// thread handle is its address), the thread attribute object (the guest's
// attribute variable holds its address) and the process-wide thread table.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "platform/jump_buffer.h"
#include "runtime/kernel/guest_threads.h"

// Gives a guest stack back to the source it came from.
using RuntimeStackRelease = void (*)(void* base, uint64_t size);

namespace dovo4::runtime {

inline constexpr uint32_t kAttrTag = 0x41545452;  // "RTTA"
inline constexpr size_t kThreadNameSize = 32;     // 31 characters and the NUL
inline constexpr size_t kHostNameLength = 15;
inline constexpr uint64_t kMinStackSize = 0x4000;

using GuestEntry = uint64_t (*)(uint64_t argument);

struct ThreadAttr {
    uint32_t tag;
    uint32_t detach_state;  // 0 joinable, 1 detached
    uint32_t sched_policy;  // 1 to 3
    int32_t priority;
    uint32_t inherit_sched;  // 0 or 4
    uint64_t stack_size;     // at least kMinStackSize
    uint64_t guard_size;
    uint64_t affinity;
    ThreadAttr* next;
};

// What an attribute object starts with, and what a thread created without one
// gets.
ThreadAttr default_attr();
ThreadAttr default_thread_attr();

struct ThreadRecord {
    uint32_t tid;
    std::atomic<void*> tcb;  // the guest_tcb; null until the thread attached
    void* tls_block;
    pthread_t host;
    GuestEntry entry;
    uint64_t argument;
    uint64_t exit_value;
    ThreadAttr attr;  // copy; its link is null
    char name[kThreadNameSize];
    // Each flag has one writer: the creator, the thread itself at exit, the
    // joiner, the detacher; join and detach decide under the table lock.
    std::atomic<uint32_t> detached, exited, joined, host_owned;
    uint64_t guest_stack_base, guest_stack_size;  // zero on the host stack
    // Where a created thread's guest stack came from (null: none or not ours
    // to give back) and whether it was given back; under the table lock.
    RuntimeStackSource stack_source;
    RuntimeStackRelease stack_release;  // null: the source takes nothing back
    bool stack_given_back;
    KsJmpBuf exit_jump;
    ThreadRecord* next;  // newer records first
};

// The list of records and attribute objects and the counters, guarded by one
// recursive mutex.
struct ThreadTable {
    std::recursive_mutex lock;
    ThreadRecord* threads = nullptr;
    ThreadAttr* attributes = nullptr;
    uint64_t created = 0, exited = 0, joined_count = 0;
};
ThreadTable& thread_table();

// A new zero-filled record with the next id; null when out of memory.
ThreadRecord* new_thread_record();
// Pushes a record onto the thread list.
void publish_thread(ThreadRecord* record);
// Takes a record off the thread list again (the table lock held).
void unlist_thread_locked(ThreadRecord* record);
// True when `record` is on the thread list.
bool thread_listed(const ThreadRecord* record);
// Copies `name` (or `fallback` when null) into the record, cut to 31 characters.
void set_record_name(ThreadRecord* record, const char* name);
// Copies a game's thread name (cut to 31 characters) through the checked
// reader; false when it names no readable memory.
bool copy_guest_name(const char* name, char (&out)[kThreadNameSize]);

// Guest stacks are whole multiples of this (a multiple of every page size).
inline constexpr uint64_t kStackGranule = 0x10000;
// `size` rounded up to whole granules.
uint64_t guest_stack_bytes(uint64_t size);

struct GuestStack {
    void* base = nullptr;  // null when none could be had
    uint64_t size = 0;     // at least the size asked for, in whole granules
};
// A zero-filled guest stack of at least `size` bytes: the smallest one given
// back earlier by a thread that ended that holds it, else a new one from
// `source`. When the source has no room, the spares go back through
// `release` and the source is asked again.
GuestStack take_guest_stack(RuntimeStackSource source, RuntimeStackRelease release, uint64_t size);
// Gives the record's guest stack back for later threads, once. Only when the
// thread can no longer run on it: joined, or ended while detached. Call under
// the table lock.
void give_back_stack_locked(ThreadRecord* record);

// The object at the address stored in `variable` when it is a live attribute
// object; null otherwise.
ThreadAttr* find_attr(ThreadAttr* const* variable);

// The caller's record, or null when it has none yet.
ThreadRecord* current_record();
// Builds the caller's static TLS block and guest_tcb, publishes it in the
// thread-pointer slot, sets the guest floating-point state and makes the
// record current.
void attach_thread(ThreadRecord* record);

}  // namespace dovo4::runtime
