#pragma once
// Guest threads and thread-local storage.
//
// Runtime-facing functions (host convention, `runtime_` prefix) and the host
// functions the game's thread imports are bound to (System V, namespace
// dovo4::runtime). sce forms return kernel codes (0x8002xxxx), POSIX forms the
// plain error number. A guest thread handle is the address of its record.

#include <cstdint>

// --- runtime-facing -----------------------------------------------------------------

// Byte offset of the thread-pointer slot in the GS block; allocates the slot on
// first call. A slot of 64 or more stops the process.
uint32_t runtime_thread_tcb_offset();
// The executable's TLS template; an alignment of 0 is kept as 16.
void runtime_set_main_tls(const void* template_address, uint64_t filesz, uint64_t memsz,
                          uint64_t align);
// Adopts the calling thread and names it "main".
void runtime_thread_attach_main();
// The caller's record (its guest handle), adopting the caller when it has none.
void* runtime_thread_current();
// The caller's guest thread name, or "host" when it has no record.
const char* runtime_thread_name();
// The caller's guest_tcb, or null before it attached.
void* runtime_thread_tcb();
// The caller's guest error number.
int32_t* runtime_errno();
// The caller's guest stack [base, base + size); false when it runs on its host stack.
bool runtime_thread_guest_stack(uint64_t* base, uint64_t* size);
// Records the guest stack the caller is about to run on (the main thread's,
// which the loader allocates), adopting the caller when it has no record.
void runtime_thread_set_guest_stack(uint64_t base, uint64_t size);
// "Runtime: guest threads created=..., exited=..., joined=..." on standard output.
void runtime_thread_report();
// Runs the caller's thread-specific destructors (at most 4 passes).
void runtime_thread_keys_cleanup();
// Host function for a whole import name of the thread table, or null.
void* runtime_thread_resolve(const char* import_name);

// Where guest stacks come from; by default low guest memory. A source gives
// zero-filled memory (fresh pages); one that returns null makes threads run
// on their host stacks.
using RuntimeStackSource = void* (*)(uint64_t size);
void runtime_thread_set_stack_source(RuntimeStackSource source);

// --- game imports ---------------------------------------------------------------------

namespace dovo4::runtime {

using ThreadHandle = void*;
using AttrVariable = void*;  // the guest variable holding an attribute object's address
using GuestFunction = uint64_t (*)(uint64_t);
using KeyDestructor = void (*)(void*);

ThreadHandle thread_self();
int32_t* thread_errno_location();

int32_t attr_init(AttrVariable* attr);
int32_t attr_destroy(AttrVariable* attr);
int32_t attr_get(ThreadHandle thread, AttrVariable* attr);
int32_t attr_get_affinity(AttrVariable* attr, uint64_t* mask);
int32_t attr_set_stacksize(AttrVariable* attr, uint64_t size);
int32_t attr_set_detachstate(AttrVariable* attr, int32_t state);
int32_t attr_set_schedpolicy(AttrVariable* attr, int32_t policy);
int32_t attr_set_schedparam(AttrVariable* attr, const int32_t* param);
int32_t attr_set_affinity(AttrVariable* attr, uint64_t mask);
int32_t attr_set_inheritsched(AttrVariable* attr, int32_t inherit);
int32_t attr_get_detachstate(AttrVariable* attr, int32_t* state);
int32_t attr_get_stacksize(AttrVariable* attr, uint64_t* size);
int32_t attr_get_schedparam(AttrVariable* attr, int32_t* param);
int32_t attr_set_guardsize(AttrVariable* attr, uint64_t size);

int32_t thread_create(ThreadHandle* out, AttrVariable* attr, GuestFunction entry,
                      uint64_t argument, const char* name);
int32_t thread_join(ThreadHandle thread, uint64_t* value);
int32_t thread_detach(ThreadHandle thread);
[[noreturn]] void thread_exit(uint64_t value);
int32_t thread_yield();
int32_t thread_get_priority(ThreadHandle thread, int32_t* priority);
int32_t thread_set_priority(ThreadHandle thread, int32_t priority);
int32_t thread_set_affinity(ThreadHandle thread, uint64_t mask);
int32_t thread_get_affinity(ThreadHandle thread, uint64_t* mask);
int32_t thread_rename(ThreadHandle thread, const char* name);
int32_t thread_equal(ThreadHandle a, ThreadHandle b);
// The thread's guest_tcb once it attached; null before, or for a handle that
// is not a thread (creation wrappers wait on it).
void* thread_guest_tcb(uint64_t thread);

int32_t posix_attr_init(AttrVariable* attr);
int32_t posix_attr_destroy(AttrVariable* attr);
int32_t posix_attr_set_detachstate(AttrVariable* attr, int32_t state);
int32_t posix_attr_set_stacksize(AttrVariable* attr, uint64_t size);
int32_t posix_attr_set_schedparam(AttrVariable* attr, const int32_t* param);
int32_t posix_create(ThreadHandle* out, AttrVariable* attr, GuestFunction entry,
                     uint64_t argument);
int32_t posix_create_name(ThreadHandle* out, AttrVariable* attr, GuestFunction entry,
                          uint64_t argument, const char* name);
int32_t posix_join(ThreadHandle thread, uint64_t* value);

// Thread-specific keys (rows of the kernel table).
int32_t key_create(uint32_t* key, KeyDestructor destructor);
int32_t key_delete(uint32_t key);
int32_t key_set_specific(uint32_t key, const void* value);
void* key_get_specific(uint32_t key);
int32_t posix_key_create(uint32_t* key, KeyDestructor destructor);
int32_t posix_key_delete(uint32_t key);
int32_t posix_key_set_specific(uint32_t key, const void* value);

}  // namespace dovo4::runtime
