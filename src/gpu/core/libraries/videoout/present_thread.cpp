// The present thread: takes flip requests, presents them, completes them for
// the game and produces the display's vblanks, timed or driven by flips.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "gpu/common/thread.h"
#include "gpu/core/libraries/videoout/video_out_driver.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/kernel/kernel_functions.h"

namespace Libraries::VideoOut {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdleWaitOpen = std::chrono::milliseconds{100};
constexpr auto kIdleWaitRedraw = std::chrono::milliseconds{16};

/// Sleeps until the steady-clock time point (the steady clock is CLOCK_MONOTONIC).
void SleepUntil(Clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec target{};
    target.tv_sec = static_cast<time_t>(seconds.count());
    target.tv_nsec = static_cast<long>((since_epoch - seconds).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

/// Triggers (ident, VideoOut) with data (value << 16) | ident on every listed queue still alive.
void TriggerListed(const std::vector<s64>& handles, u64 ident, u64 value) {
    void* const data = reinterpret_cast<void*>((value << 16) | ident);
    for (const s64 handle : handles) {
        if (auto queue = Kernel::GetEqueue(handle)) {
            queue->TriggerEvent(ident, Kernel::OrbisKernelEvent::VideoOut, data);
        }
    }
}

} // namespace

void VideoOutDriver::PresentThread(std::stop_token token) {
    Common::SetCurrentThreadName("Mirrowen:PresentThread");
    const s32 hz = settings.vblank_hz;
    if (hz > 0) {
        PresentThreadTimed(token, hz);
    } else {
        PresentThreadEventDriven(token);
    }
    std::scoped_lock lock{main_port.flip_mutex};
    main_port.flip_cv.notify_all();
}

VideoOutDriver::TakenRequest VideoOutDriver::TakeRequest() {
    TakenRequest taken;
    std::scoped_lock lock{driver_mutex};
    taken.port_open = main_port.is_open;
    if (!requests.empty()) {
        taken.request = requests.front();
        requests.pop_front();
        taken.has_request = true;
    }
    return taken;
}

void VideoOutDriver::ApplyFrameLimit(Clock::time_point& next_flip_time) {
    if (settings.frame_limit <= 0) {
        return;
    }
    const std::chrono::nanoseconds interval{1'000'000'000 / settings.frame_limit};
    if (Clock::now() < next_flip_time) {
        SleepUntil(next_flip_time);
    }
    // From the later of the planned time and now: a stall never lets the next
    // flip follow this one closer than the interval, nor builds a backlog.
    next_flip_time = std::max(next_flip_time, Clock::now()) + interval;
}

void VideoOutDriver::PresentIdleFrame(bool port_open) {
    VideoCore::g_perf_stats.idle_frames.fetch_add(1, std::memory_order_relaxed);
    if (!port_open) {
        presenter.Present(presenter.PrepareBlankFrame(true), false, false);
    } else if (presenter.MustKeepDrawing()) {
        if (Vulkan::Frame* frame = presenter.PrepareLastFrame()) {
            presenter.Present(frame, true, true);
        }
    }
}

void VideoOutDriver::PresentThreadTimed(std::stop_token token, s32 hz) {
    const std::chrono::nanoseconds period{1'000'000'000 / hz};
    Common::SetCurrentThreadRealtime(period);
    Common::AccurateTimer timer{period};
    if (!timed_next_flip_time_set) {
        timed_next_flip_time = Clock::now();
        timed_next_flip_time_set = true;
    }
    while (!token.stop_requested()) {
        timer.Start();
        s32 rate = settings.force_flip_rate;
        if (rate < 0) {
            rate = std::max(main_port.flip_rate.load(), 0);
        }
        u64 vblank_count = 0;
        {
            std::scoped_lock lock{main_port.label_mutex};
            vblank_count = main_port.vblank_status.count;
        }
        if (vblank_count % (static_cast<u64>(rate) + 1) == 0) {
            TakenRequest taken = TakeRequest();
            if (taken.has_request && taken.request.frame != nullptr) {
                ApplyFrameLimit(timed_next_flip_time);
                Flip(taken.request);
            } else if (timer.GetTotalWait().count() < 0) {
                PresentIdleFrame(taken.port_open);
            }
        }
        PublishVblankTick();
        timer.End();
    }
}

void VideoOutDriver::PresentThreadEventDriven(std::stop_token token) {
    const s32 limit = settings.frame_limit;
    if (limit > 0) {
        std::printf("VideoOut: event-driven with frame limit %u FPS\n", static_cast<u32>(limit));
        std::fflush(stdout);
    }
    Clock::time_point next_flip_time = Clock::now();
    while (!token.stop_requested()) {
        {
            std::unique_lock lock{driver_mutex};
            if (requests.empty()) {
                const bool redraw = !main_port.is_open || presenter.MustKeepDrawing();
                submit_cv.wait_for(lock, redraw ? kIdleWaitRedraw : kIdleWaitOpen, [&] {
                    return !requests.empty() || token.stop_requested();
                });
            }
        }
        if (token.stop_requested()) {
            break;
        }
        TakenRequest taken = TakeRequest();
        if (taken.has_request && taken.request.frame != nullptr) {
            ApplyFrameLimit(next_flip_time);
            Flip(taken.request);
            PublishVblankTick();
        } else {
            PresentIdleFrame(taken.port_open);
        }
    }
}

s32 VideoOutDriver::Flip(const Request& request) {
    VideoOutPort* port = request.port;
    VideoCore::g_perf_stats.presented_flips.fetch_add(1, std::memory_order_relaxed);
    if (presenter.IsHdrSupported()) {
        presenter.SetHdr(port->is_hdr);
    }
    presenter.Present(request.frame, false, true);
    if (request.fence_mark != 0) {
        // The game may read a fence written before the flip once it sees the flip.
        liverpool.AwaitFencesLanded(request.fence_mark);
    }
    {
        std::scoped_lock lock{port->flip_mutex};
        FlipStatus& status = port->flip_status;
        ++status.count;
        status.process_time = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flip_arg = request.flip_arg;
        status.current_buffer = request.index;
        // A close in between reset the counts; they never go below 0.
        if (request.eop && status.gc_queue_num > 0) {
            --status.gc_queue_num;
        }
        if (status.flip_pending_num > 0) {
            --status.flip_pending_num;
        }
    }
    port->flip_cv.notify_all();
    // The buffer taken off the screen is free before anyone hears of the
    // flip: a game that reads its label on the flip event must find it 0.
    const s32 previous = port->prev_index.exchange(request.index);
    if (previous >= 0 && previous < static_cast<s32>(kMaxDisplayBuffers)) {
        port->SetLabel(static_cast<u32>(previous), 0);
        NotifyLabelWaiter(port);
    }
    {
        std::scoped_lock lock{port->label_mutex};
        TriggerListed(port->flip_events, kEventFlip, static_cast<u64>(request.flip_arg));
    }
    // While the game makes its next frame: the next present finds its
    // swapchain image waiting.
    presenter.AcquireNextImageAhead();
    return request.index;
}

void VideoOutDriver::PublishVblankTick() {
    VideoOutPort& port = main_port;
    {
        std::scoped_lock lock{port.label_mutex};
        SceVideoOutVblankStatus& status = port.vblank_status;
        TriggerListed(port.vblank_events, kEventVblank, status.count);
        ++status.count;
        status.process_time = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
    }
    port.vblank_cv.notify_all();
}

} // namespace Libraries::VideoOut
