// Vulkan::Rasterizer: the bridge from the command processor to Vulkan. Every
// draw, dispatch, DMA packet, fence and submission end the command processor
// meets becomes Vulkan work here, on the command-processor thread; the
// memory emulation tells it about GPU-mapped memory and CPU writes from any
// thread.
//
//   Vulkan::Rasterizer rasterizer{instance, scheduler, runtime, &liverpool};
//   // bound to the command processor (unless KS_NULL_GPU) and to the memory
//   // front; the destructor unbinds everything it installed.
//
// It owns the page manager, buffer cache and texture cache (through
// GpuCaches) and the pipeline source; tests hand in doubles of both.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/core/memory/rasterizer_memory_interface.h"
#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/amdgpu/rasterizer_interface.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/draw_memos.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_caches.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/draw_counters.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/gpu_mapped_ranges.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/perf_report.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/pipeline_source.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_settings.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/vertex_index_state.h"
#include "gpu/video_core/renderer_vulkan/device_capabilities.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/skipcache_telemetry.h"
#include "gpu/video_core/renderer_vulkan/vk_render_state.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace AmdGpu {
class GfxStateStamp;
class Liverpool;
}

namespace Core {
class MemoryManager;
}

namespace VideoCore {
class Buffer;
}

namespace Vulkan {

class Instance;
class Pipeline;
class Runtime;

/// What tests (and a caller with its own parts) put in place of the real ones.
struct RasterizerParts {
    std::unique_ptr<GpuCaches> caches;         ///< null: the real caches
    std::unique_ptr<PipelineSource> pipelines; ///< null: no pipelines (draws dropped)
    std::optional<RasterizerSettings> settings; ///< none: read from the environment
    /// The register file when there is no command processor.
    AmdGpu::Regs* regs = nullptr;
    /// Its register-write stamp (none: the draw memos stay off).
    AmdGpu::GfxStateStamp* stamp = nullptr;
    /// The device capabilities the rasterizer acts on; none: the instance's
    /// (tests claim capabilities the device lacks, with a recorder).
    std::optional<DeviceCapabilities> capabilities;
    /// The compute registers when there is no command processor.
    const AmdGpu::ComputeProgram* compute = nullptr;
};

class Rasterizer final : public AmdGpu::RasterizerInterface, public Core::RasterizerMemoryInterface {
public:
    static constexpr u32 kFlushDrawInterval = 384;
    static constexpr u32 kDrainPollMinDraws = 64;
    static constexpr u32 kForcedFlushRequests = 64;

    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool);
    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool, RasterizerParts parts);
    ~Rasterizer() override;
    Rasterizer(const Rasterizer&) = delete;
    /// Unbinds from the command processor ahead of its destruction (it may
    /// go before the rasterizer at exit); nothing reaches the rasterizer
    /// from it afterwards.
    void UnbindCommandProcessor();
    Rasterizer& operator=(const Rasterizer&) = delete;

    // Accessors for the presenter and tests.
    GpuCaches& Caches() {
        return *caches;
    }
    VideoCore::TextureCache* GetTextureCache() {
        return caches->Textures();
    }
    const RasterizerSettings& Settings() const {
        return settings;
    }
    Scheduler& GetScheduler() {
        return scheduler;
    }
    /// Installs the pipeline cache once it exists (it needs the texture cache).
    void SetPipelineSource(std::unique_ptr<PipelineSource> source) {
        pipelines = std::move(source);
    }
    bool DrawGlueMemo() const {
        return draw_glue_memo;
    }
    bool PushViewportMemo() const {
        return push_vp_memo;
    }
    /// Single-view textures get a lean description (the texture cache's
    /// view memo on): only what the texture cache derives the rest from.
    bool BindImageLean() const {
        return bind_image_lean;
    }

    // Draws and dispatches.
    void Draw(bool is_indexed, u32 index_offset) override;
    void DrawIndirect(bool is_indexed, u64 arg_base, u32 arg_offset, u32 stride, u32 max_count,
                      u64 count_address, u32 base_vertex_reg, u32 start_instance_reg) override;
    void DispatchDirect() override;
    void DispatchIndirect(u64 arg_base, u32 arg_offset, u32 arg_size) override;

    // Compute dispatches (dispatch.cpp): the copy-list replacement and the
    // compute shortcuts (copy_shader_hle.cpp, compute_shortcuts.cpp) run
    // before any binding.
    /// The compute registers of the queue being run (the test registers
    /// without a command processor); null when there are none.
    const AmdGpu::ComputeProgram* CurrentComputeProgram() const;

    // Resource binding (resource_binding*.cpp): descriptors and push data of
    // the pipeline's stages, prepared by BindResources (false: the command
    // cannot be made) and recorded by PushResources. A draw prepares its
    // render targets first (a texture that is one of them is bound in a
    // layout both uses allow); a dispatch takes its shortcuts first. The
    // barriers the bind queued (BindingBarriersPending) are the caller's to
    // flush before rendering begins; ResetBindings hands on the accesses.
    bool BindResources(const Pipeline& pipeline);
    void PushResources(const Pipeline& pipeline);
    /// This draw samples one of its own colour targets.
    bool TargetSampled() const {
        return target_sampled;
    }
    bool BindingBarriersPending() const {
        return barriers_pending;
    }
    const Shader::PushData& BoundPushData() const {
        return push_data;
    }
    /// Counters of the bind plans and the binding-skip probe.
    const BindingCounters& BindingStats() const {
        return draw_counters.binding;
    }

    // Vertex and index buffers (vertex_index_buffers.cpp).
    /// The vertex input layout (when dynamic) and every vertex buffer of the
    /// pipeline's fetch; max_vertices 0, or the vertices a non-indexed,
    /// non-instanced draw reaches (buffer ranges are clamped to it).
    void BindVertexBuffers(const GraphicsPipelineView& pipeline, u32 max_vertices);
    /// index_offset: the draw's first index; is_indirect: the count comes
    /// from indirect arguments (the whole buffer is bound).
    void BindIndexBuffer(u32 index_offset, bool is_indirect);
    /// Reads the fetch's V#s into `vsharps` and brings the layout cache up
    /// to date; true when the layout did not change.
    bool ReadVertexLayout(const GraphicsPipelineView& pipeline, VertexBufferList& vsharps);
    /// The layout cache and the memos with their counters (VLAYOUT, VINPUT).
    const VertexIndexState& VertexIndex() const {
        return vertex_index;
    }

    /// A buffer range the current command reads or writes, handed to the
    /// runtime's hazard tracking after the command is recorded.
    struct PendingBufferAccess {
        VideoCore::Buffer* buffer = nullptr;
        u64 offset = 0;
        u64 size = 0;
        vk::AccessFlags2 access{};
    };

    // DMA and GDS (command-processor thread).
    void FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) override;
    void CopyBuffer(u64 destination, u64 source, u32 bytes, bool dst_gds, bool src_gds) override;
    u32 ReadDataFromGds(u32 gds_offset) override;
    /// Stores the bytes as a game thread's store would land: what the caches
    /// hold for the range is invalidated first. False when the range is not
    /// wholly backed (nothing written).
    bool TryCpWriteBacking(u64 address, const void* data, u32 bytes) override;

    // Guest memory (any thread).
    void RegisterMemory(u64 address, u64 size) override;
    void MapMemory(u64 address, u64 size) override;
    void UnmapMemory(u64 address, u64 size) override;
    void InvalidateMemory(u64 address, u64 size, bool on_cp_thread) override;
    bool InvalidateRange(u64 address, u64 size, bool on_cp_thread);
    /// Before the command processor stores into guest memory: when a store
    /// there would trap (a watched page) or the GPU holds newer bytes of it,
    /// the caches are told as the trap would tell them.
    void BeforeCpWrite(u64 address, u64 size);
    bool ReadMemory(u64 address, u64 size, bool on_cp_thread);
    void PrepareGpuRead(u64 address, u64 size) override;
    bool IsMapped(u64 address, u64 size);
    bool IsMappedWorker(u64 address, u64 size);
    bool QueryMappedRange(u64 address, u64& start, u64& end) const;
    VideoCore::GpuMappedRanges& MappedRanges() {
        return mapped_ranges;
    }

    // Fences, flushes and packet runs (command-processor thread).
    void OnFence() override;
    void ReadBackGpuWrites() override;
    bool StartReadBackGpuWrites() override;
    void LandGpuWrites() override;
    /// Once per submit-done, before the flush (housekeeping.cpp): the
    /// caches' frame work, the skip-cache clock and telemetry, pipeline-cache
    /// saves and the performance log.
    void OnSubmit() override;
    /// Write-backs no fence landed go to the scheduler's worker.
    void OnIdle() override {
        scheduler.ReleaseHeldPriorityOperations();
    }
    /// The frame end's flush: left out when nothing was recorded or handed
    /// a tick since the last submission (the frame's work went with the
    /// flip's or a read-back's submission).
    void Flush() override {
        (void)scheduler.FlushUnlessUntouched(Scheduler::FlushReason::SubmitDone);
    }
    void Flush(Scheduler::FlushReason reason);
    [[nodiscard]] bool Finish() override;
    void MaybeIntervalFlush(bool forced);
    void BeginPacketRun() override;
    void EndPacketRun() override;
    void DropCopyHoldForCommands() override {}

    // Debug labels: `from_guest` selects the guest-marker switch.
    void ScopedMarkerInsert(std::string_view text, bool from_guest);
    void ScopeMarkerBegin(std::string_view text, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) override;

    // Dynamic state.
    /// Through the dynamic-state memo when it is on; whether the draw-glue
    /// memo may be armed.
    bool UpdateDynamicState(const GraphicsPipelineView& pipeline, bool is_indexed);
    void UpdateViewportScissorState() const;
    void UpdateDepthStencilState() const;
    void UpdatePrimitiveState(bool is_indexed) const;

    // Render targets.
    struct TargetSlot {
        s32 image = -1; ///< image slot index, -1 none
    };
    /// Finds the target images; whether the render-target memo may be armed.
    bool PrepareRenderState(const GraphicsPipelineView& pipeline);
    const RenderState& BeginRendering(const GraphicsPipelineView& pipeline);
    /// Before a draw that starts a new render pass: one memory barrier makes
    /// every buffer write of the submission visible to graphics reads, so
    /// no later draw of the pass has to end it for a buffer barrier.
    void MakeWritesVisibleToPass(const RenderState& state);
    const std::array<TargetSlot, 8>& ColorTargets() const {
        return color_targets;
    }
    TargetSlot DepthTarget() const {
        return depth_target;
    }
    bool AttachmentFeedbackLoop() const {
        return attachment_feedback_loop;
    }

    // Resolves, depth copies and fast-clear elimination.
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy(bool depth, bool stencil);

    struct FlushCounters {
        u64 interval = 0;
        u64 forced = 0;
        u64 drain_fired = 0;
        u64 drain_reach = 0;
        u64 drain_polls = 0;
        u64 drain_busy = 0;
        u64 drain_drawsum = 0;
        u32 drain_drawmax = 0;
    };
    const FlushCounters& FlushStats() const {
        return flush_counters;
    }
    u32 DrawsSinceTick() const {
        return draws_since_tick;
    }

    // Draw filter and draw-path memos (draw.cpp, draw_memos.cpp).
    /// The register stamp the last full filter passed at; 0 after a draw
    /// the filter took.
    u64 FilterStamp() const {
        return filter_stamp;
    }
    const DrawMemoSwitches& MemoSwitches() const {
        return memo_switches;
    }
    const GlueMemo& Glue() const {
        return glue;
    }
    const BrMemo& Br() const {
        return br_memo;
    }

    // Per-submission housekeeping (housekeeping.cpp, perf_log.cpp).
    static constexpr u32 kReportFrames = 300;
    static constexpr u32 kSaveFrames = 60;
    static constexpr u32 kSaveNewPipelines = 16;
    struct HousekeepingCounters {
        u64 telemetry_reports = 0;
        u64 perf_reports = 0;
        u64 pipeline_saves = 0;
        /// The skip-cache telemetry's lines of the latest report.
        std::vector<std::string> telemetry_lines;
    };
    const HousekeepingCounters& Housekeeping() const {
        return housekeeping;
    }
    /// The draw, binding and dispatch paths' counters for the telemetry.
    DrawPathCounters& DrawCounters() {
        return draw_counters;
    }
    /// The command processor's profiled frame, shown by the next report.
    Perf::CpProfile& CpProfileSnapshot() {
        return cp_profile;
    }

private:
    /// The compute pipeline, its replacements, then binding: null when
    /// nothing is to be recorded (no pipeline, the work was done another
    /// way, or the dispatch cannot be made).
    const ComputePipelineView* PrepareDispatch(bool direct);
    void RecordDispatch(const ComputePipelineView& pipeline);
    /// Whether one dispatch command takes the workgroup counts; a dispatch
    /// past the device's limits is skipped and said so (rate-limited).
    bool WithinDispatchLimits(u32 x, u32 y, u32 z);
    /// The device's largest workgroup count of one dispatch, per axis.
    std::array<u32, 3> max_dispatch_groups{};
    bool OnCommandProcessorThread() const;
    void InstallHooks();
    void RemoveHooks();
    static void BrInvalidateThunk(void* rasterizer);
    static void RunInvalidationHooks(void* rasterizer);
    /// After each command: touches the bound images, clears their flags and
    /// hands the pending buffer accesses to the runtime.
    void ResetBindings(bool is_compute);
    bool LabelsOn(bool from_guest) const;
    void BeginLabel(const std::string& text);
    void EndLabel();
    u64 ColorTargetAddress(u32 index) const;
    AmdGpu::CbDbExtent ColorExtent(u32 index) const;
    AmdGpu::CbDbExtent DepthExtent() const;
    bool DepthTargetUsed() const;
    void PrepareRenderStateFull(const GraphicsPipelineView& pipeline);
    void BeginRenderingFull(const GraphicsPipelineView& pipeline);

    // Draw filter and draw-path memos (draw.cpp, draw_memos.cpp).
    bool FilterDraw();
    bool FilterDrawSlow();
    /// The all-writes register stamp; 0 without a stamp.
    u64 AllWritesStamp() const;
    bool MemosOn() const;
    void BindPipelineDedup(vk::PipelineBindPoint point, vk::Pipeline pipeline);
    u64 RtLaneStamp() const;
    u64 DynLaneStamp() const;
    VideoCore::Skipcache::DrawToken MakeToken(u64 stamp) const;
    bool RtMemoProbe(const GraphicsPipelineView& pipeline, u64 stamp, u64 image_gen,
                     u64 pipeline_gen);
    void RtMemoVerifyPopulate(bool verify, const GraphicsPipelineView& pipeline, u64 stamp,
                              u64 image_gen, u64 pipeline_gen);
    /// Takes the remembered target ids in place of a search.
    void RtMemoReplay();
    bool BrProbe(const VideoCore::Skipcache::DrawToken& token, const GraphicsPipelineView& pipeline);
    bool BrGuardAttachment(const BrAttachmentGuard& guard,
                           VideoCore::Skipcache::CacheCounters& counters);
    /// Whether every guarded backing still has the layout state it had.
    bool BrGuardStampsHold() const;
    /// The draw-glue reuse test: the record is valid, its generations and
    /// guards current and its feedback flag that of this draw.
    bool BrStillCurrent(const VideoCore::Skipcache::DrawToken& token,
                        const GraphicsPipelineView& pipeline) const;
    void BrVerify(const RenderState& fresh, const VideoCore::Skipcache::DrawToken& token);
    void BrPopulate(const RenderState& fresh, const VideoCore::Skipcache::DrawToken& token,
                    const GraphicsPipelineView& pipeline);
    /// Uses the remembered rendering state: re-touches the colour images and
    /// fits their sample counts to the pipeline's.
    const RenderState& BrApplyHit(const GraphicsPipelineView& pipeline);
    /// Whether a remembered colour image is sampled by this draw.
    bool BrSampledTarget() const;
    bool DynMemoProbe(VideoCore::Skipcache::CacheCounters& counters,
                      const GraphicsPipelineView& pipeline, u32 key, u64 stamp, u64 epoch,
                      u64 pipeline_gen);
    /// The draw-glue reuse test of the dynamic-state memo.
    bool DynMemoHolds(const GraphicsPipelineView& pipeline, bool is_indexed) const;
    void DynMemoStore(const GraphicsPipelineView& pipeline, u32 key, u64 stamp, u64 epoch,
                      u64 pipeline_gen);
    void UpdateDynamicStateFull(const GraphicsPipelineView& pipeline, bool is_indexed);
    /// Draw steps 11-12: vertex and index buffers under the guest-copy scope.
    void BindVertexInput(const GraphicsPipelineView& pipeline, bool is_indexed, u32 index_offset,
                         u32 max_vertices, bool is_indirect);

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    AmdGpu::Regs* regs;
    const AmdGpu::ComputeProgram* compute_regs;
    RasterizerSettings settings;
    DeviceCapabilities caps;
    std::unique_ptr<GpuCaches> caches;
    Core::MemoryManager* memory;
    VideoCore::GpuMappedRanges mapped_ranges;
    std::unique_ptr<PipelineSource> pipelines;

    bool draw_glue_memo = false;
    bool push_vp_memo = false;
    bool bind_image_lean = false;
    bool lane_started = false;
    bool memory_bound = false;
    u64 tsc_hz = 0;

    // Draw-path state.
    std::array<TargetSlot, 8> color_targets{};
    TargetSlot depth_target{};
    std::array<VideoCore::TextureCache::ImageDesc, 8> color_descs{};
    VideoCore::TextureCache::ImageDesc depth_desc{};
    std::vector<s32> bound_images;
    std::vector<PendingBufferAccess> pending_buffer_accesses;
    RenderState render_state{};
    bool attachment_feedback_loop = false;
    bool barriers_pending = false;

    // Resource binding (resource_binding*.cpp).
    static constexpr u32 kMaxWrites = 128;
    static constexpr u32 kMaxBufferInfos = 56;
    static constexpr u32 kMaxImageInfos = 64;
    /// One image descriptor in binding order (id invalid: a null descriptor).
    struct ImageBinding {
        Common::SlotId id{};
        VideoCore::TextureCache::ImageDesc desc{};
    };
    /// The binding-skip probe's record: what the last bind saw.
    struct BindSkipRecord {
        struct Entry {
            u64 program = 0;
            std::array<u32, 16> user_data{};
        };
        bool valid = false;
        const Pipeline* pipeline = nullptr;
        u64 tick = 0;
        u32 count = 0;
        std::array<Entry, 8> entries{};
    };
    /// False when the stage's shared memory cannot be had (the command is dropped).
    bool BindBuffers(const Shader::Info& info, Shader::Backend::Bindings& bindings);
    void BindTextures(const Shader::Info& info, Shader::Backend::Bindings& bindings);
    void BindSamplers(const Shader::Info& info, Shader::Backend::Bindings& bindings);
    /// Appends the image infos of the stage's image bindings with their layouts.
    void BindImageInfos(bool is_compute);
    void BuildBindWritePlan(const Pipeline& pipeline);
    void BindingSkipProbeBody(const Pipeline& pipeline);
    void UpdateViewportPush();
    void AppendWrite(u32 binding, u32 count, vk::DescriptorType type,
                     const vk::DescriptorBufferInfo* buffers, const vk::DescriptorImageInfo* images);
    /// The buffer's range of one guest V# binding, with the push offset slot.
    void BindGuestBuffer(const Shader::Info& info, const Shader::BufferResource& resource, u32 index,
                         u32 slot, vk::DescriptorBufferInfo& out);
    bool IsColorTargetOfDraw(Common::SlotId id) const;

    std::array<vk::WriteDescriptorSet, kMaxWrites> set_writes{};
    u32 set_write_count = 0;
    std::array<vk::DescriptorBufferInfo, kMaxBufferInfos> buffer_infos{};
    u32 buffer_info_count = 0;
    std::array<vk::DescriptorImageInfo, kMaxImageInfos> image_infos{};
    u32 image_info_count = 0;
    std::array<ImageBinding, kMaxImageInfos> image_bindings{};
    u32 image_binding_count = 0;
    std::array<u32, kMaxImageInfos> image_desc_counts{};
    u32 image_desc_count = 0;
    Shader::PushData push_data{};
    u32 push_offsets_used = Shader::PushData::NUM_BUFFER_BINDINGS;
    u64 viewport_stamp = 0;
    bool target_sampled = false;
    bool use_bind_plan = false;
    bool bind_miss = false;
    vk::WriteDescriptorSet* bind_writes = nullptr;
    u32 bind_write_count = 0;
    u32 bind_buffer_count = 0;
    u32 bind_image_count = 0;
    u16* image_hint_cursor = nullptr;
    u16* image_hint_end = nullptr;
    /// The stage's guest buffers are read under the copy scope its binding entered.
    bool entered_copy_scope = false;
    u64 storage_alignment = 0;
    BindSkipRecord bind_skip{};

    // Draw filter and draw-path memos.
    AmdGpu::GfxStateStamp* stamp = nullptr;
    u64 filter_stamp = 0;
    DrawMemoSwitches memo_switches{};
    PipelineBindMemo bind_memo{};
    RtMemo rt_memo{};
    /// Cleared by name from the skip caches' invalidation hook.
    BrMemo br_memo{};
    bool br_memo_hit = false;
    DynMemo dyn_memo{};
    GlueMemo glue{};
    u32 adaptive_draws = 0;

    // Vertex and index binding (vertex_index_buffers.cpp).
    /// Sets the cached layout as the vertex input unless the same was set
    /// in this tick and epoch.
    void SetVertexInput();
    VertexIndexState vertex_index{};

    // Interval flush.
    u32 draws_since_tick = 0;
    u64 last_flush_tick = 0;
    bool forced_pending = false;
    u32 forced_requests = 0;
    FlushCounters flush_counters;
    bool in_packet_run = false;
    /// Frame ends seen (the skip caches' window clock).
    u32 frames_done = 0;

    // Per-submission housekeeping.
    /// Wait and render-pass totals of the scheduler, as one reader last saw them.
    struct SchedulerTotals {
        std::array<Scheduler::WaitStat, Scheduler::kWaitSiteCount> waits{};
        Scheduler::RenderPassStats passes{};
    };
    /// The growth since `seen`, which moves to the current totals.
    SchedulerTotals SchedulerGrowth(SchedulerTotals& seen) const;
    void EmitSkipcacheTelemetry();
    void WritePerfReport(u32 frame, u32 frames, u64 wall_ns);
    /// The one-frame GPU and upload profiles the next report shows.
    void CloseProfiledFrame();
    void OpenProfiledFrame();
    u32 last_packet_frame = 0;
    u32 last_report_frame = 0;
    u32 last_vk_cache_save_frame = 0;
    u64 last_wall_ns = 0;
    bool profiling_frame = false;
    bool profile_next_frame = true;
    std::optional<GpuProfSummary> gpu_profile;
    std::optional<VideoCore::UpimgFrameProfile> upload_profile;
    Perf::CpProfile cp_profile;
    GpuCaches::ReadbackTotals readbacks_seen{};
    SchedulerTotals report_seen{};
    SchedulerTotals telemetry_seen{};
    DrawPathCounters draw_counters;
    SkipcacheTelemetry telemetry;
    HousekeepingCounters housekeeping;
};

} // namespace Vulkan
