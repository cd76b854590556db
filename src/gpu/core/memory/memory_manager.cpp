/*
 * Answers how much of a guest range is backed, copies guest bytes out with zeros for gaps, writes
 * GPU results back and passes mapping events to the rasterizer. Queries first load the runtime's
 * generation counter: an even value lets them use the calling thread's region cache, while an odd
 * value or a failed fill sends them to the runtime's own calls. Addresses below kConsoleBase are
 * read in place, those from there on through the host delta of their region. Until SetRasterizer
 * attaches a target, the mapping hooks have no effect.
 */
#include "gpu/core/memory/memory_manager.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "gpu/common/singleton.h"
#include "gpu/shim/log.h"
#include "runtime/memory/runtime_memory.h"

namespace Core {
namespace {

// No host address lies at or above 2^47; the bytes of a range from there on
// (including ranges that would wrap past 2^64) are never backed.
constexpr u64 kAddressTop = 1ull << 47;

// The part of [address, address + length) below kAddressTop.
u64 UsableLength(u64 address, u64 length) {
    // The address is tested first so that the subtraction cannot wrap. At 0x7FFFFFFFF000 a length
    // of 0x2000 is cut to 0x1000, and an address at the top gives 0.
    return address >= kAddressTop ? 0 : std::min(length, kAddressTop - address);
}

void OnMap(u64 address, u64 size) {
    if (auto* target = MemoryManager::Instance()->Rasterizer()) {
        target->RegisterMemory(address, size);
        target->MapMemory(address, size);
    }
}

void OnUnmap(u64 address, u64 size) {
    auto* target = MemoryManager::Instance()->Rasterizer();
    if (target == nullptr) {
        return;
    }
    // Stream copies still reading the range must finish before the rasterizer drops it, so the
    // drain comes first.
    if (const auto drain = MemoryManager::s_unmap_drain.load(std::memory_order_acquire)) {
        drain(address, size);
    }
    target->UnmapMemory(address, size);
}

void OnInvalidate(u64 address, u64 size) {
    MemoryManager::Instance()->InvalidateMemory(address, size);
}

} // namespace

MemoryManager* MemoryManager::Instance() {
    return Common::Singleton<MemoryManager>::Instance();
}

MemoryManager::MemoryManager() : generation{runtime_memory_generation()} {}

void MemoryManager::SetRasterizer(RasterizerMemoryInterface* target) {
    // Stored before the hooks are installed: the replay of existing mappings goes through OnMap,
    // which would drop them if it still saw a null rasterizer.
    rasterizer.store(target, std::memory_order_release);
    runtime_memory_set_gpu_hooks(OnMap, OnUnmap, OnInvalidate);
}

RasterizerMemoryInterface* MemoryManager::Rasterizer() const {
    return rasterizer.load(std::memory_order_acquire);
}

// Shared path of both clamp queries. The host pointer is cleared at the start, so that each return
// without a known address leaves it null.
u64 MemoryManager::ClampFast(u64 address, u64 length, void** host) {
    if (host != nullptr) {
        *host = nullptr;
    }
    if (length == 0) {
        return 0;
    }
    const u64 current = generation->load(std::memory_order_acquire);
    // An odd generation means the tables are being changed, so no cached entry may answer.
    if ((current & 1) == 0) {
        GpuRegionCache& cache = CurrentCache();
        int slot = cache.Lookup(address, current);
        if (slot < 0) {
            slot = cache.Fill(address, *generation);
        }
        if (slot >= 0) {
            const u64 backed_end = cache.backed_end[slot];
            if (backed_end == 0) {
                return 0;
            }
            // The backed run can cover several regions, but the delta fits only the cached one.
            // With 0x8000 bytes left in the region and 0x28000 in the run, a length of 0x20000
            // returns 0x20000 bytes and no host pointer, since the range leaves the region.
            const u64 bytes = std::min(backed_end - address, length);
            const s64 delta = cache.host_delta[slot];
            if (host != nullptr && address >= kConsoleBase &&
                bytes <= cache.end[slot] - address && delta != GpuRegionCache::kUnknownDelta) {
                *host = reinterpret_cast<void*>(address + static_cast<u64>(delta));
            }
            return bytes;
        }
    }
    return runtime_memory_clamp(address, length);
}

u64 MemoryManager::ClampRangeSizeMiss(u64 address, u64 length) {
    return ClampFast(address, length, nullptr);
}

u64 MemoryManager::ClampRangeAndResolve(u64 address, u64 length, void** host) {
    return ClampFast(address, length, host);
}

void MemoryManager::CopySparseMemory(u64 address, void* destination, u64 length) {
    if (length == 0) {
        return;
    }
    u8* out = static_cast<u8*>(destination);
    const u64 usable = UsableLength(address, length);
    // Bytes at or above kAddressTop are zeroed here, so the paths below deal only with the usable
    // front part.
    std::memset(out + usable, 0, length - usable);
    if (usable == 0) {
        return;
    }
    if (address < kConsoleBase) {
        CopyLowRange(address, out, usable);
        return;
    }
    // Shortcut for the command processor's thread when one cached region holds the whole range. It
    // does not fill on a miss; the slow path does that.
    if (IsGpuThread()) {
        const u64 current = generation->load(std::memory_order_acquire);
        const int slot = (current & 1) == 0 ? g_gpu_region_cache.Lookup(address, current) : -1;
        if (slot >= 0 && usable <= g_gpu_region_cache.end[slot] - address) {
            if (g_gpu_region_cache.backed_end[slot] == 0) {
                std::memset(out, 0, usable);
                return;
            }
            const s64 delta = g_gpu_region_cache.host_delta[slot];
            if (delta != GpuRegionCache::kUnknownDelta) {
                // The delta is added modulo 2^64, so a host address below the guest address works
                // too.
                std::memcpy(out, reinterpret_cast<const void*>(address + static_cast<u64>(delta)),
                            usable);
                return;
            }
        }
    }
    CopySparseMemorySlow(address, out, usable);
}

void MemoryManager::CopyNewestMemory(u64 address, void* destination, u64 length) {
    if (length == 0) {
        return;
    }
    // Must come before the copy, which would otherwise pick up guest bytes older than what GPU
    // work holds.
    PrepareNewestRead(address, length);
    CopySparseMemory(address, destination, length);
}

void MemoryManager::PrepareNewestRead(u64 address, u64 length) {
    if (length == 0) {
        return;
    }
    if (RasterizerMemoryInterface* target = Rasterizer()) {
        target->PrepareGpuRead(address, UsableLength(address, length));
    }
}

// Copies region by region through the cache. Whatever is left when the cache cannot answer goes to
// the runtime in one call, starting at the advanced address.
void MemoryManager::CopySparseMemorySlow(u64 address, u8* destination, u64 length) {
    GpuRegionCache& cache = CurrentCache();
    while (length != 0) {
        // Loaded again for each piece, because a mapping change during the loop makes entries of
        // the earlier generation invalid.
        const u64 current = generation->load(std::memory_order_acquire);
        if ((current & 1) != 0) {
            break;
        }
        int slot = cache.Lookup(address, current);
        if (slot < 0) {
            slot = cache.Fill(address, *generation);
        }
        if (slot < 0) {
            break;
        }
        // Cut at the region's end, not the run's: the next region may have another delta or be a
        // gap.
        const u64 piece = std::min(cache.end[slot] - address, length);
        if (cache.backed_end[slot] == 0) {
            std::memset(destination, 0, piece);
        } else if (cache.host_delta[slot] != GpuRegionCache::kUnknownDelta) {
            std::memcpy(destination,
                        reinterpret_cast<const void*>(address +
                                                      static_cast<u64>(cache.host_delta[slot])),
                        piece);
        } else {
            break;
        }
        address += piece;
        destination += piece;
        length -= piece;
    }
    if (length != 0) {
        runtime_memory_read_backing(address, destination, length);
    }
}

// Below the console range guest addresses are host addresses: backed bytes
// are copied from the address itself.
void MemoryManager::CopyLowRange(u64 address, u8* destination, u64 length) {
    const u64 current = generation->load(std::memory_order_acquire);
    if ((current & 1) == 0) {
        GpuRegionCache& cache = CurrentCache();
        int slot = cache.Lookup(address, current);
        if (slot < 0) {
            slot = cache.Fill(address, *generation);
        }
        // Here the run's end is the right limit, as no delta is involved and adjoining backed
        // regions can be copied in one go.
        if (slot >= 0 && cache.backed_end[slot] != 0 &&
            length <= cache.backed_end[slot] - address) {
            std::memcpy(destination, reinterpret_cast<const void*>(address), length);
            return;
        }
    }
    while (length != 0) {
        u64 start = 0;
        u64 end = 0;
        s32 backed = 0;
        u64 piece = length;
        // Requiring end > address keeps the piece above zero, so the loop advances. If the lookup
        // fails, the whole remainder counts as unbacked and is zeroed.
        if (runtime_memory_region(address, &start, &end, &backed) != 0 && end > address) {
            piece = std::min(end - address, length);
        } else {
            backed = 0;
        }
        if (backed != 0) {
            std::memcpy(destination, reinterpret_cast<const void*>(address), piece);
        } else {
            std::memset(destination, 0, piece);
        }
        address += piece;
        destination += piece;
        length -= piece;
    }
}

void MemoryManager::ReadBacking(u64 address, void* destination, u64 length) {
    u8* out = static_cast<u8*>(destination);
    const u64 usable = UsableLength(address, length);
    std::memset(out + usable, 0, length - usable);
    runtime_memory_read_backing(address, out, usable);
}

bool MemoryManager::TryWriteBacking(u64 address, const void* source, u64 length) {
    if (length == 0) {
        return true;
    }
    // A range touching kAddressTop is refused whole instead of being shortened, since a write is
    // all or nothing with regard to backing.
    if (UsableLength(address, length) != length) {
        return false;
    }
    // Checked first so that a range with a hole is not written in part; the
    // copy lock keeps the mappings as checked until the write is done.
    runtime_memory_copy_lock();
    const int written = runtime_memory_gpu_write_backing(address, source, length);
    runtime_memory_copy_unlock();
    // A result of 2 still returns true to the caller; only 0 reports failure.
    if (written == 2) {
        // Every writer here is the GPU's: a mapping the game gave GPU read
        // access alone keeps its bytes, as the console's GPU would not write it.
        static std::atomic<u64> skipped{0};
        const u64 count = skipped.fetch_add(1, std::memory_order_relaxed) + 1;
        // Logs on the 1st, 2nd, 4th, 8th skip and so on, so repeated skips cannot flood the log.
        if (std::has_single_bit(count)) {
            LOG_WARNING(Render, "GPU write into GPU read-only memory at {:#x}+{:#x} skipped "
                        "(seen {} times)", address, length, count);
        }
    }
    return written != 0;
}

void MemoryManager::InvalidateMemory(u64 address, u64 size) {
    if (auto* target = Rasterizer()) {
        // The false marks the change as coming from the CPU, not the GPU.
        target->InvalidateMemory(address, size, false);
    }
}

} // namespace Core
