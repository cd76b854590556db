// How the buffer cache's arenas get their memory.
//
// Dense arenas (any device): plain device-local buffers, memory bound at
// creation, residency a no-op; a merged arena receives the old arenas'
// contents by a copy.
//
// Sparse arenas (devices with sparse binding and residency for buffers):
// sparse buffers without memory; blocks get device memory on first use
// (one allocation per request for all its missing blocks), the binds are
// collected per arena and submitted just before the next queue submission,
// which waits for them; a merged arena is bound to the memory the old ones
// already had. The device side (allocation, arena buffers, the bind
// submission) sits behind SparseDevice, so the bookkeeping runs the same over
// a recording device in tests.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/buffer_cache/sparse_residency.h"

namespace Vulkan {
class Instance;
class Runtime;
struct SubmitInfo;
} // namespace Vulkan

namespace VideoCore {

using PageTableRuns = std::vector<SparseResidency::TableRun>;

class ArenaBackend {
public:
    virtual ~ArenaBackend() = default;

    /// log2 of the arena page and of the residency (page-table) block.
    virtual u32 ArenaBits() const = 0;
    virtual u32 BlockBits() const = 0;
    virtual std::unique_ptr<Buffer> CreateArena(u64 base, u64 size) = 0;
    /// Page-table runs for a new arena (dense: all its blocks).
    virtual void OnCreated(Buffer& arena, PageTableRuns& table) = 0;
    /// The merged arena takes over from the old ones.
    virtual void Merge(Buffer& merged, std::span<Buffer* const> old) = 0;
    /// Blocks of the range get memory; their page-table runs are appended.
    virtual void EnsureResident(Buffer& arena, u64 address, u64 size, PageTableRuns& table) = 0;
    /// Before a queue submission: the pending binds, waited for by it.
    virtual void SubmitPendingBinds(Vulkan::SubmitInfo& info) = 0;
    /// Backed guest ranges [begin, end) (sparse), or none (dense: every arena).
    virtual std::vector<std::pair<u64, u64>> BackedRanges() const = 0;
    virtual bool IsSparse() const = 0;

    u64 residency_checks = 0;
    u64 residency_bitmap_hits = 0;
};

/// The device side of sparse arenas.
class SparseDevice {
public:
    struct ArenaBinds {
        Buffer* arena = nullptr;
        std::vector<SparseResidency::Bind> binds;
    };

    virtual ~SparseDevice() = default;
    virtual u32 ArenaBits() const = 0;
    virtual u32 BlockBits() const = 0;
    virtual std::unique_ptr<Buffer> CreateArena(u64 base, u64 size) = 0;
    /// Device memory of size bytes; an opaque handle.
    virtual u64 AllocateMemory(u64 size) = 0;
    /// Submits the binds; the submission described by info waits for them.
    virtual void SubmitBinds(std::span<const ArenaBinds> binds, Vulkan::SubmitInfo& info) = 0;
};

std::unique_ptr<ArenaBackend> MakeDenseArenas(const Vulkan::Instance& instance,
                                              Vulkan::Runtime& runtime, u32 arena_bits,
                                              u32 block_bits);
std::unique_ptr<ArenaBackend> MakeSparseArenas(std::unique_ptr<SparseDevice> device);
/// The Vulkan sparse device, or null when the device cannot bind buffers sparsely.
std::unique_ptr<SparseDevice> MakeVulkanSparseDevice(const Vulkan::Instance& instance);

} // namespace VideoCore
