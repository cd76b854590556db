// Draws: the filter that turns fixed-function passes issued as draws into
// resolves, fast-clear eliminations and depth copies (or drops them), then,
// in a fixed order, the pipeline, targets, resources, vertex input,
// barriers, descriptors, dynamic state, rendering begin, pipeline bind and
// the draw command, the bindings' clean-up and the interval policy. The
// draw-glue memo lets a draw whose registers and pipeline did not change
// reuse the last draw's targets, rendering state and dynamic state.
#include <cstring>
#include <span>
#include <tuple>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/state_stamp.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/draw_offsets.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

using namespace RasterizerRegs;
using VideoCore::Skipcache::Framework;
using VideoCore::Skipcache::Mode;

/// CB_COLOR_CONTROL.MODE values of the passes issued as draws.
constexpr u32 kDrawModeDisabled = 0;
constexpr u32 kDrawModeEliminateFastClear = 2;
constexpr u32 kDrawModeResolve = 3;
constexpr u32 kDrawModeFmaskDecompress = 5;
/// Adaptive mode closes a window by time at most every this many draws.
constexpr u64 kDrawWindowPoll = 8192;
/// Sizes of the indexed and plain indirect draw records.
constexpr u32 kDrawIndexedIndirectStride = 20;
constexpr u32 kDrawIndirectStride = 16;
/// User-data words of one stage.
constexpr s32 kDrawUserDataWords = 16;

bool DrawBit(u32 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

/// Where the driver drops the index buffer's offset on indexed indirect
/// draws, at most this many bytes of records are rebased per draw.
constexpr u64 kDrawFoldMaxBytes = u64{1} << 20;
/// Byte offsets of two fields of an indexed indirect record.
constexpr u64 kDrawRecordIndexCount = 0;
// An indexed record is five 32-bit words: index count, instance count, first index, vertex offset
// and first instance. The third word therefore starts at byte 8.
constexpr u64 kDrawRecordFirstIndex = 8;

/// Adds `bias` to the first index of every indexed indirect record; a record
/// whose first index would pass 32 bits draws nothing. Returns those records.
u32 DrawFoldFirstIndices(std::span<u8> records, u32 stride, u64 bias) {
    u32 dropped = 0;
    // A tail shorter than one record is left untouched. The fields go through memcpy because a
    // byte span promises no alignment.
    for (u64 at = 0; at + stride <= records.size(); at += stride) {
        u32 first = 0;
        std::memcpy(&first, records.data() + at + kDrawRecordFirstIndex, sizeof(first));
        // The sum is taken in 64 bits so that an overflow shows: a first index of 0xFFFFFFF0 plus
        // a bias of 0x20 gives 0x100000010. Such a record gets an index count of 0 and keeps its
        // place, so the records after it do not shift.
        const u64 rebased = u64{first} + bias;
        if (rebased > 0xFFFFFFFFull) {
            const u32 none = 0;
            std::memcpy(records.data() + at + kDrawRecordIndexCount, &none, sizeof(none));
            ++dropped;
            continue;
        }
        first = static_cast<u32>(rebased);
        std::memcpy(records.data() + at + kDrawRecordFirstIndex, &first, sizeof(first));
    }
    return dropped;
}

// The reads a draw may make of a buffer: indirect arguments, indices, vertices, uniforms and
// shader reads. Used for the barrier ahead of a pass and for the check on the argument buffers.
constexpr vk::AccessFlags2 kDrawIndirectReadAccess =
    vk::AccessFlagBits2::eIndirectCommandRead | vk::AccessFlagBits2::eIndexRead |
    vk::AccessFlagBits2::eVertexAttributeRead | vk::AccessFlagBits2::eUniformRead |
    vk::AccessFlagBits2::eShaderRead;

} // namespace

// Has to run before FlushBarriers and before rendering begins, as both draw paths do. A draw that
// carries on in the open pass with an equal state returns early, so runs of such draws are not
// split by a barrier.
void Rasterizer::MakeWritesVisibleToPass(const RenderState& state) {
    if (scheduler.IsRendering() && scheduler.GetRenderState() == state) {
        return;
    }
    runtime.BarrierPendingBufferWrites(vk::PipelineStageFlagBits2::eAllGraphics,
                                       kDrawIndirectReadAccess);
}

// The vertex offset comes from the register and, if that is 0, from the user-data word the
// pipeline names; the instance offset comes from user data alone. Without a vertex fetch the user
// data is not looked at.
DrawOffsets ComputeDrawOffsets(const AmdGpu::Regs& r, const GraphicsPipelineView& pipeline,
                               bool is_indexed, bool clamp_auto_vertices) {
    DrawOffsets offsets{.vertex_offset = r[VgtIndxOffset]};
    if (pipeline.has_vertex_fetch) {
        const auto user_data = [&](s32 slot) -> u32 {
            // A slot of -1 wraps this sum to the register just before the user data, which may
            // well lie inside the array. The test on the slot itself is therefore needed besides
            // the one on the index.
            const u64 index = u64{pipeline.vertex_user_data} + static_cast<u64>(slot);
            if (slot < 0 || slot >= kDrawUserDataWords || index >= r.Array().size()) {
                return 0;
            }
            return r[static_cast<u32>(index)];
        };
        if (offsets.vertex_offset == 0) {
            offsets.vertex_offset = user_data(pipeline.vertex_offset_sgpr);
        }
        offsets.instance_offset = user_data(pipeline.instance_offset_sgpr);
    }
    const u32 count = r[AmdGpu::Reg::VgtNumIndices];
    // The bound is worked out only for a non-indexed draw of at most one instance with no instance
    // offset. An offset of 100 and a count of 36 give 136. A sum past 32 bits gives 0, the value
    // DrawIndirect also passes because its vertex counts are in the records.
    if (clamp_auto_vertices && !is_indexed && r[AmdGpu::Reg::VgtNumInstances] <= 1 &&
        pipeline.has_vertex_fetch && count != 0 && offsets.instance_offset == 0) {
        const u64 end = u64{offsets.vertex_offset} + count;
        offsets.max_vertices = end > 0xFFFFFFFFull ? 0 : static_cast<u32>(end);
    }
    return offsets;
}

// 0 means that no stamp is available; FilterDraw then checks the registers on every call.
u64 Rasterizer::AllWritesStamp() const {
    return stamp != nullptr && stamp->enabled ? stamp->generation : 0;
}

// Remembers the stamp of the last draw that passed, so further draws under the same stamp skip the
// register checks.
bool Rasterizer::FilterDraw() {
    const u64 current = AllWritesStamp();
    if (Framework::Instance().GetMode() == Mode::Off || current == 0) {
        return FilterDrawSlow();
    }
    if (current == filter_stamp) {
        return true;
    }
    const bool passed = FilterDrawSlow();
    // A draw that was filtered out is not remembered: the resolve or copy done in its place has to
    // run again for the next one. Storing 0 ensures that, since a current stamp of 0 has already
    // taken the slow path.
    filter_stamp = passed ? current : 0;
    return passed;
}

// True means that the draw goes on as an ordinary draw. False means that it was dropped or that
// its work was done here, so the caller must record nothing more for it.
bool Rasterizer::FilterDrawSlow() {
    const AmdGpu::Regs& r = *regs;
    // The mode is in bits 4 to 6: a register value of 0x30 gives 3, a resolve.
    const u32 mode = (r[CbColorControl] >> 4) & 7;
    switch (mode) {
    case kDrawModeFmaskDecompress:
        ScopedMarkerInsert("FmaskDecompress", false);
        EliminateFastClear();
        return false;
    case kDrawModeResolve:
        Resolve();
        return false;
    case kDrawModeEliminateFastClear:
        EliminateFastClear();
        return false;
    default:
        break;
    }
    // Tested after the modes, so a resolve or fast-clear elimination issued with primitive type 0
    // is still carried out.
    if (r[AmdGpu::Reg::VgtPrimitiveType] == 0) {
        ScopedMarkerInsert("PrimitiveTypeNone", false);
        return false;
    }
    const u32 override_bits = r[DbRenderOverride];
    // Depth needs both of its override bits, a nonzero format field, and two bases that are set
    // and differ; with equal bases there would be nothing to move. Stencil follows the same
    // pattern one bit higher, and either or both may hold.
    const bool depth_copy = DrawBit(override_bits, 27) && DrawBit(override_bits, 29) &&
                            r[DbZReadBase] != 0 && (r[DbZInfo] & 3) != 0 &&
                            r[DbZWriteBase] != 0 && r[DbZWriteBase] != r[DbZReadBase];
    const bool stencil_copy = DrawBit(override_bits, 28) && DrawBit(override_bits, 30) &&
                              r[DbStencilReadBase] != 0 && DrawBit(r[DbStencilInfo], 0) &&
                              r[DbStencilWriteBase] != 0 &&
                              r[DbStencilWriteBase] != r[DbStencilReadBase];
    // Tested only with the colour mode disabled; in other modes the same depth bits leave the draw
    // an ordinary one.
    if (mode == kDrawModeDisabled && (depth_copy || stencil_copy)) {
        DepthStencilCopy(depth_copy, stencil_copy);
        return false;
    }
    return true;
}

void Rasterizer::BindVertexInput(const GraphicsPipelineView& pipeline, bool is_indexed,
                                 u32 index_offset, u32 max_vertices, bool is_indirect) {
    // Mappings must not change while buffer data is read from guest memory.
    const bool was_inside = Core::MemoryManager::EnterTlsGuestCopyScope();
    BindVertexBuffers(pipeline, max_vertices);
    if (is_indexed) {
        BindIndexBuffer(index_offset, is_indirect);
    }
    // Left only by the call that entered it, so a caller already inside the scope keeps its
    // protection after this returns.
    if (!was_inside) {
        Core::MemoryManager::LeaveTlsGuestCopyScope();
    }
}

// The steps depend on each other. Targets and resources come before the rendering state; vertex
// input and barriers come before rendering begins, and the draw command comes after it. Each stage
// may reuse the last draw's result only if the stages before it did.
void Rasterizer::Draw(bool is_indexed, u32 index_offset) {
    Framework& framework = Framework::Instance();
    if (framework.GetMode() == Mode::Adaptive) {
        ++framework.window_draws;
        // The window check runs on every 8192nd draw, which keeps its cost off the others.
        if (++framework.total_draws % kDrawWindowPoll == 0) {
            framework.MaybeCloseWindow();
        }
    }
    scheduler.PopPendingOperations();
    if (!FilterDraw()) {
        return;
    }
    const GraphicsPipelineView* view =
        pipelines != nullptr ? pipelines->GetGraphicsPipeline({}) : nullptr;
    if (view == nullptr) {
        return;
    }
    const GraphicsPipelineView& pipeline = *view;

    // Render targets: the glue memo replays the last armed draw's targets.
    const u64 all_stamp = AllWritesStamp();
    // The registers, the pipeline view, the texture generation and the pipeline epoch must all be
    // those of the armed draw. A change in any of them may mean that the remembered targets no
    // longer apply.
    const bool glue_hit =
        glue.armed != 0 && all_stamp == glue.stamp && view == glue.pipeline && rt_memo.valid &&
        rt_memo.image_gen == framework.global_texture_generation.load(std::memory_order_relaxed) &&
        rt_memo.pipeline_gen == framework.pipeline_epoch.load(std::memory_order_relaxed);
    // Disarmed before any work, so a return further down, such as a failed BindResources, cannot
    // leave the memo armed for a draw that was not completed. It is armed again only near the end.
    glue.armed = 0;
    if (draw_glue_memo) {
        ++draw_counters.glue.probes;
    }
    // Stays true on a hit: replayed targets come from a draw that was armable itself.
    bool targets_armable = true;
    if (glue_hit) {
        RtMemoReplay();
    } else {
        draw_counters.glue.entry += draw_glue_memo ? 1 : 0;
        targets_armable = PrepareRenderState(pipeline);
    }

    if (pipeline.pipeline != nullptr && !BindResources(*pipeline.pipeline)) {
        return; // the bound images are cleaned up after the next command
    }

    // Rendering state.
    br_memo_hit = false;
    // br_memo_hit has just been reset, so the memo can be armed below only if one of the two paths
    // here sets it again for this draw.
    const RenderState* state = nullptr;
    const bool br_reused = glue_hit && BrStillCurrent(MakeToken(RtLaneStamp()), pipeline);
    if (br_reused) {
        state = &BrApplyHit(pipeline);
    } else {
        // Counts the draws whose targets could be replayed but whose rendering state had to be
        // built again.
        draw_counters.glue.bind += glue_hit ? 1 : 0;
        state = &BeginRendering(pipeline);
    }

    const AmdGpu::Regs& r = *regs;
    // Worked out ahead of the vertex input, which takes the vertex bound from it; the draw command
    // then uses the same offsets.
    const DrawOffsets offsets =
        ComputeDrawOffsets(r, pipeline, is_indexed, settings.clamp_auto_vertices);
    BindVertexInput(pipeline, is_indexed, index_offset, offsets.max_vertices, false);

    // An empty batch costs one test: flushed whoever queued into it.
    MakeWritesVisibleToPass(*state);
    // Flushed before rendering begins, as Vulkan restricts pipeline barriers inside a render pass
    // instance.
    runtime.FlushBarriers();
    if (pipeline.pipeline != nullptr) {
        PushResources(*pipeline.pipeline);
    }

    bool dynamic_armable = false;
    // Asked only when the rendering state was reused as well, so a hit counted here is a draw that
    // reused targets, rendering state and dynamic state together.
    if (br_reused && DynMemoHolds(pipeline, is_indexed)) {
        dynamic_armable = true;
        ++draw_counters.glue.hits;
    } else {
        draw_counters.glue.dyn += br_reused ? 1 : 0;
        dynamic_armable = UpdateDynamicState(pipeline, is_indexed);
    }
    scheduler.BeginRendering(*state);
    if (scheduler.ZoneProfilingEnabled()) {
        scheduler.ProfTagCurrentRenderPass(pipeline.program_hash);
    }

    // All three stages must be reusable. A draw served wholly from the memo arms it again, so a
    // run of draws with unchanged registers keeps hitting. The stamp kept is the one read before
    // the targets were set up.
    glue.armed = targets_armable && br_memo_hit && dynamic_armable && draw_glue_memo ? 1 : 0;
    glue.stamp = all_stamp;
    glue.pipeline = view;
    draw_counters.glue.arms += glue.armed;

    if (pipeline.handle) {
        BindPipelineDedup(vk::PipelineBindPoint::eGraphics, pipeline.handle);
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        const u32 num_indices = r[AmdGpu::Reg::VgtNumIndices];
        // An instance count of 0 is drawn as one instance.
        const u32 instances = std::max(r[AmdGpu::Reg::VgtNumInstances], 1u);
        if (is_indexed) {
            // The first index is 0 because index_offset was already handed to the index buffer
            // binding. The vertex offset is reread as signed: 0xFFFFFFFF becomes -1.
            cmdbuf.drawIndexed(num_indices, instances, 0, static_cast<s32>(offsets.vertex_offset),
                               offsets.instance_offset, Dispatcher());
        } else {
            cmdbuf.draw(num_indices, instances, offsets.vertex_offset, offsets.instance_offset,
                        Dispatcher());
        }
    }
    ResetBindings(false);
    MaybeIntervalFlush(false);
}

// Checks the argument range and has pending writes to it land before any state is prepared, then
// follows the same stages as Draw but without reusing its memo. A count_address of 0 means there
// is no count buffer, and max_count records are drawn.
void Rasterizer::DrawIndirect(bool is_indexed, u64 arg_base, u32 arg_offset, u32 stride,
                              u32 max_count, u64 count_address, u32 base_vertex_reg,
                              u32 start_instance_reg) {
    scheduler.PopPendingOperations();
    if (!FilterDraw()) {
        return;
    }
    // The argument records: the stride the command needs, inside mapped memory.
    const u32 expected_stride = is_indexed ? kDrawIndexedIndirectStride : kDrawIndirectStride;
    // Records must be tightly packed: five 32-bit words for an indexed draw, four for a plain one.
    if (stride != expected_stride) {
        LOG_ERROR(Render_Vulkan, "Indirect draw with a stride of {} bytes (expected {}) dropped",
                  stride, expected_stride);
        return;
    }
    const u64 arguments = arg_base + arg_offset;
    u64 mapped_start = 0;
    u64 mapped_end = 0;
    // A sum below its base has wrapped past 64 bits.
    if (arguments < arg_base || max_count == 0 ||
        !QueryMappedRange(arguments, mapped_start, mapped_end)) {
        LOG_WARNING(Render_Vulkan, "Indirect draw without mapped arguments at {:#x} dropped",
                    arguments);
        return;
    }
    // The first bound is the number of whole records up to the end of the mapping: 100 mapped
    // bytes at a stride of 16 hold 6, so a request for 10 is cut to 6. The second keeps stride ×
    // max_count within the 32-bit size used further down.
    const u64 fitting = std::min<u64>((mapped_end - arguments) / stride, 0xFFFFFFFFull / stride);
    if (fitting < max_count) {
        LOG_WARNING(Render_Vulkan,
                    "Indirect draw: {} records at {:#x} exceed the mapped arguments; {} drawn",
                    max_count, arguments, fitting);
        if (fitting == 0) {
            return;
        }
        max_count = static_cast<u32>(fitting);
    }
    if (count_address != 0 && !IsMapped(count_address, 4)) {
        LOG_WARNING(Render_Vulkan, "Indirect draw with an unmapped count at {:#x} dropped",
                    count_address);
        return;
    }

    // The records and the count are the newest writer's: bytes a draw left
    // there land first, before anything of this draw is recorded.
    caches->LandImagesBeforeRead(arguments, u64{stride} * max_count);
    if (count_address != 0) {
        caches->LandImagesBeforeRead(count_address, 4);
    }

    IndirectIndexFold& fold = vertex_index.indirect_fold;
    if (is_indexed && fold.enabled) {
        // The records may be rebased on the CPU: GPU-written ones come back
        // first, before anything of this draw is recorded.
        caches->ReadBuffersForGpu(arguments, u64{stride} * max_count);
    }

    const DrawIndirectParams params{static_cast<u16>(base_vertex_reg), start_instance_reg, true};
    const GraphicsPipelineView* view =
        pipelines != nullptr ? pipelines->GetGraphicsPipeline(params) : nullptr;
    if (view == nullptr) {
        return;
    }
    const GraphicsPipelineView& pipeline = *view;
    // This draw sets up its own targets, so the next direct draw must not replay those of the draw
    // before it.
    glue.armed = 0;
    PrepareRenderState(pipeline);
    if (pipeline.pipeline != nullptr && !BindResources(*pipeline.pipeline)) {
        return;
    }
    br_memo_hit = false;
    const RenderState& state = BeginRendering(pipeline);
    // The index offset and the vertex bound are passed as 0: the real values are in the argument
    // records, one set per record.
    BindVertexInput(pipeline, is_indexed, 0, 0, true);

    u32 size = stride * max_count;
    VideoCore::Buffer* argument_buffer = nullptr;
    u64 argument_offset = 0;
    // Read only after BindVertexInput, because the bias belongs to the index buffer bound there.
    // With a bias of 0 the guest's records serve as they are.
    const bool folded = is_indexed && fold.first_index_bias != 0;
    if (folded) {
        // The index buffer is bound from its start: the records are read and
        // their first index rebased into a copy the draw reads instead.
        if (size > kDrawFoldMaxBytes) {
            // At 20 bytes a record, 1 MiB holds 52428 whole records, so size becomes 1048560. The
            // warning comes before size is replaced because it derives the requested count from
            // the old value.
            max_count = static_cast<u32>(kDrawFoldMaxBytes / stride);
            LOG_WARNING(Render_Vulkan, "Indexed indirect draw at {:#x}: {} records rebased of {}",
                        arguments, max_count, size / stride);
            size = stride * max_count;
        }
        if (memory->ClampRangeSize(arguments, size) != size) {
            LOG_WARNING(Render_Vulkan, "Indexed indirect draw arguments at {:#x} unmapped; dropped",
                        arguments);
            // Resources are bound by now, so from here on a dropped draw has to reset them before
            // it returns, unlike the early checks above.
            ResetBindings(false);
            return;
        }
        // The rebasing is done in this copy, so the guest's own records keep their first indices
        // and a later draw from them is not shifted twice.
        fold.records.resize(size);
        memory->CopyNewestMemory(arguments, fold.records.data(), size);
        if (const u32 dropped = DrawFoldFirstIndices(fold.records, stride, fold.first_index_bias);
            dropped != 0) {
            LOG_WARNING(Render_Vulkan,
                        "Indexed indirect draw at {:#x}: {} records start past 32-bit indices",
                        arguments, dropped);
        }
        // Aligned to 4 bytes, as Vulkan requires of an indirect argument offset.
        std::tie(argument_buffer, argument_offset) =
            caches->StreamCopy(fold.records.data(), size, sizeof(u32));
    } else {
        std::tie(argument_buffer, argument_offset) = caches->ObtainBuffer(arguments, size, false);
    }
    const auto [count_buffer, count_offset] =
        count_address != 0 ? caches->ObtainBuffer(count_address, 4, false)
                           : std::pair<VideoCore::Buffer*, u64>{nullptr, 0};
    if (argument_buffer == nullptr || (count_address != 0 && count_buffer == nullptr)) {
        LOG_WARNING(Render_Vulkan, "Indirect draw arguments at {:#x} have no buffer; dropped",
                    arguments);
        ResetBindings(false);
        return;
    }
    // Must run before the barrier flush: it notes whether an earlier access calls for a barrier.
    // The access is also queued, so that ResetBindings reports it once the draw is recorded.
    const auto read = [&](VideoCore::Buffer* buffer, u64 offset, u64 bytes) {
        barriers_pending |= runtime.IsBufferAccessedSlow(
            buffer, offset, bytes, false, vk::PipelineStageFlagBits2::eAllGraphics,
            kDrawIndirectReadAccess);
        pending_buffer_accesses.push_back(
            {buffer, offset, bytes, vk::AccessFlagBits2::eIndirectCommandRead});
    };
    // Rebased records were just written by the CPU into the stream copy, so there is no earlier
    // GPU write to the guest range for the draw to wait on.
    if (!folded) {
        read(argument_buffer, argument_offset, size);
    }
    if (count_buffer != nullptr) {
        read(count_buffer, count_offset, 4);
    }

    MakeWritesVisibleToPass(state);
    runtime.FlushBarriers();
    if (pipeline.pipeline != nullptr) {
        PushResources(*pipeline.pipeline);
    }
    // The result is ignored because an indirect draw does not arm the memo.
    UpdateDynamicState(pipeline, is_indexed);
    scheduler.BeginRendering(state);
    if (scheduler.ZoneProfilingEnabled()) {
        scheduler.ProfTagCurrentRenderPass(pipeline.program_hash);
    }
    if (pipeline.handle) {
        BindPipelineDedup(vk::PipelineBindPoint::eGraphics, pipeline.handle);
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        const vk::Buffer args = argument_buffer->Handle();
        // With a count buffer the GPU draws the smaller of the stored count and max_count, so the
        // cuts made above still hold.
        if (count_buffer != nullptr) {
            const vk::Buffer count = count_buffer->Handle();
            if (is_indexed) {
                cmdbuf.drawIndexedIndirectCount(args, argument_offset, count, count_offset,
                                                max_count, stride, Dispatcher());
            } else {
                cmdbuf.drawIndirectCount(args, argument_offset, count, count_offset, max_count,
                                         stride, Dispatcher());
            }
        } else if (is_indexed) {
            cmdbuf.drawIndexedIndirect(args, argument_offset, max_count, stride, Dispatcher());
        } else {
            cmdbuf.drawIndirect(args, argument_offset, max_count, stride, Dispatcher());
        }
    }
    ResetBindings(false);
}

// Ends a command's use of its resources and must come after the command is recorded. After an
// early return from Draw the lists simply stay filled until the next call here.
void Rasterizer::ResetBindings(bool is_compute) {
    if (VideoCore::TextureCache* textures = caches->Textures()) {
        for (const s32 index : bound_images) {
            const Common::SlotId id{static_cast<u32>(index)};
            // An image may have been removed since it was bound, so its slot is tested before use.
            // Zeroed flags keep this command's uses from being counted towards the next one.
            if (textures->IsImageLive(id)) {
                VideoCore::Image& image = textures->GetImage(id);
                textures->TouchImage(image);
                image.bind_flags = 0;
            }
        }
    }
    bound_images.clear();
    const vk::PipelineStageFlags2 stage = is_compute
                                              ? vk::PipelineStageFlagBits2::eComputeShader
                                              : vk::PipelineStageFlagBits2::eAllGraphics;
    // Reported after the command, so that the next command's barrier checks see these accesses as
    // earlier ones. Queued entries carry no stage of their own; they all get the one chosen by
    // is_compute.
    for (const PendingBufferAccess& access : pending_buffer_accesses) {
        runtime.AccessBuffer(access.buffer, access.offset, access.size, stage, access.access);
    }
    pending_buffer_accesses.clear();
    barriers_pending = false;
}

} // namespace Vulkan
