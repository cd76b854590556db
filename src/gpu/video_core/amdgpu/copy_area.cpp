/*
 * Hands out word ranges by advancing an offset through a chain of heap blocks, moving on or adding
 * a block when the current one is too full, until Rewind starts over without freeing anything.
 */
#include "gpu/video_core/amdgpu/copy_area.h"

#include <algorithm>

namespace AmdGpu {

void CopyArea::Reserve(size_t dwords) {
    if (!blocks.empty() && blocks.front().size >= dwords) {
        return;
    }
    Block block{std::make_unique<u32[]>(dwords), dwords};
    if (blocks.empty()) {
        blocks.push_back(std::move(block));
    } else if (used == 0 && current == 0) {
        blocks.front() = std::move(block);
    } else {
        // In use: the bigger block waits behind the others.
        blocks.push_back(std::move(block));
    }
}

u32* CopyArea::Allocate(size_t dwords) {
    while (current < blocks.size()) {
        Block& block = blocks[current];
        if (block.size - used >= dwords) {
            u32* words = block.words.get() + used;
            used += dwords;
            return words;
        }
        // The rest of this block stays unused until Rewind: with 0x40000 words and 0x3FFFF used, a
        // request for 2 moves on.
        ++current;
        used = 0;
    }
    const size_t size = std::max(dwords, kDefaultBlockDwords);
    blocks.push_back({std::make_unique<u32[]>(size), size});
    current = blocks.size() - 1;
    used = dwords;
    return blocks.back().words.get();
}

void CopyArea::Rewind() {
    current = 0;
    used = 0;
}

} // namespace AmdGpu
