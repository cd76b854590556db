// Construction, settings, the hooks the rasterizer installs, and their
// removal: the command processor's rasterizer pointer, the memory front's
// hooks, the skip-cache hook, the scheduler's submission hooks and the
// unmap drain all point at a live rasterizer, or at nothing.
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"

#include <algorithm>

#include "gpu/common/thread.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/state_stamp.h"
#include "gpu/video_core/buffer_cache/stream_copy_lane.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/owned_gpu_caches.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace Vulkan {
namespace {

// Matches the signature of the memory front's unmap hook but ignores the range it is given: an
// unmap waits for the whole lane, whichever addresses are going away.
void DrainLaneForUnmap(u64, u64) {
    VideoCore::StreamCopyLane::Instance().DrainRemote();
}

// The command processor's own registers win over the fallback whenever there is one. With neither,
// the result is null, which the constructor's assertion rejects.
AmdGpu::Regs* RegistersOf(AmdGpu::Liverpool* liverpool, AmdGpu::Regs* fallback) {
    if (liverpool != nullptr) {
        return &liverpool->regs;
    }
    return fallback;
}

} // namespace

// With empty parts every default applies: real caches, settings from the environment, the
// instance's capabilities. The pipeline source stays null until SetPipelineSource installs one.
Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_)
    : Rasterizer(instance_, scheduler_, runtime_, liverpool_, RasterizerParts{}) {}

Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_, RasterizerParts parts)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      regs{RegistersOf(liverpool_, parts.regs)}, compute_regs{parts.compute},
      settings{parts.settings ? *parts.settings : RasterizerSettings::FromEnvironment()},
      caps{parts.capabilities ? *parts.capabilities : instance_.Capabilities()} {
    ASSERT_MSG(regs != nullptr, "The rasterizer needs a register file");
    // Page manager, buffer cache, texture cache.
    caches = parts.caches ? std::move(parts.caches)
                          : std::make_unique<OwnedGpuCaches>(instance, scheduler, runtime, liverpool,
                                                             *this, settings);
    memory = Core::MemoryManager::Instance();
    pipelines = std::move(parts.pipelines);

    // With null_gpu set the command processor never gets this pointer, yet the memory front below
    // is still bound. UnbindCommandProcessor repeats the same test.
    if (liverpool != nullptr && !settings.null_gpu) {
        liverpool->BindRasterizer(this);
    }
    memory->SetRasterizer(this);
    memory_bound = true;

    auto& framework = VideoCore::Skipcache::Framework::Instance();
    const auto mode = static_cast<VideoCore::Skipcache::Mode>(static_cast<u8>(settings.skip_caches));
    // Init comes before the hook registration and before the cache states are read for
    // draw_glue_memo further down.
    framework.Init(mode);
    framework.AddInvalidationHook(&Rasterizer::BrInvalidateThunk, this);
    mapped_ranges.use_cache = mode != VideoCore::Skipcache::Mode::Off;

    // A stamp handed in through the parts counts only without a command processor; otherwise its
    // own stamp is taken, so registers and stamp come from the same source.
    stamp = liverpool != nullptr ? &liverpool->state_stamp : parts.stamp;
    const bool stamp_enabled = stamp != nullptr && stamp->enabled;
    // One value drives all four switches, and it follows the mode alone, not the register stamp:
    // any mode but Off gives 1.
    const u8 memos = mode != VideoCore::Skipcache::Mode::Off ? 1 : 0;
    memo_switches = {.dyn_state_memo = memos,
                     .dyn_stamp_lane = memos,
                     .stamp_lane = memos,
                     .memory_tolerant = memos};
    push_vp_memo = stamp_enabled;
    using VideoCore::Skipcache::CacheId;
    using VideoCore::Skipcache::CacheState;
    // Every condition must hold at once. For example, mode 2 with an active stamp still yields
    // false if only the DynamicState cache is not Enabled, or if linear readback is on.
    draw_glue_memo = settings.skip_caches == 2 && !settings.readback_linear && stamp_enabled &&
                     framework.Cache(CacheId::RenderTargets).State() == CacheState::Enabled &&
                     framework.Cache(CacheId::BeginRendering).State() == CacheState::Enabled &&
                     framework.Cache(CacheId::DynamicState).State() == CacheState::Enabled;
    if (!draw_glue_memo) {
        LOG_WARNING(Render_Vulkan,
                    "draw_glue_memo needs adaptive_skipcaches_mode 2, dyn_state_memo, "
                    "readback_linear_images off and an active register stamp; off");
    }
    if (!push_vp_memo) {
        LOG_WARNING(Render_Vulkan, "push_vp_memo needs adaptive_skipcaches_mode != 0; it is off");
    }
    // Without a texture cache, bind_image_lean keeps its initial false and no warning is logged.
    if (const VideoCore::TextureCache* textures = caches->Textures()) {
        bind_image_lean = textures->GetSettings().texture_view_memo;
        if (!bind_image_lean) {
            LOG_WARNING(Render_Vulkan, "bind_image_lean needs bind_noop_memo; image bindings run "
                                       "the full constructor");
        }
    }

    // Lavapipe reads indexed indirect draws' indices from the bound buffer's
    // start whatever the bind offset.
    vertex_index.indirect_fold.enabled = instance.GetDriverID() == vk::DriverId::eMesaLlvmpipe;

    const auto& group_limits =
        instance.GetPhysicalDevice().getProperties().limits.maxComputeWorkGroupCount;
    // Copied once so that dispatches can be checked against the per-axis limits without querying
    // the device again.
    std::copy(group_limits.begin(), group_limits.end(), max_dispatch_groups.begin());

    tsc_hz = Common::EstimateRDTSCFrequency();
    if (settings.stream_workers != 0) {
        VideoCore::StreamCopyLane::Instance().Init(settings.LaneWorkers(), /*bind_producer=*/false,
                                                  settings.lane_min_bytes,
                                                  static_cast<u32>(settings.lane_spin_rounds));
        // Published only after Init, with release order, so a thread that loads the pointer with
        // acquire order also sees the lane set up.
        Core::MemoryManager::s_unmap_drain.store(&DrainLaneForUnmap, std::memory_order_release);
        // Tells the destructor that there is a hook to clear and a lane to shut down; with zero
        // stream workers neither exists.
        lane_started = true;
    }
    if (settings.perf_log) {
        scheduler.EnableTimestamps();
    }
    // Comes last because the submission hook dereferences caches and runtime, which must be ready
    // by the first submission.
    InstallHooks();
}

Rasterizer::~Rasterizer() {
    // Nothing reaches the rasterizer from here on: the command processor
    // stops calling it, the memory front forgets it, the skip caches and the
    // scheduler drop its hooks, and the GPU finishes what it recorded.
    UnbindCommandProcessor();
    // Clears the pointer only while it still names this object, so a rasterizer bound later is not
    // unhooked by the destruction of an older one.
    if (memory_bound && memory->Rasterizer() == this) {
        memory->SetRasterizer(nullptr);
    }
    if (lane_started) {
        // The hook goes before the lane's Shutdown below, so that unmaps loading it afterwards no
        // longer call into the lane.
        Core::MemoryManager::s_unmap_drain.store(nullptr, std::memory_order_release);
    }
    (void)scheduler.Finish();
    // Follows Finish, so work submitted there still passes through the runtime flush and the
    // caches' OnSubmit, and precedes caches.reset(), since the submission hook uses caches.
    RemoveHooks();
    VideoCore::Skipcache::Framework::Instance().RemoveInvalidationHook(
        &Rasterizer::BrInvalidateThunk, this);
    if (lane_started) {
        VideoCore::StreamCopyLane::Instance().Shutdown();
    }
    // Pipelines go first because their source relies on the texture cache. Resetting the caches by
    // hand also destroys them while members declared after them, such as mapped_ranges, are still
    // alive; the implicit order would be the reverse.
    pipelines.reset();
    caches.reset();
}

// Can be called early and again from the destructor: the first call nulls liverpool, so a second
// one does nothing.
void Rasterizer::UnbindCommandProcessor() {
    if (liverpool != nullptr && !settings.null_gpu) {
        liverpool->BindRasterizer(nullptr);
    }
    // The stamp lives inside the command processor and would dangle after its destruction. The
    // comparison needs liverpool, so it has to run before the pointer is cleared.
    if (liverpool != nullptr && stamp == &liverpool->state_stamp) {
        stamp = nullptr; // the memos stay off from here on
    }
    liverpool = nullptr;
}

void Rasterizer::InstallHooks() {
    scheduler.SetSubmitInfoHook([this](SubmitInfo& info) {
        // Runs for each submission: the runtime flushes first, then the caches get to add to the
        // submit info.
        runtime.FlushOnSubmit();
        caches->OnSubmit(info);
    });
    // The skip caches' hooks clear memos the command-processor thread reads
    // without locks: only this (the draw) scheduler's submissions run them.
    SubmitHooks hooks = scheduler.GetSubmitHooks();
    // The current set is read, one entry changed and the set written back, which preserves hooks
    // that others placed in it. RemoveHooks does the same.
    hooks.run_invalidation_hooks = {&Rasterizer::RunInvalidationHooks, this};
    scheduler.SetSubmitHooks(hooks);
}

void Rasterizer::RemoveHooks() {
    scheduler.SetSubmitInfoHook({});
    SubmitHooks hooks = scheduler.GetSubmitHooks();
    hooks.run_invalidation_hooks = {};
    scheduler.SetSubmitHooks(hooks);
}

// The context goes unused because the framework is a singleton. Running its hooks is what reaches
// BrInvalidateThunk, registered in the constructor.
void Rasterizer::RunInvalidationHooks(void*) {
    VideoCore::Skipcache::Framework::Instance().RunInvalidationHooks();
}

// Static so that it can be passed as a plain function pointer with the object as context; the
// destructor removes the hook by the same pair. Only the valid flag is cleared, and the rest of
// the record stays until it is next filled.
void Rasterizer::BrInvalidateThunk(void* context) {
    static_cast<Rasterizer*>(context)->br_memo.valid = 0;
}

// Both tests must pass: while the stored token is still a default pthread_t, the answer is false
// whatever IsGpuThread reports.
bool Rasterizer::OnCommandProcessorThread() const {
    return Core::MemoryManager::IsGpuThread() &&
           Core::MemoryManager::gpu_thread_token_.load(std::memory_order_relaxed) != pthread_t{};
}

} // namespace Vulkan
