#pragma once
// The game's thread pointer for the main thread: its `guest_tcb` with the
// executable's static TLS image right below it, published in the thread's
// TLS slot so the rewritten gs-relative loads return it. Guest threads of
// their own come with the thread library.

#include <cstdint>

// Byte offset of the thread-pointer slot in the GS block (allocates the slot
// on first use; a slot of 64 or more stops the process).
uint32_t runtime_thread_tcb_offset();

// The executable's TLS template; an alignment of 0 is kept as 16.
void runtime_set_main_tls(const void* template_address, uint64_t filesz, uint64_t memsz,
                          uint64_t align);

// Builds the calling thread's `guest_tcb` and static TLS block, stores the
// `guest_tcb` in the slot and names the thread "main".
void runtime_thread_attach_main();

// The caller's guest thread name, or "host" when it has none.
const char* runtime_thread_name();

// The caller's `guest_tcb`, or null before it attached.
void* runtime_thread_tcb();
