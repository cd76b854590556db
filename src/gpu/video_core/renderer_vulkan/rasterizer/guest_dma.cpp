#include "gpu/video_core/renderer_vulkan/rasterizer/guest_dma.h"

#include <algorithm>
#include <vector>

#include "gpu/core/memory/memory_manager.h"

namespace VideoCore {
namespace {

constexpr u64 kChunk = 16 * 1024; // the pattern stays in the first-level cache

/// The words of the last fill value, kept between fills of one thread.
struct FillPattern {
    std::vector<u32> words;
    u32 value = 0;

    const u32* For(u32 fill_value, u64 bytes) {
        const u64 count = bytes / 4;
        if (words.size() < count || value != fill_value) {
            words.assign(std::max<u64>(count, words.size()), fill_value);
            value = fill_value;
        }
        return words.data();
    }
};

} // namespace

bool CpuFill(Core::MemoryManager& memory, u64 address, u64 bytes, u32 value) {
    bytes &= ~u64{3};
    if (memory.ClampRangeSize(address, bytes) != bytes) {
        return false;
    }
    static thread_local FillPattern pattern;
    for (u64 done = 0; done < bytes;) {
        const u64 chunk = std::min(kChunk, bytes - done);
        if (!memory.TryWriteBacking(address + done, pattern.For(value, chunk), chunk)) {
            return false;
        }
        done += chunk;
    }
    return true;
}

bool CpuCopy(Core::MemoryManager& memory, u64 dst, u64 src, u64 bytes) {
    if (memory.ClampRangeSize(dst, bytes) != bytes || memory.ClampRangeSize(src, bytes) != bytes) {
        return false;
    }
    // Through a staging copy: the source is read whole before any byte of
    // an overlapping destination is written.
    static thread_local std::vector<u8> staging;
    staging.resize(std::max<u64>(staging.size(), bytes));
    memory.CopySparseMemory(src, staging.data(), bytes);
    return memory.TryWriteBacking(dst, staging.data(), bytes);
}

} // namespace VideoCore
