// The GPU side's front over the runtime's guest memory: how many bytes from
// an address are backed, where they live on the host, sparse copies, writes,
// and the rasterizer's hook-up to the mapping events.
//
//   auto* memory = Core::MemoryManager::Instance();
//   const u64 n = memory->ClampRangeSize(address, size);  // backed bytes, no gap
//   memory->CopySparseMemory(address, out, size);          // unbacked bytes read 0
//   memory->CopyNewestMemory(address, out, size);          // GPU-written bytes first
//   memory->PrepareNewestRead(address, size);              // the same, read in place after
//
// Every query is checked against the memory emulation: unmapped, reserved,
// out-of-range or wrapping ranges give 0 bytes or zeros, never a host fault.
// Repeated queries are answered from a per-thread region cache (the command
// processor's thread, known by gpu_thread_token_, has its own).
#pragma once

#include <algorithm>
#include <atomic>
#include <pthread.h>

#include "gpu/common/guest_copy_scope.h"
#include "gpu/core/memory/gpu_region_cache.h"
#include "gpu/core/memory/rasterizer_memory_interface.h"
#include "gpu/shim/types.h"

namespace Core {

class MemoryManager : public GuestCopyScope {
public:
    using UnmapDrain = void (*)(u64 address, u64 size);

    /// Addresses from here on are console addresses with a separate host backing.
    static constexpr u64 kConsoleBase = 0x1000000000ull;

    /// The process-wide instance (created on first use).
    static MemoryManager* Instance();

    MemoryManager();

    /// Attaches the rasterizer and installs the memory hooks; existing
    /// mappings are replayed to it as map events before this returns.
    void SetRasterizer(RasterizerMemoryInterface* rasterizer);
    RasterizerMemoryInterface* Rasterizer() const;

    /// Bytes from the address backed without gap, at most length. A query on
    /// the region of the last one (or the one cached after it) is answered
    /// here, inline.
    u64 ClampRangeSize(u64 address, u64 length) {
        const u64 current = generation->load(std::memory_order_acquire);
        GpuRegionCache& cache = CurrentCache();
        if (length != 0 && (current & 1) == 0) {
            if (const int entry = cache.PredictedHit(address, current); entry >= 0) {
                const u64 backed_end = cache.backed_end[entry];
                return backed_end == 0 ? 0 : std::min(backed_end - address, length);
            }
        }
        return ClampRangeSizeMiss(address, length);
    }
    /// As ClampRangeSize; for console addresses also the host address of the
    /// first byte when known (null otherwise).
    u64 ClampRangeAndResolve(u64 address, u64 length, void** host);
    /// Copies a guest range; unbacked parts read as zeros.
    void CopySparseMemory(u64 address, void* destination, u64 length);
    /// As CopySparseMemory, for what the GPU side reads of guest memory
    /// that GPU work may have written (program code, descriptor tables,
    /// indirect arguments): on the command processor, bytes GPU work holds
    /// newer than guest memory come back through the attached rasterizer
    /// first, in every readbacks mode.
    void CopyNewestMemory(u64 address, void* destination, u64 length);
    /// On the command processor, before the GPU side reads the range from
    /// guest memory (CopyNewestMemory, the processor's own reads): bytes
    /// GPU work holds newer than guest memory there (buffer writes, drawn
    /// images) come back through the attached rasterizer first.
    void PrepareNewestRead(u64 address, u64 length);
    /// Copies from the backing memory; gaps and reserved ranges read as zeros.
    void ReadBacking(u64 address, void* destination, u64 length);
    /// The GPU side's write into the backing memory; false (and nothing
    /// written) unless the whole range is backed. Parts the game mapped GPU
    /// read-only are skipped, with a rate-limited warning.
    bool TryWriteBacking(u64 address, const void* source, u64 length);
    /// The attached rasterizer's invalidation of the range.
    void InvalidateMemory(u64 address, u64 size);

    /// Identity (pthread_self) of the command processor's thread, set by that thread.
    static inline std::atomic<pthread_t> gpu_thread_token_{};
    /// The calling thread's identity as pthread_self gives it, read inline.
    static pthread_t CurrentThreadToken() {
        return reinterpret_cast<pthread_t>(__builtin_thread_pointer());
    }
    static bool IsGpuThread() {
        return CurrentThreadToken() == gpu_thread_token_.load(std::memory_order_relaxed);
    }
    /// Installed by the buffer cache: finishes stream copies reading a range before it goes.
    static inline std::atomic<UnmapDrain> s_unmap_drain{nullptr};

private:
    static GpuRegionCache& CurrentCache() {
        return IsGpuThread() ? g_gpu_region_cache : tls_region_cache;
    }
    u64 ClampRangeSizeMiss(u64 address, u64 length);
    u64 ClampFast(u64 address, u64 length, void** host);
    void CopySparseMemorySlow(u64 address, u8* destination, u64 length);
    void CopyLowRange(u64 address, u8* destination, u64 length);

    const std::atomic<u64>* generation;
    std::atomic<RasterizerMemoryInterface*> rasterizer{nullptr};
};

} // namespace Core
