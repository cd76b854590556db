#pragma once

// The pools a translation allocates its IR from. The owner (the pipeline
// cache) keeps one Pools for every translation; each translation starts by
// releasing the contents, so a program stays valid only until the next
// translation with the same pools.

#include "gpu/common/object_pool.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/instruction.h"

namespace Shader {

struct Pools {
    static constexpr u64 INST_CHUNK_SIZE = 8192;
    static constexpr u64 BLOCK_CHUNK_SIZE = 32;

    Pools() : inst_pool{INST_CHUNK_SIZE}, block_pool{BLOCK_CHUNK_SIZE} {}

    /// Drops every block and instruction; blocks go first, as they link instructions.
    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
    }

    // Declared in this order so that destruction frees the blocks before the instructions.
    Common::ObjectPool<IR::Inst> inst_pool;
    Common::ObjectPool<IR::Block> block_pool;
};

} // namespace Shader
