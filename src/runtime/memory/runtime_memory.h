// The memory emulation's host-facing functions: start-up, the low map area,
// the report, and the services used by the GPU side (region queries, backing
// copies, GPU write protection, the copy lock, hooks and fault recovery).
// They use the host's calling convention; none of them is a game import.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

using RuntimeMemoryHook = void (*)(std::uint64_t address, std::uint64_t length);

// Bit 0 set: the per-thread region cache is not used.
extern std::atomic<std::uint64_t> runtime_disabled_optimizations;

// Reserves the console range once (later calls do nothing).
void runtime_memory_reserve();
// Host memory below 64 GiB (loader, guest stacks); null when none is left.
void* runtime_low_map(std::uint64_t size, std::int32_t prot);
// Gives back what runtime_low_map handed out (its address and the size asked
// for); later maps may use the space again. Anything else is ignored.
void runtime_low_unmap(void* address, std::uint64_t size);
// Sets the host protection of [address, address + size) outside the console
// range to the console protection `prot`, and records it where the range
// lies in memory runtime_low_map handed out. 1, or 0 when the host refused.
int runtime_low_protect(void* address, std::uint64_t size, std::int32_t prot);
// The two report lines.
void runtime_memory_report();

// --- hooks and quiescence ---------------------------------------------------------
// Installs the map, unmap and invalidate receivers and replays every existing
// mapping to the map receiver before returning.
void runtime_memory_set_gpu_hooks(RuntimeMemoryHook map, RuntimeMemoryHook unmap,
                                  RuntimeMemoryHook invalidate);
void runtime_memory_set_note_write_hook(RuntimeMemoryHook note_write);
void runtime_memory_note_write(std::uint64_t address, std::uint64_t length);
// What to call to make the GPU idle and drain its stream copies before
// mappings are removed (start-up hands over the GPU library's entries);
// unset, nothing is called.
void runtime_memory_set_gpu_quiesce(void (*wait_idle)(), void (*drain_stream_copies)());

// --- the lock and its generation ------------------------------------------------------
void runtime_memory_copy_lock();
void runtime_memory_copy_unlock();
const std::atomic<std::uint64_t>* runtime_memory_generation();

// --- queries and copies ---------------------------------------------------------------
void* runtime_memory_backing_pointer(std::uint64_t pool_offset);
int runtime_memory_write_backing(std::uint64_t address, const void* source, std::uint64_t length);
// A GPU-side write into the backing: 0 (nothing written) unless the whole range
// is direct or flexible memory; else the parts whose regions carry GPU read
// without GPU write (GPU read-only) are left alone and the rest is written:
// 1 when all of it was written, 2 when a GPU read-only part was skipped.
int runtime_memory_gpu_write_backing(std::uint64_t address, const void* source,
                                     std::uint64_t length);
void runtime_memory_read_backing(std::uint64_t address, void* destination, std::uint64_t length);
int runtime_memory_direct_phys(std::uint64_t address, std::uint64_t* offset, std::uint64_t* end);
std::uint64_t runtime_memory_clamp(std::uint64_t address, std::uint64_t length);
int runtime_memory_region(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                          std::int32_t* backed);
int runtime_memory_region_ext(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                              std::uint64_t* run_end, void** host, std::int32_t* backed);
int runtime_memory_backing_region(std::uint64_t address, std::uint64_t* start, std::uint64_t* end,
                                  void** host, std::int32_t* backed);
int runtime_memory_is_mapped(std::uint64_t address, std::uint64_t length);
// Copies the range when it is mapped whole (direct or flexible): 1; otherwise 0
// and nothing is copied.
int runtime_memory_read_checked(std::uint64_t address, void* destination, std::uint64_t length);
// Whether the game's own protection of [address, address + length) lets the
// host read it (and write it, with `write`): 1 when every byte lies in direct
// or flexible regions, without gap, whose protection gives that access; the
// GPU side's own write and read watching does not count. Takes only the read
// side of the map lock (which the calling thread may hold already) and
// allocates nothing, so a fault handler may ask.
int runtime_memory_guest_allows(std::uint64_t address, std::uint64_t length, int write);
// What the game's own mapping records say of [address, address + length):
// its direct and flexible regions, and below the console range the memory
// handed out for the loader and the guest threads (runtime_low_map), each
// with the protection the game's records give it. What the host holds at an
// address does not count. Takes only the read side of the map lock.
enum RuntimeGameMaps : int {
  kGameMapsNot = 0,      // some byte lies in no mapping of the game
  kGameMapsAllows = 1,   // mapped whole, the access allowed throughout
  kGameMapsForbids = 2,  // mapped whole, the access forbidden somewhere
};
int runtime_memory_game_maps(std::uint64_t address, std::uint64_t length, int write);
// Limits the host access of the backed regions in the range (execute kept):
// 1, or 0 when the host refused a change (e.g. its map-count limit).
int runtime_memory_gpu_protect(std::uint64_t address, std::uint64_t length, int allow_read,
                               int allow_write);
std::uint64_t runtime_memory_alloc_flexible_page(std::uint64_t size);

// --- fault recovery -------------------------------------------------------------------
// The calling thread's recovery point: a jump buffer of the runtime's set-jump
// routine, or null. The fault handler takes it with runtime_take_fault_recover
// (one use: the slot is cleared) for an access violation below 1 TiB.
void runtime_set_fault_recover(void* jump_buffer);
void* runtime_get_fault_recover();
void* runtime_take_fault_recover(std::uint64_t fault_address);

}  // extern "C"
