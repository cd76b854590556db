// Guarded reads of command memory (command buffers, rings, indirect buffers)
// and checked access to the other guest memory packets name.
//
// Command memory is read in place. Before a packet is used, its words are
// touched under a recovery point of the memory emulation's fault handler, so
// an unmapped buffer gives `false` instead of a crash:
//
//   if (!ProbeCommandWords(packet, header.PacketDwords())) { ... buffer gone ... }
//
// Fence targets, semaphores, wait targets and the like are read with
// ReadGuestValue (a checked mapping, the newest bytes brought back, then the
// load under the same recovery point, so a word the game made unreadable
// gives `false` as well) and written through Core::MemoryManager::TryWriteBacking.
#pragma once

#include <cstring>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/types.h"

namespace AmdGpu {

/// 32-bit words of one 4 KiB page: a probe touches one per page.
inline constexpr size_t kPageWords = 0x1000 / sizeof(u32);

/// Touches the first and last word of [words, words + count) and one word per
/// page in between; false when any of them faulted.
bool ProbeCommandWords(const u32* words, size_t count);
/// Copies command memory; false (destination partly written) on a fault.
bool CopyCommandWords(u32* destination, const u32* source, size_t count);

/// Whether a submitted command buffer may be read: it lies in the console's
/// address space (a hole there comes back through the fault recovery), or
/// wholly in host memory that is mapped (the driver's own blocks). Anything
/// else (at or above 1 TiB and unmapped, non-canonical, wrapping) would fault
/// where nothing recovers.
bool SubmittedBufferReadable(u64 address, u64 dwords);

/// Whether [address, address + bytes) lies in memory the game mapped, as a
/// command buffer the game hands over must: by the memory emulation's own
/// records, direct or flexible memory in the console range, and below it the
/// memory the loader and the guest threads were given. Host memory (video
/// out's labels, the host's heap, whatever else the host holds there) is not
/// the game's, readable or not.
bool CommandBufferInGameMemory(u64 address, u64 bytes);
/// Whether the game's mappings cover [address, address + bytes) whole and
/// its protection forbids reading some of it (by the same records).
bool CommandBufferGameUnreadable(u64 address, u64 bytes);

/// Loads the 1, 2, 4 or 8 bytes at address in place (one acquiring load)
/// under a recovery point; false when the load faulted.
bool LoadGuestWord(u64 address, void* value, size_t bytes);

/// Reads a value of guest memory when the whole of it is mapped and the
/// game's protection lets it be read (as the game's own load would see it:
/// a page the GPU caches watch is released by their fault handler first).
/// The value is the newest writer's: on the command processor, bytes GPU
/// work holds newer than guest memory there (a buffer store, a draw into a
/// target over them) come back through the memory front first.
template <typename T>
bool ReadGuestValue(u64 address, T& value) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    Core::MemoryManager* const memory = Core::MemoryManager::Instance();
    if (memory->ClampRangeSize(address, sizeof(T)) != sizeof(T)) {
        return false;
    }
    memory->PrepareNewestRead(address, sizeof(T));
    return LoadGuestWord(address, &value, sizeof(T));
}

} // namespace AmdGpu
