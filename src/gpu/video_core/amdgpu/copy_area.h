// Storage for copies of submitted command buffers (KS_COPY_GPU_BUFFERS):
// a chain of fixed blocks. A copy never moves once made, so queued tasks may
// keep reading it; the chain is only rewound when its queue has nothing
// pending (the caller checks that under the queue's lock).
//
//   u32* words = area.Allocate(span.size());   // stable until Rewind
//   std::memcpy(words, span.data(), span.size_bytes());
#pragma once

#include <memory>
#include <vector>

#include "gpu/shim/types.h"

namespace AmdGpu {

class CopyArea {
public:
    /// Blocks of at least this many words are added as copies need them.
    static constexpr size_t kDefaultBlockDwords = 0x40000; // 1 MiB

    /// Makes the first block hold at least `dwords` words.
    void Reserve(size_t dwords);
    /// Room for `dwords` words that stays put until Rewind.
    u32* Allocate(size_t dwords);
    /// Starts again at the first block (only when no copy is in use).
    void Rewind();

    size_t BlockCount() const {
        return blocks.size();
    }

private:
    struct Block {
        std::unique_ptr<u32[]> words;
        size_t size = 0;
    };
    std::vector<Block> blocks;
    size_t current = 0;
    size_t used = 0;
};

} // namespace AmdGpu
