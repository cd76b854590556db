#pragma once
// Thread-local slots read through the GS segment.
//
// The prepared game reads its thread pointer with gs-relative loads of a slot
// word at 0x1480 + 8 * slot. Every thread that runs guest code owns a block
// at its GS base (arch_prctl ARCH_SET_GS; glibc leaves GS alone) that holds
// those slot words. New threads inherit their creator's GS base from the
// kernel, so each thread gets its own block on its first slot write (or
// through AttachThreadBlock) and never uses an inherited one.

#include <cstdint>

namespace ks::platform {

inline constexpr uint32_t kTlsSlotCount = 64;
inline constexpr uint32_t kTlsSlotBase = 0x1480;
inline constexpr uint32_t TlsSlotOffset(uint32_t slot) { return kTlsSlotBase + 8 * slot; }

// Allocates the lowest free slot, shared by all threads; its word starts at
// null in every thread. Returns kTlsSlotCount when none is free.
uint32_t TlsSlotAlloc();
void TlsSlotFree(uint32_t slot);

// Gives the calling thread its block at GS (no-op when it has one). False
// when the block cannot be allocated or GS cannot be set.
bool AttachThreadBlock();
// Drops the calling thread's block and clears GS (also done at thread exit).
void DetachThreadBlock();

// Writes / reads the calling thread's slot word. The set attaches a block
// first when needed; false for a bad slot or when attaching fails.
bool TlsSetValue(uint32_t slot, void* value);
void* TlsGetValue(uint32_t slot);

// The calling thread's GS base as the kernel has it (0 when unset).
uintptr_t CurrentGsBase();

}  // namespace ks::platform
