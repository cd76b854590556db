// Vertex and index buffers: the V#s of the pipeline's fetch description and
// the index registers resolved to cache buffers, their reads handed to the
// hazard tracking, and the binding commands recorded unless the same command
// was already recorded in this tick and graphics bind epoch. V#s of one draw
// that share or touch guest memory come from one cache lookup.
#include <algorithm>
#include <limits>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/tiling.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/memory_front_reader.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {
namespace {

constexpr u32 kVtxStepRate0 = 0xA2A8; ///< VGT_INSTANCE_STEP_RATE_0
constexpr u32 kVtxStepRate1 = 0xA2A9; ///< VGT_INSTANCE_STEP_RATE_1
// Cache lookups take a 32-bit size. Clamping to this before the cast keeps a range of exactly 4
// GiB from turning into size 0.
constexpr u64 kVtxMaxLookup = std::numeric_limits<u32>::max();

constexpr vk::PipelineStageFlags2 kVtxStages = vk::PipelineStageFlagBits2::eAllGraphics;
/// What a vertex or index read waits for (the same test for both).
constexpr vk::AccessFlags2 kVtxReadAccess =
    vk::AccessFlagBits2::eIndirectCommandRead | vk::AccessFlagBits2::eIndexRead |
    vk::AccessFlagBits2::eVertexAttributeRead | vk::AccessFlagBits2::eUniformRead |
    vk::AccessFlagBits2::eShaderRead;

/// One merged guest range and where the cache holds it.
struct VtxRange {
    // The range is half-open: `end` is the first byte after it.
    u64 start = 0;
    u64 end = 0;
    // Stays null when none of the range is backed or the cache returns no buffer; the bindings
    // inside it then get a null handle.
    VideoCore::Buffer* buffer = nullptr;
    u64 offset = 0;
    /// Bytes from start the cache holds (the backed part).
    u64 mapped = 0;
};
using VtxRanges = boost::container::static_vector<VtxRange, kMaxVertexBindings>;

/// Bytes of a V# the draw may read: stride x records, clamped to what
/// max_vertices vertices reach when `clamp`.
u64 VtxBufferSize(const AmdGpu::Buffer& vsharp, bool clamp, u32 max_vertices) {
    const u64 stride = vsharp.Stride();
    // A stride of 0 counts as one byte per record, so 256 records give 256 bytes instead of
    // nothing.
    u64 size = std::max<u64>(stride, 1) * vsharp.NumRecords();
    // The last vertex needs its whole element even when that is wider than the stride. With 3
    // vertices, stride 4 and a 16-byte element the bound is 4 * 2 + 16 = 24 bytes; with stride 16
    // and a 12-byte element it is 16 * 2 + 16 = 48. `max_vertices` must not be 0 here, or the
    // subtraction wraps; the caller leaves `clamp` off in that case.
    if (clamp && stride != 0 && size != 0) {
        const u32 data = VertexDataFormat(static_cast<u32>(vsharp.GetDataFmt()));
        const u64 element = (AmdGpu::BitsPerBlock(static_cast<AmdGpu::DataFormat>(data)) + 7) / 8;
        const u64 last = element != 0 ? std::max(stride, element) : stride;
        size = std::min(size, stride * (max_vertices - 1) + last);
    }
    return size;
}

/// Adds [base, base + size) unless a range holds it already (the last one
/// added is tried first).
void VtxAddRange(VtxRanges& ranges, u64 base, u64 size) {
    const u64 end = base + size;
    const auto holds = [&](const VtxRange& r) { return r.start <= base && end <= r.end; };
    if (!ranges.empty() && holds(ranges.back())) {
        return;
    }
    if (std::any_of(ranges.begin(), ranges.end(), holds)) {
        return;
    }
    ranges.push_back({.start = base, .end = end});
}

/// Sorts by start (stable) and folds every range that starts at or before
/// its predecessor's end into it.
void VtxMergeRanges(VtxRanges& ranges) {
    // Insertion sort, which suits a list bounded by the binding limit. The strict comparison
    // leaves ranges with equal starts in their order.
    for (size_t i = 1; i < ranges.size(); ++i) {
        const VtxRange moving = ranges[i];
        size_t j = i;
        for (; j > 0 && ranges[j - 1].start > moving.start; --j) {
            ranges[j] = ranges[j - 1];
        }
        ranges[j] = moving;
    }
    size_t kept = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // Touching ranges merge too: [0x1000, 0x1100) and [0x1100, 0x1200) become [0x1000,
        // 0x1200). The maximum is needed because a range may end inside its predecessor.
        // Afterwards the ranges are sorted and disjoint, so an address lies in at most one of
        // them.
        if (kept != 0 && ranges[i].start <= ranges[kept - 1].end) {
            ranges[kept - 1].end = std::max(ranges[kept - 1].end, ranges[i].end);
        } else {
            ranges[kept++] = ranges[i];
        }
    }
    ranges.resize(kept);
}

// The part of a memo's stamp that tells whether graphics state recorded earlier in the tick still
// stands. The value is only compared for equality.
u64 VtxGraphicsEpoch() {
    return VideoCore::Skipcache::Framework::Instance()
        .pipeline_bind_epoch[static_cast<u32>(VideoCore::Skipcache::BindPoint::Graphics)]
        .load(std::memory_order_relaxed);
}

// With the framework off no memo may skip a command, and stamps are written as invalid, so
// switching it on later starts with a fresh recording.
bool VtxMemosOn() {
    return VideoCore::Skipcache::Framework::Instance().GetMode() !=
           VideoCore::Skipcache::Mode::Off;
}

} // namespace

// Base address and record count are left out on purpose: a V# that only moves or changes length
// keeps its key, and the layout is not rebuilt. The lookup table is indexed by number format as
// row and data format as column.
u64 VertexLayoutKey(const AmdGpu::Buffer& vsharp, u8 instance_data) {
    const u32 data = static_cast<u32>(vsharp.GetDataFmt());
    const u32 number = static_cast<u32>(vsharp.GetNumberFmt());
    const u64 remapped =
        AmdGpu::detail::kRemapNumberFormatLut[number * AmdGpu::NUM_DATA_FORMATS + data];
    return u64{vsharp.Stride()} | (remapped << 32) | (u64{VertexDataFormat(data)} << 40) |
           (u64{instance_data} << 48);
}

// The sizes must match before the loops, which index `b` by the length of `a`. Only the fields
// that describe the layout are compared, not the structures' type and chain members.
bool SameVertexInputs(const VertexInputs<VertexInput2>& a, const VertexInputs<VertexInput2>& b) {
    if (a.bindings.size() != b.bindings.size() || a.attributes.size() != b.attributes.size()) {
        return false;
    }
    for (size_t i = 0; i < a.bindings.size(); ++i) {
        const auto& x = a.bindings[i];
        const auto& y = b.bindings[i];
        if (x.binding != y.binding || x.stride != y.stride || x.inputRate != y.inputRate ||
            x.divisor != y.divisor) {
            return false;
        }
    }
    for (size_t i = 0; i < a.attributes.size(); ++i) {
        const auto& x = a.attributes[i];
        const auto& y = b.attributes[i];
        if (x.location != y.location || x.binding != y.binding || x.format != y.format ||
            x.offset != y.offset) {
            return false;
        }
    }
    return true;
}

// Reads the V#s afresh on each call and appends them to `vsharps`, whether or not the layout
// changed, because the buffer binding needs their addresses. Returns true when the cached
// descriptions still apply. A change in the keys, their count or the step rates rebuilds them.
bool Rasterizer::ReadVertexLayout(const GraphicsPipelineView& pipeline, VertexBufferList& vsharps) {
    VertexLayoutCache& layout = vertex_index.layout;
    const Shader::Gcn::FetchShaderData* fetch =
        pipeline.vertex_info != nullptr ? pipeline.vertex_fetch : nullptr;
    size_t count = fetch != nullptr ? fetch->attributes.size() : 0;
    if (count > kMaxVertexBindings) {
        LOG_ERROR(Render_Vulkan, "Vertex attribute binding count exceeded limit: {} >= {}", count,
                  kMaxVertexBindings);
        // Over the limit the draw is handled as having no vertex bindings: the layout becomes
        // empty and `vsharps` stays empty.
        count = 0;
    }
    const std::array<u32, 2> rates{(*regs)[kVtxStepRate0], (*regs)[kVtxStepRate1]};
    bool unchanged = layout.valid && rates == layout.step_rates && count == layout.keys.size();
    if (!unchanged) {
        // The loop below indexes the keys, so they must have the new length first. A new slot's 0
        // can't pass for a match, since `unchanged` is already false whenever the count differs.
        layout.keys.resize(count, 0);
    }
    bool all_per_vertex = true;
    if (count != 0) {
        const MemoryFrontReader reader{memory};
        for (size_t i = 0; i < count; ++i) {
            const Shader::Gcn::VertexAttribute& attribute = fetch->attributes[i];
            const AmdGpu::Buffer vsharp = ReadVertexBuffer(attribute, *pipeline.vertex_info, &reader);
            vsharps.push_back(vsharp);
            const u64 key = VertexLayoutKey(vsharp, attribute.instance_data);
            if (key != layout.keys[i]) {
                layout.keys[i] = key;
                unchanged = false;
            }
            all_per_vertex = all_per_vertex && attribute.instance_data == 0;
        }
    }
    ++layout.checks;
    if (unchanged) {
        return true;
    }
    ++layout.builds;
    // Starts from empty descriptions, which is also the final state when there are no bindings.
    layout.descs = {};
    if (count != 0) {
        FillVertexInputs(*fetch, {vsharps.data(), vsharps.size()}, rates[0], rates[1], layout.descs);
    }
    layout.step_rates = rates;
    // Storing this only on a rebuild is enough: the instance selector is part of each key, so a
    // changed selector always leads here.
    layout.all_per_vertex = all_per_vertex;
    layout.valid = true;
    // The rebuilt descriptions may differ from those last recorded, so SetVertexInput has to
    // compare them in full.
    vertex_index.input.layout_current = false;
    return false;
}

// Needs the layout that ReadVertexLayout has just checked. Within one tick and epoch it skips the
// command at once if the layout was not rebuilt, and otherwise compares field by field, since
// different keys can still yield equal descriptions.
void Rasterizer::SetVertexInput() {
    VertexInputMemo& memo = vertex_index.input;
    const VertexLayoutCache& layout = vertex_index.layout;
    ++memo.calls;
    const bool active = VtxMemosOn();
    const u64 tick = scheduler.CurrentTick();
    const u64 epoch = VtxGraphicsEpoch();
    const bool same_stamp = active && memo.stamp.Matches(tick, epoch);
    if (!(same_stamp && (memo.layout_current || SameVertexInputs(layout.descs, memo.last)))) {
        scheduler.CommandBuffer().setVertexInputEXT(
            static_cast<u32>(layout.descs.bindings.size()), layout.descs.bindings.data(),
            static_cast<u32>(layout.descs.attributes.size()), layout.descs.attributes.data(),
            Dispatcher());
        ++memo.sets;
        memo.stamp = {.valid = active, .tick = tick, .epoch = epoch};
        memo.last = layout.descs;
    }
    // On either path `memo.last` now equals the layout's descriptions, so the next call may skip
    // the comparison until a rebuild clears this flag.
    memo.layout_current = active;
}

// Works in three passes: size the V#s and merge their ranges, look each merged range up once, then
// derive each binding from its range. `max_vertices` of 0 means no bound is known, and the V#s'
// full sizes are used.
void Rasterizer::BindVertexBuffers(const GraphicsPipelineView& pipeline, u32 max_vertices) {
    const bool dynamic = caps.vertex_input_dynamic_state;
    VertexBufferList vsharps;
    const Shader::Gcn::FetchShaderData* fetch =
        pipeline.vertex_info != nullptr ? pipeline.vertex_fetch : nullptr;
    bool all_per_vertex = true;
    if (dynamic) {
        // The order matters: this call fills `vsharps` and refreshes the layout that the next two
        // statements read.
        ReadVertexLayout(pipeline, vsharps);
        SetVertexInput();
        all_per_vertex = vertex_index.layout.all_per_vertex;
    } else if (fetch != nullptr) {
        const MemoryFrontReader reader{memory};
        if (!ReadVertexBuffers(*fetch, *pipeline.vertex_info, &reader, vsharps)) {
            LOG_ERROR(Render_Vulkan, "Vertex attribute binding count exceeded limit: {} >= {}",
                      fetch->attributes.size(), kMaxVertexBindings);
        }
        all_per_vertex = std::none_of(fetch->attributes.begin(), fetch->attributes.end(),
                                      [](const auto& a) { return a.instance_data != 0; });
    }
    if (vsharps.empty()) {
        return;
    }

    // A per-instance binding is not stepped by vertex, so a vertex count says nothing about its
    // reach. One such binding turns the clamp off for the whole draw.
    const bool clamp = max_vertices != 0 && fetch != nullptr &&
                       fetch->attributes.size() == vsharps.size() && all_per_vertex;
    std::array<u64, kMaxVertexBindings> sizes{};
    VtxRanges ranges;
    for (size_t i = 0; i < vsharps.size(); ++i) {
        sizes[i] = VtxBufferSize(vsharps[i], clamp, max_vertices);
        const u64 base = vsharps[i].BaseAddress();
        // V#s with no address or no bytes add no range; they still get a slot below, with a null
        // handle.
        if (base != 0 && sizes[i] != 0) {
            VtxAddRange(ranges, base, sizes[i]);
        }
    }
    VtxMergeRanges(ranges);

    for (VtxRange& range : ranges) {
        // Only the backed part is looked up, so a range may end up shorter than the V#s in it ask
        // for.
        range.mapped = std::min(memory->ClampRangeSize(range.start, range.end - range.start),
                                kVtxMaxLookup);
        if (range.mapped == 0) {
            continue;
        }
        const auto [buffer, offset] =
            caches->ObtainBuffer(range.start, static_cast<u32>(range.mapped), false);
        range.buffer = buffer;
        range.offset = offset;
        if (buffer == nullptr) {
            continue;
        }
        if (buffer != runtime.untracked_buffer) {
            // The slow check runs only when the quick one can't rule a barrier out. The access is
            // queued in both cases, so that later work can be tested against this read.
            if (runtime.MayNeedBarrier(buffer, false) &&
                runtime.IsBufferAccessedSlow(buffer, offset, range.mapped, false, kVtxStages,
                                             kVtxReadAccess)) {
                barriers_pending = true;
            }
            pending_buffer_accesses.push_back(
                {buffer, offset, range.mapped, vk::AccessFlagBits2::eVertexAttributeRead});
        }
    }

    VertexBufferMemo next;
    const VtxRange* found = nullptr;
    for (size_t i = 0; i < vsharps.size(); ++i) {
        const u64 base = vsharps[i].BaseAddress();
        vk::Buffer handle{};
        u64 offset = 0;
        u64 size = 0;
        if (base != 0 && sizes[i] != 0) {
            const auto contains = [base](const VtxRange& r) { return r.start <= base && base < r.end; };
            // Neighbouring V#s often share a range, so the last one found is tried before
            // searching.
            if (found == nullptr || !contains(*found)) {
                const auto it = std::find_if(ranges.begin(), ranges.end(), contains);
                // Each V# that gets here had its range added above, and merging only widens
                // ranges, so a search without a hit means the range list is broken.
                ASSERT_MSG(it != ranges.end(), "vertex buffer {:#x} lies in no merged range", base);
                found = &*it;
            }
            const u64 into = base - found->start;
            // A base past the backed part keeps the null handle with offset 0, the only offset
            // Vulkan allows with a null buffer. Otherwise, for a range at 0x1000 held at buffer
            // offset 0x200, base 0x1040 gives 0x240. With 0x120 bytes mapped, a V# of 0x100 bytes
            // is cut to 0xE0.
            if (found->buffer != nullptr && into < found->mapped) {
                handle = found->buffer->Handle();
                offset = found->offset + into;
                size = std::min(sizes[i], found->mapped - into);
            }
        }
        // One entry per V#, null ones included, keeps the list index equal to the binding number.
        next.handles.push_back(handle);
        next.offsets.push_back(offset);
        // With dynamic vertex input the strides travel in that command instead. Both lists then
        // stay empty and compare equal in the memo.
        if (!dynamic) {
            next.sizes.push_back(size);
            next.strides.push_back(vsharps[i].Stride());
        }
    }

    VertexBufferMemo& memo = vertex_index.buffers;
    const bool active = VtxMemosOn();
    const u64 tick = scheduler.CurrentTick();
    const u64 epoch = VtxGraphicsEpoch();
    if (active && memo.stamp.Matches(tick, epoch) && memo.handles == next.handles &&
        memo.offsets == next.offsets && memo.sizes == next.sizes && memo.strides == next.strides) {
        return;
    }
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const auto count = static_cast<u32>(next.handles.size());
    if (dynamic) {
        cmdbuf.bindVertexBuffers(0, count, next.handles.data(), next.offsets.data(), Dispatcher());
    } else {
        cmdbuf.bindVertexBuffers2(0, count, next.handles.data(), next.offsets.data(),
                                  next.sizes.data(), next.strides.data(), Dispatcher());
    }
    // The stamp has to be written after the move, which overwrites it with the default, invalid
    // one of `next`.
    memo = std::move(next);
    memo.stamp = {.valid = active, .tick = tick, .epoch = epoch};
}

// Resolves the index registers to a buffer, or to a null binding or the null buffer when there is
// nothing usable, and records the bind unless the memo shows it is already in place.
void Rasterizer::BindIndexBuffer(u32 index_offset, bool is_indirect) {
    const AmdGpu::Regs& r = *regs;
    const bool is32 = (r[AmdGpu::Reg::VgtDmaIndexType] & 3) != 0;
    const u64 index_size = is32 ? 4 : 2;
    const vk::IndexType type = is32 ? vk::IndexType::eUint32 : vk::IndexType::eUint16;
    const u32 max_count = r[AmdGpu::Reg::VgtDmaMaxSize];
    // An indirect draw's index count lies in its argument records, so the register's maximum size
    // stands in for it.
    const u64 count = is_indirect ? max_count : std::min(max_count, r[AmdGpu::Reg::VgtNumIndices]);
    // Forms a 40-bit address with bit 0 cleared: high 0x12 and low 0x34567801 give 0x1234567800.
    const u64 base = (u64{r[AmdGpu::Reg::VgtDmaBaseHi] & 0xFF} << 32) |
                     (r[AmdGpu::Reg::VgtDmaBase] & ~1u);

    const auto track = [this](VideoCore::Buffer* buffer, u64 offset, u64 size) {
        if (buffer == runtime.untracked_buffer) {
            return;
        }
        if (runtime.MayNeedBarrier(buffer, false) &&
            runtime.IsBufferAccessedSlow(buffer, offset, size, false, kVtxStages, kVtxReadAccess)) {
            barriers_pending = true;
        }
        pending_buffer_accesses.push_back({buffer, offset, size, vk::AccessFlagBits2::eIndexRead});
    };

    vk::Buffer handle{};
    u64 offset = 0;
    u64 size = 0;
    IndirectIndexFold& fold = vertex_index.indirect_fold;
    // Cleared on each bind, so a direct or null bind can't leave the bias of an earlier indirect
    // draw behind.
    fold.first_index_bias = 0;
    if (base != 0) {
        const u64 address = base + u64{index_offset} * index_size;
        const u64 mapped = std::min(memory->ClampRangeSize(address, count * index_size),
                                    kVtxMaxLookup);
        // Drops a partial index at the end: 4099 backed bytes hold 4096 bytes of 4-byte indices.
        // The result also still fits the 32-bit lookup size.
        const u64 whole = mapped - mapped % index_size;
        if (whole != 0) {
            const auto [buffer, buffer_offset] =
                caches->ObtainBuffer(address, static_cast<u32>(whole), false);
            // Vulkan requires the bind offset to be a multiple of the index size, and the division
            // for the bias below relies on it as well. A misaligned buffer is treated as absent.
            if (buffer != nullptr && buffer_offset % index_size == 0) {
                // Tracked before the fold below changes offset and size, so the hazard record
                // covers just the bytes that hold the draw's indices.
                track(buffer, buffer_offset, whole);
                handle = buffer->Handle();
                offset = buffer_offset;
                size = whole;
                if (is_indirect && fold.enabled) {
                    // Bound from the buffer's start; the records carry the offset.
                    fold.first_index_bias = offset / index_size;
                    // Keeps the end of the bound range in place. Offset 256 with 1024 bytes of
                    // 4-byte indices gives a bias of 64, size 1280 and offset 0.
                    size += offset;
                    offset = 0;
                }
            } else if (buffer != nullptr) {
                LOG_WARNING(Render_Vulkan, "Index buffer at {:#x} is not aligned to its {}-byte indices",
                            address, index_size);
            }
        }
    }
    // Vulkan takes a null index buffer only with maintenance6; elsewhere a real buffer has to be
    // bound in its place.
    if (!handle && !caps.maintenance6) {
        VideoCore::Buffer* null_buffer = caches->NullBuffer();
        if (null_buffer == nullptr) {
            LOG_WARNING(Render_Vulkan, "No index buffer and no null buffer to bind in its place");
            return;
        }
        size = null_buffer->SizeBytes();
        track(null_buffer, 0, size);
        handle = null_buffer->Handle();
        offset = 0;
    }

    IndexBufferMemo& memo = vertex_index.index;
    const bool active = VtxMemosOn();
    const u64 tick = scheduler.CurrentTick();
    const u64 epoch = VtxGraphicsEpoch();
    if (active && memo.stamp.Matches(tick, epoch) && memo.handle == handle &&
        memo.offset == offset && memo.size == size && memo.type == type) {
        return;
    }
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Only this newer command carries a size. The older one leaves the range open to the end of
    // the buffer, though the memo compares the size either way.
    if (caps.maintenance5) {
        cmdbuf.bindIndexBuffer2KHR(handle, offset, size, type, Dispatcher());
    } else {
        cmdbuf.bindIndexBuffer(handle, offset, type, Dispatcher());
    }
    memo = {.stamp = {.valid = active, .tick = tick, .epoch = epoch},
            .handle = handle,
            .offset = offset,
            .size = size,
            .type = type};
}

} // namespace Vulkan
