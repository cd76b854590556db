// What the rasterizer keeps between draws for vertex and index binding: the
// vertex layout cache (the per-draw dynamic vertex input, rebuilt only when a
// binding's stride, format or rate or a step rate changes) and three memos of
// the last commands recorded (vertex input, vertex buffers, index buffer),
// each valid within one scheduler tick and one graphics bind epoch; and the
// index offset folded into indirect arguments where the driver drops it.
// Plain data; vertex_index_buffers.cpp works on it.
#pragma once

#include <array>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vertex_inputs.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// One binding's part of the layout: stride bits 0-13, remapped number
/// format bits 32-39, data format (as vertex input reads it) bits 40-47,
/// instance selector bits 48-55.
u64 VertexLayoutKey(const AmdGpu::Buffer& vsharp, u8 instance_data);

struct VertexLayoutCache {
    boost::container::static_vector<u64, kMaxVertexBindings> keys;
    std::array<u32, 2> step_rates{};
    bool valid = false;
    /// No binding of the layout is per instance.
    bool all_per_vertex = true;
    VertexInputs<VertexInput2> descs;
    u64 checks = 0;
    u64 builds = 0;
};

/// The memos' common part: the tick and graphics bind epoch of the last command.
struct CommandMemoStamp {
    bool valid = false;
    u64 tick = 0;
    u64 epoch = 0;

    bool Matches(u64 current_tick, u64 current_epoch) const {
        return valid && tick == current_tick && epoch == current_epoch;
    }
};

struct VertexInputMemo {
    CommandMemoStamp stamp;
    /// The layout cache holds what was set last (not rebuilt since).
    bool layout_current = false;
    VertexInputs<VertexInput2> last;
    u64 calls = 0;
    u64 sets = 0;
};

struct VertexBufferMemo {
    CommandMemoStamp stamp;
    boost::container::static_vector<vk::Buffer, kMaxVertexBindings> handles;
    boost::container::static_vector<vk::DeviceSize, kMaxVertexBindings> offsets;
    boost::container::static_vector<vk::DeviceSize, kMaxVertexBindings> sizes;
    boost::container::static_vector<vk::DeviceSize, kMaxVertexBindings> strides;
};

struct IndexBufferMemo {
    CommandMemoStamp stamp;
    vk::Buffer handle{};
    u64 offset = 0;
    u64 size = 0;
    vk::IndexType type = vk::IndexType::eUint16;
};

/// Drivers that read an indexed indirect draw's indices from the start of
/// the bound index buffer, whatever its bind offset (lavapipe): the
/// indirect bind is made at offset 0 and the offset, in indices, is added to
/// the argument records' first index.
struct IndirectIndexFold {
    bool enabled = false;
    /// Indices between the bound buffer's start and the draw's first index
    /// (set by the last indirect index bind; 0: the records are used as
    /// they stand).
    u64 first_index_bias = 0;
    /// The rebased records of the current draw (reused between draws).
    std::vector<u8> records;
};

struct VertexIndexState {
    VertexLayoutCache layout;
    VertexInputMemo input;
    VertexBufferMemo buffers;
    IndexBufferMemo index;
    IndirectIndexFold indirect_fold;
};

/// The binding records of one draw compared field by field (counts first).
bool SameVertexInputs(const VertexInputs<VertexInput2>& a, const VertexInputs<VertexInput2>& b);

} // namespace Vulkan
