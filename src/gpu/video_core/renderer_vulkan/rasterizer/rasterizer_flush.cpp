// When recorded work is submitted (frame ends, fences, the interval policy
// that cuts long command streams), packet runs, and debug labels.
//
// Interval policy after each draw or dispatch: a submission is cut after 384
// draws at the latest (reason IntervalDrawCount); from the 64th draw on,
// every 32 draws, it is cut early when the GPU has finished everything
// submitted before (IntervalCaughtUp); 64 forced requests cut it at once
// (IntervalForced). Nothing is cut while the active pass clears depth or
// stencil, which a new pass would lose.
#include <string>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"

namespace Vulkan {
namespace {

bool PassClearsDepthOrStencil(const Scheduler& scheduler) {
    if (!scheduler.IsRendering()) {
        return false;
    }
    const RenderState& pass = scheduler.GetRenderState();
    return pass.depth_load_op != 0 || pass.stencil_load_op != 0;
}

} // namespace

void Rasterizer::Flush(Scheduler::FlushReason reason) {
    scheduler.Flush(reason);
}

bool Rasterizer::Finish() {
    if (!scheduler.Finish()) {
        LOG_ERROR(Render_Vulkan, "The GPU did not finish the submitted work: the wait failed");
        return false;
    }
    return true;
}

void Rasterizer::OnFence() {
    if (caches->DownloadsPending()) {
        if (settings.readbacks == 1) {
            // The fence's buffer write-back copies next what GPU work wrote:
            // that dependency rides with the downloads' own barrier instead
            // of a barrier of its own between them.
            runtime.BarrierPendingBufferWrites(vk::PipelineStageFlagBits2::eCopy,
                                               vk::AccessFlagBits2::eTransferRead);
        }
        caches->ProcessDownloads();
    }
}

void Rasterizer::ReadBackGpuWrites() {
    caches->ReadBackGpuWrites();
}

bool Rasterizer::StartReadBackGpuWrites() {
    return caches->StartReadBackGpuWrites();
}

void Rasterizer::LandGpuWrites() {
    caches->LandGpuWrites();
}

void Rasterizer::MaybeIntervalFlush(bool forced) {
    using Reason = Scheduler::FlushReason;
    bool due = false;
    Reason reason = Reason::IntervalDrawCount;
    if (forced) {
        forced_pending = true;
        ++forced_requests;
        due = forced_requests >= kForcedFlushRequests;
        reason = Reason::IntervalForced;
    } else if (forced_pending) {
        due = true;
        reason = Reason::IntervalForced;
    }
    const u64 tick = scheduler.CurrentTick();
    if (tick != last_flush_tick) {
        last_flush_tick = tick;
        draws_since_tick = 0;
    }
    if (!due) {
        ++draws_since_tick;
        due = draws_since_tick >= kFlushDrawInterval;
        reason = Reason::IntervalDrawCount;
    }
    if (!due) {
        if (draws_since_tick < kDrainPollMinDraws || draws_since_tick % 32 != 0) {
            return;
        }
        ++flush_counters.drain_reach;
        if (PassClearsDepthOrStencil(scheduler)) {
            return;
        }
        ++flush_counters.drain_polls;
        Semaphore& semaphore = *scheduler.MasterSemaphore();
        if (semaphore.KnownGpuTick() + 1 < tick) {
            semaphore.Refresh();
            if (semaphore.KnownGpuTick() + 1 < tick) {
                ++flush_counters.drain_busy;
                return;
            }
        }
        reason = Reason::IntervalCaughtUp;
    }
    if (PassClearsDepthOrStencil(scheduler)) {
        return;
    }
    scheduler.Flush(reason);
    switch (reason) {
    case Reason::IntervalCaughtUp:
        ++flush_counters.drain_fired;
        flush_counters.drain_drawsum += draws_since_tick;
        flush_counters.drain_drawmax = std::max(flush_counters.drain_drawmax, draws_since_tick);
        break;
    case Reason::IntervalForced:
        forced_pending = false;
        forced_requests = 0;
        ++flush_counters.forced;
        break;
    default:
        ++flush_counters.interval;
        break;
    }
    draws_since_tick = 0;
}

void Rasterizer::BeginPacketRun() {
    ASSERT_MSG(!in_packet_run, "Packet runs do not nest");
    in_packet_run = true;
}

void Rasterizer::EndPacketRun() {
    in_packet_run = false;
}

namespace {

/// Label colour from 0xAARRGGBB.
std::array<float, 4> LabelColor(u32 color) {
    return {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
            static_cast<float>((color >> 8) & 0xFF) / 255.0f,
            static_cast<float>(color & 0xFF) / 255.0f,
            static_cast<float>((color >> 24) & 0xFF) / 255.0f};
}

} // namespace

bool Rasterizer::LabelsOn(bool from_guest) const {
    // Labels need the switch and the debug-utils commands of the instance.
    return (from_guest ? settings.guest_markers : settings.host_markers) &&
           Dispatcher().vkCmdInsertDebugUtilsLabelEXT != nullptr;
}

void Rasterizer::ScopedMarkerInsert(std::string_view text, bool from_guest) {
    ScopedMarkerInsertColor(text, 0, from_guest);
}

void Rasterizer::ScopeMarkerBegin(std::string_view text, bool from_guest) {
    if (LabelsOn(from_guest)) {
        BeginLabel(std::string{text});
    }
}

void Rasterizer::ScopeMarkerEnd(bool from_guest) {
    if (LabelsOn(from_guest)) {
        EndLabel();
    }
}

void Rasterizer::ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) {
    if (!LabelsOn(from_guest)) {
        return;
    }
    // Guest texts are not NUL-terminated: the label gets its own copy.
    const std::string name{text};
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(
        vk::DebugUtilsLabelEXT{.pLabelName = name.c_str(), .color = LabelColor(color)},
        Dispatcher());
}

void Rasterizer::BeginLabel(const std::string& text) {
    if (Dispatcher().vkCmdBeginDebugUtilsLabelEXT == nullptr) {
        return;
    }
    scheduler.CommandBuffer().beginDebugUtilsLabelEXT(
        vk::DebugUtilsLabelEXT{.pLabelName = text.c_str()}, Dispatcher());
}

void Rasterizer::EndLabel() {
    if (Dispatcher().vkCmdEndDebugUtilsLabelEXT == nullptr) {
        return;
    }
    scheduler.CommandBuffer().endDebugUtilsLabelEXT(Dispatcher());
}

} // namespace Vulkan
