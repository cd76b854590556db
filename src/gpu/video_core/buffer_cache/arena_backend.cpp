/*
 * Offers two ways to give buffer arenas their memory behind one interface. The dense kind creates
 * ordinary device-local buffers, publishes all block addresses at creation and copies old contents
 * when arenas merge. The sparse kind backs blocks only when EnsureResident asks for them, and a
 * merge binds existing memory into the new arena instead of copying. Its binds collect in a
 * pending list and reach the device only through SubmitPendingBinds.
 */
#include "gpu/video_core/buffer_cache/arena_backend.h"

#include <algorithm>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"

namespace VideoCore {

namespace {

// Keeps references to the instance and runtime, so both must outlive it. The residency hooks do
// nothing because an arena has all its memory from creation; the empty BackedRanges does not mean
// that nothing is backed.
class DenseArenas final : public ArenaBackend {
public:
    DenseArenas(const Vulkan::Instance& instance_, Vulkan::Runtime& runtime_, u32 arena_bits_,
                u32 block_bits_)
        : instance{instance_}, runtime{runtime_}, arena_bits{arena_bits_},
          block_bits{block_bits_} {}

    u32 ArenaBits() const override {
        return arena_bits;
    }
    u32 BlockBits() const override {
        return block_bits;
    }
    std::unique_ptr<Buffer> CreateArena(u64 base, u64 size) override {
        return std::make_unique<Buffer>(instance, base, size, MemoryType::DeviceLocal,
                                        std::string_view{});
    }
    void OnCreated(Buffer& arena, PageTableRuns& table) override {
        SparseResidency::TableRun run{arena.CpuAddr() >> block_bits, {}};
        // Rounds down, so a size that is not a multiple of the block would leave its tail out of
        // the table. With 16 block bits, 0x40000 bytes give 4 addresses, 0x10000 apart.
        const u64 count = arena.SizeBytes() >> block_bits;
        run.addresses.reserve(count);
        for (u64 k = 0; k < count; ++k) {
            run.addresses.push_back(arena.DeviceAddress() + (k << block_bits));
        }
        table.push_back(std::move(run));
    }
    void Merge(Buffer& merged, std::span<Buffer* const> old) override {
        for (Buffer* previous : old) {
            // Each old arena keeps its place in the address space: one at 0x300000 lands at offset
            // 0x100000 of a merged arena at 0x200000. The merged range must contain every old one,
            // or the unsigned offset wraps.
            const vk::BufferCopy copy{0, previous->CpuAddr() - merged.CpuAddr(),
                                      previous->SizeBytes()};
            runtime.CopyBuffer(previous, &merged, {&copy, 1});
        }
    }
    void EnsureResident(Buffer&, u64, u64, PageTableRuns&) override {}
    void SubmitPendingBinds(Vulkan::SubmitInfo&) override {}
    std::vector<std::pair<u64, u64>> BackedRanges() const override {
        return {};
    }
    bool IsSparse() const override {
        return false;
    }

private:
    const Vulkan::Instance& instance;
    Vulkan::Runtime& runtime;
    u32 arena_bits;
    u32 block_bits;
};

class SparseArenas final : public ArenaBackend {
public:
    // The tracker covers a 40-bit address space, counted in blocks: 2^24 of them with 16 block
    // bits. The device must not be null, as its block size is read here.
    explicit SparseArenas(std::unique_ptr<SparseDevice> device_)
        : device{std::move(device_)},
          residency{device->BlockBits(),
                    (u64{1} << 40) >> device->BlockBits()} {}

    u32 ArenaBits() const override {
        return device->ArenaBits();
    }
    u32 BlockBits() const override {
        return device->BlockBits();
    }
    std::unique_ptr<Buffer> CreateArena(u64 base, u64 size) override {
        return device->CreateArena(base, size);
    }
    void OnCreated(Buffer&, PageTableRuns&) override {}
    // The old arenas are not needed, because residency is tracked by address: whatever already
    // backs the merged range is bound into the new buffer.
    void Merge(Buffer& merged, std::span<Buffer* const>) override {
        const u32 shift = BlockBits();
        auto binds = residency.BindsForRange(merged.CpuAddr() >> shift,
                                             (merged.CpuAddr() + merged.SizeBytes()) >> shift);
        auto& record = RecordOf(merged);
        record.binds.insert(record.binds.end(), binds.begin(), binds.end());
    }
    void EnsureResident(Buffer& arena, u64 address, u64 size, PageTableRuns& table) override {
        const u32 shift = BlockBits();
        const u64 first = address >> shift;
        // The last block is inclusive, so a size of at least 1 is required. With 16 block bits, 2
        // bytes at 0xFFFF touch blocks 0 and 1.
        const u64 last = (address + size - 1) >> shift;
        ++residency_checks;
        if (residency.IsResident(first, last)) {
            ++residency_bitmap_hits;
            return;
        }
        const SparseResidency::Plan plan = residency.FindGaps(first, last);
        if (plan.missing_blocks == 0) {
            return;
        }
        // One allocation serves all gaps of the plan; Commit receives it with the plan, this
        // arena's bind list and the page table.
        const u64 memory = device->AllocateMemory(plan.missing_blocks << shift);
        for (const auto& [lo, hi] : plan.gaps) {
            LOG_INFO(Render_Vulkan, "Making range start={}, end={} resident", lo, hi);
        }
        residency.Commit(plan, memory, arena.CpuAddr(), arena.DeviceAddress(),
                         RecordOf(arena).binds, table);
    }
    void SubmitPendingBinds(Vulkan::SubmitInfo& info) override {
        if (pending.empty()) {
            return;
        }
        device->SubmitBinds(pending, info);
        // Cleared after the hand-over so that no bind is submitted twice.
        pending.clear();
    }
    std::vector<std::pair<u64, u64>> BackedRanges() const override {
        std::vector<std::pair<u64, u64>> ranges;
        const u32 shift = BlockBits();
        for (const auto& b : residency.Backings()) {
            // Backings are held in block numbers; the shift turns them into byte addresses.
            ranges.emplace_back(b.start << shift, b.end << shift);
        }
        return ranges;
    }
    bool IsSparse() const override {
        return true;
    }

private:
    // Finds or adds the arena's pending record, so its binds gather in one place. Records are
    // matched by buffer address, so an arena must stay alive while its record is pending. The
    // returned reference is good only until another record is added, which may move the vector.
    SparseDevice::ArenaBinds& RecordOf(Buffer& arena) {
        for (auto& record : pending) {
            if (record.arena == &arena) {
                return record;
            }
        }
        return pending.emplace_back(SparseDevice::ArenaBinds{&arena, {}});
    }

    // Must stay declared before residency, whose initialiser reads the block size through it;
    // members are initialised in declaration order.
    std::unique_ptr<SparseDevice> device;
    SparseResidency residency;
    std::vector<SparseDevice::ArenaBinds> pending;
};

} // namespace

std::unique_ptr<ArenaBackend> MakeDenseArenas(const Vulkan::Instance& instance,
                                              Vulkan::Runtime& runtime, u32 arena_bits,
                                              u32 block_bits) {
    return std::make_unique<DenseArenas>(instance, runtime, arena_bits, block_bits);
}

std::unique_ptr<ArenaBackend> MakeSparseArenas(std::unique_ptr<SparseDevice> device) {
    return std::make_unique<SparseArenas>(std::move(device));
}

} // namespace VideoCore
